// The frame's Qt window, offscreen, over a real frame: KeepMin against a close and a restore
// from outside and the program's own close, DisableSysMenu's window decoration, the raise of a
// window found by caption, and the pictures of the frame, its toolbar, status bar and menus, each
// checked for texts that do not fit.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include "ClientCalls.h"
#include "FrameView.h"
#include "ManagerFixture.h"
#include "PictureCheck.h"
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
        frame = std::make_unique<CMainFrame>(FrameParts{stack, client, queues, registry, results, dialogs, session,
                                                        nullptr, nullptr, [this] { ++closes; }, nullptr, nullptr});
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

TEST_F(FrameWindow, ToolbarAndStatusBarShowWhatTheCommandsAndKeysAre) {
    Make("");
    view->show();
    auto* toolbar = view->findChild<QToolBar*>(QString::number(kToolbarId));
    ASSERT_NE(toolbar, nullptr);
    QAction* print = nullptr;
    for (QAction* a : toolbar->actions())
        if (a->objectName() == QString::number(ID_FILE_PRINT)) print = a;
    ASSERT_NE(print, nullptr);
    const QImage printPicture = print->icon().pixmap(16, 16).toImage();
    EXPECT_NE(printPicture, view->style()->standardIcon(QStyle::SP_DialogSaveButton).pixmap(16, 16).toImage())
        << "the Print button shows a printer, not the Save picture";
    EXPECT_FALSE(printPicture.isNull());

    // Every menu item has a prompt; a prompt replaces "Ready" only while it shows.
    for (QAction* a : view->findChildren<QAction*>()) {
        if (!a->isSeparator() && a->objectName().toUInt() >= 32768) {
            EXPECT_FALSE(a->statusTip().isEmpty()) << a->objectName().toStdString();
        }
    }
    QStatusBar* bar = view->statusBar();
    auto* ready = bar->findChild<QLabel*>("Ready");
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->text(), "Ready");
    EXPECT_TRUE(ready->isVisible());
    QStatusTipEvent prompt(print->statusTip());
    QApplication::sendEvent(view.get(), &prompt);
    EXPECT_EQ(bar->currentMessage(), "Print the view");
    EXPECT_FALSE(ready->isVisible());
    QStatusTipEvent none{QString()};
    QApplication::sendEvent(view.get(), &none);
    EXPECT_TRUE(bar->currentMessage().isEmpty());
    EXPECT_TRUE(ready->isVisible()) << "\"Ready\" comes back after the prompt";

    // The indicators follow the keys.
    const struct {
        LockKeys keys;
        const char *cap, *num, *scrl;
    } rows[] = {
        {{true, false, false}, "CAP", "", ""},
        {{false, true, true}, "", "NUM", "SCRL"},
        {{false, false, false}, "", "", ""},
    };
    for (const auto& row : rows) {
        view->SetLockKeySource([&row] { return row.keys; });
        EXPECT_EQ(bar->findChild<QLabel*>("CAP")->text(), row.cap);
        EXPECT_EQ(bar->findChild<QLabel*>("NUM")->text(), row.num);
        EXPECT_EQ(bar->findChild<QLabel*>("SCRL")->text(), row.scrl);
    }
    EXPECT_TRUE(LockKeys::FromLamps(1).caps && !LockKeys::FromLamps(1).num);
    EXPECT_TRUE(LockKeys::FromLamps(6).num && LockKeys::FromLamps(6).scroll && !LockKeys::FromLamps(6).caps);
}

// The frame as the engineer meets it, every lock key on: the toolbar's buttons all on the bar,
// each prompt whole in the status bar's message pane, and every menu opened from the menu bar
// with each item's text whole.
TEST_F(FrameWindow, ToolbarStatusBarAndMenusShowTheirTextsWhole) {
    Make("");
    view->SetLockKeySource([] { return LockKeys{true, true, true}; });
    view->show();
    EXPECT_TRUE(tkvtest::Picture(*view, "frame"));
    auto* toolbar = view->findChild<QToolBar*>(QString::number(kToolbarId));
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->actions().size(), 4);

    QStatusBar* bar = view->statusBar();
    int prompts = 0;
    for (QAction* a : view->findChildren<QAction*>()) {
        if (a->statusTip().isEmpty()) continue;
        SCOPED_TRACE(a->objectName().toStdString());
        QStatusTipEvent prompt(a->statusTip());
        QApplication::sendEvent(view.get(), &prompt);
        EXPECT_EQ(bar->currentMessage(), a->statusTip());
        EXPECT_TRUE(tkvtest::TextsFit(*view));
        ++prompts;
    }
    EXPECT_GE(prompts, 20);
    QStatusTipEvent longest(QStringLiteral("Read and write NVM locations of the marking service"));
    QApplication::sendEvent(view.get(), &longest);
    EXPECT_TRUE(tkvtest::Picture(*view, "frame-prompt"));
    QStatusTipEvent none{QString()};
    QApplication::sendEvent(view.get(), &none);

    QMenuBar* menus = view->menuBar();
    ASSERT_EQ(menus->actions().size(), 4);
    for (QAction* title : menus->actions()) {
        QMenu* menu = title->menu();
        ASSERT_NE(menu, nullptr);
        const std::string name = title->text().remove('&').toStdString();
        SCOPED_TRACE(name);
        menus->setActiveAction(title);  // as a click on the title opens it
        tkvtest::Settle(*menu);
        EXPECT_TRUE(menu->isVisible());
        EXPECT_TRUE(tkvtest::Picture(*menu, "frame-menu-" + name));
        menu->close();
        tkvtest::Settle(*view);
    }
}

TEST_F(FrameWindow, PrintSetupShowsThePageSetupOverTheFrame) {
    Make("");
    view->show();
    const QString title = view->windowTitle();
    const QRect geometry = view->geometry();
    QWidget* seen = nullptr;
    QWidget* seenParent = nullptr;
    QElapsedTimer watchdog;
    watchdog.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            seen = modal;
            seenParent = modal->parentWidget();
            EXPECT_NE(qobject_cast<QPageSetupDialog*>(modal), nullptr) << modal->metaObject()->className();
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        } else if (watchdog.elapsed() > 20000) {
            poll.stop();
        }
    });
    poll.start(20);
    PostMessage(frame->handle(), WM_COMMAND, ID_FILE_PRINT_SETUP, 0);
    ASSERT_TRUE(PumpUntil([&] { return seen != nullptr || watchdog.elapsed() > 20000; }, std::chrono::seconds(30)));
    poll.stop();
    ASSERT_NE(seen, nullptr) << "no page setup dialog";
    EXPECT_EQ(seenParent, view.get());
    Drain();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(view->windowTitle(), title);
    EXPECT_EQ(view->geometry(), geometry);
    EXPECT_EQ(closes, 0);
}

}  // namespace
}  // namespace trellan
