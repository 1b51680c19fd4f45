/*
 * Tests the session record kept in the registry and the trail file that logs events. Read copies
 * the values under one key into fixed-size fields and reports a failed value through a box
 * callback. A trail has to be switched on with SetLoggerWithDirectory before Add appends a dated
 * entry; Add returns 0 on success, 9 while the trail is off and other codes for file errors. The
 * last test joins the two parts, as InitAmbrelDLL reads the record and starts the trail only when
 * the Id is not empty.
 */
#include "session.h"

#include "ambrel_fixture.h"
#include "platform/registry.h"
#include "string_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

namespace {

using ambrel::CSessionTrail;
using tkvtest::AmbrelTest;
using tkvtest::TempSuite;

// The default place. The SessionDataKey setting replaces the part before SessionData.
const char* kSessionKey = "Software\\QUILLON TVK Applications\\Brimley32\\SessionData";

// A failed ASSERT leaves only this helper, and the calling test goes on.
void SetValue(const char* name, const std::string& value, uint32_t type = platform::kRegSz) {
    ASSERT_TRUE(platform::RegistrySetValue(platform::kCurrentUser, kSessionKey, name, type, value.c_str()));
}

// Writes all fifteen values, the way the session-control program leaves them.
void WriteFullRecord(const std::string& folder) {
    SetValue("CreateDate", "20261216");
    SetValue("CloseDate", "20261217");
    SetValue("Status", "Open");
    SetValue("Product", "Vantage 7182");
    SetValue("MachineSerialNumber", "SN-100");
    SetValue("Activity", "Repair");
    SetValue("CustomerName", "Acme");
    SetValue("Problem", "Jams");
    SetValue("Id", "S-42");
    SetValue("EmployeeNumber", "E7");
    SetValue("MachinePhonePrefix", "+1");
    SetValue("MachinePhoneNumber", "555");
    SetValue("MachinePhoneSuffix", "01");
    SetValue("Remarks", "none");
    SetValue("Path", folder, platform::kRegExpandSz);
}

class SessionTest : public AmbrelTest {};

TEST_F(SessionTest, ReadsTheRecordAndCutsLongValues) {
    WriteFullRecord(Home(""));
    // createDate holds 15 characters and the terminator. A value that fits the query but not the
    // field is cut without a box, unlike one too long for the query itself.
    SetValue("CreateDate", std::string(20, '7'));
    ambrel::CSessionData record;
    std::vector<ambrel::BoxRequest> boxes;
    record.Read([&](const ambrel::BoxRequest& b) { boxes.push_back(b); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_STREQ(record.createDate, std::string(15, '7').c_str());
    EXPECT_STREQ(record.product, "Vantage 7182");
    EXPECT_STREQ(record.id, "S-42");
    // Prefix, number and suffix are joined without separators: +1, 555 and 01.
    EXPECT_EQ(record.PhoneNumber(), "+155501");
    EXPECT_TRUE(record.IsSession());
}

TEST_F(SessionTest, UnreadableValuesKeepTheirFieldsAndEachMakesABox) {
    SetValue("Id", "S-1");
    SetValue("Remarks", std::string(300, 'r'));    // does not fit the 260-character query
    SetValue("Status", "5", platform::kRegDword);  // not text: skipped without a box
    ambrel::CSessionData record;
    // Filled beforehand so that a field left alone can be told from one that was cleared.
    std::strcpy(record.remarks, "earlier");
    std::strcpy(record.status, "earlier");
    std::vector<ambrel::BoxRequest> boxes;
    record.Read([&](const ambrel::BoxRequest& b) { boxes.push_back(b); });
    EXPECT_STREQ(record.remarks, "earlier");
    EXPECT_STREQ(record.status, "earlier");
    EXPECT_STREQ(record.id, "S-1");
    // Twelve values missing, one too long.
    ASSERT_EQ(boxes.size(), 13u);
    int missing = 0, tooLong = 0;
    for (const auto& b : boxes) {
        EXPECT_EQ(b.caption, "Read Session Data Error");
        EXPECT_EQ(b.style, ambrel::kStyleInformation);
        // Error 2 is a value not found and 234 one larger than the buffer. Each comparison adds 0
        // or 1, so both kinds are counted in one pass.
        missing += b.text == platform::SystemErrorText(2);
        tooLong += b.text == platform::SystemErrorText(234);
    }
    EXPECT_EQ(missing, 12);
    EXPECT_EQ(tooLong, 1);
}

TEST_F(SessionTest, MissingKeyLeavesTheRecord) {
    ambrel::CSessionData record;
    std::strcpy(record.id, "kept");
    int boxes = 0;
    // With the key itself absent there is no box at all, whereas a value missing under an existing
    // key makes one each.
    record.Read([&](const ambrel::BoxRequest&) { ++boxes; });
    EXPECT_STREQ(record.id, "kept");
    EXPECT_EQ(boxes, 0);
}

TEST_F(SessionTest, KeyComesFromTheSetupFile) {
    WriteHome("tkvsetup32.ini", "[SETTINGS]\nSessionDataKey=Software\\Other\n");
    ASSERT_TRUE(platform::RegistrySetValue(platform::kCurrentUser, "Software\\Other\\SessionData", "Id",
                                           platform::kRegSz, "X-1"));
    ambrel::CSessionData record;
    // The callback may be null; the fourteen values missing beside Id then go unreported.
    record.Read(nullptr);
    EXPECT_STREQ(record.id, "X-1");
}

class TrailTest : public AmbrelTest {};

TEST_F(TrailTest, EntryBytes) {
    CSessionTrail trail;
    // A fixed clock makes the file's bytes predictable and gives both entries the same date.
    trail.SetClock([] { return std::time_t(1700000000); });
    trail.SetLoggerWithDirectory(true, suite_.home(), "trail", nullptr);
    // The path keeps the backslash form, while the file itself is found as trail.txt in the home
    // folder.
    EXPECT_EQ(trail.FullPath(), suite_.home() + "\\trail.txt");
    EXPECT_EQ(trail.Add("Copy test", "Submitted job", ""), 0);
    EXPECT_EQ(trail.Add("a", "b", "c"), 0);
    const std::string date = ambrel::DateText(1700000000);
    EXPECT_EQ(date.size(), 24u);
    // An entry is a newline, the date, a newline, three fields parted by tabs and a closing
    // newline. An empty third field still leaves its tab, so readers can count on three columns.
    EXPECT_EQ(TempSuite::Read(Home("trail.txt")),
              "\n" + date + "\nCopy test\tSubmitted job\t\n\n" + date + "\na\tb\tc\n");
}

TEST_F(TrailTest, DateTextPadsTheDayWithABlank) {
    // Pins the time zone, as the expected texts are in UTC; tzset makes the new value take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(ambrel::DateText(0), "Thu Jan  1 00:00:00 1970");
    EXPECT_EQ(ambrel::DateText(1700000000), "Tue Nov 14 22:13:20 2023");
}

TEST_F(TrailTest, OffTouchesNoFile) {
    CSessionTrail trail;
    // A new trail is off until it is switched on.
    EXPECT_EQ(trail.Add("a", "b", "c"), 9);
    trail.SetLoggerWithDirectory(true, suite_.home(), "t", nullptr);
    trail.SetLoggerWithDirectory(false, "", "", nullptr);
    EXPECT_EQ(trail.Add("a", "b", "c"), 9);
    EXPECT_FALSE(TempSuite::Exists(Home("t.txt")));
    EXPECT_EQ(trail.FullPath(), suite_.home() + "\\t.txt");  // folder and name stay
}

TEST_F(TrailTest, EmptyNameAsksForABoxAndStaysOff) {
    CSessionTrail trail;
    std::vector<ambrel::BoxRequest> boxes;
    trail.SetLoggerWithDirectory(true, suite_.home(), "", [&](const ambrel::BoxRequest& b) { boxes.push_back(b); });
    EXPECT_FALSE(trail.IsOn());
    // Fatal, because boxes[0] is read next.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to create file - no file name.");
    EXPECT_EQ(boxes[0].style, ambrel::kStyleStop);
}

TEST_F(TrailTest, OpenAndWriteFailuresReportTheirCause) {
    WriteHome("plainfile", "x");
    // The trail adds .txt to its name, so this folder stands in the way of the trail called "dir".
    mkdir(Home("dir.txt").c_str(), 0755);
    struct {
        std::string folder, name;
        int32_t code;
    } cases[] = {
        {Home("missing"), "t", 2},    // no such folder
        {Home("plainfile"), "t", 2},  // a file where the folder should be
        {suite_.home(), "dir", 1},    // the trail file is a directory
    };
    // ENOENT and ENOTDIR both come out as 2. Opening a directory for writing fails with EISDIR,
    // which comes out as 1.
    for (const auto& c : cases) {
        CSessionTrail trail;
        trail.SetLoggerWithDirectory(true, c.folder, c.name, nullptr);
        EXPECT_EQ(trail.Add("a", "b", "c"), c.code) << c.folder;
    }
    // A file that takes nothing: the entry is lost, and that is reported. /dev/full, where this
    // user may write to it (a machine may keep it for root).
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "/dev/full cannot be opened for writing here (" << std::strerror(errno)
                     << "): the full-disk case was not run";
    close(full);
    // The link gives the device the file name that the trail builds from "full".
    ASSERT_EQ(symlink("/dev/full", Home("full.txt").c_str()), 0);
    CSessionTrail trail;
    trail.SetLoggerWithDirectory(true, suite_.home(), "full", nullptr);
    // Opening succeeds here and the write fails with ENOSPC, so 3 shows that write errors are
    // reported and not just open errors.
    EXPECT_EQ(trail.Add("a", "b", "c"), 3);
    EXPECT_EQ(CSessionTrail::WriteSummary(Home("full.txt"), ambrel::CSessionData{}), 3);
}

TEST_F(TrailTest, ErrnoMapping) {
    struct {
        int err;
        int32_t code;
    } cases[] = {{ENOENT, 2}, {ENOTDIR, 2}, {ENOSPC, 3}, {EIO, 5}, {EMFILE, 8}, {EACCES, 1}, {EISDIR, 1}};
    for (const auto& c : cases) EXPECT_EQ(ambrel::TrailCodeFromErrno(c.err), c.code) << c.err;
}

TEST_F(TrailTest, ErrorDescriptions) {
    struct {
        int32_t code;
        const char* text;
    } cases[] = {{0, "Adding Session Trrail Event Successful"},
                 {2, "Could  not open trail file - check path in \ntkvsetup.ini file"},
                 {8, "Could not open tail file - too many open files"},
                 {9, "Logging service unavailable."},
                 {10, "Check for correct Sessions path in tkvsetup.ini."},
                 {11, "error opening trail file"},
                 {-1, "error opening trail file"}};
    char buf[AMBREL_TEXT_SIZE];
    // -1 has no text of its own and gets the same one as 11.
    for (const auto& c : cases) {
        GetErrorDescription(c.code, buf);
        EXPECT_STREQ(buf, c.text) << c.code;
    }
}

TEST_F(TrailTest, SummaryFileIsAppended) {
    WriteFullRecord(suite_.home());
    ambrel::CSessionData record;
    record.Read(nullptr);
    // Product, activity, problem, remarks and path are in the record but not in the summary.
    const std::string expected =
        "Session ID: S-42\nSerial Number: SN-100\nStatus: Open\nPhone: +155501\nName: Acme\n"
        "Employee No.: E7\nCreate Date: 20261216\nClose Date: 20261217\n";
    WriteHome("summary.txt", "before\n");
    EXPECT_EQ(CSessionTrail::WriteSummary(Home("summary.txt"), record), 0);
    EXPECT_EQ(TempSuite::Read(Home("summary.txt")), "before\n" + expected);
}

TEST_F(TrailTest, InitStartsTheTrailOnlyForAnOpenSession) {
    SetValue("Id", "");
    SetValue("Path", suite_.home());
    WriteTables();
    InitAmbrelDLL();
    // The record exists, but its empty Id means that no session is open, so the trail stays off
    // and logging returns 9.
    EXPECT_EQ(IsSession(), 0);
    EXPECT_EQ(GetLoggerStatus(), 0);
    EXPECT_EQ(LogSubmitJob("x"), 9);

    SetValue("Id", "S-9");
    // A repeated start reads the record again and picks up the new Id.
    InitAmbrelDLL();
    EXPECT_EQ(IsSession(), 1);
    EXPECT_EQ(GetLoggerStatus(), 1);
    // The folder comes from the record's Path value.
    EXPECT_EQ(std::string(GetFileName()), suite_.home() + "\\sesslog.txt");
    EXPECT_EQ(LogSubmitJob("Copy test"), 0);
    EXPECT_EQ(LogDeleteJob("Copy test"), 0);
    std::string trail = TempSuite::Read(Home("sesslog.txt"));
    // These entries carry the real time, so only the shape of the date is checked; a day below 10
    // has a blank in front. The match must cover the whole file, which proves that there are
    // exactly two entries in this order.
    std::regex shape(
        "\n[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
        "Copy test\tSubmitted job\t\n"
        "\n[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
        "Copy test\tDeleted job\t\n");
    EXPECT_TRUE(std::regex_match(trail, shape)) << trail;
    char buf[AMBREL_TEXT_SIZE];
    GetSessionID(buf);
    EXPECT_STREQ(buf, "S-9");
}

}  // namespace
