/*
 * Covers the CSV look-up tables from three sides: the table classes alone, the holder that builds
 * a path and loads one table, and the exported functions that answer from the tables InitAmbrelDLL
 * loads. The order is to write the files into the fixture's home folder, then load, then query; a
 * query without a load gets the unknown answer. The exports work on state shared by the whole
 * process, which is why user counting and concurrent look-ups have tests of their own.
 */
#include "lookup_tables.h"

#include "ambrel_fixture.h"
#include "string_table.h"

#include <atomic>
#include <thread>

namespace {

using ambrel::CAmbrelApp;
using ambrel::CCodeTable;
using ambrel::CLookupTable;
using tkvtest::AmbrelTest;
using tkvtest::TempSuite;

class CodeTableTest : public AmbrelTest {};

TEST_F(CodeTableTest, IndexFollowsChangesOfTheFirstNumber) {
    WriteHome("t.csv", "0,1,1,a\n5,1,1,b\n5,2,2,c\n6,1,1,d\n5,3,3,e\n\n");
    CCodeTable table(Home("t.csv"));
    // Load returns the row count, with the empty last line included. An index entry is made where
    // the first number differs from the one before, starting from 0: the sequence 0, 5, 5, 6, 5, 0
    // gives entries at rows 1, 3, 4 and 5.
    EXPECT_EQ(table.Load(), 6);
    std::vector<std::pair<int32_t, size_t>> index;
    for (const auto& e : table.Index()) index.emplace_back(e.first, e.row);
    // No entry for the leading zeros; 5 gets a second entry that is never used; the
    // empty last line is a row of zeros and gets an entry of its own.
    EXPECT_EQ(index, (std::vector<std::pair<int32_t, size_t>>{{5, 1}, {6, 3}, {5, 4}, {0, 5}}));
    EXPECT_EQ(table.Rows()[5].text, "");
}

TEST_F(CodeTableTest, FindRules) {
    WriteHome("t.csv", "0,1,1,Zero row\n12,3,4,Tray #_ misfeed #_\n12,3,5,x\n7,1,1,y\n12,9,9,After\n");
    CCodeTable table(Home("t.csv"));
    table.Load();
    // The third number fills the placeholder. 12 stands at rows 1, 2 and 4 with 7 between them, so
    // the search for 12, 9, 9 begins at row 1 and has to pass over row 3 instead of stopping at
    // the first different number.
    struct {
        int32_t a, b, c;
        std::optional<std::string> text;
    } cases[] = {
        {12, 3, 4, "Tray 4 misfeed #_"},  // only the first "#_" is replaced
        {12, 3, 5, "x"},
        {12, 9, 9, "After"},      // scanned to the end from the first index entry
        {0, 1, 1, std::nullopt},  // the row exists, its first number has no index entry
        {12, 3, 6, std::nullopt},
        {99, 1, 1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(table.Find(c.a, c.b, c.c), c.text) << c.a << "," << c.b << "," << c.c;
}

TEST_F(CodeTableTest, NumbersParseLikeTheCLibrary) {
    // Parsing ends at the first character that cannot belong to a number, so "12x" gives 12 and
    // "abc" gives 0. A value too large for 32 bits is held at INT32_MAX and does not wrap.
    struct {
        const char* field;
        int32_t value;
    } cases[] = {{"12", 12}, {" 7", 7}, {"-3", -3}, {"12x", 12}, {"abc", 0}, {"", 0}, {"99999999999", INT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(ambrel::ParseNumber(c.field), c.value) << c.field;
}

TEST_F(CodeTableTest, NamedTableIgnoresCaseAndKeepsFirstMatch) {
    WriteHome("s.csv", "Copy,21\nCOPY,22\nScan,23");
    ambrel::CServiceTable table(Home("s.csv"));
    // The unterminated third line still counts as a row. Its id stays 0, which is also the answer
    // for an unknown name, so a caller cannot tell the two apart.
    EXPECT_EQ(table.Load(), 3);
    EXPECT_EQ(table.IdOf("copy"), 21);
    EXPECT_EQ(table.IdOf("Scan"), 0);  // last line without newline: its id is not read
    EXPECT_EQ(table.IdOf("nothing"), 0);
    EXPECT_EQ(table.NameOf(22), "COPY");
    EXPECT_EQ(table.NameOf(5), "");
}

class LookupHolderTest : public AmbrelTest {};

TEST_F(LookupHolderTest, LoadResults) {
    WriteHome("t.csv", "1,1,1,a\n2,2,2,b\n");
    CLookupTable holder;
    // -2 means that no table has been set and -1 that the table is already loaded; otherwise the
    // row count comes back. The refused second load adds no rows, so RowCount stays at 2.
    EXPECT_EQ(holder.Load(nullptr), -2);
    holder.Set(std::make_unique<ambrel::CFaultCodeTable>(Home("t.csv")), ambrel::kIdsFaultReadError);
    EXPECT_EQ(holder.Load(nullptr), 2);
    EXPECT_TRUE(holder.IsLoaded());
    EXPECT_EQ(holder.Load(nullptr), -1);
    EXPECT_EQ(holder.RowCount(), 2);
}

TEST_F(LookupHolderTest, PathIsCsvPathFollowedDirectlyByTheName) {
    EXPECT_EQ(CLookupTable::BuildPath("FLTCODE.CSV"), "c:\\FLTCODE.CSV");  // the default
    // No separator is inserted between the two parts, so a csvPath meant as a folder has to end
    // with one.
    WriteHome("tkvsetup32.ini", "[PATHSET]\ncsvPath=d:\\tables\n");
    EXPECT_EQ(CLookupTable::BuildPath("FLTCODE.CSV"), "d:\\tablesFLTCODE.CSV");
}

TEST_F(LookupHolderTest, SetupFileNameRedirectsTheCalls) {
    WriteHome("tkvsetup32.ini", "[PATHSET]\ncsvPath=/one/\n");
    WriteHome("other.ini", "[PATHSET]\ncsvPath=/two/\n");
    // From here reads and writes both go to other.ini, and Extra is added at the end of its
    // section. Setting the first name again brings back /one/, so the path follows the name in
    // force at the time of the call.
    SetTkvIniName("other.ini");
    EXPECT_EQ(CLookupTable::BuildPath("X"), "/two/X");
    EXPECT_TRUE(WriteTkvProfileString("PATHSET", "Extra", "1"));
    EXPECT_EQ(GetTkvProfileInt("PATHSET", "Extra", 0), 1);
    EXPECT_EQ(TempSuite::Read(Home("other.ini")), "[PATHSET]\ncsvPath=/two/\nExtra=1\n");
    SetTkvIniName("tkvsetup32.ini");
    EXPECT_EQ(CLookupTable::BuildPath("X"), "/one/X");
}

class LookupExportsTest : public AmbrelTest {};

TEST_F(LookupExportsTest, LookUpsThroughTheLoadedTables) {
    WriteTables();
    // The table files have to be on disk before this call, which loads them.
    EXPECT_EQ(InitAmbrelDLL(), 0);
    char buf[AMBREL_TEXT_SIZE];
    // The fallback text pads the numbers to at least two, three and two digits and does not cut
    // longer ones: 0, 1, 1 gives 00-001-01, while 123, 4567, 5 gives 123-4567-05.
    struct {
        int32_t a, b, c;
        const char* text;
    } faults[] = {
        {12, 3, 4, "Tray 4 misfeed #_"},       {12, 3, 5, "Tray jam"},
        {14, 1, 1, "Unknown Fault 14-001-01"},  // an empty text counts as not found
        {0, 1, 1, "Unknown Fault 00-001-01"},  {123, 4567, 5, "Unknown Fault 123-4567-05"},
    };
    for (const auto& f : faults) {
        FindFltIdString(f.a, f.b, f.c, buf);
        EXPECT_STREQ(buf, f.text);
    }

    // The row 1, 2, 3 holds "Door open". The first number decides where the key is taken from, so
    // for type 7 the 9 in second place is ignored.
    struct {
        int32_t id[9];
        const char* text;
    } statuses[] = {
        {{7, 9, 1, 2, 3, 0, 0, 0, 0}, "Door open"},  // type 7 keys on 2, 3, 4
        {{7, 1, 2, 3, 4, 0, 0, 0, 0}, "Unknown Status 02-003-04"},
        {{3, 1, 2, 3, 0, 0, 0, 0, 0}, "Door open"},  // type 3 keys on 1, 2, 3
        {{2, 0, 1, 2, 3, 0, 0, 0, 0}, "Door open"},
        {{9, 9, 9, 9, 9, 9, 9, 9, 9}, "Unknown Status 00-000-00"},  // any other type: 0, 0, 0
    };
    // Both status functions must give the same text. FindStatusIdString takes six numbers, which
    // is enough because the key lies within the first five.
    for (const auto& s : statuses) {
        StatusCodeToString(s.id[0], s.id[1], s.id[2], s.id[3], s.id[4], s.id[5], s.id[6], s.id[7], s.id[8], buf);
        EXPECT_STREQ(buf, s.text);
        FindStatusIdString(s.id[0], s.id[1], s.id[2], s.id[3], s.id[4], s.id[5], buf);
        EXPECT_STREQ(buf, s.text);
    }

    EXPECT_EQ(GetServiceIdFromString("diagnostics"), 18);
    EXPECT_EQ(GetServiceIdFromString("Unknown"), 0);
    GetServiceNameFromServiceId(21, buf);
    EXPECT_STREQ(buf, "Copy");
    GetServiceNameFromServiceId(99, buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(GetModuleEnumFromModuleName("SCANNER"), 3);
    GetModuleNameFromId(1, buf);
    EXPECT_STREQ(buf, "Print Engine");
    // The low 16 bits are printed first and the high 16 bits second, so (2 << 16) | 1 reads "1,2".
    // For an unknown module the numbers are dropped too and the text is empty.
    SetModuleDescription2String(3, (2u << 16) | 1u, buf);
    EXPECT_STREQ(buf, "Scanner 1,2");
    SetModuleDescription2String(42, (2u << 16) | 1u, buf);
    EXPECT_STREQ(buf, "");
}

TEST_F(LookupExportsTest, TablesNotLoadedAnswerAsUnknown) {
    char buf[AMBREL_TEXT_SIZE];
    // Nothing has called InitAmbrelDLL, yet the fallback still formats the given numbers. Type 1
    // keys on the second to fourth arguments, hence 02-003-04.
    FindFltIdString(12, 3, 4, buf);
    EXPECT_STREQ(buf, "Unknown Fault 12-003-04");
    StatusCodeToString(1, 2, 3, 4, 0, 0, 0, 0, 0, buf);
    EXPECT_STREQ(buf, "Unknown Status 02-003-04");
    EXPECT_EQ(GetServiceIdFromString("Copy"), 0);
    GetModuleNameFromId(1, buf);
    EXPECT_STREQ(buf, "");
}

TEST_F(LookupExportsTest, LongestTextFitsAndSizedOverloadCuts) {
    WriteTables();
    // The longest text a row can hold (the line is read as 127 characters), with
    // "#_" expanded to eleven characters.
    std::string text = "#_" + std::string(108, 'y');
    // The three numbers and their commas take 16 characters and the text 110, which with the
    // newline makes exactly 127.
    WriteHome("FLTCODE.CSV", "1,2,-2147483647," + text + "\n");
    InitAmbrelDLL();
    char buf[AMBREL_TEXT_SIZE];
    FindFltIdString(1, 2, -2147483647, buf);
    EXPECT_EQ(std::string(buf), "-2147483647" + std::string(108, 'y'));
    // The given size includes the terminator: 8 leaves seven characters and 6 leaves five, even
    // though the buffer itself is larger.
    char small[8];
    FindFltIdString(1, 2, -2147483647, small, sizeof small);
    EXPECT_STREQ(small, "-214748");
    GetIdString(1, 2, 3, small, 6);
    EXPECT_STREQ(small, "01-00");
}

TEST_F(LookupExportsTest, UsersCountUpAndDown) {
    WriteTables();
    InitAmbrelDLL();
    InitAmbrelDLL();
    AmbrelTerminate();
    AmbrelTerminate();
    AmbrelTerminate();  // not below zero
    // Two starts and three ends leave 0. Initialised stays true, so the last end does not undo the
    // start.
    EXPECT_EQ(CAmbrelApp::Instance().Users(), 0);
    EXPECT_TRUE(CAmbrelApp::Instance().Initialised());
}

// Look-ups on other threads while a repeated start loads the tables (run under the
// sanitizers, this shows any unguarded access).
TEST_F(LookupExportsTest, LookUpsRunWhileAnotherThreadLoads) {
    WriteTables();
    // The first start has to fail, so that the second one still has a table to load while the
    // readers are busy.
    unlink(Home("FLTCODE.CSV").c_str());
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            char buf[AMBREL_TEXT_SIZE];
            while (!stop) {
                FindFltIdString(12, 3, 5, buf);
                GetServiceIdFromString("Copy");
                StatusCodeToString(3, 1, 2, 3, 0, 0, 0, 0, 0, buf);
            }
        });
    InitAmbrelDLL();  // fails on the missing fault table
    WriteHome("FLTCODE.CSV", "12,3,5,Tray jam\n");
    InitAmbrelDLL();
    // Must come before the joins, since the readers loop until they see it. Each reader fills its
    // own buffer, which leaves the library's tables as the shared data under test.
    stop = true;
    for (auto& t : readers) t.join();
    char buf[AMBREL_TEXT_SIZE];
    FindFltIdString(12, 3, 5, buf);
    EXPECT_STREQ(buf, "Tray jam");
    EXPECT_EQ(GetServiceIdFromString("Copy"), 21);
}

}  // namespace
