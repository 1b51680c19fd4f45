#include "nvm/NvmLoc.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>

namespace {

using nvm::ArchiveError;
using nvm::BinaryArchive;

std::unique_ptr<CNVMLoc> Loc(const std::string& name, uint32_t type) {
    auto loc = std::make_unique<CNVMLoc>();
    loc->name = name;
    loc->valueType = type;
    return loc;
}

TEST(NvmArchive, StoredTextLengthPrefix) {
    struct Case {
        size_t length;
        std::vector<uint8_t> prefix;
    } cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {65533, {0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'n');
        BinaryArchive out;
        out.WriteString(text);
        ASSERT_EQ(out.Bytes().size(), c.prefix.size() + c.length);
        EXPECT_EQ(std::vector<uint8_t>(out.Bytes().begin(), out.Bytes().begin() + c.prefix.size()), c.prefix);
        BinaryArchive in(out.Bytes());
        EXPECT_EQ(in.ReadString(), text);
        EXPECT_THROW(in.Read8(), ArchiveError);
    }
}

TEST(NvmArchive, RecordLayout) {
    CNvmObList list;
    auto a = Loc("AB", kNvmShInt);
    a->serviceId = 0x01020304;
    a->moduleKind = 0x00010039;  // only the low 16 bits are stored
    a->moduleId = {0x0506, 0x0708};
    a->index = -2;
    a->SetPackedValue(0, 300);
    a->SetPackedValue(3, 0xBEEF);
    a->text2 = "t";
    a->word1 = 9;
    a->word2 = 77;
    list.AddTail(std::move(a));
    list.AddTail(Loc("", kNvmBool));
    BinaryArchive ar;
    list.Serialize(ar);
    const std::vector<uint8_t> expect = {
        0x02, 0x00,                                               // count
        0x02, 'A',  'B',  0x04, 0x03, 0x02, 0x01,                 // name, service id
        0x39, 0x00, 0x06, 0x05, 0x08, 0x07,                       // module kind, module id
        0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00,           // index, type
        0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEF, 0xBE,           // four 16-bit values
        0x00, 0x01, 't',  0x00,                                   // texts
        0x09, 0x00, 0x00, 0x00,                                   // word
        0x00, 0,    0,    0,    0,    0,    0,    0,    0, 0, 0,  // second: name .. module id
        0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,           // index, type 7
        0,    0,    0,    0,    0,    0,    0,    0,              // two 32-bit values
        0x00, 0x00, 0x00, 0,    0,    0,    0,                    // texts, word
    };
    EXPECT_EQ(ar.Bytes(), expect);
}

TEST(NvmArchive, RoundTripRestoresEveryValue) {
    tkvtest::TempSuite suite;
    CNvmObList list;
    uint32_t types[] = {kNvmNone,  kNvmShInt, kNvmShNat, kNvmInt,       kNvmNat, kNvmLgInt,
                        kNvmLgNat, kNvmBool,  kNvmFloat, kNvmByteArray, 42};
    for (uint32_t t : types) {
        auto loc = Loc("type" + std::to_string(t), t);
        loc->serviceId = 4;
        loc->moduleKind = 57;
        loc->moduleId = {2, 1};
        loc->index = static_cast<int32_t>(t) * 10;
        loc->text1 = "one";
        loc->text3 = "three";
        loc->word1 = t + 1000;
        if (t == kNvmShInt || t == kNvmShNat) {
            loc->SetPackedValue(0, 300);
            loc->SetPackedValue(1, static_cast<uint16_t>(-300));
            loc->SetPackedValue(2, 0x8000);
            loc->SetPackedValue(3, 0xFFFF);
        } else if (t == kNvmFloat) {
            loc->SetFloatValue(0, 0.1f);
            loc->SetFloatValue(1, -0.0f);
            loc->SetFloatValue(2, std::numeric_limits<float>::quiet_NaN());
            loc->SetFloatValue(3, 3.0e38f);
        } else if (t != kNvmByteArray && t != kNvmNone && t != 42) {
            loc->values[0] = 70000;
            loc->values[1] = 0xFFFFFFFF;
            if (t != kNvmBool) {
                loc->values[2] = 0x80000000;
                loc->values[3] = 65536;
            }
        }
        list.AddTail(std::move(loc));
    }
    list.AddTail(Loc(std::string(254, 'a'), kNvmInt));
    list.AddTail(Loc(std::string(255, 'b'), kNvmInt));
    list.AddTail(Loc(std::string(65534, 'c'), kNvmInt));
    list.AddTail(Loc(std::string(65535, 'd'), kNvmInt));

    std::string path = suite.root() + "/" + nvm::kArchiveFileName;
    ASSERT_TRUE(nvm::StoreArchive(path, list));
    CNvmObList back;
    nvm::LoadArchive(path, back);
    ASSERT_EQ(back.GetCount(), list.GetCount());
    for (size_t i = 0; i < list.GetCount(); ++i) {
        const CNVMLoc& a = list.At(i);
        const CNVMLoc& b = back.At(i);
        SCOPED_TRACE(a.name.substr(0, 8));
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.serviceId, a.serviceId);
        EXPECT_EQ(b.moduleKind, a.moduleKind);
        EXPECT_EQ(b.moduleId, a.moduleId);
        EXPECT_EQ(b.index, a.index);
        EXPECT_EQ(b.valueType, a.valueType);
        EXPECT_EQ(0, std::memcmp(a.values, b.values, sizeof a.values));  // floats bit for bit
        EXPECT_EQ(b.text1, a.text1);
        EXPECT_EQ(b.text2, a.text2);
        EXPECT_EQ(b.text3, a.text3);
        EXPECT_EQ(b.word1, a.word1);
        EXPECT_EQ(b.word2, 0u);
    }
    EXPECT_EQ(back.At(1).PackedValue(0), 300);
    EXPECT_EQ(back.At(4).values[0], 70000u);
}

TEST(NvmArchive, TruncatedFileKeepsTheEarlierRecords) {
    tkvtest::TempSuite suite;
    CNvmObList list;
    for (int i = 0; i < 3; ++i) list.AddTail(Loc("loc" + std::to_string(i), kNvmNat));
    BinaryArchive ar;
    list.Serialize(ar);
    size_t recordSize = (ar.Bytes().size() - 2) / 3;
    std::string path = suite.root() + "/cut.arc";
    struct Case {
        size_t keep;
        size_t loaded;
    } cases[] = {
        {0, 0},
        {1, 0},
        {2, 0},
        {2 + recordSize - 1, 0},
        {2 + recordSize, 1},
        {2 + 2 * recordSize + 5, 2},
        {ar.Bytes().size(), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        tkvtest::TempSuite::Write(path, std::string(ar.Bytes().begin(), ar.Bytes().begin() + c.keep));
        CNvmObList back;
        nvm::LoadArchive(path, back);
        EXPECT_EQ(back.GetCount(), c.loaded);
    }
    CNvmObList none;
    nvm::LoadArchive(suite.root() + "/absent.arc", none);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(NvmArchive, ListTooLongForItsCountIsRefused) {
    CNvmObList list;
    for (int i = 0; i < 65536; ++i) list.AddTail(std::make_unique<CNVMLoc>());
    BinaryArchive ar;
    EXPECT_THROW(list.Serialize(ar), ArchiveError);
    EXPECT_TRUE(ar.Bytes().empty());
    list.RemoveAll();
    for (int i = 0; i < 65535; ++i) list.AddTail(std::make_unique<CNVMLoc>());
    BinaryArchive ok;
    list.Serialize(ok);
    EXPECT_EQ(ok.Bytes()[0], 0xFF);
    EXPECT_EQ(ok.Bytes()[1], 0xFF);
}

}  // namespace
