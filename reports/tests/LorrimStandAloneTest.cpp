// The tool's real windows in this process (offscreen), linking the real Selvane32, against the
// real interface manager in Stand Alone mode: the simulated accounting service's PIN logs on
// without rights, the administration report cannot be chosen, and the walk ends by its guard
// (the simulated service never sends the find call-back) without touching the database.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Fixtures.h"
#include "LorrimApp.h"
#include "LorrimTexts.h"
#include "platform/MessageBox.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/qt/QtBridge.h"
#include "qt_app.h"

namespace lorrim::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The managers this process's tool launched: every process with this runtime directory.
std::vector<pid_t> Managers(const std::string& runtime) {
    std::vector<pid_t> found;
    const std::string mark = "TKV_RUNTIME_DIR=" + runtime + '\0';
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        std::ifstream in(e.path() / "environ");
        std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ifstream st(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
        if (env.find(mark) != std::string::npos) found.push_back(pid);
    }
    return found;
}

TEST(LorrimStandAlone, TheSimulatorsPinLogsOnWithoutRightsAndTheWalkEndsByItsGuard) {
    testing_platform::Watchdog watchdog(std::chrono::seconds(170));
    tkvtest::EnsureApp();
    platform::qt::InstallQtBridge();
    // This process's suite directory (its own, set for every test process), as a new
    // installation fills it, with a short reply guard; and the report database provided.
    const std::string home = platform::SuiteDirectory();
    fs::copy(TKV_DATA_DIR, home, fs::copy_options::recursive | fs::copy_options::skip_existing);
    ASSERT_NE(WritePrivateProfileString("LORRIM", "ReplyTimeout", "1500", "tkvsetup32.ini"), 0);
    std::string reason;
    ASSERT_TRUE(SetUpReportDatabase(home, &reason)) << reason;
    setenv("TKV_INSTALL_DIR", fs::path(TKV_LORRIM).parent_path().c_str(), 1);
    const std::string runtime = getenv("TKV_RUNTIME_DIR");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((home + "/" + kDatabaseFileName).c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "INSERT INTO Account (Account, PIN) VALUES (41, 'kept')", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    struct EndManagers {
        std::string runtime;
        ~EndManagers() {
            for (pid_t pid : Managers(runtime)) ::kill(pid, SIGKILL);
        }
    } endManagers{runtime};

    platform::RecordingMessageBoxes boxes;
    std::unique_ptr<LorrimClient> client = MakeSelvaneClient();
    {
        CLorrim32App app(*client);
        ASSERT_EQ(app.InitInstance({}), std::nullopt);
        MainWindow* main = app.Main();
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->windowTitle().toStdString(), text::kFrameCaption);
        auto* logon = main->findChild<QPushButton*>("1015");
        auto* report = main->findChild<QPushButton*>("1024");
        auto* admin = main->findChild<QRadioButton*>("1003");
        auto* usage = main->findChild<QRadioButton*>("1004");
        auto* status = main->findChild<QLineEdit*>("1014");
        ASSERT_TRUE(logon && report && admin && usage && status);
        EXPECT_TRUE(usage->isChecked());
        EXPECT_FALSE(report->isEnabled());
        ASSERT_TRUE(Until([&] { return main->centralWidget()->isEnabled(); })) << "Stand Alone: enabled at once";

        // Logon: the dialog fills the machine serial itself; the PIN is the simulator's.
        bool serialSeen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->objectName(), "102");
            auto* pin = dialog->findChild<QLineEdit*>("1008");
            auto* serial = dialog->findChild<QLineEdit*>("1025");
            ASSERT_TRUE(pin && serial);
            EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
            EXPECT_EQ(pin->maxLength(), 12);
            serialSeen = Until([&] { return !serial->isEnabled(); }, 30s);
            pin->setText("7392");
            dialog->findChild<QPushButton*>(QString::number(IDOK))->click();
            if (!Until([&] { return !dialog->isVisible(); }, 30s)) dialog->reject();
        });
        logon->click();
        EXPECT_TRUE(serialSeen);
        ASSERT_TRUE(Until([&] { return report->isEnabled(); }, 30s)) << status->text().toStdString();
        EXPECT_FALSE(logon->isEnabled());
        EXPECT_EQ(status->text().toStdString(), text::kReady);

        // Without rights the administration report cannot be chosen.
        admin->click();
        ASSERT_TRUE(Until([&] { return usage->isChecked(); }));

        // The walk: nothing ever answers the find; the guard ends it.
        report->click();
        EXPECT_FALSE(report->isEnabled());
        ASSERT_TRUE(Until([&] { return report->isEnabled(); }, 30s));
        bool told = false;
        for (const auto& box : boxes.Boxes()) told = told || box.text == text::kWalkFailed;
        EXPECT_TRUE(told);
        EXPECT_EQ(status->text().toStdString(), text::kReady);
        main->close();
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((home + "/" + kDatabaseFileName).c_str(), &db), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT Account, PIN FROM Account", -1, &s, nullptr);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(s, 0), 41);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << "the database is unchanged";
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    // The session's end was the manager's last client: it closes.
    EXPECT_TRUE(Until([&] { return Managers(runtime).empty(); }, 60s));
}

}  // namespace
}  // namespace lorrim::test
