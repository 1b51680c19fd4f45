/*
 * Runs the NVM CSV reader over small files written by the tests and compares what it keeps with
 * what the text holds. A "seg" line names a service and a module, and the rows under it are the
 * locations. LoadService picks the segments that fit its service and module sequence and adds
 * their rows to the list behind Locations. That list and its count live in the reader and grow
 * from call to call, so the table-driven cases build a new reader each time. The word and name
 * tables are static lookups, tested without a file.
 */
#include "nvm/NvmCsvFile.h"

#include "platform/profile.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using orvelxdr::ModuleEntry;
using orvelxdr::ModuleSeq;

class NvmFile : public ::testing::Test {
protected:
    // The path is the same at every call within a test, so a reader built on an earlier return
    // value sees whatever was written last.
    std::string Write(const std::string& content) {
        std::string path = suite_.root() + "/nvmx.csv";
        tkvtest::TempSuite::Write(path, content);
        return path;
    }

    tkvtest::TempSuite suite_;
};

// Keeps list order, so comparing the result also checks the order in which rows were added.
std::vector<std::string> Names(CNvmCsvFile& f) {
    std::vector<std::string> names;
    for (auto& loc : f.Locations()) names.push_back(loc->name);
    return names;
}

TEST_F(NvmFile, SegmentSelectionByServiceName) {
    const std::string file =
        "seg,DIAGNOSTICSERVICE,none\n"
        "D1,1,Int,1,2,3,4\n"
        "seg,COPYSERVICE,none\n"
        "C1,5,Int,1,2,3,4\n"
        "seg,DIAGNOSTICSERVICE,none\n"
        "D2,2,Int,1,2,3,4\n"
        "D3,3,Int,1,2,3,4\n"
        "seg,diagnosticservice,none\n"
        "d4,4,Int,1,2,3,4\n";
    struct Case {
        const char* service;
        std::vector<std::string> names;
        uint32_t serviceId;
    } cases[] = {
        {"DIAGNOSTICSERVICE", {"D1", "D2", "D3"}, 2},
        {"COPYSERVICE", {"C1"}, 3},
        {"MARKSERVICE", {}, 0},
        {"diagnosticservice", {"d4"}, 0},  // exact match; the table knows only upper case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        // A reader that had already served another case would still hold that case's rows and add
        // them to the count.
        CNvmCsvFile f(Write(file));
        // The return value counts the rows added by this call; it equals LocationCount below
        // because this is the reader's first load.
        EXPECT_EQ(f.LoadService(c.service, nullptr, 0), static_cast<int32_t>(c.names.size()));
        EXPECT_EQ(Names(f), c.names);
        EXPECT_EQ(f.LocationCount(), static_cast<int32_t>(c.names.size()));
        // Segment selection and the id are separate lookups: d4 is found because its segment has
        // the same spelling, yet its id is 0, since the name table has no lower case entry.
        for (auto& loc : f.Locations()) EXPECT_EQ(loc->serviceId, c.serviceId);
    }
}

TEST_F(NvmFile, CountAddsUpAcrossCallsAndEachCallRereadsTheFile) {
    std::string path = Write(
        "seg,DIAGNOSTICSERVICE,none\nD1,1,Int,1,2,3,4\n"
        "seg,COPYSERVICE,none\nC1,5,Int,1,2,3,4\n");
    CNvmCsvFile f(path);
    EXPECT_EQ(f.LoadService("DIAGNOSTICSERVICE", nullptr, 0), 1);
    // The file is closed again after each load, which is why the next call has to open it by path.
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.LoadService("COPYSERVICE", nullptr, 0), 1);
    EXPECT_EQ(f.LoadService("MARKSERVICE", nullptr, 0), 0);
    EXPECT_EQ(f.LoadService("DIAGNOSTICSERVICE", nullptr, 0), 1);
    // 1 + 1 + 0 + 1: the second load of the same service is added again, so D1 stands twice in the
    // list.
    EXPECT_EQ(f.LocationCount(), 3);
    EXPECT_EQ(Names(f), (std::vector<std::string>{"D1", "C1", "D1"}));

    // Once the reader exists, a file that has gone is no exception: the load returns 0 and the
    // three earlier locations stay.
    std::remove(path.c_str());
    EXPECT_EQ(f.LoadService("DIAGNOSTICSERVICE", nullptr, 0), 0);
    EXPECT_EQ(f.LocationCount(), 3);
    f.DeleteAllLocations();
    EXPECT_TRUE(f.Locations().IsEmpty());
}

TEST_F(NvmFile, MissingFileThrowsAtConstruction) {
    // Here the open fails in the constructor and throws, unlike a reopen in LoadService, which
    // just adds nothing.
    EXPECT_THROW(CNvmCsvFile(suite_.root() + "/absent.csv"), platform::FileError);
}

TEST_F(NvmFile, ModuleMatching) {
    const std::string file =
        "seg,MARKSERVICE,HCF\n"
        "H,1,Int,1,2,3,4\n"
        "seg,MARKSERVICE,F2IOT\n"
        "F,2,Int,1,2,3,4\n"
        "seg,MARKSERVICE,Teleporter\n"
        "U,3,Int,1,2,3,4\n"
        "seg,MARKSERVICE,none\n"
        "N,4,Int,1,2,3,4\n";
    // Two entries share kind 57 with different ids, so the checks below can tell that the first
    // one, {7, 1}, is taken and not {9, 3}.
    ModuleEntry entries[] = {{57, {7, 1}}, {5, {8, 2}}, {57, {9, 3}}};
    ModuleSeq all{3, entries};
    // Kind 0 is also what the name table gives for a name it does not know, so a plain comparison
    // of kinds would let Teleporter match this entry.
    ModuleEntry unknownKind[] = {{0, {4, 4}}};
    ModuleSeq zero{1, unknownKind};
    // The count limits how many entries are looked at, and the sequence's own length limits it
    // again: 1 reaches kind 57 alone, 3 reaches kind 5 too, and 9 still stops at 3. Rows under
    // "none" load in every case.
    struct Case {
        const char* what;
        const ModuleSeq* seq;
        int32_t count;
        std::vector<std::string> names;
    } cases[] = {
        {"no sequence: only none", nullptr, 0, {"N"}},
        {"empty count: only none", &all, 0, {"N"}},
        {"first entry only", &all, 1, {"H", "N"}},
        {"all entries", &all, 3, {"H", "F", "N"}},
        {"count beyond the sequence", &all, 9, {"H", "F", "N"}},
        {"kind 0 entry never matches an unknown module", &zero, 1, {"N"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNvmCsvFile f(Write(file));
        f.LoadService("MARKSERVICE", c.seq, c.count);
        EXPECT_EQ(Names(f), c.names);
    }
    // The first matching entry gives the module id; "none" gives kind 0 and id 0.
    CNvmCsvFile f(Write(file));
    f.LoadService("MARKSERVICE", &all, 3);
    // An ASSERT, because the At calls below need all three rows: H, F and N in file order, without
    // U.
    ASSERT_EQ(f.Locations().GetCount(), 3u);
    EXPECT_EQ(f.Locations().At(0).moduleKind, 57u);
    EXPECT_EQ(f.Locations().At(0).moduleId, (NvmModuleId{7, 1}));
    EXPECT_EQ(f.Locations().At(1).moduleKind, 5u);
    EXPECT_EQ(f.Locations().At(1).moduleId, (NvmModuleId{8, 2}));
    EXPECT_EQ(f.Locations().At(2).moduleKind, 0u);
    EXPECT_EQ(f.Locations().At(2).moduleId, (NvmModuleId{0, 0}));
    EXPECT_EQ(f.Locations().At(0).serviceId, 4u);
}

// The type word may be part of a longer text, and case matters: ShNatX counts as ShNat, but int
// gives 0. Where two words fit, the table fixes which wins: BoolInt is 3 like Int, not 7, and
// NatFloat is 8 like Float, not 4.
TEST(NvmNames, TypeWords) {
    struct Case {
        const char* text;
        uint32_t type;
    } cases[] = {
        {"ShInt", 1},     {"ShNat", 2}, {"ShNatX", 2}, {"Int", 3},  {"BoolInt", 3},
        {"Nat", 4},       {"LgInt", 5}, {"LgNat", 6},  {"Bool", 7}, {"Float", 8},
        {"ByteArray", 9}, {"", 0},      {"int", 0},    {"Word", 0}, {"NatFloat", 8},
    };
    for (const Case& c : cases) EXPECT_EQ(CNvmCsvFile::TypeTextToValueType(c.text), c.type) << c.text;
}

// Lookups are case sensitive and a miss gives 0. "none" gives 0 as well, so the number alone does
// not tell it from an unknown module.
TEST(NvmNames, ServiceAndModuleTables) {
    struct Case {
        const char* name;
        uint32_t id;
    } services[] = {{"DIAGNOSTICSERVICE", 2},          {"ESSQUEUEUTILITY", 7},       {"IMAGEPROCESSINGNSERVICE", 21},
                    {"DORVATHEVENTNOTIFYSERVICE", 15}, {"VIDEOMANAGERSERVICE", 100}, {"CRUMANAGER", 58},
                    {"QMPLATFORMMANAGER", 48},         {"NOSUCHSERVICE", 0},         {"MarkService", 0}};
    for (const Case& c : services) EXPECT_EQ(CNvmCsvFile::ServiceNameToId(c.name), c.id) << c.name;
    Case modules[] = {{"F1IOT", 1}, {"HCF", 57}, {"Mailbox20Bin", 80}, {"HighCapacityFinisher", 75},
                      {"none", 0},  {"hcf", 0}};
    for (const Case& c : modules) EXPECT_EQ(CNvmCsvFile::ModuleNameToId(c.name), c.id) << c.name;
}

TEST_F(NvmFile, ValuesByType) {
    CNvmCsvFile f(
        Write("seg,DIAGNOSTICSERVICE,none\n"
              "A,10,ShInt,-1,300,70000,4\n"
              "B,11,LgNat,4000000000,2,3,4\n"
              "C,12,Bool,1,0,5,6\n"
              "D,13,Float,1.5,-2.25,0,3\n"
              "E,14,ByteArray,1,2,3,4\n"
              "F,15,Word,1,2,3,4\n"
              "G,16,Int,7\n"
              "H,17,Int,1,2,3,4"));  // no line end: the last field reads as empty
    f.LoadService("DIAGNOSTICSERVICE", nullptr, 0);
    // All eight rows count, even those with an unknown type or too few values; a bad field changes
    // a row's values, not whether it is kept.
    ASSERT_EQ(f.Locations().GetCount(), 8u);
    const CNVMLoc& a = f.Locations().At(0);
    EXPECT_EQ(a.index, 10);
    EXPECT_EQ(a.valueType, 1u);
    // Short types are cut to 16 bits and packed two to a word, the first in the low half: -1
    // becomes 0xFFFF and 300 is 0x012C, so values[0] is 0x012CFFFF. 70000 keeps 70000 - 65536 =
    // 4464. Four values fill two words, and values[2] stays 0.
    EXPECT_EQ(a.PackedValue(0), 0xFFFF);
    EXPECT_EQ(a.PackedValue(1), 300);
    EXPECT_EQ(a.PackedValue(2), static_cast<uint16_t>(70000));
    EXPECT_EQ(a.PackedValue(3), 4);
    EXPECT_EQ(a.values[0], 0x012CFFFFu);
    EXPECT_EQ(a.values[2], 0u);
    // Above the signed 32-bit maximum of 2147483647, so this fails if the text is read as a signed
    // number.
    EXPECT_EQ(f.Locations().At(1).values[0], 4000000000u);
    const CNVMLoc& c = f.Locations().At(2);
    EXPECT_EQ(c.valueType, 7u);
    EXPECT_EQ(c.values[0], 1u);
    // The third text is 5, yet the word is 0: a Bool's text is not stored as its number.
    EXPECT_EQ(c.values[2], 0u);
    // 1.5 and -2.25 have exact binary forms, so comparing with == is sound here.
    EXPECT_EQ(f.Locations().At(3).FloatValue(0), 1.5f);
    EXPECT_EQ(f.Locations().At(3).FloatValue(1), -2.25f);
    const CNVMLoc& e = f.Locations().At(4);
    EXPECT_EQ(e.valueType, 9u);
    // A byte array keeps its type, but its value texts are not stored.
    EXPECT_EQ(e.values[0], 0u);
    const CNVMLoc& w = f.Locations().At(5);
    EXPECT_EQ(w.valueType, 0u);
    EXPECT_EQ(w.index, 15);
    EXPECT_EQ(w.values[0], 0u);
    const CNVMLoc& g = f.Locations().At(6);
    EXPECT_EQ(g.values[0], 7u);
    EXPECT_EQ(g.values[1], 0u);  // missing value texts read as 0
    const CNVMLoc& h = f.Locations().At(7);
    EXPECT_EQ(h.values[2], 3u);
    EXPECT_EQ(h.values[3], 0u);
}

// An empty field stops the reading of its row, and every later field then reads as empty too. Row
// N has no index, so its Int is not seen and the type is 0; row K has type Int but an empty first
// value, so 2, 3 and 4 are lost as well. The next row starts afresh.
TEST_F(NvmFile, EmptyFieldFreezesTheReadPosition) {
    CNvmCsvFile f(
        Write("seg,DIAGNOSTICSERVICE,none\n"
              "N,,Int,1\n"
              "M,5,,1,2,3,4\n"
              "K,6,Int,,2,3,4\n"));
    f.LoadService("DIAGNOSTICSERVICE", nullptr, 0);
    ASSERT_EQ(f.Locations().GetCount(), 3u);
    EXPECT_EQ(f.Locations().At(0).index, 0);
    EXPECT_EQ(f.Locations().At(0).valueType, 0u);
    EXPECT_EQ(f.Locations().At(1).index, 5);
    EXPECT_EQ(f.Locations().At(1).valueType, 0u);
    EXPECT_EQ(f.Locations().At(1).values[0], 0u);
    const CNVMLoc& k = f.Locations().At(2);
    EXPECT_EQ(k.valueType, 3u);
    for (uint32_t v : k.values) EXPECT_EQ(v, 0u);
}

TEST_F(NvmFile, CrLfAndLongLines) {
    // Longer than one 127-character piece, so the first piece is all x and the second begins with
    // the other 23.
    std::string longName(150, 'x');
    CNvmCsvFile f(
        Write("seg,DIAGNOSTICSERVICE,none\r\n"
              "A,1,Nat,9,8,7,6\r\n" +
              longName +
              ",2,Int,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24\r\n"
              "B,3,Nat,1,2,3,4\r\n"));
    f.LoadService("DIAGNOSTICSERVICE", nullptr, 0);
    // The long line arrives as a piece of 127 characters and then its rest.
    ASSERT_EQ(f.Locations().GetCount(), 4u);
    // The last value before a CR LF still reads as 6, so the CR does no harm to it.
    EXPECT_EQ(f.Locations().At(0).values[3], 6u);
    EXPECT_EQ(f.Locations().At(1).name, "");  // 127 characters without a comma or line end
    EXPECT_EQ(f.Locations().At(3).name, "B");
    EXPECT_EQ(f.Locations().At(3).values[3], 4u);
}

// A bracketed heading ends the segment above it, and its key lines are not taken as rows; the next
// "seg" line starts the locations again.
TEST_F(NvmFile, ProfileSectionAfterASegmentIsNotLocations) {
    CNvmCsvFile f(
        Write("seg,DIAGNOSTICSERVICE,none\n"
              "A,1,Nat,9,8,7,6\n"
              "[NVM Services]\n"
              "Total=1\n"
              "0=DIAGNOSTICSERVICE\n"
              "seg,DIAGNOSTICSERVICE,none\n"
              "B,2,Nat,9,8,7,6\n"));
    f.LoadService("DIAGNOSTICSERVICE", nullptr, 0);
    EXPECT_EQ(Names(f), (std::vector<std::string>{"A", "B"}));
}

TEST(NvmSample, ShippedFileLoads) {
    CNvmCsvFile f(std::string(TKV_SOURCE_DATA_DIR) + "/nvmx.csv");
    EXPECT_GT(f.LoadService("DIAGNOSTICSERVICE", nullptr, 0), 0);
    char total[16];
    // The same file serves as a profile. The length alone proves little, as the default "0" also
    // has one character; the comparison after it tells a real entry from the default.
    EXPECT_GT(GetPrivateProfileString("NVM Services", "Total", "0", total, sizeof total,
                                      (std::string(TKV_SOURCE_DATA_DIR) + "/nvmx.csv").c_str()),
              0u);
    EXPECT_NE(std::string(total), "0");
}

}  // namespace
