// The stream, the primitive coders and the constructed coders, against hand-computed bytes and
// against libtirpc's xdrmem routines, an implementation that nobody here wrote. Where this codec
// deliberately differs from RFC 4506 as libtirpc implements it (bool passes any value, sequence and
// byte-string counts keep their low 16 bits), the tests say so case by case.
#include "OrvelXdr.hpp"
#include "HexBytes.hpp"

#include <rpc/rpc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace orvelxdr;

namespace {

// A stream over a buffer of its own, 1024 bytes unless told otherwise.
struct Stream {
    // The vector has 1024 bytes whatever the capacity, and init must not be longer than that.
    // Bytes after init are zero, so a test of input that is cut short has to pass the input's size
    // as capacity, or the zeros would decode as further units. The stream points into this
    // object's buffer, so a copied Stream would still work on the buffer of the first one.
    explicit Stream(XdrOperation op, Bytes init = {}, uint16_t capacity = XdrBufferSize) : buffer(XdrBufferSize, 0) {
        std::copy(init.begin(), init.end(), buffer.begin());
        s.Init(op, buffer.data(), capacity);
    }
    // The first used bytes: what was written under XdrEncode, what was consumed under XdrDecode.
    Bytes Written() const { return Bytes(buffer.begin(), buffer.begin() + s.used); }
    Bytes buffer;
    XdrStream s;
};

// libtirpc's encoding of one value through an xdrmem stream.
template <class T>
Bytes TirpcEncode(bool_t (*proc)(XDR*, T*), T value) {
    // The buffer starts larger than any single value needs and is then cut to the position
    // libtirpc reached, so that comparing two results also compares their lengths.
    Bytes buffer(64, 0);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(buffer.data()), buffer.size(), XDR_ENCODE);
    EXPECT_TRUE(proc(&x, &value));
    buffer.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buffer;
}

template <class T>
T TirpcDecode(bool_t (*proc)(XDR*, T*), const Bytes& bytes) {
    // xdrmem_create takes a non-const pointer even for decoding, hence the copy of the caller's
    // bytes.
    Bytes buffer(bytes);
    T value{};
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(buffer.data()), buffer.size(), XDR_DECODE);
    EXPECT_TRUE(proc(&x, &value));
    xdr_destroy(&x);
    return value;
}

// The coder receives the value as void*, so the compiler can't check that T is the type the coder
// expects. Callers name T explicitly, for example OurEncode<int16_t>(XdrInteger, -2), because a
// literal would otherwise be deduced as int.
template <class T>
Bytes OurEncode(int (*coder)(XdrStream*, void*), T value) {
    Stream st(XdrEncode);
    EXPECT_EQ(coder(&st.s, &value), 1);
    return st.Written();
}

// Meant for coders that take a single unit: the check on used fails for anything that consumes
// more or less than 4 bytes. The stream keeps its full capacity, so it is this check, and not the
// end of the input, that catches a coder reading on.
template <class T>
T OurDecode(int (*coder)(XdrStream*, void*), const Bytes& bytes) {
    Stream st(XdrDecode, bytes);
    T value{};
    EXPECT_EQ(coder(&st.s, &value), 1);
    EXPECT_EQ(st.s.used, 4);
    return value;
}

}  // namespace

// --- primitives ------------------------------------------------------------------------------

TEST(Primitives, EncodeOneBigEndianUnitWidenedByTheirSign) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* hex;
    };
    // The encodings run while this table is built, so a coder that returns 0 is reported from
    // inside OurEncode without the row's name. Signed values fill the upper bytes with their sign:
    // the s8 -128 is the byte 0x80 and becomes FFFFFF80, while the u8 0xFF becomes 000000FF.
    const Case cases[] = {
        {"u16 0x1234", OurEncode<uint16_t>(XdrNatural, 0x1234), "00001234"},
        {"s16 -2", OurEncode<int16_t>(XdrInteger, -2), "FFFFFFFE"},
        {"u8 0xFF", OurEncode<uint8_t>(XdrShortNatural, 0xFF), "000000FF"},
        {"s8 -128", OurEncode<int8_t>(XdrShortInteger, -128), "FFFFFF80"},
        {"s8 127", OurEncode<int8_t>(XdrShortInteger, 127), "0000007F"},
        {"u32 0x89ABCDEF", OurEncode<uint32_t>(XdrLongNatural, 0x89ABCDEFu), "89ABCDEF"},
        {"bool 7", OurEncode<uint32_t>(XdrBoolean, 7), "00000007"},
        {"enum 0xFFFFFFFF", OurEncode<uint32_t>(XdrEnum, 0xFFFFFFFFu), "FFFFFFFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.bytes, Hex(c.hex)) << c.what;
}

TEST(Primitives, DecodeKeepsTheLowBitsWithoutARangeCheck) {
    // 0x1FF is 511, too large for a byte. The low 8 bits are 0xFF, which reads as 255 unsigned and
    // as -1 signed; the 16-bit coder keeps all of 0x01FF.
    const Bytes unit = Hex("000001FF");
    EXPECT_EQ(OurDecode<uint8_t>(XdrShortNatural, unit), 0xFF);
    EXPECT_EQ(OurDecode<uint16_t>(XdrNatural, unit), 0x01FF);
    EXPECT_EQ(OurDecode<int8_t>(XdrShortInteger, unit), -1);
    // The low half 0x8001 is 32769 as u16 and 32769 - 65536 = -32767 as s16.
    EXPECT_EQ(OurDecode<int16_t>(XdrInteger, Hex("FFFF8001")), -32767);
    EXPECT_EQ(OurDecode<uint16_t>(XdrNatural, Hex("FFFF8001")), 0x8001);
    EXPECT_EQ(OurDecode<uint32_t>(XdrEnum, Hex("DEADBEEF")), 0xDEADBEEFu);
}

TEST(Primitives, MatchLibtirpcOnRandomValues) {
    // The seed is fixed and the standard defines the output of mt19937, so a failing value turns
    // up again on the next run.
    std::mt19937 rng(20261216);
    for (int i = 0; i < 2000; ++i) {
        uint32_t r = rng();
        auto u8 = static_cast<uint8_t>(r);
        auto s8 = static_cast<int8_t>(r);
        auto u16 = static_cast<uint16_t>(r);
        auto s16 = static_cast<int16_t>(r);
        ASSERT_EQ(OurEncode<uint8_t>(XdrShortNatural, u8), TirpcEncode<u_char>(xdr_u_char, u8));
        // This comparison counts on plain char being signed: xdr_char widens it to int, so the
        // byte 0x80 gives FFFFFF80 there but would give 00000080 with an unsigned char.
        ASSERT_EQ(OurEncode<int8_t>(XdrShortInteger, s8), TirpcEncode<char>(xdr_char, s8));
        ASSERT_EQ(OurEncode<uint16_t>(XdrNatural, u16), TirpcEncode<u_short>(xdr_u_short, u16));
        ASSERT_EQ(OurEncode<int16_t>(XdrInteger, s16), TirpcEncode<short>(xdr_short, s16));
        ASSERT_EQ(OurEncode<uint32_t>(XdrLongNatural, r), TirpcEncode<u_int>(xdr_u_int, r));
        ASSERT_EQ(OurEncode<uint32_t>(XdrEnum, r), TirpcEncode<u_int>(xdr_u_int, r));

        // Decoding an arbitrary unit: both keep the low bits.
        Bytes unit = TirpcEncode<u_int>(xdr_u_int, r);
        ASSERT_EQ(OurDecode<uint8_t>(XdrShortNatural, unit), TirpcDecode<u_char>(xdr_u_char, unit));
        ASSERT_EQ(OurDecode<uint16_t>(XdrNatural, unit), TirpcDecode<u_short>(xdr_u_short, unit));
        ASSERT_EQ(OurDecode<int16_t>(XdrInteger, unit), TirpcDecode<short>(xdr_short, unit));
        ASSERT_EQ(OurDecode<uint32_t>(XdrLongNatural, unit), TirpcDecode<u_int>(xdr_u_int, unit));
    }
}

TEST(Primitives, BoolPassesAnyValueWhereRfcBoolBecomesOne) {
    // The machine's rule: a truth value is not checked. libtirpc's xdr_bool writes 1 for 7.
    for (uint32_t v : {0u, 1u, 7u, 0x80000000u}) {
        // xdr_u_int serves as the reference because it carries all 32 bits unchanged, which is
        // what XdrBoolean is expected to do.
        EXPECT_EQ(OurEncode<uint32_t>(XdrBoolean, v), TirpcEncode<u_int>(xdr_u_int, v));
        EXPECT_EQ(OurDecode<uint32_t>(XdrBoolean, TirpcEncode<u_int>(xdr_u_int, v)), v);
    }
    EXPECT_EQ(TirpcEncode<bool_t>(xdr_bool, 7), Hex("00000001"));
}

TEST(Primitives, FreeTouchesNothingAndVoidMovesNothing) {
    Stream st(XdrFree);
    uint32_t v = 0x12345678;
    // One uint32_t can stand in for records of every width here, since under XdrFree none of these
    // coders may write to it.
    for (XdrCoder c :
         {XdrShortNatural, XdrShortInteger, XdrNatural, XdrInteger, XdrLongNatural, XdrBoolean, XdrEnum, XdrVoid})
        EXPECT_EQ(c(&st.s, &v), 1);
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(st.s.used, 0);
    Stream enc(XdrEncode);
    // XdrVoid has to succeed with a null record, so it can't look at its second argument.
    EXPECT_EQ(XdrVoid(&enc.s, nullptr), 1);
    EXPECT_EQ(enc.s.used, 0);
}

// --- the stream's limit --------------------------------------------------------------------------

TEST(Stream, AUnitThatCrossesTheLimitLeavesBufferCursorAndUsedAlone) {
    struct Case {
        XdrOperation op;
        uint16_t capacity;
        uint16_t before;
    };
    // Only the first row fits: 1020 + 4 is exactly 1024, which shows that the limit is inclusive.
    // The others need 1026, 1025, 8 and 4 bytes where 1024, 1024, 6 and 3 exist.
    const Case cases[] = {
        {XdrEncode, XdrBufferSize, 1020},
        {XdrEncode, XdrBufferSize, 1022},
        {XdrDecode, XdrBufferSize, 1021},
        {XdrEncode, 6, 4},
        {XdrDecode, 3, 0},
    };
    for (const Case& c : cases) {
        Stream st(c.op, Bytes(XdrBufferSize, 0xAB), c.capacity);
        uint8_t skip[XdrBufferSize] = {};
        // Transfer moves raw bytes without padding, which is how the cursor gets to odd places
        // such as 1021. The skip array is the source when encoding and the destination when
        // decoding.
        ASSERT_EQ(st.s.Transfer(skip, c.before), c.before <= c.capacity ? 1 : 0);
        uint8_t* cursor = st.s.cursor;
        // Taken after the skip, because an encoding skip has already replaced the leading 0xAB
        // bytes with zeros.
        Bytes snapshot = st.buffer;
        uint32_t unit = 0x01020304;
        EXPECT_EQ(XdrLongNatural(&st.s, &unit), c.before + 4 <= c.capacity ? 1 : 0);
        if (c.before + 4 > c.capacity) {
            EXPECT_EQ(st.s.cursor, cursor);
            EXPECT_EQ(st.s.used, c.before);
            EXPECT_EQ(st.buffer, snapshot);
            // On decode this shows that no part of the value was stored: with capacity 3 the three
            // available bytes must not reach it.
            EXPECT_EQ(unit, 0x01020304u);
        }
    }
}

TEST(Stream, TransfersFailUnderFree) {
    Stream st(XdrFree);
    uint32_t v = 0;
    // The stream itself refuses to move data under XdrFree, whereas the primitive coders return 1
    // there. A coder therefore has to deal with XdrFree on its own and can't just pass on the
    // result of a transfer.
    EXPECT_EQ(st.s.Transfer(&v, 4), 0);
    EXPECT_EQ(st.s.TransferSwapped(&v, 4), 0);
}

TEST(Stream, ANewStreamHasNoBufferAndTheFullCapacity) {
    // A stream needs Init before its first transfer, since until then it has a capacity but no
    // memory behind it.
    XdrStream s;
    EXPECT_EQ(s.cursor, nullptr);
    EXPECT_EQ(s.used, 0);
    EXPECT_EQ(s.capacity, XdrBufferSize);
}

TEST(Stream, AFiveByteOpaqueAtByte1020WritesNothing) {
    Stream st(XdrEncode, Bytes(XdrBufferSize, 0xAB));
    uint8_t skip[1020] = {};
    ASSERT_EQ(st.s.Transfer(skip, 1020), 1);
    uint8_t data[5] = {1, 2, 3, 4, 5};
    // Four of the five bytes would still fit before 1024. The coder has to refuse the whole block
    // before copying anything, so that no partial data is left behind.
    EXPECT_EQ(XdrOpaque(&st.s, data, 5), 0);
    EXPECT_EQ(st.s.used, 1020);
    for (size_t i = 1020; i < XdrBufferSize; ++i) EXPECT_EQ(st.buffer[i], 0xAB);
}

// --- strings, opaque data and byte strings -----------------------------------------------------------

TEST(Strings, OccupyALengthUnitTheTextAndZeroPadding) {
    struct Case {
        const char* text;
        const char* hex;
    };
    const Case cases[] = {
        {"", "00000000"},
        {"abcd", "00000004 61626364"},
        {"abcde", "00000005 6162636465 000000"},
        {"abcdef", "00000006 616263646566 0000"},
    };
    for (const Case& c : cases) {
        // The coder takes a char** for all operations, so the literal must be cast. That holds
        // only for encoding, which reads the text; freeing through this pointer would release a
        // literal.
        char* text = const_cast<char*>(c.text);
        // With 0xEE in the buffer the padding zeros must come from the coder; over a zeroed buffer
        // a missing padding write would go unnoticed.
        Stream st(XdrEncode, Bytes(16, 0xEE));
        ASSERT_EQ(XdrString(&st.s, &text, 12), 1) << c.text;
        EXPECT_EQ(st.Written(), Hex(c.hex)) << c.text;

        // libtirpc agrees on well-formed strings.
        Bytes ref(64, 0);
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char*>(ref.data()), ref.size(), XDR_ENCODE);
        ASSERT_TRUE(xdr_string(&x, &text, 12));
        ref.resize(xdr_getpos(&x));
        EXPECT_EQ(st.Written(), ref) << c.text;
    }
}

TEST(Strings, MaximumIsInclusiveAndOneMoreFailsAfterTheLengthUnit) {
    std::string twelve(12, 'p'), thirteen(13, 'p');
    char* ok = twelve.data();
    char* tooLong = thirteen.data();
    Stream a(XdrEncode);
    EXPECT_EQ(XdrString(&a.s, &ok, 12), 1);
    EXPECT_EQ(a.s.used, 16);
    Stream b(XdrEncode);
    // A text above the maximum fails only after its length was written, so a failed encode can
    // leave 4 new bytes in the buffer and used at 4.
    EXPECT_EQ(XdrString(&b.s, &tooLong, 12), 0);
    EXPECT_EQ(b.Written(), Hex("0000000D"));
}

TEST(Strings, DecodeComparesTheLengthInFull32BitsAndAllocatesATerminatedCopy) {
    struct Case {
        const char* hex;
        int ok;
        const char* text;
    };
    // If the length were cut to 16 bits, 00010003 would become 3 and the row would decode to
    // "ABC". Byte strings and sequences do cut their counts in that way.
    const Case cases[] = {
        {"00000003 41424300", 1, "ABC"},           {"00000003 414243FF", 1, "ABC"},  // padding is not checked
        {"00010003 41424300", 0, nullptr},  // 65539 > 65535: not cut to 16 bits
        {"00000005 4142434445000000", 1, "ABCDE"}, {"00000000", 1, ""},
    };
    for (const Case& c : cases) {
        Stream st(XdrDecode, Hex(c.hex));
        char* text = nullptr;
        EXPECT_EQ(XdrString(&st.s, &text, 65535), c.ok) << c.hex;
        if (c.ok) {
            // An empty text is still allocated, as a block holding just the terminator. A null
            // pointer after decoding thus means failure and not a length of zero.
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
        } else {
            EXPECT_EQ(text, nullptr) << "nothing is allocated for a length above the maximum";
        }
        // Runs for the failed rows too: freeing a null text has to succeed, so callers can release
        // a record without knowing how far its decoding got.
        Stream fr(XdrFree);
        EXPECT_EQ(XdrString(&fr.s, &text, 65535), 1);
        EXPECT_EQ(text, nullptr);
    }
}

TEST(Strings, NullTextFailsOnEncode) {
    char* text = nullptr;
    Stream st(XdrEncode);
    EXPECT_EQ(XdrString(&st.s, &text, 10), 0);
    // Null is detected before the length unit goes out, unlike a text that is too long.
    EXPECT_EQ(st.s.used, 0);
}

TEST(Opaque, HasNoLengthUnitAndDecodeDropsThePadding) {
    uint8_t data[5] = {1, 2, 3, 4, 5};
    Stream st(XdrEncode);
    // The size 5 appears nowhere in the bytes, so encoder and decoder must both be given the same
    // number.
    ASSERT_EQ(XdrOpaque(&st.s, data, 5), 1);
    EXPECT_EQ(st.Written(), Hex("0102030405000000"));
    Bytes ref(16, 0);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(ref.data()), ref.size(), XDR_ENCODE);
    ASSERT_TRUE(xdr_opaque(&x, reinterpret_cast<char*>(data), 5));
    ref.resize(xdr_getpos(&x));
    EXPECT_EQ(st.Written(), ref);

    Stream de(XdrDecode, Hex("0A0B0C0D0E777777"));
    // Exactly five bytes, while eight are consumed: the three 0x77 bytes must be skipped and not
    // stored, or they would run past the array.
    uint8_t out[5] = {};
    ASSERT_EQ(XdrOpaque(&de.s, out, 5), 1);
    EXPECT_EQ(de.s.used, 8);
    EXPECT_EQ(Bytes(out, out + 5), Hex("0A0B0C0D0E"));
}

TEST(ByteStrings, MatchLibtirpcAndKeepTheLow16BitsOfTheCount) {
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        // Sizes run from 0 to 40, so both an empty string and one at the maximum of 40 can occur.
        Bytes data(rng() % 41);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        // XdrByteString is initialised with the count first, but XdrBytes takes the address of the
        // data first.
        XdrByteString bs{static_cast<uint32_t>(data.size()), data.data()};
        Stream st(XdrEncode);
        ASSERT_EQ(XdrBytes(&st.s, &bs.data, &bs.count, 40), 1);
        Bytes ref(64, 0);
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char*>(ref.data()), ref.size(), XDR_ENCODE);
        char* p = reinterpret_cast<char*>(data.data());
        u_int n = static_cast<u_int>(data.size());
        ASSERT_TRUE(xdr_bytes(&x, &p, &n, 40));
        ref.resize(xdr_getpos(&x));
        ASSERT_EQ(st.Written(), ref);
    }
    // 65539 on the wire is a count of 3 here; libtirpc's xdr_bytes fails on it.
    Stream de(XdrDecode, Hex("00010003 414243 00"));
    // Starts out null and zero; the decode allocates the block and the free below has to reset
    // both fields.
    XdrByteString bs{};
    ASSERT_EQ(XdrBytes(&de.s, &bs.data, &bs.count, 40), 1);
    EXPECT_EQ(bs.count, 3u);
    EXPECT_EQ(Bytes(bs.data, bs.data + 3), Hex("414243"));
    Stream fr(XdrFree);
    EXPECT_EQ(XdrBytes(&fr.s, &bs.data, &bs.count, 40), 1);
    EXPECT_EQ(bs.data, nullptr);
    EXPECT_EQ(bs.count, 0u);
}

// --- sequences, vectors and optional records ---------------------------------------------------------

namespace {

struct U32Seq {
    uint32_t count;
    uint32_t* items;
};

// XdrArray gets the addresses of both fields, because decoding sets the count and allocates the
// block, and freeing clears the pointer again. The element size is the step in memory, while the
// coder decides what each element takes on the wire.
int Seq(XdrStream* s, U32Seq* q, uint16_t max) {
    return XdrArray(s, &q->items, &q->count, max, sizeof(uint32_t), XdrLongNatural);
}

}  // namespace

TEST(Sequences, MatchLibtirpcArraysOnRandomContents) {
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i) {
        std::vector<uint32_t> values(rng() % 20);
        for (auto& v : values) v = rng();
        U32Seq q{static_cast<uint32_t>(values.size()), values.data()};
        Stream st(XdrEncode);
        ASSERT_EQ(Seq(&st.s, &q, 65535), 1);
        Bytes ref(256, 0);
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char*>(ref.data()), ref.size(), XDR_ENCODE);
        char* p = reinterpret_cast<char*>(values.data());
        u_int n = static_cast<u_int>(values.size());
        // xdr_array calls its element routine through the generic type xdrproc_t, which xdr_u_int
        // does not match, hence the cast.
        ASSERT_TRUE(xdr_array(&x, &p, &n, 65535, sizeof(uint32_t), reinterpret_cast<xdrproc_t>(xdr_u_int)));
        ref.resize(xdr_getpos(&x));
        ASSERT_EQ(st.Written(), ref);

        U32Seq back{};
        Stream de(XdrDecode, st.Written());
        ASSERT_EQ(Seq(&de.s, &back, 65535), 1);
        ASSERT_EQ(back.count, values.size());
        for (size_t k = 0; k < values.size(); ++k) ASSERT_EQ(back.items[k], values[k]);
        Stream fr(XdrFree);
        // Only back is released. The block in q belongs to the vector and must never go through an
        // XdrFree stream.
        EXPECT_EQ(Seq(&fr.s, &back, 65535), 1);
    }
}

TEST(Sequences, DecodeCountsAndLimits) {
    struct Case {
        const char* what;
        const char* hex;
        uint16_t max;
        int ok;
        uint32_t count;
        size_t used;
    };
    // In the last two failing rows the count is within the maximum, but its elements need more
    // bytes than are left: 2 elements take 8 bytes and 4 remain. That is found before any memory
    // is allocated, so a small message can't demand a large block.
    const Case cases[] = {
        // 65539 keeps its low 16 bits: three elements (libtirpc's xdr_array fails here).
        {"count 65539", "00010003 00000001 00000002 00000003", 65535, 1, 3, 16},
        {"count equal to max", "00000002 00000001 00000002", 2, 1, 2, 12},
        {"count above max fails after the count", "00000003 00000001 00000002 00000003", 2, 0, 3, 4},
        {"count that cannot fit in what is left", "0000FFFF 00000001", 65535, 0, 65535, 4},
        {"elements missing", "00000002 00000001", 65535, 0, 2, 4},
        {"count 0", "00000000", 65535, 1, 0, 4},
    };
    for (const Case& c : cases) {
        Bytes in = Hex(c.hex);
        // The capacity is the exact input size; with the default of 1024 the missing elements
        // would be read as zeros and the row would decode.
        Stream st(XdrDecode, in, static_cast<uint16_t>(in.size()));
        U32Seq q{};
        EXPECT_EQ(Seq(&st.s, &q, c.max), c.ok) << c.what;
        EXPECT_EQ(q.count, c.count) << c.what;
        EXPECT_EQ(st.s.used, c.used) << c.what;
        if (c.used == 4 && !c.ok) {
            EXPECT_EQ(q.items, nullptr) << c.what << ": allocated before failing";
        }
        Stream fr(XdrFree);
        // A refused decode leaves the count that was read beside a null block, for example 65535
        // and null. Freeing has to go by the pointer and not walk the elements.
        Seq(&fr.s, &q, c.max);
        EXPECT_EQ(q.items, nullptr) << c.what;
        EXPECT_EQ(Seq(&fr.s, &q, c.max), 1) << c.what << ": a second free";
    }
}

TEST(Sequences, KeepTheLow16BitsOfACountWhereLibtirpcFails) {
    const Bytes wire = Hex("00010003 00000001 00000002 00000003");
    Bytes copy(wire);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(copy.data()), copy.size(), XDR_DECODE);
    char* items = nullptr;
    u_int n = 0;
    EXPECT_FALSE(xdr_array(&x, &items, &n, 65535, sizeof(uint32_t), reinterpret_cast<xdrproc_t>(xdr_u_int)));
    xdr_destroy(&x);
    // libtirpc refuses 65539 against the maximum of 65535. free does nothing if items is still
    // null.
    free(items);

    Stream st(XdrDecode, wire);
    U32Seq q{};
    ASSERT_EQ(Seq(&st.s, &q, 65535), 1);
    EXPECT_EQ(q.count, 3u);
    EXPECT_EQ(q.items[2], 3u);
    Stream fr(XdrFree);
    Seq(&fr.s, &q, 65535);
}

TEST(Sequences, CountZeroLeavesThePointerAndFreesNothing) {
    uint32_t marker = 0;
    // With a count of 0 the pointer is neither set nor owned. A record must therefore be zeroed
    // before it is decoded into, or an old address would stay in it.
    U32Seq q{0, &marker};
    Stream de(XdrDecode, Hex("00000000"));
    EXPECT_EQ(Seq(&de.s, &q, 10), 1);
    EXPECT_EQ(q.items, &marker);
    Stream fr(XdrFree);
    EXPECT_EQ(Seq(&fr.s, &q, 10), 1);  // would crash if it freed the marker
    EXPECT_EQ(q.items, &marker);
}

TEST(Sequences, EncodeFailsOnANullBlockAndAboveTheMaximum) {
    U32Seq none{2, nullptr};
    Stream a(XdrEncode);
    EXPECT_EQ(Seq(&a.s, &none, 10), 0);
    uint32_t v[3] = {1, 2, 3};
    U32Seq three{3, v};
    Stream b(XdrEncode);
    EXPECT_EQ(Seq(&b.s, &three, 2), 0);
    EXPECT_EQ(b.Written(), Hex("00000003"));
    // Only the low 16 bits of the count slot are coded.
    U32Seq wide{0x10001, v};
    Stream c(XdrEncode);
    EXPECT_EQ(Seq(&c.s, &wide, 10), 1);
    // 0x10001 cut to 16 bits is 1, and the number of elements coded follows the cut count as well.
    EXPECT_EQ(c.Written(), Hex("00000001 00000001"));
}

TEST(Vectors, CodeEveryElementWithoutACount) {
    uint16_t v[3] = {1, 0xFFFF, 0x1234};
    Stream st(XdrEncode);
    ASSERT_EQ(XdrVector(&st.s, v, 3, sizeof(uint16_t), XdrNatural), 1);
    // In memory the elements are 2 bytes apart, on the wire 4. As no count is written, the decoder
    // has to know the 3 beforehand.
    EXPECT_EQ(st.Written(), Hex("00000001 0000FFFF 00001234"));
    Stream none(XdrEncode);
    EXPECT_EQ(XdrVector(&none.s, v, 0, sizeof(uint16_t), XdrNatural), 1);
    EXPECT_EQ(none.s.used, 0);
}

TEST(OptionalRecords, PresenceFlagAndAllocation) {
    struct Case {
        const char* hex;
        int ok;
        bool present;
        uint32_t value;
    };
    const Case cases[] = {
        {"00000000", 1, false, 0},
        {"00000001 0000002A", 1, true, 42},
        {"00000007 0000002A", 1, true, 42},  // any non-zero flag means present
        {"00000001", 0, true, 0},            // present but cut short: the block stays for free
    };
    for (const Case& c : cases) {
        Bytes in = Hex(c.hex);
        // The exact capacity is what makes the last row fail, since its flag has no value after
        // it.
        Stream st(XdrDecode, in, static_cast<uint16_t>(in.size()));
        uint32_t* slot = nullptr;
        EXPECT_EQ(XdrPointer(&st.s, &slot, sizeof(uint32_t), XdrLongNatural), c.ok) << c.hex;
        EXPECT_EQ(slot != nullptr, c.present) << c.hex;
        if (slot && c.ok) {
            EXPECT_EQ(*slot, c.value);
        }
        Stream fr(XdrFree);
        EXPECT_EQ(XdrPointer(&fr.s, &slot, sizeof(uint32_t), XdrLongNatural), 1);
        // Freeing also covers the row that failed with the block already allocated; without it
        // that block would leak.
        EXPECT_EQ(slot, nullptr);
    }
    uint32_t value = 5;
    // The slot points at a local variable, so this record is only encoded and never freed.
    uint32_t* slot = &value;
    Stream enc(XdrEncode);
    ASSERT_EQ(XdrPointer(&enc.s, &slot, sizeof(uint32_t), XdrLongNatural), 1);
    EXPECT_EQ(enc.Written(), Hex("00000001 00000005"));
    Bytes ref(16, 0);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(ref.data()), ref.size(), XDR_ENCODE);
    char* p = reinterpret_cast<char*>(&value);
    ASSERT_TRUE(xdr_pointer(&x, &p, sizeof(uint32_t), reinterpret_cast<xdrproc_t>(xdr_u_int)));
    ref.resize(xdr_getpos(&x));
    EXPECT_EQ(enc.Written(), ref);
}
