// The report tool's data layer: accounts from attribute lists, header texts, name completion,
// the database rewrite, the comma-separated export and Save Report's flow.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "Fixtures.h"
#include "LorrimTexts.h"
#include "ReportFiles.h"
#include "SaveReport.h"
#include "platform/MessageBox.h"
#include "platform/registry.h"

namespace lorrim::test {
namespace {

// Follows account data from attribute list to file: a list becomes a CAccount, a run of accounts
// replaces the database tables as a whole or not at all, and the tables are then exported as CSV
// or the database file is copied. Later stages build on earlier ones, so most export and save
// tests first fill the tables with RewriteReportTables. The database is found through the data
// source's DBQ value in the registry, shared state that several tests redirect and put back where
// later steps need it. Fake runners and choosers stand in for the dialogs, and recorded message
// boxes show what the user is told.
TEST(AccountRecord, IsBuiltFromItsAttributeListByTheAttributeTable) {
    struct Case {
        const char* what;
        std::function<void(AccountSeq&)> build;
        CAccount want;
    };
    // Ten times 4294967295 is 42949672950, which does not fit in 32 bits, so the totals must be
    // kept in a wider type.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> ten(10, {0, 0xFFFFFFFFu});
    const std::vector<Case> cases = {
        {"empty", [](AccountSeq&) {}, MakeAccount(0, 0, "", 0, 0, false, false, false)},
        {"administration list",
         [](AccountSeq& s) {
             // Pairs starting with 0 are summed: list 75 gives a current count of 5 + 9 = 14, and
             // list 113 gives a top stop of 100, leaving out the 50. Ids 114 and 116 supply zna
             // and kosa, and 117 supplies general; 115 has no effect, as the last case shows.
             s.Id(1, 5)
                 .Pin("4711")
                 .Counts(75, {{0, 5}, {1, 7}, {0, 9}})
                 .Counts(113, {{0, 100}, {2, 50}})
                 .Flag(115, true)
                 .Flag(114, true)
                 .Flag(116, true)
                 .Flag(117, false);
         },
         MakeAccount(5, 1, "4711", 100, 14, true, true, false)},
        {"usage list",
         [](AccountSeq& s) {
             // A usage list carries no PIN, top stop or flags, and these fields must then be
             // empty, 0 and false.
             s.Id(2, 9).Counts(75, {{0, 3}});
         },
         MakeAccount(9, 2, "", 0, 3, false, false, false)},
        {"ten maximal values add up whole", [&](AccountSeq& s) { s.Counts(75, ten).Counts(113, ten); },
         MakeAccount(0, 0, "", 42949672950, 42949672950, false, false, false)},
        {"unknown ids ignored", [](AccountSeq& s) { s.Flag(115, true).Flag(118, true).Flag(117, true); },
         MakeAccount(0, 0, "", 0, 0, false, false, true)},
    };
    for (const Case& c : cases) {
        AccountSeq seq;
        c.build(seq);
        const CAccount a(seq.Seq());
        EXPECT_EQ(a.pin.Text(), c.want.pin.Text()) << c.what;
        // The raw buffer is compared as a C string, so it must be zero-terminated right after the
        // text.
        EXPECT_STREQ(a.pin.Buffer(), c.want.pin.Text().c_str()) << c.what;
        EXPECT_EQ(a.number, c.want.number) << c.what;
        EXPECT_EQ(a.type, c.want.type) << c.what;
        EXPECT_EQ(a.topStop, c.want.topStop) << c.what;
        EXPECT_EQ(a.currentCount, c.want.currentCount) << c.what;
        EXPECT_EQ(a.zna, c.want.zna) << c.what;
        EXPECT_EQ(a.kosa, c.want.kosa) << c.what;
        EXPECT_EQ(a.general, c.want.general) << c.what;
    }
}

// The texts must come straight from the DateTime fields. Any detour through local time or the
// user's locale would change the hour or the order of day and month.
TEST(HeaderTexts, AreCLocaleTextsWithoutALeadingZeroWhateverTheUserSettings) {
    // A zone with daylight saving and a user locale whose date order is not the C one.
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the new TZ value before the first conversion.
    tzset();
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    struct Case {
        std::optional<DateTime> t;
        const char* date;
        const char* time;
    };
    // The month loses its leading zero but the day keeps it, as in 1/05/99, and so does the hour,
    // as in 9:04:05. Midnight is written as 12 AM. 1711848600 is 01:30 UTC, which would read 3:30
    // if it were turned into Berlin time.
    const Case cases[] = {
        {DateTime{1999, 1, 5, 9, 4, 5}, "1/05/99", "9:04:05 AM"},
        {DateTime{2024, 12, 31, 23, 59, 59}, "12/31/24", "11:59:59 PM"},
        {DateTime{2000, 10, 1, 0, 0, 0}, "10/01/00", "12:00:00 AM"},
        // 02:30 on the day clocks jump forward in Berlin: no such local time, kept as it is.
        {DateTimeFromUnixSeconds(1711848600), "3/31/24", "1:30:00 AM"},
        {DateTime{2024, 3, 31, 2, 30, 0}, "3/31/24", "2:30:00 AM"},
        {std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResetDateText(c.t), c.date);
        EXPECT_EQ(ResetTimeText(c.t), c.time);
    }
    // Locale and time zone belong to the whole process, so they are put back for the tests that
    // run after this one.
    std::setlocale(LC_ALL, "C");
    unsetenv("TZ");
    tzset();
}

// For a database name the base is cut at its first dot, lowercased and given .mdb, so "a.b.c"
// becomes "a.mdb", and a trailing space goes. The folder part keeps its case and its dots, as in
// v1.2.
TEST(NameCompletion, WorksOnTheBaseNameOfTheDestination) {
    const std::pair<const char*, const char*> database[] = {
        {"Report.TXT ", "report.mdb"},
        {"data.MDB", "data.mdb"},
        {"a.b.c", "a.mdb"},
        {"report", "report.mdb"},
        {"/home/User/v1.2/Rep.TXT ", "/home/User/v1.2/rep.mdb"},
        {"/home/User/v1.2/x.mdb", "/home/User/v1.2/x.mdb"},
    };
    for (auto [in, out] : database) EXPECT_EQ(CompleteDatabaseName(in), out) << in;
    // A CSV name is treated more gently: .csv is added where the base name has no extension, and a
    // name that has one keeps it along with its case.
    const std::pair<const char*, const char*> csv[] = {
        {"accounts", "accounts.csv"},
        {"accounts.txt", "accounts.txt"},
        {"/data/v1.2/accounts", "/data/v1.2/accounts.csv"},
        {"/data/v1.2/Accounts.TXT", "/data/v1.2/Accounts.TXT"},
    };
    for (auto [in, out] : csv) EXPECT_EQ(CompleteCsvName(in), out) << in;
}

// A connect string without a data source name gives empty text.
TEST(DataSource, IsNamedByTheConnectStringAndFoundByItsDbqValue) {
    EXPECT_EQ(DataSourceFromConnect(kDefaultConnect), kDataSourceName);
    EXPECT_EQ(DataSourceFromConnect("ODBC;UID=x"), "");
    EXPECT_EQ(DataSourceKey(kDataSourceName), "SOFTWARE\\ODBC\\ODBC.INI\\Quillon QMV71-82 Lorrim32");
}

using ReportDatabaseTest = ReportSuite;

// The fixture has already run the set-up once, so the calls here are repeats that must find and
// keep what is there.
TEST_F(ReportDatabaseTest, SetUpCreatesAPrivateDatabaseOnceAndKeepsAnExistingPath) {
    EXPECT_EQ(Mode(dbPath_), 0600u);
    EXPECT_EQ(DatabasePath(), dbPath_);
    EXPECT_TRUE(Rows("SELECT * FROM Account").empty());
    // In delete mode committed data lies in the one main file, which matters because a saved
    // report is compared with the bytes of that file.
    EXPECT_EQ(Rows("PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    // This row would be lost if the second set-up created the database afresh.
    Exec("INSERT INTO Header (serialNumber) VALUES ('kept')");
    std::string reason;
    ASSERT_TRUE(SetUpReportDatabase(suite_.home(), &reason)) << reason;
    EXPECT_EQ(Rows("SELECT serialNumber FROM Header"), std::vector<std::string>{"kept"});
    // A path already written is left as it is.
    ASSERT_TRUE(platform::RegistrySetValue(platform::kCurrentUser, DataSourceKey(kDataSourceName), "DBQ",
                                           platform::kRegSz, "/elsewhere/db"));
    // The set-up succeeds without replacing the path, although it points away from the suite's
    // database.
    ASSERT_TRUE(SetUpReportDatabase(suite_.home(), &reason));
    EXPECT_EQ(DatabasePath(), "/elsewhere/db");
}

// An existing database is checked: a file that is not the report database (empty, not a
// database, damaged, another schema) fails the set-up with what is wrong and is left as it is;
// the report database passes with its rows. Either way the file is made private (0600).
TEST_F(ReportDatabaseTest, SetUpChecksAnExistingDatabaseAndMakesItPrivate) {
    Exec("INSERT INTO Header (serialNumber) VALUES ('kept')");
    const std::string good = Read(dbPath_);
    std::string damaged = good;
    // At least three blocks are needed so that the second can be overwritten while the first, with
    // the SQLite header, stays whole. The file is then still recognised as a database and fails as
    // malformed.
    ASSERT_GE(damaged.size(), 3u * 4096);
    for (std::size_t i = 4096; i < 2 * 4096; ++i) damaged[i] = static_cast<char>(0xA5);
    std::string other;
    {
        const std::string scratch = suite_.root() + "/other.db";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(scratch.c_str(), &db), SQLITE_OK);
        // Both table names exist but their columns are wrong, so a check for the names alone would
        // let this file pass.
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE Account (Account INTEGER, PIN TEXT); CREATE TABLE Header (x)", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        // Closed before the file is read, so that the bytes taken are those of a finished
        // database.
        sqlite3_close(db);
        other = Read(scratch);
    }
    struct Case {
        const char* what;
        std::string content;
        bool ok;
        const char* reason;  // a part of the reason given
    };
    // SQLite opens an empty file as a valid database without tables, so that case has to fail on
    // the missing table. The good database comes last because the query after the loop reads its
    // row.
    const Case cases[] = {
        {"an empty file", "", false, "table Account is missing"},
        {"not a database", std::string(4096, 'x'), false, "not a database"},
        {"damaged", damaged, false, "malformed"},
        {"another schema", other, false, "table Account"},
        {"the report database", good, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(dbPath_, c.content);
        // Starts with wider rights, so that 0600 afterwards shows the set-up changed them, in the
        // failing cases too.
        ASSERT_EQ(::chmod(dbPath_.c_str(), 0644), 0);
        std::string reason;
        EXPECT_EQ(SetUpReportDatabase(suite_.home(), &reason), c.ok) << reason;
        if (!c.ok) {
            // The reason must name the file as well as what is wrong with it.
            EXPECT_NE(reason.find(dbPath_), std::string::npos) << reason;
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
        EXPECT_EQ(Read(dbPath_), c.content) << "the file was changed";
        EXPECT_EQ(Mode(dbPath_), 0600u);
    }
    EXPECT_EQ(Rows("SELECT serialNumber FROM Header"), std::vector<std::string>{"kept"});
}

TEST_F(ReportDatabaseTest, ARewriteReplacesTheLastRunInListOrder) {
    Database db;
    CHeader header;
    header.serialNumber.Set("OLD");
    // A first run with other contents, which must leave no trace after the second.
    ASSERT_TRUE(RewriteReportTables(db, {MakeAccount(1, 0, "1", 0, 1, false, false, false)}, header));
    header.serialNumber.Set("XT1234567");
    header.resetTime = DateTime{1999, 1, 5, 9, 4, 5};
    // The numbers 9, 3, 0 are in no ascending order, so reading by rowid shows that list order is
    // kept. Between them the accounts set each flag both ways.
    const std::deque<CAccount> run = {MakeAccount(9, 1, "9999", 50, 7, true, false, true),
                                      MakeAccount(3, 0, "", 0, 2, false, false, false),
                                      MakeAccount(0, 0, "0000", 0, 0, false, true, false)};
    ASSERT_TRUE(RewriteReportTables(db, run, header)) << db.LastError();
    // Each flag is stored twice, as 1 or 0 and as Y or N, and the account type as a number and as
    // its text.
    EXPECT_EQ(Rows("SELECT * FROM Account ORDER BY rowid"),
              (std::vector<std::string>{"9|1|General Account|9999|50|7|1|Y|0|N|1|Y",
                                        "3|0|User Account||0|2|0|N|0|N|0|N", "0|0|User Account|0000|0|0|0|N|1|Y|0|N"}));
    EXPECT_EQ(Rows("SELECT * FROM Header"), std::vector<std::string>{"1/05/99|0|XT1234567|9:04:05 AM"});
    EXPECT_EQ(AccountTypeText(2), std::string("System Account"));
    // A type number without a text of its own gives "Invalid Type" instead of failing.
    EXPECT_EQ(AccountTypeText(7), std::string("Invalid Type"));
}

// Account and Header must change together. A failure in one of them has to undo the other, or the
// report would mix accounts of one run with the header of another.
TEST_F(ReportDatabaseTest, AFailedRewriteKeepsTheLastCompleteRun) {
    Database db;
    CHeader header;
    header.serialNumber.Set("FIRST");
    ASSERT_TRUE(RewriteReportTables(db, {MakeAccount(4, 0, "4", 0, 4, false, false, false)}, header));
    // The trigger refuses rows for Header alone, so account 4 can survive the failed rewrite only
    // if the work on Account is undone as well.
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON Header BEGIN SELECT RAISE(ABORT, 'refused'); END");
    header.serialNumber.Set("SECOND");
    EXPECT_FALSE(RewriteReportTables(db, {MakeAccount(5, 0, "5", 0, 5, false, false, false)}, header));
    EXPECT_EQ(Rows("SELECT Account FROM Account"), std::vector<std::string>{"4"});
    EXPECT_EQ(Rows("SELECT serialNumber FROM Header"), std::vector<std::string>{"FIRST"});
    // The connection is still usable after the rollback.
    Exec("DROP TRIGGER refuse");
    // An empty list is a valid run: it succeeds and clears the table.
    EXPECT_TRUE(RewriteReportTables(db, {}, header));
    EXPECT_TRUE(Rows("SELECT Account FROM Account").empty());
}

// A failed open must not stick to the Database object. Each case breaks the data source, sees the
// rewrite fail, puts the path back and uses the same object again.
TEST_F(ReportDatabaseTest, AMissingPathFileOrDatabaseFailsAndIsRetriedLater) {
    const std::string key = DataSourceKey(kDataSourceName);
    const std::string junk = suite_.home() + "/junk.db";
    Write(junk, std::string(4096, 'x'));
    struct Case {
        const char* what;
        const char* dbq;  // null: no value
        ReadOpen readOnly;
    };
    // The table below keeps pointers into this string and into junk, so both must outlive it.
    const std::string missing = suite_.home() + "/missing.db";
    const Case cases[] = {
        {"no DBQ value", nullptr, ReadOpen::NoSource},
        {"no file", missing.c_str(), ReadOpen::NoSource},
        {"not a database", junk.c_str(), ReadOpen::NotDatabase},
    };
    for (const Case& c : cases) {
        // A null value removes DBQ from the registry.
        ASSERT_TRUE(platform::RegistrySetValue(platform::kCurrentUser, key, "DBQ", platform::kRegSz, c.dbq));
        Database db;
        EXPECT_FALSE(RewriteReportTables(db, {}, CHeader{})) << c.what;
        EXPECT_FALSE(db.IsOpen()) << c.what;
        sqlite3* read = nullptr;
        // The read-only open tells a source that is absent from a file that is there but is no
        // database.
        EXPECT_EQ(OpenDatabaseReadOnly(&read), c.readOnly) << c.what;
        // After a failed open the handle stays null, so the caller has nothing to close.
        EXPECT_EQ(read, nullptr);
        // The same object opens once the data source is there.
        ASSERT_TRUE(platform::RegistrySetValue(platform::kCurrentUser, key, "DBQ", platform::kRegSz, dbPath_.c_str()));
        // Succeeds only if the object tries the data source again.
        EXPECT_TRUE(RewriteReportTables(db, {}, CHeader{})) << c.what;
    }
    // A plain SQLite open creates a file that does not exist, so the tool has to open in a way
    // that does not.
    EXPECT_FALSE(tkvtest::TempSuite::Exists(missing)) << "the tool never creates the database";
}

// The export's golden file: CRLF line ends, flags as "true"/"false" and "Y"/"N", an empty PIN,
// quoting only where a field needs it.
constexpr const char* kGoldenCsv =
    "Account,AccountType,AccountTypeStr,PIN,TopStop,CurrentCount,ZNA,ZNAStr,KOSA,KOSAStr,GeneralAccount,"
    "GeneralAccountStr\r\n"
    "5,1,General Account,4711,100,14,true,Y,true,Y,false,N\r\n"
    "9,2,System Account,,0,3,false,N,false,N,false,N\r\n"
    "0,0,User Account,0000,-1,0,false,N,false,N,true,Y\r\n";

// Covers the awkward values: an empty PIN, a PIN of zeros that must stay text, a negative top
// stop, and the three account types. The save tests use the same accounts and compare with the
// same golden text.
std::deque<CAccount> GoldenAccounts() {
    return {MakeAccount(5, 1, "4711", 100, 14, true, true, false), MakeAccount(9, 2, "", 0, 3, false, false, false),
            MakeAccount(0, 0, "0000", -1, 0, false, false, true)};
}

using CsvExportTest = ReportSuite;

TEST_F(CsvExportTest, WritesTheGoldenFileByteForByteInAPrivateFile) {
    Database db;
    ASSERT_TRUE(RewriteReportTables(db, GoldenAccounts(), CHeader{}));
    const std::string out = suite_.root() + "/accounts.csv";
    // Much longer than the export, so leftover bytes would show if the old file were not cut to
    // length.
    Write(out, std::string(10000, 'z'));
    ::chmod(out.c_str(), 0644);
    ASSERT_EQ(ExportAccountsCsv(db, out), CsvResult::Ok);
    EXPECT_EQ(Read(out), kGoldenCsv);
    EXPECT_EQ(Mode(out), 0600u);

    ASSERT_TRUE(RewriteReportTables(db, {}, CHeader{}));
    // Writes over the longer file of the first export, so the old rows must go as well.
    ASSERT_EQ(ExportAccountsCsv(db, out), CsvResult::Ok);
    EXPECT_EQ(Read(out), std::string(kCsvHeaderLine) + "\r\n") << "an empty table: the header line alone";
}

// A comma, a quote or a line break in a field puts it in quotes, and a quote inside is doubled:
// a"b becomes "a""b". A field without these is written bare.
TEST_F(CsvExportTest, QuotesOnlyFieldsThatNeedIt) {
    const std::pair<const char*, const char*> pins[] = {
        {"1,2", "\"1,2\""}, {"a\"b", "\"a\"\"b\""}, {"x\ny", "\"x\ny\""}, {"plain", "plain"}};
    for (auto [pin, field] : pins) {
        Database db;
        ASSERT_TRUE(RewriteReportTables(db, {MakeAccount(1, 0, pin, 0, 0, false, false, false)}, CHeader{}));
        const std::string out = suite_.root() + "/q.csv";
        ASSERT_EQ(ExportAccountsCsv(db, out), CsvResult::Ok);
        // The PIN is the fourth field; its neighbours stay unquoted in each case.
        EXPECT_EQ(Read(out),
                  std::string(kCsvHeaderLine) + "\r\n1,0,User Account," + field + ",0,0,false,N,false,N,false,N\r\n");
    }
}

// The exporter has to read the table and lock the file before it empties the file, or a failure
// would cost the user the earlier contents.
TEST_F(CsvExportTest, FailuresLeaveTheDestinationAndNeverReportSuccess) {
    Database db;
    ASSERT_TRUE(RewriteReportTables(db, GoldenAccounts(), CHeader{}));
    const std::string out = suite_.root() + "/kept.csv";
    Write(out, "before");
    {
        // Locked by another holder: left as it was.
        const int other = ::open(out.c_str(), O_RDONLY);
        // flock locks belong to the open file description, so this lock shuts out the exporter's
        // own open even within one process.
        ASSERT_EQ(::flock(other, LOCK_EX), 0);
        EXPECT_EQ(ExportAccountsCsv(db, out), CsvResult::FileError);
        ::close(other);
        EXPECT_EQ(Read(out), "before");
    }
    // /dev/full can be opened but refuses writes for lack of space, so this checks that a write
    // error is reported and not just an open error.
    EXPECT_EQ(ExportAccountsCsv(db, "/dev/full"), CsvResult::FileError);
    // Missing folders are not created for the user.
    EXPECT_EQ(ExportAccountsCsv(db, suite_.root() + "/no/such/dir/x.csv"), CsvResult::FileError);
    {
        // An unreadable database: the destination is not touched.
        Exec("DROP TABLE Account");
        // A new object, so the export meets the missing table on a fresh connection.
        Database broken;
        EXPECT_EQ(ExportAccountsCsv(broken, out), CsvResult::DatabaseError);
        EXPECT_EQ(Read(out), "before");
    }
}

// Save Report's dialog, run as a table: the runner sets the dialog's fields and presses OK as
// an engineer would, the chooser answers from a list.
class FakeChooser : public FileChooser {
public:
    // Answers are used up from the front; an empty queue acts as Cancel.
    std::deque<std::optional<std::string>> answers;
    int asked = 0;
    std::optional<std::string> ChooseSaveName(SaveFormat, const std::string&) override {
        ++asked;
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Presses OK a single time, so a refused name ends the dialog with false, just as Cancel does.
// Browse comes after the destination is set, so a name from the chooser replaces the typed one.
class FakeRunner : public SaveDialogRunner {
public:
    SaveFormat format = kFormatAccess;
    std::string destination;
    bool browse = false;
    bool cancel = false;
    // Lets a test show that the dialog was not opened at all.
    int shown = 0;
    // Tells a name refused inside the dialog from a failure while saving.
    bool okAccepted = false;
    bool Run(SaveReportDlgLogic& d) override {
        ++shown;
        if (cancel) return false;
        d.SetFormat(format);
        d.SetDestination(destination);
        if (browse) d.Browse();
        okAccepted = d.Ok();
        return okAccepted;
    }
};

using SaveReportTest = ReportSuite;

TEST_F(SaveReportTest, TellsWhyNothingCanBeSavedYet) {
    Database db;
    FakeRunner runner;
    FakeChooser chooser;
    const std::string key = DataSourceKey(kDataSourceName);
    struct Case {
        const char* what;
        bool printed;
        std::optional<std::string> dbq;  // none: the value removed
        const char* text;
    };
    const std::string missing = suite_.home() + "/gone.db";
    // Each row breaks one precondition. An absent database file gives the same text as a report
    // that was not printed, while a missing registry value has its own.
    const Case cases[] = {
        {"not printed", false, dbPath_, text::kNotGenerated},
        {"no DBQ", true, std::nullopt, text::kNoRegistry},
        {"no file", true, missing, text::kNotGenerated},
    };
    for (const Case& c : cases) {
        platform::RecordingMessageBoxes boxes;
        ASSERT_TRUE(platform::RegistrySetValue(platform::kCurrentUser, key, "DBQ", platform::kRegSz,
                                               c.dbq ? c.dbq->c_str() : nullptr));
        SaveReport(c.printed, db, runner, chooser);
        // Exactly one box: the user gets the reason and no further question.
        ASSERT_EQ(boxes.Boxes().size(), 1u) << c.what;
        EXPECT_EQ(boxes.Boxes()[0].text, c.text) << c.what;
        EXPECT_EQ(boxes.Boxes()[0].caption, text::kAppTitle) << c.what;
    }
    // Counted over the whole table: the preconditions are checked before the dialog is shown.
    EXPECT_EQ(runner.shown, 0);
}

TEST_F(SaveReportTest, CopiesTheDatabaseOrTellsWhatFailed) {
    Database db;
    ASSERT_TRUE(RewriteReportTables(db, GoldenAccounts(), CHeader{}));
    const std::string source = Read(dbPath_);
    // Completes to "saved.mdb": the base is cut at the dot and lowercased.
    const std::string out = suite_.root() + "/Saved.Report";
    struct Case {
        const char* what;
        std::string destination;
        std::string text;
        std::string file;  // the file that must then hold the copy; empty: none
    };
    // The folder does not exist, so creating the copy fails, and the message must name this path.
    const std::string unwritable = suite_.root() + "/no/dir/r.mdb";
    // A full disk: a name that completes to itself and leads to /dev/full, where this user may
    // write to it (a machine may keep it for root); otherwise that case is skipped, said at the end.
    const std::string full = suite_.root() + "/full.mdb";
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    std::string noFullDisk;
    // Opening is enough to learn whether this user may write to the device.
    if (const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC); fd >= 0)
        ::close(fd);
    else
        noFullDisk = std::string("/dev/full cannot be opened for writing here (") + std::strerror(errno) +
                     "): the full-disk case was not run";
    std::vector<Case> cases = {
        {"success", out, text::kSaved, suite_.root() + "/saved.mdb"},
        {"destination not creatable", unwritable, std::string(text::kErrorOpening) + " " + unwritable, ""},
    };
    if (noFullDisk.empty()) cases.push_back({"full disk", full, text::kCopyError, ""});
    for (const Case& c : cases) {
        platform::RecordingMessageBoxes boxes;
        FakeRunner runner;
        FakeChooser chooser;
        runner.destination = c.destination;
        SaveReport(true, db, runner, chooser);
        ASSERT_FALSE(boxes.Boxes().empty()) << c.what;
        // The last box carries the outcome, since a question about overwriting can come before it.
        EXPECT_EQ(boxes.Boxes().back().text, c.text) << c.what;
        if (!c.file.empty()) {
            // The copy must match the source byte for byte, and the next check wants it private
            // like the source.
            EXPECT_EQ(Read(c.file), source) << c.what;
            EXPECT_EQ(Mode(c.file), 0600u) << c.what;
        }
    }
    {
        // A source that cannot be opened as a file: a folder in its place.
        const std::string folder = suite_.root() + "/folder.db";
        ::mkdir(folder.c_str(), 0700);
        // A folder passes a test for existence, so the failure comes later, when the source is
        // opened for copying.
        ASSERT_TRUE(platform::RegistrySetValue(platform::kCurrentUser, DataSourceKey(kDataSourceName), "DBQ",
                                               platform::kRegSz, folder.c_str()));
        platform::RecordingMessageBoxes boxes;
        FakeRunner runner;
        FakeChooser chooser;
        runner.destination = suite_.root() + "/other";
        SaveReport(true, db, runner, chooser);
        ASSERT_FALSE(boxes.Boxes().empty());
        // The message names the source here, not the destination, so the user can tell which side
        // failed.
        EXPECT_EQ(boxes.Boxes().back().text, std::string(text::kErrorOpening) + " " + folder);
        EXPECT_FALSE(tkvtest::TempSuite::Exists(suite_.root() + "/other.mdb")) << "nothing written";
        // The next block saves through the same data source and needs the real path again.
        ASSERT_TRUE(platform::RegistrySetValue(platform::kCurrentUser, DataSourceKey(kDataSourceName), "DBQ",
                                               platform::kRegSz, dbPath_.c_str()));
    }
    {
        // The comma-separated format completes its name and exports.
        platform::RecordingMessageBoxes boxes;
        FakeRunner runner;
        FakeChooser chooser;
        runner.format = kFormatCsv;
        // The folder name contains a dot, which must not be taken for the extension of the file:
        // the result is accounts.csv inside v1.2.
        runner.destination = suite_.root() + "/v1.2/accounts";
        ::mkdir((suite_.root() + "/v1.2").c_str(), 0700);
        SaveReport(true, db, runner, chooser);
        ASSERT_FALSE(boxes.Boxes().empty());
        EXPECT_EQ(boxes.Boxes().back().text, text::kSaved);
        EXPECT_EQ(Read(suite_.root() + "/v1.2/accounts.csv"), kGoldenCsv);
    }
    // Skipping comes at the end, so the other cases have run and the log still says which one did
    // not.
    if (!noFullDisk.empty()) GTEST_SKIP() << noFullDisk;
}

// Copying a database onto itself would destroy it, so each name that leads to the source has to be
// refused, whichever way it is written.
TEST_F(SaveReportTest, RefusesEveryNameOfTheSourceAndAsksBeforeOverwriting) {
    Database db;
    ASSERT_TRUE(RewriteReportTables(db, GoldenAccounts(), CHeader{}));
    const std::string source = Read(dbPath_);
    // The database under an .mdb name, so the completed variants name it; and a hard link to it.
    const std::string mdb = suite_.home() + "/lorrim32.mdb";
    // From here on the suite's usual path is gone and the database is found by the new name.
    ASSERT_EQ(::rename(dbPath_.c_str(), mdb.c_str()), 0);
    ASSERT_TRUE(platform::RegistrySetValue(platform::kCurrentUser, DataSourceKey(kDataSourceName), "DBQ",
                                           platform::kRegSz, mdb.c_str()));
    const std::string link = suite_.root() + "/link.mdb";
    // The link has another path but is the same file, so comparing path texts does not catch it.
    ASSERT_EQ(::link(mdb.c_str(), link.c_str()), 0);
    const std::string home = suite_.home();
    // The first three names turn into lorrim32.mdb through completion, which adds the extension,
    // drops the trailing space and lowercases the base. The check therefore has to look at the
    // completed name.
    for (const std::string& name : {home + "/lorrim32", home + "/lorrim32.mdb ", home + "/Lorrim32.MDB", link}) {
        platform::RecordingMessageBoxes boxes;
        FakeRunner runner;
        FakeChooser chooser;
        runner.destination = name;
        SaveReport(true, db, runner, chooser);
        EXPECT_FALSE(runner.okAccepted) << name;
        ASSERT_FALSE(boxes.Boxes().empty()) << name;
        EXPECT_EQ(boxes.Boxes()[0].text, text::kUniqueName) << name;
        // The refusal must come before anything is written to the source.
        EXPECT_EQ(Read(mdb), source) << name;
    }
    {
        // Browse: the source again opens the chooser again; then another name is taken.
        platform::RecordingMessageBoxes boxes;
        FakeRunner runner;
        FakeChooser chooser;
        runner.browse = true;
        // The first answer is the source and is refused; the second is accepted.
        chooser.answers = {mdb, suite_.root() + "/chosen"};
        // The dialog logic is used directly here, without a runner, and takes the source path to
        // compare names with.
        SaveReportDlgLogic dialog(mdb, chooser);
        dialog.Browse();
        // One call of Browse asks twice: after the refusal it opens the chooser again by itself.
        EXPECT_EQ(chooser.asked, 2);
        // The chosen name is kept as given, without an extension added at this point.
        EXPECT_EQ(dialog.Destination(), suite_.root() + "/chosen");
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, text::kUniqueName);
        // Cancel in the chooser leaves the destination.
        dialog.Browse();
        // The queue of answers is empty by now, so the chooser has just answered with Cancel.
        EXPECT_EQ(dialog.Destination(), suite_.root() + "/chosen");
    }
    {
        // An existing destination: Cancel stays in the dialog, OK overwrites.
        const std::string existing = suite_.root() + "/old.mdb";
        Write(existing, "old");
        platform::RecordingMessageBoxes boxes;
        FakeChooser chooser;
        SaveReportDlgLogic dialog(mdb, chooser);
        dialog.SetDestination(existing);
        // Sets the reply to the coming question; without the user's consent OK must not go
        // through.
        boxes.Answer(IDCANCEL);
        EXPECT_FALSE(dialog.Ok());
        boxes.Answer(IDOK);
        EXPECT_TRUE(dialog.Ok());
        // Each press of OK asks anew, so the earlier Cancel is not remembered.
        ASSERT_EQ(boxes.Boxes().size(), 2u);
        EXPECT_EQ(boxes.Boxes()[0].text, text::kOverwrite);
        // The mask leaves the button set alone, so an icon or default button in the type does not
        // disturb the comparison.
        EXPECT_EQ(boxes.Boxes()[0].type & MB_TYPEMASK, MB_OKCANCEL);
    }
}

}  // namespace
}  // namespace lorrim::test
