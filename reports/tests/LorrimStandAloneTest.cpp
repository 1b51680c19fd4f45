// The tool's real windows in this process (offscreen), linking the real Selvane32, against the
// real interface manager in Stand Alone mode: the simulated accounting service's PIN logs on
// without rights, the administration report cannot be chosen, and the walk ends by its guard
// (the simulated service never sends the find call-back) without touching the database.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "EndToEnd.h"
#include "LorrimApp.h"
#include "LorrimTexts.h"
#include "platform/MessageBox.h"

namespace lorrim::test {
namespace {

TEST(LorrimStandAlone, TheSimulatorsPinLogsOnWithoutRightsAndTheWalkEndsByItsGuard) {
    testing_platform::Watchdog watchdog(std::chrono::seconds(170));
    // A short reply guard.
    const std::string home = PrepareSuite();
    ASSERT_NE(WritePrivateProfileString("LORRIM", "ReplyTimeout", "1500", "tkvsetup32.ini"), 0);
    const std::string runtime = getenv("TKV_RUNTIME_DIR");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((home + "/" + kDatabaseFileName).c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "INSERT INTO Account (Account, PIN) VALUES (41, 'kept')", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    EndManagers endManagers{runtime};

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
