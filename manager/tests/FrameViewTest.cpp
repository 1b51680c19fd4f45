// The frame's Qt window, offscreen, over a real frame: KeepMin against a close and a restore
// from outside and the program's own close, DisableSysMenu's window decoration, and the raise of
// a window found by caption.
#include <QDialog>

#include "ClientCalls.h"
#include "FrameView.h"
#include "ManagerFixture.h"
#include "QtCommDialogs.h"
#include "Standins.h"

namespace trellan {
namespace {

class FrameWindow : public test::ManagerFixture {
protected:
    // The frame with its Qt view on the setup file given.
    void Make(const std::string& setup) {
        view.reset();
        frame.reset();
        closes = 0;
        WriteSetup(setup);
        frame = std::make_unique<CMainFrame>(FrameParts{
            stack, client, queues, registry, results, dialogs, session, nullptr, nullptr,
            [this] { ++closes; }, nullptr, nullptr});
        frame->Create();
        view = std::make_unique<QtFrameView>(*frame, nullptr);
        frame->SetView(view.get());
    }
    // Handles what is queued for the GUI thread up to now: the posts before a marker posted last.
    void Drain() {
        bool seen = false;
        testing_platform::FnWindow marker([&](UINT m, WPARAM, LPARAM) -> LRESULT {
            if (m == WM_USER) seen = true;
            return 0;
        });
        PostMessage(marker.handle(), WM_USER, 0, 0);
        ASSERT_TRUE(PumpUntil([&] { return seen; }, std::chrono::seconds(20)));
        QApplication::processEvents();  // and the zero-time timers they started
    }
    ~FrameWindow() override {
        if (frame) frame->SetView(nullptr);
        view.reset();
        frame.reset();
    }

    test::SilentStack stack;
    LibraryClient client;
    PendingRequestQueues queues;
    SubscriptionRegistry registry;
    ResultHandlers results;
    ManagerDialogs dialogs;
    SessionFields session;
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<QtFrameView> view;
    int closes = 0;
};

TEST_F(FrameWindow, KeepMinHoldsAgainstCloseAndRestoreFromOutsideButNotAgainstTheProgram) {
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "KeepMin=1" : "KeepMin=0");
        Make(std::string("[OSTRAND]\nKeepMin=") + (keep ? "1" : "0") + "\n");
        view->Show(SW_MINIMIZE);
        Drain();
        ASSERT_TRUE(view->isMinimized());

        view->showNormal();  // a restore from outside
        Drain();
        EXPECT_EQ(view->isMinimized(), keep);

        view->close();  // the window manager's close
        Drain();
        EXPECT_EQ(closes, keep ? 0 : 1);
        EXPECT_EQ(view->isVisible(), keep);
        if (!keep) continue;

        // The program's own close goes through.
        PostMessage(frame->handle(), WM_CLOSE, 0, 0);
        Drain();
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(view->isVisible());
    }
}

TEST_F(FrameWindow, DisableSysMenuLeavesNoSystemMenu) {
    const struct {
        const char* setup;
        bool disabled;
    } rows[] = {
        {"", true},  // the key's default is 1
        {"[OSTRAND]\nDisableSysMenu=1\n", true},
        {"[OSTRAND]\nDisableSysMenu=0\n", false},
        {"[OSTRAND]\nDisableSysMenu=2\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setup);
        Make(row.setup);
        EXPECT_EQ(frame->DisableSysMenu(), row.disabled);
        const Qt::WindowFlags flags = view->windowFlags();
        if (row.disabled) {
            EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << "only the decoration asked for";
            EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
            EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
            EXPECT_FALSE(flags.testFlag(Qt::WindowMinMaxButtonsHint));
            EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
        } else {
            EXPECT_FALSE(flags.testFlag(Qt::CustomizeWindowHint)) << "the default decoration";
        }
        EXPECT_EQ(view->windowTitle(), "Trellan32");
    }
}

// The Comm Monitor raises an open window whose caption is a platform's text: the Qt window that
// owns a platform window of that title goes on top where it is.
TEST_F(FrameWindow, ARaisedWindowGoesOnTopWithoutMovingOrSizing) {
    const char* caption = "Ess Communications Re-Established!";
    QDialog shown;
    shown.setWindowTitle(caption);
    platform::Window own({}, caption);
    shown.setGeometry(40, 50, 300, 120);
    shown.show();
    Drain();
    const QRect before = shown.geometry();
    QDialog other;
    other.setWindowTitle("another");
    other.show();

    RaiseQtWindow(FindWindow(nullptr, caption));
    Drain();
    EXPECT_TRUE(shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(shown.isVisible());
    EXPECT_EQ(shown.geometry(), before);
    EXPECT_FALSE(other.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    RaiseQtWindow(0);  // nothing found: nothing raised
    EXPECT_FALSE(other.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

}  // namespace
}  // namespace trellan
