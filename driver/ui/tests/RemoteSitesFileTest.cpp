/*
 * Pins the byte layout of a site list image and the behaviour of the functions that read and write
 * it. Images come from EncodeRemoteInformation or are spelled out by hand, then go through
 * DecodeRemoteInformation, which returns a status with the entries. Further tests cover
 * Windows-1252 conversion and the tab-ended fields of one entry. The last test works with real
 * files in its own temporary directory.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RemoteSitesFile.h"
#include "TestEnv.h"

namespace corbel::ui {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RemoteSitesFile, ThreeEntriesHaveTheExactBytes) {
    const std::vector<std::string> entries = {MakeSiteEntry("A1", "Leeds", "0113"), MakeSiteEntry("B2", "", ""), "x"};
    // Four tag bytes, a 16-bit count with the low byte first, then each entry behind its length.
    // The first length is 14: 2 + 5 + 4 characters and three tabs.
    const Bytes expected = {0x50, 0x29, 0x3B, 0x0E, 0x03, 0x00, 14, 'A', '1', '\t', 'L',  'e',  'e', 'd', 's',
                            '\t', '0',  '1',  '1',  '3',  '\t', 5,  'B', '2', '\t', '\t', '\t', 1,   'x'};
    EXPECT_EQ(EncodeRemoteInformation(entries), expected);
    const ListReadResult back = DecodeRemoteInformation(expected.data(), expected.size());
    EXPECT_EQ(back.status, ListReadStatus::Ok);
    EXPECT_EQ(back.entries, entries);
}

TEST(RemoteSitesFile, LengthPrefixesRoundTripAcrossTheirBoundaries) {
    // Lengths up to 254 take one byte. From 255, FF announces 16 bits, low byte first. 65534
    // already needs FF FF FF and 32 bits, and 70000 is 0x11170, hence 70 11 01 00.
    struct Case {
        std::size_t length;
        Bytes prefix;
    } cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {65533, {0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        const std::string entry(c.length, 'q');
        const Bytes image = EncodeRemoteInformation({entry});
        // Stops the test before the next line forms iterators past the end of a short image; 6 is
        // the tag plus the short count.
        ASSERT_GE(image.size(), 6 + c.prefix.size()) << c.length;
        EXPECT_EQ(Bytes(image.begin() + 6, image.begin() + 6 + c.prefix.size()), c.prefix) << c.length;
        EXPECT_EQ(image.size(), 6 + c.prefix.size() + c.length);
        const ListReadResult back = DecodeRemoteInformation(image.data(), image.size());
        ASSERT_EQ(back.status, ListReadStatus::Ok) << c.length;
        ASSERT_EQ(back.entries.size(), 1u);
        EXPECT_EQ(back.entries[0], entry);
    }
}

TEST(RemoteSitesFile, LongCountUsesTheEscape) {
    // As a plain 16-bit count, 65535 would be FF FF, which is the escape itself, so the value
    // follows it in 32 bits.
    const std::vector<std::string> many(65535, "e");
    const Bytes image = EncodeRemoteInformation(many);
    EXPECT_EQ(Bytes(image.begin() + 4, image.begin() + 10), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}));
    const ListReadResult back = DecodeRemoteInformation(image.data(), image.size());
    EXPECT_EQ(back.status, ListReadStatus::Ok);
    EXPECT_EQ(back.entries.size(), 65535u);
}

TEST(RemoteSitesFile, DamagedAndForeignImagesGiveNoEntries) {
    const Bytes good = EncodeRemoteInformation({"abc", "defg"});
    // The good image has 15 bytes. Dropping one cuts "defg" short; dropping five removes its
    // length byte too, leaving a count of 2 with one entry. The huge count and the absurd length
    // are both 4294967295 with a single letter behind them.
    struct Case {
        const char* what;
        Bytes image;
        ListReadStatus status;
    } cases[] = {
        {"empty file", {}, ListReadStatus::Empty},
        {"foreign tag", {0x51, 0x29, 0x3B, 0x0E, 0x01, 0x00, 0x01, 'a'}, ListReadStatus::Foreign},
        {"short tag", {0x50, 0x29}, ListReadStatus::Damaged},
        {"no count", {0x50, 0x29, 0x3B, 0x0E, 0x01}, ListReadStatus::Damaged},
        {"truncated last entry", Bytes(good.begin(), good.end() - 1), ListReadStatus::Damaged},
        {"missing last entry", Bytes(good.begin(), good.end() - 5), ListReadStatus::Damaged},
        {"huge count",
         {0x50, 0x29, 0x3B, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'a'},
         ListReadStatus::Damaged},
        {"absurd length",
         {0x50, 0x29, 0x3B, 0x0E, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},
         ListReadStatus::Damaged},
        {"cut long count", {0x50, 0x29, 0x3B, 0x0E, 0xFF, 0xFF, 0x01}, ListReadStatus::Damaged},
    };
    for (const Case& c : cases) {
        const ListReadResult r = DecodeRemoteInformation(c.image.data(), c.image.size());
        EXPECT_EQ(r.status, c.status) << c.what;
        // Damage late in the image also discards entries that were complete before it, such as
        // "abc".
        EXPECT_TRUE(r.entries.empty()) << c.what;
    }
    // Bytes after the announced entries are ignored.
    Bytes tail = good;
    tail.push_back(0x77);
    EXPECT_EQ(DecodeRemoteInformation(tail.data(), tail.size()).entries.size(), 2u);
}

TEST(RemoteSitesFile, Windows1252BytesSurviveTheRoundTrip) {
    std::string every;
    // Starts at 1, so the zero byte is left out, but includes the bytes to which Windows-1252
    // assigns no character.
    for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(every)), every);
    EXPECT_EQ(Cp1252ToUtf8("\x80\xe9"), "\u20ac\u00e9");
    // A character that Windows-1252 lacks becomes a question mark.
    EXPECT_EQ(Utf8ToCp1252("\u20ac \u00e9 \u4e2d"), "\x80 \xe9 ?");
    // Counts characters, not bytes: these three take six bytes in UTF-8.
    EXPECT_EQ(Utf8Length("\u20ac\u00e9a"), 3u);
}

TEST(RemoteSitesFile, EntryFieldsAreCountedByTabs) {
    EXPECT_EQ(MakeSiteEntry("S", "L", "P"), "S\tL\tP\t");
    // Fields are numbered from 1. A missing field reads as empty, and the last one present needs
    // no closing tab.
    struct Case {
        const char* entry;
        const char* f1;
        const char* f2;
        const char* f3;
    } cases[] = {
        {"S\tL\tP\t", "S", "L", "P"}, {"S\tL", "S", "L", ""}, {"S", "S", "", ""},
        {"\t\tP", "", "", "P"},       {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SiteEntryField(c.entry, 1), c.f1) << c.entry;
        EXPECT_EQ(SiteEntryField(c.entry, 2), c.f2) << c.entry;
        EXPECT_EQ(SiteEntryField(c.entry, 3), c.f3) << c.entry;
    }
}

TEST(RemoteSitesFile, FilesOnDiskAndTheirKinds) {
    tkvtest::TempSuite suite;
    const std::string path = suite.root() + "/sites.lst";
    std::vector<std::string> traces;
    auto trace = [&](const std::string& line) { traces.push_back(line); };

    EXPECT_EQ(ClassifyListFile(path), ListFileKind::Missing);
    EXPECT_TRUE(ReadRemoteSitesFile(path, trace).empty());
    ASSERT_TRUE(WriteRemoteSitesFile(path, {"a\tb\tc\t"}));
    EXPECT_EQ(ClassifyListFile(path), ListFileKind::Plain);
    EXPECT_EQ(ReadRemoteSitesFile(path, trace), std::vector<std::string>{"a\tb\tc\t"});
    EXPECT_TRUE(traces.empty());

    // The explicit length keeps the zero byte from ending the string early. The count says 5, but
    // only one length byte follows.
    tkvtest::TempSuite::Write(path, std::string("\x50\x29\x3B\x0E\x05\x00\x01", 7));
    EXPECT_TRUE(ReadRemoteSitesFile(path, trace).empty());
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find("damaged"), std::string::npos);

    const std::string dotted = suite.root() + "/.hidden.lst";
    tkvtest::TempSuite::Write(dotted, "");
    EXPECT_EQ(ClassifyListFile(dotted), ListFileKind::Protected);
    // A directory counts as protected, like the dot file above.
    EXPECT_EQ(ClassifyListFile(suite.root()), ListFileKind::Protected);
    if (geteuid() != 0) {  // root may write anything
        chmod(path.c_str(), 0444);
        EXPECT_EQ(ClassifyListFile(path), ListFileKind::Protected);
        EXPECT_FALSE(WriteRemoteSitesFile(path, {}));
    }
}

}  // namespace
}  // namespace corbel::ui
