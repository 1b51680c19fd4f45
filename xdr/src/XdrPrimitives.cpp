// The stream's primitive and constructed coders.
#include "OrvelXdr.hpp"

#include <cstdlib>
#include <cstring>

namespace orvelxdr {

// Supplies the allocator and the constructed coders, which encode, decode or free a piece of a
// record according to the stream's operation. Decoded counts and lengths are checked against the
// maximum and the bytes left before a block is allocated. The new block is hung in the record
// before its contents are decoded, so a later XdrFree run can reach what a failed decode left
// behind. Blocks come zeroed, which keeps slots not yet reached null, and a request for 0 bytes
// still asks for 1.
void* XdrAllocate(size_t bytes) { return std::calloc(1, bytes ? bytes : 1); }

void XdrRelease(void* block) { std::free(block); }

namespace {

// Yields 0 rather than wrapping to a huge number should used exceed capacity.
inline uint32_t Remaining(const XdrStream* s) {
    return s->capacity > s->used ? static_cast<uint32_t>(s->capacity - s->used) : 0u;
}

}  // namespace

int XdrVector(XdrStream* s, void* base, uint16_t count, uint16_t elementSize, XdrCoder element) {
    auto* p = static_cast<uint8_t*>(base);
    // 32-bit elements that all fit move in one pass; otherwise element by element, so that a
    // vector that crosses the limit stops at the first element that does not fit.
    bool plainUnits = elementSize == 4 && (element == XdrLongNatural || element == XdrEnum || element == XdrBoolean);
    // The fast path needs the whole run to fit: with 1020 bytes left, 255 units pass here, while
    // 256 go to the loop below, which moves 255 and fails on the last.
    if (plainUnits && s->operation != XdrFree && static_cast<uint32_t>(count) * 4 <= Remaining(s)) {
        // The names fit encoding; when decoding, the bytes travel from out to in.
        uint8_t* __restrict out = s->cursor;
        uint8_t* __restrict in = p;
        const uint32_t n = count;
        if (s->operation == XdrEncode) {
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t unit;
                std::memcpy(&unit, in + i * 4, 4);
                unit = __builtin_bswap32(unit);
                std::memcpy(out + i * 4, &unit, 4);
            }
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t unit;
                std::memcpy(&unit, out + i * 4, 4);
                unit = __builtin_bswap32(unit);
                std::memcpy(in + i * 4, &unit, 4);
            }
        }
        s->cursor += count * 4;
        s->used = static_cast<uint16_t>(s->used + count * 4);
        return 1;
    }
    // Plain numbers own no blocks, so freeing them needs no walk.
    if (plainUnits && s->operation == XdrFree) return 1;
    for (uint32_t i = 0; i < count; ++i)
        if (!element(s, p + static_cast<size_t>(i) * elementSize)) return 0;
    return 1;
}

namespace {

// Steps shared by sequences and byte strings: the count unit, its low 16 bits kept, the maximum.
// Returns false when the coder is to fail; count gets the 16-bit count.
bool CountUnit(XdrStream* s, uint32_t* countSlot, uint16_t max, uint16_t* count) {
    // A slot holding 0x10005 counts as 5: the high half is dropped before encoding and again after
    // decoding, and the slot is rewritten to match. Under XdrFree the slot's own count is used.
    // The maximum is tested last, so an encode with too large a count has already written its
    // count unit.
    uint32_t unit = *countSlot & 0xFFFFu;
    if (s->operation != XdrFree && !XdrLongNatural(s, &unit)) return false;
    *count = static_cast<uint16_t>(unit);
    if (*countSlot != *count) *countSlot = *count;
    return *count <= max;
}

}  // namespace

int XdrArray(XdrStream* s, void* itemsSlot, uint32_t* countSlot, uint16_t max, uint16_t elementSize, XdrCoder element,
             uint16_t minElementBytes) {
    void** slot = static_cast<void**>(itemsSlot);
    uint16_t count = 0;
    if (!CountUnit(s, countSlot, max, &count)) {
        if (s->operation == XdrFree) *countSlot = 0;
        return 0;
    }
    if (count == 0) return 1;
    switch (s->operation) {
        case XdrEncode:
            if (*slot == nullptr) return 0;
            break;
        // With 1020 bytes left and elements of at least 4 bytes, a count of 300 needs 1200 and
        // fails.
        case XdrDecode: {
            // A count that cannot fit in what is left of the buffer is damage: fail before allocating.
            if (static_cast<uint64_t>(count) * minElementBytes > Remaining(s)) return 0;
            void* block = XdrAllocate(static_cast<size_t>(count) * elementSize);
            if (block == nullptr) return 0;
            *slot = block;
            break;
        }
        case XdrFree: {
            int result = 1;
            // The elements go first because their coder must still reach the blocks they own. With
            // slot and count cleared afterwards, a second run stops at the zero count.
            if (*slot != nullptr) {
                result = XdrVector(s, *slot, count, elementSize, element);
                XdrRelease(*slot);
            }
            *slot = nullptr;
            *countSlot = 0;
            return result;
        }
    }
    return XdrVector(s, *slot, count, elementSize, element);
}

int XdrOpaque(XdrStream* s, void* data, uint16_t n) {
    if (s->operation == XdrFree) return 1;
    if (!s->Transfer(data, n)) return 0;
    // For n = 5 the padding is 3 bytes; for n = 8 the outer % 4 turns 4 into 0. Encoding writes
    // the zeros, while decoding reads the padding into the local array and drops it.
    uint16_t pad = static_cast<uint16_t>((4 - n % 4) % 4);
    if (pad == 0) return 1;
    uint8_t zeros[4] = {0, 0, 0, 0};
    return s->Transfer(zeros, pad);
}

int XdrBytes(XdrStream* s, uint8_t** dataSlot, uint32_t* countSlot, uint16_t max) {
    uint16_t count = 0;
    if (!CountUnit(s, countSlot, max, &count)) {
        if (s->operation == XdrFree) *countSlot = 0;
        return 0;
    }
    if (count == 0) return 1;
    switch (s->operation) {
        case XdrEncode:
            if (*dataSlot == nullptr) return 0;
            break;
        case XdrDecode: {
            if (count > Remaining(s)) return 0;
            auto* block = static_cast<uint8_t*>(XdrAllocate(count));
            if (block == nullptr) return 0;
            *dataSlot = block;
            break;
        }
        case XdrFree:
            XdrRelease(*dataSlot);
            *dataSlot = nullptr;
            *countSlot = 0;
            return 1;
    }
    return XdrOpaque(s, *dataSlot, count);
}

int XdrString(XdrStream* s, char** textSlot, uint16_t max) {
    switch (s->operation) {
        case XdrEncode: {
            if (*textSlot == nullptr) return 0;
            size_t length = std::strlen(*textSlot);
            if (length > UINT32_MAX) return 0;
            uint32_t unit = static_cast<uint32_t>(length);
            // The length unit goes out before the maximum is tested, so a text that is too long
            // still leaves its length in the buffer.
            if (!XdrLongNatural(s, &unit)) return 0;
            if (length > max) return 0;
            return XdrOpaque(s, *textSlot, static_cast<uint16_t>(length));
        }
        case XdrDecode: {
            uint32_t length = 0;
            if (!XdrLongNatural(s, &length)) return 0;
            if (length > max) return 0;
            if (length > Remaining(s)) return 0;
            // The extra byte stays zero from the allocation and terminates the text.
            auto* text = static_cast<char*>(XdrAllocate(static_cast<size_t>(length) + 1));
            if (text == nullptr) return 0;
            *textSlot = text;
            return XdrOpaque(s, text, static_cast<uint16_t>(length));
        }
        case XdrFree:
            XdrRelease(*textSlot);
            *textSlot = nullptr;
            return 1;
    }
    return 0;
}

int XdrPointer(XdrStream* s, void* slot, uint16_t size, XdrCoder coder) {
    void** p = static_cast<void**>(slot);
    // Encoding sends 1 or 0 for whether a record is there. Decoding overwrites this with the unit
    // it reads, and any nonzero value means that a record follows.
    uint32_t present = *p != nullptr ? 1u : 0u;
    if (s->operation != XdrFree && !XdrBoolean(s, &present)) return 0;
    if (present == 0) {
        *p = nullptr;
        return 1;
    }
    switch (s->operation) {
        case XdrEncode: return coder(s, *p);
        case XdrDecode: {
            void* record = XdrAllocate(size);
            if (record == nullptr) return 0;
            *p = record;
            return coder(s, record);
        }
        case XdrFree: {
            int result = coder(s, *p);
            XdrRelease(*p);
            *p = nullptr;
            return result;
        }
    }
    return 0;
}

}  // namespace orvelxdr
