// The generic entry points of OrvelApiXdr and the checked encode that suite callers use instead.
#include "OrvelApiXdr.h"
#include "HexBytes.hpp"
#include "OrvelXdr.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using orvelxdr::XdrResult;

// CEncodeNatural is compiled as C in CHeader.c, so without extern "C" the linker would look for a
// mangled C++ name and not find it.
extern "C" int CEncodeNatural(unsigned short value, unsigned char* buffer);

TEST(EntryPoints, ThePublicHeaderServesCCallers) {
    unsigned char buffer[XdrBufferSize] = {};
    EXPECT_EQ(CEncodeNatural(0xBEEF, buffer), 1);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Hex("0000BEEF"));
}

TEST(EntryPoints, CodeThroughAWhole1024ByteBufferAndReportOnlyFromTestDeserialize) {
    uint8_t buffer[XdrBufferSize];
    // The 0xEE fill makes a stray write visible: a 16-bit value takes one 4-byte unit, so byte 4
    // has to keep its 0xEE.
    std::memset(buffer, 0xEE, sizeof buffer);
    uint16_t value = 0x1234;
    ClientsXdrSupport(::XdrNatural, &value, buffer);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Hex("00001234"));
    EXPECT_EQ(buffer[4], 0xEE);

    uint16_t back = 0;
    ClientsXdrDeserialize(::XdrNatural, &back, buffer);
    EXPECT_EQ(back, 0x1234);
    EXPECT_EQ(TestDeserialize(::XdrNatural, &back, buffer), 1);

    // A string whose length unit says more than the 1024 bytes hold.
    uint8_t damaged[XdrBufferSize] = {0x00, 0x00, 0x04, 0x00};
    char* text = nullptr;
    struct Holder {
        char* text;
    } h{nullptr};
    // The maximum of 2000 lets the length 0x400 = 1024 through, so the decode is refused by the
    // 1020 bytes left after the length unit and not by the maximum.
    auto coder = [](XdrStream* s, void* r) { return orvelxdr::XdrString(s, &static_cast<Holder*>(r)->text, 2000); };
    EXPECT_EQ(TestDeserialize(coder, &h, damaged), 0);
    EXPECT_EQ(h.text, nullptr);
    XdrDeallocate(coder, &h, damaged);

    // DeallocateString releases a decoded text; the sanitizer build reports it if it does not.
    uint8_t named[XdrBufferSize] = {0, 0, 0, 2, 'h', 'i', 0, 0};
    h.text = nullptr;
    ASSERT_EQ(TestDeserialize(coder, &h, named), 1);
    EXPECT_STREQ(h.text, "hi");
    // From here text owns the block. DeallocateString clears only the pointer it is given, so
    // h.text keeps the old address and must not be read or released again.
    text = h.text;
    DeallocateString(&text);
    EXPECT_EQ(text, nullptr);
    DeallocateString(&text);  // a second release is harmless
}

TEST(EntryPoints, TheCheckedEncodeReportsWhatTheEntryPointSwallows) {
    std::string longText(1100, 'x');
    struct Holder {
        char* text;
    } h{longText.data()};
    // The maximum of 65535 admits 1100 characters, which leaves the end of the buffer as the only
    // limit: 4 + 1100 is more than 1024.
    auto coder = [](XdrStream* s, void* r) { return orvelxdr::XdrString(s, &static_cast<Holder*>(r)->text, 65535); };
    uint8_t buffer[XdrBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    ClientsXdrSupport(coder, &h, buffer);  // no report: the length unit alone is written
    EXPECT_EQ(Bytes(buffer, buffer + 4), Hex("0000044C"));
    XdrResult r = orvelxdr::XdrEncodeChecked(coder, &h, buffer);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.used, 4);
    std::string shortText(10, 'x');
    h.text = shortText.data();
    r = orvelxdr::XdrEncodeChecked(coder, &h, buffer);
    EXPECT_EQ(r.ok, 1);
    // Length unit 4, text 10 and padding 2 make 16 bytes.
    EXPECT_EQ(r.used, 16);
}

TEST(EntryPoints, ARecordOfUnitsPastTheLimitFillsTheBufferAndStopsAtTheCrossingUnit) {
    // A chain of 40 blocks: 4 + 40 * (8 + 1) units = 1444 bytes, all single units.
    orvelxdr::NewRpcUnion chain{};
    chain.kind = 3;
    orvelxdr::NewRpcBlockList* link = &chain.arm.newRpcBlockList;
    for (int i = 0; i < 40; ++i) {
        link->block.u32Value = static_cast<uint32_t>(i);
        // Each block needs a text of its own from the heap, because a null text fails to encode
        // and XdrFreeRecord releases it at the end.
        link->block.text = orvelxdr::XdrDupString("");
        if (i < 39) {
            link->next = static_cast<orvelxdr::NewRpcBlockList*>(orvelxdr::XdrAllocate(sizeof *link));
            link = link->next;
        }
    }
    uint8_t buffer[XdrBufferSize];
    std::memset(buffer, 0xEE, sizeof buffer);
    ClientsXdrSupport(::XdrNewRpcUnion, &chain, buffer);
    XdrResult r = orvelxdr::XdrEncodeChecked(::XdrNewRpcUnion, &chain, buffer);
    EXPECT_EQ(r.ok, 0);
    // The kind and 28 whole blocks take 4 + 28 * 36 = 1012 bytes. Three more units of the next
    // block reach 1024 exactly, and the fourth is refused.
    EXPECT_EQ(r.used, XdrBufferSize) << "the 1024 bytes before the crossing unit are written";
    EXPECT_EQ(Bytes(buffer, buffer + 8), Hex("00000003 00000000"));
    orvelxdr::XdrFreeRecord(::XdrNewRpcUnion, &chain);
    EXPECT_EQ(chain.arm.newRpcBlockList.next, nullptr);
}
