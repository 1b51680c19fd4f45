// The machine dialogs' shared pieces: their fixed tables, the qzmsg.xlt reader and the help hook.
#include <gtest/gtest.h>

#include "DialogHelp.h"
#include "DialogTables.h"
#include "QzMsg.h"
#include "UiTestEnv.h"

#include <platform/paths.h>
#include <platform/profile.h>

namespace trellan {
namespace {

TEST(DialogTables, JobStatesGiveTheirTextAndJobStatesKey) {
    const struct {
        // The keys do not simply follow the states: 5 and 6 are swapped, and since 8 and 9 share
        // key 8, later states lie one above their key, as 10 with 9 or 13 with 12. The 64-bit type
        // keeps -1 and 4294967295 apart, and both must read as unknown.
        std::int64_t state;
        const char* text;
        int key;
    } rows[] = {
        {0, "Job Is PreProcessing", 0},
        {1, "Job Is Pending", 1},
        {2, "Job Is Deferred", 2},
        {3, "Job Is Processing", 3},
        {4, "Job Is Paused", 4},
        {5, "Job Is Faulted", 6},
        {6, "Job Is Interrupted", 5},
        {7, "Job Has Completed", 7},
        {8, "Job State Unknown", 8},
        {9, "Job State Unknown", 8},
        {10, "Job Has Been Cancelled", 9},
        {11, "Job Is Terminating", 10},
        {12, "Job Has Been Held", 11},
        {13, "Job Is Aborting", 12},
        {14, "Job State Unknown", 8},
        {-1, "Job State Unknown", 8},
        {4294967295LL, "Job State Unknown", 8},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(JobStateText(row.state), row.text) << row.state;
        EXPECT_EQ(JobStatesKey(row.state), row.key) << row.state;
    }
}

TEST(DialogTables, JobTypesSubStatesColoursAndBitmaps) {
    const char* types[] = {"Print",      "Copy",        "Fax Send",    "Fax Print",
                           "Local File", "Remote File", "Remote Copy", "Report"};
    for (int t = 0; t < 8; ++t) EXPECT_STREQ(JobTypeText(t), types[t]);
    // Values past the last type and negative ones get a text, never a null pointer.
    for (std::int64_t t : {8, 9, -1}) EXPECT_STREQ(JobTypeText(t), "Unknown") << t;

    const struct {
        std::int64_t sub;
        const char* text;
    } subs[] = {{0, "Scanning"},
                {3, "Waiting for IOT to Start"},
                {9, "Generating Image"},
                {12, "Performing Pre Scan"},
                {1, nullptr},
                {-1, nullptr}};
    for (const auto& s : subs) {
        const char* got = SubStateText(s.sub);
        if (s.text) {
            EXPECT_STREQ(got, s.text);
        } else {
            // Unlike job types, an unknown sub-state gives a null pointer, so a caller has to test
            // it before using it as text.
            EXPECT_EQ(got, nullptr) << s.sub;
        }
    }

    // The position in each array is the id; several ids share a value, such as 0 and 7 in both.
    const std::uint32_t fills[] = {0xFFFFFF, 0x00C800, 0xA7A7D3, 0x00FFFF, 0x00FFFF, 0xC80000, 0xC080FF, 0xFFFFFF};
    for (int id = 0; id < 8; ++id) EXPECT_EQ(MediumColorFill(id), fills[id]) << id;
    const int bitmaps[] = {118, 120, 118, 119, 117, 123, 121, 118};
    for (int id = 0; id < 8; ++id) EXPECT_EQ(MediumTypeBitmap(id), bitmaps[id]) << id;
}

TEST(DialogTables, MenusAndStatusFamilies) {
    std::vector<std::pair<int, std::string>> jobList, status;
    for (const MenuItem& i : JobListPopup()) jobList.emplace_back(i.command, i.text);
    for (const MenuItem& i : StatusPopup()) status.emplace_back(i.command, i.text);
    EXPECT_EQ(jobList, (std::vector<std::pair<int, std::string>>{
                           {1324, "Stop"}, {1325, "Delete"}, {1326, "Details"}, {1327, "Resume"}, {1328, "Release"}}));
    EXPECT_EQ(status,
              (std::vector<std::pair<int, std::string>>{{1130, "Close"}, {1131, "Show Faults"}, {1132, "Help"}}));
    // The two iterators must belong to one sequence, so StatusBarMenuCommands has to return the
    // same object on both calls.
    EXPECT_EQ(std::vector<int>(StatusBarMenuCommands().begin(), StatusBarMenuCommands().end()),
              (std::vector<int>{1236, 1237, 1238, 1234, 1239, 1240}));

    // Entry 0 is a filler, as kinds start at 1. Kinds 2, 4 and 7, whose codes carry a module id
    // before the fault numbers, start at word 2, the others at word 1; kind 7, for example, is
    // family 4 from word 2.
    const int families[] = {0, 1, 2, 3, 4, 5, 1, 4, 5};
    const int first[] = {0, 1, 2, 1, 2, 1, 1, 2, 1};
    for (std::uint32_t kind = 1; kind <= 8; ++kind) {
        // The loop must stop on an empty result, because the next lines dereference it.
        ASSERT_TRUE(StatusFamilyOf(kind)) << kind;
        EXPECT_EQ(StatusFamilyOf(kind)->family, families[kind]) << kind;
        EXPECT_EQ(StatusFamilyOf(kind)->firstWord, first[kind]) << kind;
    }
    for (std::uint32_t kind : {0u, 9u, 0xFFFFFFFFu}) EXPECT_FALSE(StatusFamilyOf(kind)) << kind;
}

class DialogFiles : public test::SuiteFixture {};

TEST_F(DialogFiles, QzMsgTextsComeFromTheCsvPathFolderOrReadUnknown) {
    EXPECT_EQ(QzMsgText(kQzMiscMsg, 0), "Unknown") << "no file";
    const std::string folder = suite_.root() + "/tables";
    mkdir(folder.c_str(), 0700);
    // The setting carries its own trailing slash, and the path checked below must contain exactly
    // one.
    Set("PATHSET", "csvPath", folder + "/");
    tkvtest::TempSuite::Write(folder + "/qzmsg.xlt", "[MISCMSG]\n0=of\n100=Job Status\n99=" + std::string(300, 'x') +
                                                         "\n[JOBSTATES]\n3=Processing\n");
    EXPECT_EQ(QzMsgPath(), folder + "/qzmsg.xlt");
    EXPECT_EQ(QzMsgText(kQzMiscMsg, 0), "of");
    EXPECT_EQ(QzMsgText(kQzMiscMsg, 100), "Job Status");
    // Of the 300 characters written, 259 fit beside the terminating zero.
    EXPECT_EQ(QzMsgText(kQzMiscMsg, 99), std::string(259, 'x')) << "260-character buffer";
    EXPECT_EQ(QzMsgText(kQzJobStates, 3), "Processing");
    EXPECT_EQ(QzMsgText(kQzJobStates, 4), "Unknown") << "missing key";
    EXPECT_EQ(QzMsgText(kQzStatusBarMenu, 0), "Unknown") << "missing section";
    // The explicit length of 16 carries a zero byte into the file; built from the bare literal,
    // the string would end before it.
    tkvtest::TempSuite::Write(folder + "/qzmsg.xlt", std::string("\x01\xff[MISC\n=\n[[]]\n\0\0", 16));
    EXPECT_EQ(QzMsgText(kQzMiscMsg, 0), "Unknown") << "damaged file";
}

TEST_F(DialogFiles, TheSampleQzMsgHasEveryKeyTheDialogsRead) {
    const std::string file = std::string(TKV_SAMPLE_DATA_DIR) + "/qzmsg.xlt";
    // Lists the keys by section; a number left out, such as 3 in the last list, is not demanded of
    // the sample.
    const struct {
        const char* section;
        std::vector<int> keys;
    } rows[] = {{kQzStatusBarMenu, {0, 1, 2, 3, 4, 5}},
                {kQzJobStates, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                {kQzMiscMsg, {0, 1, 2, 4, 5, 6, 7, 8, 9, 99, 100}}};
    for (const auto& row : rows)
        for (int key : row.keys) {
            char text[260];
            // Reads the sample directly, since QzMsgText would look in the csvPath folder.
            // "Unknown" as the default makes a missing key visible.
            GetPrivateProfileString(row.section, std::to_string(key).c_str(), "Unknown", text, sizeof text,
                                    file.c_str());
            EXPECT_STRNE(text, "Unknown") << row.section << " " << key;
        }
}

TEST_F(DialogFiles, HelpOpensTheSetFileAtItsContextAndNothingWithoutOne) {
    std::vector<std::pair<std::string, int>> opened;
    // The opener is shared state and this one refers to a local vector, so the previous one is
    // kept and must be put back before the test returns.
    HelpOpener previous =
        SetHelpOpener([&](const std::string& file, int context) { opened.emplace_back(file, context); });
    OpenDialogHelp(19);
    EXPECT_TRUE(opened.empty());
    Set("HELP", "HELPFILE", "c:\\trellan.hlp");
    OpenDialogHelp(19);
    OpenDialogHelp(1);
    EXPECT_EQ(opened, (std::vector<std::pair<std::string, int>>{{"c:\\trellan.hlp", 19}, {"c:\\trellan.hlp", 1}}));
    // The checks above are all EXPECTs, which do not leave the test, so this line is reached even
    // when one fails.
    SetHelpOpener(std::move(previous));
}

}  // namespace
}  // namespace trellan
