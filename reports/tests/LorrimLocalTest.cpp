// The tool's real windows in this process (offscreen), linking the real Selvane32, against the
// real interface manager in Local mode over a pseudo-terminal pair to the machine peer with an
// accounts fixture: logon with rights, the administration walk into the database, the preview
// of the rows, a comma-separated save equal to its golden file, and the usage walk.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include "EndToEnd.h"
#include "LorrimApp.h"
#include "LorrimTexts.h"
#include "ReportFiles.h"
#include "platform/MessageBox.h"

// Drives one end-to-end run: a child process serves the fixture's accounts, its device path goes
// into the ini file, and the windows are then worked by clicks on widgets found by object name.
// Replies arrive through the event loop, so clicks that start work are followed by a bounded wait
// on a visible state. Order matters: the ini entries come before InitInstance, logon before a
// report, and the administration walk before the save, because the CSV is compared with the rows
// that walk left. The usage walk then replaces those rows.
extern char** environ;

namespace lorrim::test {
namespace {

// An account line holds type, number, PIN, top stop, counter pairs and three flags. Of the pairs,
// those starting with 0 add to the count: account 3 has 0:5,1:7,0:9, which gives 5 + 9 = 14.
constexpr const char* kFixture =
    "# accounts of the walk\n"
    "serial XT1234567\n"
    "reset 915527045\n"
    "account 0 0 0000 0 0:1 N N N\n"
    "account 0 3 1111 10 0:5,1:7,0:9 Y N N\n"
    "account 0 4 2222 0 0:2 N Y N\n"
    "account 1 7 3333 50 0:100 N N Y\n";

// Rows are expected in the order the walk delivers them, so account 0 comes last although the
// fixture lists it first.
constexpr const char* kAdminCsv =
    "Account,AccountType,AccountTypeStr,PIN,TopStop,CurrentCount,ZNA,ZNAStr,KOSA,KOSAStr,GeneralAccount,"
    "GeneralAccountStr\r\n"
    "3,0,User Account,1111,10,14,true,Y,false,N,false,N\r\n"
    "4,0,User Account,2222,0,2,false,N,true,Y,false,N\r\n"
    "7,1,General Account,3333,50,100,false,N,false,N,true,Y\r\n"
    "0,0,User Account,0000,0,1,false,N,false,N,false,N\r\n";

// The machine peer: its slave device is its first output line; ended by pid.
class Peer {
public:
    // If the pipe cannot be made, pid_ and from_ keep their defaults, FirstLine returns empty text
    // after its time limit and the destructor has nothing to end.
    Peer(const std::string& fixture, const std::string& err) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The copy on descriptor 1 does not inherit close-on-exec, so the child keeps its output
        // while both original pipe ends close on exec.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<std::string> words = {TKV_MACHINEPEER, "--pc-address", "3", "--accounts", fixture};
        // These pointers lead into the strings of words, which must stay unchanged until the
        // spawn.
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With the parent's write end closed, a peer that ends early gives end of file in
        // FirstLine.
        from_ = out[0];
    }
    // The test for a positive pid matters: kill with pid 0 would signal the test's own process
    // group.
    ~Peer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status;
            ::waitpid(pid_, &status, 0);
        }
        if (from_ >= 0) ::close(from_);
    }
    // Reads byte by byte up to the newline. On end of file or after 30 seconds it returns what it
    // has, possibly nothing, and the caller's check of the "/dev/" prefix fails.
    std::string FirstLine() {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{from_, POLLIN, 0};
            // Short polls let the loop look at its deadline even when the peer stays silent.
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(from_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

private:
    pid_t pid_ = 0;
    int from_ = -1;
};

// Plays the user who picks the CSV format, types a name and presses OK once.
class CsvRunner : public SaveDialogRunner {
public:
    explicit CsvRunner(std::string destination) : destination_(std::move(destination)) {}
    bool Run(SaveReportDlgLogic& d) override {
        d.SetFormat(kFormatCsv);
        d.SetDestination(destination_);
        return d.Ok();
    }

private:
    std::string destination_;
};

class NoChooser : public FileChooser {
public:
    std::optional<std::string> ChooseSaveName(SaveFormat, const std::string&) override { return std::nullopt; }
};

TEST(LorrimLocal, TheAdministrationAndUsageWalksReadEveryAccountOfTheMachine) {
    testing_platform::Watchdog watchdog(std::chrono::seconds(170));
    const std::string home = PrepareSuite();
    const std::string db = home + "/" + kDatabaseFileName;
    const std::string runtime = getenv("TKV_RUNTIME_DIR");
    // Declared before the app, so it is destroyed after it, also when an ASSERT returns early.
    EndManagers endManagers{runtime};
    const std::string fixture = home + "/accounts.fixture";
    tkvtest::TempSuite::Write(fixture, kFixture);
    Peer peer(fixture, home + "/peer.err");
    const std::string slave = peer.FirstLine();
    ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
    ASSERT_NE(WritePrivateProfileString("TKVCORE", "ConnectionType", "0", "tkvsetup32.ini"), 0);
    ASSERT_NE(WritePrivateProfileString("COMPORTS", "COM1", slave.c_str(), "tkvsetup32.ini"), 0);

    platform::RecordingMessageBoxes boxes;
    std::unique_ptr<LorrimClient> client = MakeSelvaneClient();
    CLorrim32App app(*client);
    ASSERT_EQ(app.InitInstance({}), std::nullopt);
    MainWindow* main = app.Main();
    auto* logon = main->findChild<QPushButton*>("1015");
    auto* report = main->findChild<QPushButton*>("1024");
    auto* admin = main->findChild<QRadioButton*>("1003");
    auto* usage = main->findChild<QRadioButton*>("1004");
    auto* status = main->findChild<QLineEdit*>("1014");
    ASSERT_TRUE(logon && report && admin && usage && status);
    ASSERT_TRUE(Until([&] { return main->Frame().Enabled(); })) << "the link notice enables the frame";

    std::string shownSerial;
    // The click below runs the modal dialog and returns once it has closed, so this work is queued
    // first and runs inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* pin = dialog->findChild<QLineEdit*>("1008");
        auto* serial = dialog->findChild<QLineEdit*>("1025");
        // The serial field becomes disabled once the machine's serial has been filled in.
        Until([&] { return !serial->isEnabled(); }, 30s);
        shownSerial = serial->text().toStdString();
        pin->setText("1111");
        dialog->findChild<QPushButton*>(QString::number(IDOK))->click();
        // Rejecting a dialog that stays open lets the click return, so the test fails instead of
        // hanging.
        if (!Until([&] { return !dialog->isVisible(); }, 30s)) dialog->reject();
    });
    logon->click();
    EXPECT_EQ(shownSerial, "XT1234567");
    ASSERT_TRUE(Until([&] { return report->isEnabled(); }, 30s)) << status->text().toStdString();
    admin->click();
    QApplication::processEvents();
    EXPECT_TRUE(admin->isChecked()) << "rights allow the administration report";

    report->click();
    // The button is enabled again after a failed walk too, so the window count is what shows that
    // a report was made.
    ASSERT_TRUE(Until([&] { return report->isEnabled() && !app.Engine().Windows().empty(); }, 60s))
        << status->text().toStdString();
    for (const auto& box : boxes.Boxes()) ADD_FAILURE() << "message: " << box.text;
    EXPECT_EQ(QueryRows(db, "SELECT Account, AccountType FROM Account ORDER BY rowid"),
              (std::vector<std::string>{"3|0", "4|0", "7|1", "0|0"}));
    // 915527045 seconds is 5 January 1999, 09:04:05 UTC.
    EXPECT_EQ(QueryRows(db, "SELECT * FROM Header"), std::vector<std::string>{"1/05/99|0|XT1234567|9:04:05 AM"});
    QTextDocument* doc = CPrintEngine::DocumentOf(app.Engine().Windows().back());
    ASSERT_NE(doc, nullptr);
    const std::string text = doc->toPlainText().toStdString();
    EXPECT_LT(text.find("1111"), text.find("2222"));
    EXPECT_LT(text.find("2222"), text.find("3333"));
    // 14 + 2 + 100 + 1 = 117.
    EXPECT_NE(text.find("Total 117"), std::string::npos) << text;

    const std::string csv = home + "/saved";
    main->SetSaveSeams(std::make_unique<CsvRunner>(csv), std::make_unique<NoChooser>());
    main->SaveReportCommand();
    ASSERT_FALSE(boxes.Boxes().empty());
    EXPECT_EQ(boxes.Boxes().back().text, text::kSaved);
    EXPECT_EQ(tkvtest::TempSuite::Read(csv + ".csv"), kAdminCsv);

    usage->click();
    QApplication::processEvents();
    report->click();
    ASSERT_TRUE(Until([&] { return report->isEnabled() && app.Engine().Windows().size() == 2; }, 60s));
    // PIN, top stop and flags are empty, 0 and N even for account 3, so nothing of the
    // administration rows survives.
    EXPECT_EQ(QueryRows(db, "SELECT Account, PIN, TopStop, CurrentCount, ZNAStr FROM Account ORDER BY rowid"),
              (std::vector<std::string>{"3||0|14|N", "4||0|2|N", "7||0|100|N", "0||0|1|N"}));
    EXPECT_EQ(app.Engine().Windows().back()->windowTitle().toStdString(), text::kUsageTitle);

    main->close();
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_TRUE(Until([&] { return Managers(runtime).empty(); }, 60s)) << "the last session closes the manager";
}

}  // namespace
}  // namespace lorrim::test
