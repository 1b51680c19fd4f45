// The Qt bridge: the GUI thread's windows served from Qt's event loop, modal loops included.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>

#include "../../tests/Helpers.h"
#include "platform/qt/QtBridge.h"
#include "platform/qt/QtMessageBox.h"

using namespace testing_platform;
using platform::Thread;

namespace {

constexpr UINT kPing = WM_USER + 1;
constexpr UINT kOpenNested = WM_USER + 2;

// While alive, ends a running Qt loop by calling quit() once done() holds (polled from a Qt timer),
// or after 20 s, failing the test.
class LoopGuard {
public:
    LoopGuard(std::function<void()> quit, std::function<bool()> done)
        : quit_(std::move(quit)), done_(std::move(done)) {
        poll_.setInterval(2);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (done_()) quit_();
        });
        limit_.setSingleShot(true);
        QObject::connect(&limit_, &QTimer::timeout, [this] {
            ADD_FAILURE() << "Qt loop still running after 20 s";
            quit_();
        });
        poll_.start();
        limit_.start(20000);
    }

private:
    std::function<void()> quit_;
    std::function<bool()> done_;
    QTimer poll_, limit_;
};

class QtBridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "platform_qt_tests";
        static char* argv[] = {name, nullptr};
        if (app) return;                     // the suite runs again (--gtest_repeat)
        app = new QApplication(argc, argv);  // one per process, kept to the end
        ASSERT_TRUE(platform::qt::InstallQtBridge());
    }

    static inline QApplication* app = nullptr;
    Watchdog watchdog;
};

TEST_F(QtBridgeTest, InstallIsOncePerProcessAndOnTheGuiThread) {
    EXPECT_FALSE(platform::qt::InstallQtBridge()) << "already installed";
    bool fromOther = true;
    Thread t([&] { fromOther = platform::qt::InstallQtBridge(); });
    ASSERT_EQ(t.Join(20000), WAIT_OBJECT_0);
    EXPECT_FALSE(fromOther);
}

TEST_F(QtBridgeTest, GuiWindowAnswersASendWhileAModalDialogRuns) {
    std::atomic<DWORD> handledOn{0};
    std::atomic<int> posted{0};
    FnWindow w([&](UINT m, WPARAM x, LPARAM) -> LRESULT {
        if (m == kPing) handledOn = GetCurrentThreadId();
        if (m == kPing + 10) ++posted;
        return m == kPing ? static_cast<LRESULT>(x) * 2 : 0;
    });
    std::atomic<LRESULT> result{0};
    std::atomic<bool> sent{false};
    Thread sender;
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&] {  // once exec() runs
        sender.Start([&] {
            PostMessage(w.handle(), kPing + 10, 0, 0);
            result = SendMessage(w.handle(), kPing, 21, 0);
            sent = true;
        });
    });
    LoopGuard guard([&] { dialog.done(0); }, [&] { return sent.load() && posted.load() == 1; });
    dialog.exec();
    ASSERT_EQ(sender.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(result.load(), 42);
    EXPECT_EQ(handledOn.load(), GetCurrentThreadId());
    EXPECT_EQ(posted.load(), 1);
}

TEST_F(QtBridgeTest, NestedModalLoopsAreServedToo) {
    // A posted message opens a second modal dialog from inside the first; a send arrives while
    // the inner one runs.
    std::atomic<bool> answered{false};
    QDialog outer, inner;
    Thread sender;
    FnWindow w([&](UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == kOpenNested) {
            QTimer::singleShot(0, &inner, [&] {
                sender.Start([&] { answered = SendMessage(w.handle(), kPing, 0, 0) == 7; });
            });
            LoopGuard guard([&] { inner.done(0); }, [&] { return answered.load(); });
            inner.exec();
            outer.done(0);
        }
        return m == kPing ? 7 : 0;
    });
    QTimer::singleShot(0, &outer, [&] { PostMessage(w.handle(), kOpenNested, 0, 0); });
    LoopGuard guard([&] { outer.done(0); }, [] { return false; });  // only its time limit
    outer.exec();
    ASSERT_EQ(sender.Join(20000), WAIT_OBJECT_0);
    EXPECT_TRUE(answered.load());
}

TEST_F(QtBridgeTest, TimersOfGuiWindowsFireFromTheQtLoop) {
    std::atomic<int> ticks{0};
    FnWindow w([&](UINT m, WPARAM id, LPARAM) -> LRESULT {
        if (m == WM_TIMER && id == 3) ++ticks;
        return 0;
    });
    Thread setter([&] { SetTimer(w.handle(), 3, 5, nullptr); });  // from another thread
    ASSERT_EQ(setter.Join(20000), WAIT_OBJECT_0);
    QEventLoop loop;
    LoopGuard guard([&] { loop.quit(); }, [&] { return ticks.load() >= 3; });
    loop.exec();
    EXPECT_GE(ticks.load(), 3);
    KillTimer(w.handle(), 3);
}

TEST_F(QtBridgeTest, QuitMessageEndsTheApplicationLoop) {
    PostQuitMessage(5);
    LoopGuard guard([] { QCoreApplication::exit(-1); }, [] { return false; });
    EXPECT_EQ(QCoreApplication::exec(), 5);
}

TEST_F(QtBridgeTest, MessageBoxFromAnotherThreadIsShownOnTheGuiThread) {
    platform::qt::InstallQtMessageBoxHandler();
    std::atomic<int> answer{-1};
    Thread asker([&] { answer = MessageBox(0, "Overwrite the NVM file?", "NVM Save", MB_YESNO | MB_ICONQUESTION); });
    QString caption, text;
    bool defaultWasYes = false;
    QEventLoop loop;
    QTimer clicker;
    clicker.setInterval(2);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || box->objectName() != "MessageBox" || !box->isVisible()) continue;
            caption = box->windowTitle();
            text = box->text();
            defaultWasYes = box->defaultButton() == box->button(QMessageBox::Yes);
            box->button(QMessageBox::No)->click();
            clicker.stop();
        }
    });
    clicker.start();
    LoopGuard guard([&] { loop.quit(); }, [&] { return answer.load() != -1; });
    loop.exec();
    ASSERT_EQ(asker.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(answer.load(), IDNO);
    EXPECT_EQ(caption, "NVM Save");
    EXPECT_EQ(text, "Overwrite the NVM file?");
    EXPECT_TRUE(defaultWasYes);
    platform::SetMessageBoxHandler(nullptr);
}

}  // namespace
