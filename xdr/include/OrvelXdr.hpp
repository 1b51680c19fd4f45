// The XDR codec for C++ callers inside the suite: the record structs of every machine API type,
// their coders, the constructed coders that the record coders are built from, a checked encode and
// decode that report failure and length, and small helpers for building records.
//
// Coders are called qualified (orvelxdr::XdrLongNatural(s, &v)): the exported C coders of
// OrvelApiXdr.h have the same names, and an unqualified call would find both.
//
// Records are plain structs. A record to be decoded into must be all zero; what decoding puts into
// it (sequences, strings, byte strings, optional records) is released by running the same coder
// with XdrFree, which also sets the released slots back to null and their counts to 0.
#pragma once

#include "OrvelXdrStream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvelxdr {

// A counted sequence: the count is 16 bits held in a 32-bit slot; the coders use its low 16 bits.
template <class T>
struct XdrSeq {
    uint32_t count;
    T* items;
};

// A counted byte string (no terminator).
struct XdrByteString {
    uint32_t count;
    uint8_t* data;
};

// The allocator that decoding uses; blocks come back zero-filled. Records built by hand for an
// encode need not use it, but whatever a caller hands to XdrFree must come from it.
void* XdrAllocate(size_t bytes);
void XdrRelease(void* block);

// Primitive coders: one unit each; under XdrFree they return 1 and touch nothing. They are
// inline so that the record coders compile down to plain moves.
namespace detail {
inline int Unit(XdrStream* s, uint32_t* unit)
{
    return s->TransferSwapped(unit, 4);
}

// For the record coders' runs of fixed-size members: whether n more bytes fit, and the units
// of such a run moved without a test each.
inline bool Fits(const XdrStream* s, uint32_t n)
{
    return static_cast<uint32_t>(s->used) + n <= s->capacity;
}

inline void Put(uint8_t* at, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(at, &v, 4);
}

inline uint32_t Get(const uint8_t* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return __builtin_bswap32(v);
}

inline void Advance(XdrStream* s, uint16_t n)
{
    s->cursor += n;
    s->used = static_cast<uint16_t>(s->used + n);
}
}  // namespace detail

inline int XdrShortNatural(XdrStream* s, void* value)  // uint8_t, zero-extended
{
    if (s->operation == XdrFree) return 1;
    auto* v = static_cast<uint8_t*>(value);
    uint32_t unit = *v;
    if (!detail::Unit(s, &unit)) return 0;
    if (s->operation == XdrDecode) *v = static_cast<uint8_t>(unit);
    return 1;
}

inline int XdrShortInteger(XdrStream* s, void* value)  // int8_t, sign-extended
{
    if (s->operation == XdrFree) return 1;
    auto* v = static_cast<int8_t*>(value);
    uint32_t unit = static_cast<uint32_t>(static_cast<int32_t>(*v));
    if (!detail::Unit(s, &unit)) return 0;
    if (s->operation == XdrDecode) *v = static_cast<int8_t>(static_cast<uint8_t>(unit));
    return 1;
}

inline int XdrNatural(XdrStream* s, void* value)  // uint16_t, zero-extended
{
    if (s->operation == XdrFree) return 1;
    auto* v = static_cast<uint16_t*>(value);
    uint32_t unit = *v;
    if (!detail::Unit(s, &unit)) return 0;
    if (s->operation == XdrDecode) *v = static_cast<uint16_t>(unit);
    return 1;
}

inline int XdrInteger(XdrStream* s, void* value)  // int16_t, sign-extended
{
    if (s->operation == XdrFree) return 1;
    auto* v = static_cast<int16_t*>(value);
    uint32_t unit = static_cast<uint32_t>(static_cast<int32_t>(*v));
    if (!detail::Unit(s, &unit)) return 0;
    if (s->operation == XdrDecode) *v = static_cast<int16_t>(static_cast<uint16_t>(unit));
    return 1;
}

inline int XdrLongNatural(XdrStream* s, void* value)  // uint32_t
{
    if (s->operation == XdrFree) return 1;
    return detail::Unit(s, static_cast<uint32_t*>(value));
}

inline int XdrBoolean(XdrStream* s, void* value)  // uint32_t, any value passes
{
    return orvelxdr::XdrLongNatural(s, value);
}

inline int XdrEnum(XdrStream* s, void* value)  // uint32_t, any value passes
{
    return orvelxdr::XdrLongNatural(s, value);
}

inline int XdrVoid(XdrStream*, void*)
{
    return 1;
}

// Constructed coders.
int XdrVector(XdrStream* s, void* base, uint16_t count, uint16_t elementSize, XdrCoder element);
// minElementBytes is the smallest encoding of one element: a decoded count that cannot fit in
// the bytes that remain fails before anything is allocated.
int XdrArray(XdrStream* s, void* itemsSlot, uint32_t* countSlot, uint16_t max, uint16_t elementSize,
             XdrCoder element, uint16_t minElementBytes = 4);
int XdrOpaque(XdrStream* s, void* data, uint16_t n);
int XdrBytes(XdrStream* s, uint8_t** dataSlot, uint32_t* countSlot, uint16_t max);
int XdrString(XdrStream* s, char** textSlot, uint16_t max);
int XdrPointer(XdrStream* s, void* slot, uint16_t size, XdrCoder coder);

template <class T>
inline int XdrSeqOf(XdrStream* s, XdrSeq<T>* seq, uint16_t max, XdrCoder element, uint16_t minElementBytes = 4)
{
    return XdrArray(s, &seq->items, &seq->count, max, static_cast<uint16_t>(sizeof(T)), element, minElementBytes);
}

// The outcome of a checked run: ok is the coder's 1 or 0, used the bytes it moved.
struct XdrResult {
    int ok;
    uint16_t used;
};

// Encodes or decodes like the generic entry points, but tells the caller whether the record fitted
// (or was whole) and how many bytes it took.
inline XdrResult XdrEncodeChecked(XdrCoder coder, const void* record, void* buffer,
                                  uint16_t capacity = XdrBufferSize)
{
    XdrStream s;
    s.Init(XdrEncode, buffer, capacity);
    int ok = coder(&s, const_cast<void*>(record));
    return {ok, s.used};
}

inline XdrResult XdrDecodeChecked(XdrCoder coder, void* record, const void* buffer,
                                  uint16_t capacity = XdrBufferSize)
{
    XdrStream s;
    s.Init(XdrDecode, const_cast<void*>(buffer), capacity);
    int ok = coder(&s, record);
    return {ok, s.used};
}

inline int XdrFreeRecord(XdrCoder coder, void* record)
{
    XdrStream s;
    s.Init(XdrFree, nullptr, XdrBufferSize);
    return coder(&s, record);
}

}  // namespace orvelxdr

#include "OrvelXdrTypes.hpp"

namespace orvelxdr {

// Helpers for building records. Records that go to XdrFree afterwards must take their blocks
// from XdrAllocate, as these do.

// Sets both copies of the attribute id that an element of an "id twice" sequence carries (the
// reader takes the second one, the union's discriminant).
template <class Avp>
inline void SetAvpId(Avp& avp, uint32_t id)
{
    avp.attributeId = id;
    avp.value.attributeId = id;
}

// Gives a sequence count zeroed elements; returns them.
template <class T>
inline T* XdrAllocSeq(XdrSeq<T>& seq, uint32_t count)
{
    seq.count = count;
    seq.items = count ? static_cast<T*>(XdrAllocate(sizeof(T) * count)) : nullptr;
    return seq.items;
}

// A copy of a text, for a string member.
inline char* XdrDupString(const char* text)
{
    size_t n = 0;
    while (text[n]) ++n;
    auto* copy = static_cast<char*>(XdrAllocate(n + 1));
    for (size_t i = 0; i < n; ++i) copy[i] = text[i];
    return copy;
}

}  // namespace orvelxdr
