// The real dialogs, offscreen, driven through their controls by object name, their platform
// windows served by the Qt bridge.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <platform/MessageBox.h>
#include <platform/qt/QtBridge.h>

#include "AboutBox.h"
#include "CommMonitorDlg.h"
#include "CommStatusDlg.h"
#include "QtTestEnv.h"
#include "Screenshots.h"
#include "UiTestEnv.h"
#include "qt_app.h"

namespace trellan {
namespace {

using Calls = std::vector<std::string>;
using Message = test::TargetWindow::Message;

using test::Child;

// Runs the real dialogs offscreen and looks at their widgets, their platform windows and the calls
// they make to a recording host. RunModal and RunAboutBox block, so the steps for an open dialog
// are queued beforehand and run inside its event loop; they have to end the dialog, or the call
// would not return. Messages and virtual timers reach the dialogs through the Qt bridge, so their
// effects are awaited with Until, and posts to the frame are read after a pump.
class ManagerDialogs : public test::QtSuiteFixture {};

TEST_F(ManagerDialogs, CommStatusEstablishesCentredOnTopAndEndsOnTheSyncAnswer) {
    platform::VirtualClock clock(1000);
    platform::ScopedClock scoped(clock);
    test::RecordingHost host;
    test::TargetWindow frame;
    CCommStatusDlg dialog(host);
    EXPECT_EQ(dialog.windowTitle(), "Communications Status");
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog.WindowExists());
    // The platform window exists only while the dialog runs: the handle is 0 before RunModal and
    // again after it.
    EXPECT_EQ(dialog.Handle(), 0u);
    dialog.SetEstablish(frame.handle(), 1236);
    // Queued before RunModal, which does not return until a step in here has ended the dialog.
    tkvtest::WhenShown(dialog, [&] {
        ASSERT_TRUE(dialog.WindowExists());
        // The handle is known only now, after the opening's calls were recorded, so the check
        // below expects the number itself and not "own".
        host.own = dialog.Handle();
        EXPECT_EQ(FindWindow(nullptr, "Communications Status"), dialog.Handle());
        EXPECT_EQ(host.Take(), (Calls{"ClearQueue 21", "DiagSync " + std::to_string(dialog.Handle()) + " 1225"}));
        auto* text = Child<QLabel>(dialog, 1075);
        auto* ok = Child<QPushButton>(dialog, 1);
        ASSERT_NE(text, nullptr);
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(text->text(), "Establishing Machine Communications");
        EXPECT_FALSE(ok->isEnabled());
        const QRect area = dialog.screen()->availableGeometry();
        EXPECT_GE(dialog.x(), 0);
        EXPECT_GE(dialog.y(), 0);
        // Two pixels of slack allow for rounding when the frame or the screen has an odd size.
        EXPECT_NEAR(dialog.frameGeometry().center().x(), area.center().x(), 2);
        EXPECT_NEAR(dialog.frameGeometry().center().y(), area.center().y(), 2);

        clock.Advance(10000);  // the retry timer arrives through the bridge
        // The logic's text breaks the line with "\r\n"; the label shows a plain "\n".
        EXPECT_TRUE(Until([&] { return text->text() == "Establishing Machine Communications\n1"; }));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
        // Lets anything the key or the close request left in the queue run before visibility is
        // checked.
        QApplication::processEvents();
        EXPECT_TRUE(dialog.isVisible()) << "Escape and close do nothing while establishing";
        // Posted, so it is handled by the running event loop; the dialog then ends with IDOK.
        PostMessage(dialog.Handle(), 1225, 0, 0);
    });
    EXPECT_EQ(dialog.RunModal(), IDOK);
    EXPECT_FALSE(dialog.WindowExists());
    EXPECT_EQ(dialog.Handle(), 0u);
    EXPECT_EQ(FindWindow(nullptr, "Communications Status"), 0u);
    // The frame's message was posted, so it is in received only after a pump.
    test::Pump();
    EXPECT_EQ(frame.received, (std::vector<Message>{{1236, 2, 0}}));
    EXPECT_EQ(Get("OSTRAND", "CommRecoveryDelay"), "10000");
}

TEST_F(ManagerDialogs, CommStatusInModeFailedEndsByOkOrEscapeAndByTheClosePath) {
    test::RecordingHost host;
    // The dialog is never given this frame, so it must stay without messages.
    test::TargetWindow frame;
    CCommStatusDlg dialog(host);
    dialog.SetModeFailed();
    const struct {
        const char* how;
        int result;
    } rows[] = {{"OK", IDOK}, {"Escape", IDOK}, {"End", IDCANCEL}};
    // One dialog object is run three times; the mode is set once and has to survive each run.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.how);
        tkvtest::WhenShown(dialog, [&] {
            EXPECT_EQ(Child<QLabel>(dialog, 1075)->text(),
                      "Machine Communications Has Failed.  Select OK to try to reconnect");
            auto* ok = Child<QPushButton>(dialog, 1);
            EXPECT_TRUE(ok->isEnabled());
            // Comparing through std::string compares the characters, where two char pointers would
            // compare addresses.
            if (row.how == std::string("OK")) ok->click();
            if (row.how == std::string("Escape")) QTest::keyClick(&dialog, Qt::Key_Escape);
            if (row.how == std::string("End")) dialog.End(IDCANCEL);
        });
        EXPECT_EQ(dialog.RunModal(), row.result);
        EXPECT_FALSE(dialog.WindowExists());
    }
    EXPECT_EQ(host.Take(), Calls{});
    test::Pump();
    EXPECT_TRUE(frame.received.empty());
}

TEST_F(ManagerDialogs, CommStatusClosePathEndsAnEstablishAndAnEstablishCanRestartInside) {
    platform::VirtualClock clock(1000);
    platform::ScopedClock scoped(clock);
    test::RecordingHost host;
    test::TargetWindow frame;
    CCommStatusDlg dialog(host);
    dialog.End(IDCANCEL);  // not running: nothing
    dialog.SetEstablish(frame.handle(), 1236);
    tkvtest::WhenShown(dialog, [&] {
        host.own = dialog.Handle();
        auto* text = Child<QLabel>(dialog, 1075);
        clock.Advance(10000);
        EXPECT_TRUE(Until([&] { return text->text().endsWith("\n1"); }));
        host.Take();
        dialog.StartEstablishing(frame.handle(), 1236);  // the link came back while it runs
        // Read without waiting: the restart resets the label before it returns.
        EXPECT_EQ(text->text(), "Establishing Machine Communications");
        EXPECT_EQ(host.Take(), (Calls{"ClearQueue 21", "DiagSync own 1225"}));
        dialog.End(IDCANCEL);
    });
    EXPECT_EQ(dialog.RunModal(), IDCANCEL);
    // Three delays after the end; a timer that outlived the window would show up as new calls.
    clock.Advance(30000);
    QApplication::processEvents();
    test::Pump();
    EXPECT_EQ(host.Take(), Calls{}) << "no retry after the end";
    EXPECT_TRUE(frame.received.empty());
}

// Its pictures, establishing and failed: the status line gains a number for every retry, all run
// together, and still shows whole after an hour of retries at the 10 s default.
TEST_F(ManagerDialogs, CommStatusShowsItsTextWholeThroughAnHourOfRetries) {
    platform::VirtualClock clock(1000);
    platform::ScopedClock scoped(clock);
    test::RecordingHost host;
    test::TargetWindow frame;
    CCommStatusDlg dialog(host);
    dialog.SetEstablish(frame.handle(), 1236);
    // A failed ASSERT inside the lambda leaves only the lambda, so this count, checked at the end,
    // tells whether the loop ran through.
    int retries = 0;
    tkvtest::WhenShown(dialog, [&] {
        auto* text = Child<QLabel>(dialog, 1075);
        ASSERT_NE(text, nullptr);
        test::SaveScreenshot(dialog, "123-comm-status-establishing");
        // 360 retries of 10 s make the hour. The numbers then add up to 9 + 90 * 2 + 261 * 3 = 972
        // digits on the status line.
        for (int attempt = 1; attempt <= 360; ++attempt) {
            clock.Advance(10000);
            // The text before this retry cannot already end in the number, since neighbouring
            // numbers differ in their last digit.
            ASSERT_TRUE(Until([&] { return text->text().endsWith(QString::number(attempt)); })) << attempt;
            retries = attempt;
            if (attempt == 9 || attempt == 40 || attempt == 360) {
                SCOPED_TRACE(attempt);
                test::SaveScreenshot(dialog, "123-comm-status-retry-" + std::to_string(attempt));
                // The window may grow with its text but has to stay wholly on the screen.
                EXPECT_TRUE(dialog.screen()->availableGeometry().contains(dialog.frameGeometry()));
            }
        }
        dialog.End(IDCANCEL);
    });
    EXPECT_EQ(dialog.RunModal(), IDCANCEL);
    EXPECT_EQ(retries, 360);

    CCommStatusDlg failed(host);
    failed.SetModeFailed();
    tkvtest::WhenShown(failed, [&] {
        test::SaveScreenshot(failed, "123-comm-status-failed");
        Child<QPushButton>(failed, 1)->click();
    });
    EXPECT_EQ(failed.RunModal(), IDOK);
}

TEST_F(ManagerDialogs, CommMonitorStaysHiddenAndAnswersThroughItsWindow) {
    test::RecordingHost host;
    host.inConfig = {1};
    CCommMonitorDlg monitor(host);
    EXPECT_EQ(monitor.Handle(), 0u);
    ASSERT_TRUE(monitor.Create());
    // A second Create on a live window is refused.
    EXPECT_FALSE(monitor.Create());
    host.own = monitor.Handle();
    EXPECT_EQ(FindWindow(nullptr, "Comm Monitor"), monitor.Handle());
    EXPECT_EQ(host.Take(), (Calls{"RegisterForNotify " + std::to_string(monitor.Handle()) + " 1226 98"}));
    PostMessage(monitor.Handle(), 1226, 0, 0);
    // Take empties the host's record and the three calls may come over several passes, so they are
    // gathered here until all have arrived.
    Calls calls;
    EXPECT_TRUE(Until([&] {
        for (std::string& call : host.Take()) calls.push_back(std::move(call));
        return calls.size() >= 3;
    }));
    EXPECT_EQ(calls, (Calls{"RegisterForEvent own 1224 25", "RegisterForEvent own 1225 31", "ChangeSystemMode 3 1"}));
    EXPECT_FALSE(monitor.isVisible());
}

TEST_F(ManagerDialogs, AboutBoxShowsTheIconNameAndVersion) {
    QWidget parent;
    int result = -1;
    // RunAboutBox blocks in its own event loop, so the checks are queued first and find the box as
    // the active modal widget.
    QTimer::singleShot(0, &parent, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->objectName(), "100");
        EXPECT_EQ(about->windowTitle(), "About Trellan32");
        EXPECT_EQ(about->findChild<QLabel*>("version")->text(), "Trellan32 Version 1.0");
        EXPECT_FALSE(about->findChild<QLabel*>("icon")->pixmap().isNull());
        Child<QPushButton>(*about, 1)->click();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the click above does not close the box, this ends it after 30 seconds, so the test fails
    // and does not hang.
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "About box still open";
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->done(0);
    });
    watchdog.start(30000);
    result = RunAboutBox(&parent);
    EXPECT_EQ(result, IDOK);
}

}  // namespace
}  // namespace trellan
