// The Qt bridge: the GUI thread's windows served from Qt's event loop, modal loops included.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWindow>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "../../tests/Helpers.h"
#include "platform/qt/QtBridge.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/WindowFit.h"
#include "platform/qt/WindowLayering.h"

using namespace testing_platform;
using platform::Thread;

namespace {

constexpr UINT kPing = WM_USER + 1;
constexpr UINT kOpenNested = WM_USER + 2;

// While alive, ends a running Qt loop by calling quit() once done() holds (polled from a Qt timer),
// or after 20 s, failing the test.
class LoopGuard {
public:
    LoopGuard(std::function<void()> quit, std::function<bool()> done) : quit_(std::move(quit)), done_(std::move(done)) {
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
            QTimer::singleShot(0, &inner,
                               [&] { sender.Start([&] { answered = SendMessage(w.handle(), kPing, 0, 0) == 7; }); });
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
    {
        LoopGuard guard([] { QCoreApplication::exit(-1); }, [] { return false; });
        EXPECT_EQ(QCoreApplication::exec(), 5);
    }
    platform::qt::AllowModalLoops();  // this program goes on after its loop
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

// Runs action on the first shown message box, from a Qt timer (bounded by the caller's guard).
void OnBox(QTimer& poll, std::function<void(QMessageBox&)> action) {
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&poll, action] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || box->objectName() != "MessageBox" || !box->isVisible()) continue;
            poll.stop();
            action(*box);
            return;
        }
    });
    poll.start();
}

// A box asked with MessageBox on the GUI thread, left to run its own events for a while once
// shown, then answered OK: its owner, whether it stays on top, and its geometry (and its
// frame's) then. A box not shown within 20 s fails.
// The watchdog of a box a test answers: a box still up after 20 s fails the test and is closed.
void EndBoxesAfter20s(QTimer& limit) {
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] {
        ADD_FAILURE() << "no box after 20 s";
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top)) box->done(0);
    });
    limit.start(20000);
}

// The width a box needs for its caption: the caption in the title bar's bold font, and room for
// the bar's buttons.
int CaptionWidth(const QString& caption) {
    QFont title = QApplication::font("QMdiSubWindowTitleBar");
    title.setBold(true);
    const QFontMetrics fm(title);
    return fm.horizontalAdvance(caption) + 4 * fm.height();
}

// A frame centred on a point, within a few pixels each way.
void ExpectCentredOn(const QRect& frame, QPoint centre) {
    EXPECT_LE(std::abs(frame.center().x() - centre.x()), 8) << frame.x() << " " << frame.width();
    EXPECT_LE(std::abs(frame.center().y() - centre.y()), 8) << frame.y() << " " << frame.height();
}

struct SettledBox {
    int answer = 0;
    QWidget* parent = nullptr;
    bool onTop = false;
    QRect geometry, frame;
};
SettledBox AskAndSettle(const char* text, const QString& caption, int settleMs) {
    SettledBox settled;
    QTimer poll;
    OnBox(poll, [&settled, settleMs](QMessageBox& box) {
        QPointer<QMessageBox> shown(&box);
        settled.parent = box.parentWidget();
        settled.onTop = box.windowFlags() & Qt::WindowStaysOnTopHint;
        QTimer::singleShot(settleMs, [shown, &settled] {
            if (!shown) return;
            settled.geometry = shown->geometry();
            settled.frame = shown->frameGeometry();
            shown->button(QMessageBox::Ok)->click();
        });
    });
    QTimer limit;
    EndBoxesAfter20s(limit);
    settled.answer = MessageBox(0, text, caption.toUtf8().constData(), MB_OK);
    return settled;
}

// A box opens over the window active on its thread, on top of it even when that window is
// always on top, centred on it, and wide enough for its caption.
TEST_F(QtBridgeTest, MessageBoxOpensCentredOverItsOwnerOnTopAndWideEnoughForItsCaption) {
    platform::qt::InstallQtMessageBoxHandler();
    QDialog owner(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    owner.setWindowTitle("Remote Connection");
    owner.setGeometry(100, 100, 500, 300);
    owner.show();
    QApplication::setActiveWindow(&owner);
    const QString caption = "Dialing Error - the modem did not answer";
    const SettledBox box = AskAndSettle("Modem not responding", caption, 0);
    EXPECT_EQ(box.answer, IDOK);
    EXPECT_EQ(box.parent, &owner);
    EXPECT_TRUE(box.onTop);
    ExpectCentredOn(box.frame, owner.frameGeometry().center());
    EXPECT_GE(box.frame.width(), CaptionWidth(caption));
    platform::SetMessageBoxHandler(nullptr);
}

// The caption's width and the centring hold once the box's own events have run: the box lays
// itself out again after it is shown and must keep the width its caption needs.
TEST_F(QtBridgeTest, MessageBoxKeepsItsCaptionsWidthAndItsPlaceOnceItsEventsHaveRun) {
    platform::qt::InstallQtMessageBoxHandler();
    QWidget owner;
    owner.setWindowTitle("Report Tool");
    owner.setGeometry(100, 100, 600, 400);
    owner.show();
    QApplication::setActiveWindow(&owner);
    const QString caption = "Electronic Countrell Administration Report Software";
    const SettledBox box = AskAndSettle("Error opening file. /tmp/x.pdf", caption, 300);
    EXPECT_EQ(box.answer, IDOK);
    EXPECT_GE(box.frame.width(), CaptionWidth(caption));
    ExpectCentredOn(box.frame, owner.frameGeometry().center());
    platform::SetMessageBoxHandler(nullptr);
}

// The places a box's window takes once its native window is shown, as the window manager is
// asked for them: a window manager that lags behind may answer a request with the place of an
// earlier one, so a box that still moves or resizes itself once shown can end where it never
// meant to be (the corner of the screen, where it was created).
class ShownPlaces : public QObject {
public:
    ShownPlaces() { qApp->installEventFilter(this); }
    ~ShownPlaces() override { qApp->removeEventFilter(this); }
    std::vector<QRect> places;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && box->objectName() == "MessageBox" && (e->type() == QEvent::Move || e->type() == QEvent::Resize) &&
            box->windowHandle() && box->windowHandle()->isVisible())
            places.push_back(box->geometry());
        return false;
    }
};

// A box has its size and place before its window is shown and keeps them: over its owner when
// the owner's place is known, else centred on the screen (an owner whose window is not on the
// screen yet, and that the program gave no place, is still at the corner it was created at).
TEST_F(QtBridgeTest, MessageBoxTakesItsPlaceBeforeItIsShownAndKeepsIt) {
    platform::qt::InstallQtMessageBoxHandler();
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        bool onScreen;  // the owner is on the screen, where the program placed it
    };
    const Case cases[] = {
        {"an owner on the screen: over it", true},
        {"an owner not on the screen yet, given no place: centred on the screen", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget owner;
        owner.setWindowTitle("Report Tool");
        owner.setAttribute(Qt::WA_DontShowOnScreen, !c.onScreen);
        if (c.onScreen)
            owner.setGeometry(60, 40, 500, 300);
        else
            owner.resize(500, 300);
        owner.show();
        QApplication::setActiveWindow(&owner);
        // The window system reports an exposed window once its events have run (bounded).
        for (QElapsedTimer t; c.onScreen && !owner.windowHandle()->isExposed();) {
            if (!t.isValid()) t.start();
            if (t.elapsed() > 5000) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        ASSERT_EQ(owner.windowHandle() && owner.windowHandle()->isExposed(), c.onScreen);
        const QString caption = "Electronic Countrell Administration Report Software";
        ShownPlaces shown;
        const SettledBox box = AskAndSettle("The PIN was not accepted", caption, 300);
        EXPECT_EQ(box.answer, IDOK);
        EXPECT_EQ(box.parent, &owner);
        const QRect last = box.geometry;
        for (const QRect& r : shown.places)
            EXPECT_EQ(r, last) << "the box moved or resized once shown: " << r.x() << "," << r.y() << " " << r.width()
                               << "x" << r.height() << " before " << last.x() << "," << last.y() << " " << last.width()
                               << "x" << last.height();
        EXPECT_GE(last.width(), CaptionWidth(caption));
        ExpectCentredOn(last, c.onScreen ? owner.frameGeometry().center() : area.center());
        owner.hide();
    }
    platform::SetMessageBoxHandler(nullptr);
}

// A window shown while an always-on-top modal dialog is up goes where neither that dialog nor
// the on-top window it stands on covers it; with no such dialog, or one that is not on top, it
// stays where it is.
TEST_F(QtBridgeTest, AWindowShownFromAnOnTopModalDialogIsPlacedWhereItIsNotCovered) {
    const QRect area = QApplication::primaryScreen()->availableGeometry();  // 800x600 offscreen
    struct Case {
        const char* what;
        bool onTop;   // the base window stays on top
        bool nested;  // the modal dialog is a child of the base window, not the base itself
        QSize base;   // centred on the screen
        QSize shown;  // centred on the screen too: under the base at first
        bool moves;
    };
    const Case cases[] = {
        {"an on-top modal dialog: below it", true, false, {200, 100}, {200, 120}, true},
        {"a modal dialog over an on-top window: beside them", true, true, {360, 240}, {200, 150}, true},
        {"a modal dialog not on top: left alone", false, false, {200, 100}, {200, 120}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDialog base(nullptr, c.onTop ? Qt::Dialog | Qt::WindowStaysOnTopHint : Qt::Dialog);
        base.setGeometry(QRect(QPoint(0, 0), c.base).translated(area.center() - QRect(QPoint(0, 0), c.base).center()));
        QDialog nested(&base);
        nested.resize(c.base / 2);
        QDialog& modal = c.nested ? nested : base;
        modal.setModal(true);
        base.show();
        if (c.nested) nested.show();
        ASSERT_EQ(QApplication::activeModalWidget(), &modal);
        QDialog shown;
        const QRect at = QRect(QPoint(0, 0), c.shown).translated(area.center() - QRect(QPoint(0, 0), c.shown).center());
        shown.setGeometry(at);
        shown.show();
        platform::qt::KeepClearOfTopmostModal(shown);
        if (c.moves) {
            EXPECT_FALSE(shown.frameGeometry().intersects(base.frameGeometry()))
                << shown.frameGeometry().x() << "," << shown.frameGeometry().y();
            EXPECT_TRUE(area.contains(shown.frameGeometry()));
        } else {
            EXPECT_EQ(shown.geometry(), at);
        }
        shown.hide();
        nested.hide();
        base.hide();
    }
}

// A program that closes ends its boxes and modal dialogs (nested ones included) as closed,
// and answers later boxes at once, until it allows them again.
TEST_F(QtBridgeTest, EndingTheModalLoopsEndsBoxesAndDialogsAndAnswersLaterBoxesAtOnce) {
    platform::qt::InstallQtMessageBoxHandler();
    QDialog dialog;
    int boxAnswer = -1, laterAnswer = -1;
    QTimer start;
    start.setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, [&] {
        boxAnswer = MessageBox(0, "Delete the job?", "Job Queue", MB_YESNOCANCEL);
        laterAnswer = MessageBox(0, "And the next?", "Job Queue", MB_YESNO);
    });
    QTimer poll;
    OnBox(poll, [](QMessageBox&) { platform::qt::EndModalLoops(); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        ADD_FAILURE() << "still modal after 20 s";
        dialog.done(5);
    });
    limit.start(20000);
    start.start(0);
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(boxAnswer, IDCANCEL);
    EXPECT_EQ(laterAnswer, IDNO) << "answered at once as closed";
    EXPECT_TRUE(platform::qt::ModalLoopsEnding());
    platform::qt::AllowModalLoops();
    EXPECT_FALSE(platform::qt::ModalLoopsEnding());
    platform::SetMessageBoxHandler(nullptr);
}

// A line break written "\n\r" or "\r\n" shows as one line break: the box's text has two
// lines, as tall as the same text written with "\n".
TEST_F(QtBridgeTest, MessageBoxShowsACarriageReturnBesideANewlineAsOneLineBreak) {
    platform::qt::InstallQtMessageBoxHandler();
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"newline, return", "Must Select a Valid\n\r   Comm Port(1-4)"},
        {"return, newline", "Must Select a Valid\r\n   Comm Port(1-4)"},
    };
    const QString shown = "Must Select a Valid\n   Comm Port(1-4)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text;
        int height = -1, twoLines = -2;
        QTimer poll;
        OnBox(poll, [&](QMessageBox& box) {
            if (auto* label = box.findChild<QLabel*>("qt_msgbox_label")) {
                text = label->text();
                height = label->sizeHint().height();
                QLabel reference(shown);
                reference.setFont(label->font());
                reference.setTextFormat(label->textFormat());
                twoLines = reference.sizeHint().height();
            }
            box.button(QMessageBox::Ok)->click();
        });
        QTimer limit;
        EndBoxesAfter20s(limit);
        EXPECT_EQ(MessageBox(0, c.text.c_str(), "Dialing Error", MB_OK), IDOK);
        EXPECT_EQ(text.toStdString(), shown.toStdString());
        EXPECT_EQ(height, twoLines) << "an empty line between the two";
    }
    platform::SetMessageBoxHandler(nullptr);
}

// Once the application's loop has ended no box is shown: a box asked from a worker thread, as
// one asked on the GUI thread, is answered at once as closed, with a line on standard error.
TEST_F(QtBridgeTest, BoxesAskedAfterTheLoopHasEndedAreAnsweredAtOnce) {
    platform::qt::InstallQtMessageBoxHandler();
    PostQuitMessage(0);
    {
        LoopGuard guard([] { QCoreApplication::exit(-1); }, [] { return false; });
        ASSERT_EQ(QCoreApplication::exec(), 0);
    }
    struct Row {
        bool worker;
        UINT type;
        int answer;
    };
    const Row rows[] = {
        {true, MB_YESNOCANCEL, IDCANCEL}, {true, MB_OK, IDOK}, {false, MB_YESNO, IDNO}, {false, MB_OK, IDOK}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.worker ? "worker thread, type " : "GUI thread, type ") + std::to_string(row.type));
        // A box that is shown all the same is rejected by this timer, from the box's own loop.
        bool shown = false;
        QTimer poll;
        OnBox(poll, [&](QMessageBox& box) {
            shown = true;
            box.reject();
        });
        testing::internal::CaptureStderr();
        std::atomic<int> answer{-1};
        if (row.worker) {
            Thread asker([&] { answer = MessageBox(0, "Save the NVM file?", "NVM Save", row.type); });
            const DWORD joined = asker.Join(10000);
            EXPECT_EQ(joined, WAIT_OBJECT_0) << "the box still waits for the ended loop";
            if (joined != WAIT_OBJECT_0) {
                // Free the asker: a loop in which the box is shown, and rejected.
                QEventLoop loop;
                LoopGuard guard([&] { loop.quit(); }, [&] { return answer.load() != -1; });
                loop.exec();
                asker.Join(10000);
            }
        } else {
            answer = MessageBox(0, "Save the NVM file?", "NVM Save", row.type);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(shown);
        EXPECT_EQ(answer.load(), row.answer);
        EXPECT_NE(err.find("NVM Save: Save the NVM file? (not shown: the program's loop has ended)"), std::string::npos)
            << err;
    }
    platform::qt::AllowModalLoops();
    platform::SetMessageBoxHandler(nullptr);
}

}  // namespace

namespace {

// A press and release of the left button at the widget's centre, delivered as the window system
// delivers them: to its native window, where a modal dialog that blocks the window drops them.
void ClickThroughWindow(QWidget& target) {
    QWindow* window = target.window()->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPointF local = target.mapTo(target.window(), QPointF(target.width() / 2.0, target.height() / 2.0));
    const QPointF global = target.window()->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
}

}  // namespace

// Layering (installed from here on): a dialog shown while an always-on-top window of the program
// is shown takes the on-top layer as long as such a window is shown; a window a running modal
// dialog owns takes clicks; a main window keeps its own layer.
TEST_F(QtBridgeTest, WindowsShownOverOnTopWindowsOrModalDialogsAreAboveThemAndTakeInput) {
    ASSERT_TRUE(platform::qt::InstallWindowLayering());
    struct Case {
        const char* what;
        bool onTopShown;      // an always-on-top dialog of the program is shown
        bool modalRuns;       // the always-on-top dialog is modal (runs as exec() does)
        Qt::WindowType type;  // of the window shown then
        bool lifted;          // it takes the on-top layer
    };
    const Case cases[] = {
        {"a dialog over a modeless on-top dialog", true, false, Qt::Dialog, true},
        {"a dialog over a modal on-top dialog", true, true, Qt::Dialog, true},
        {"a main window over an on-top dialog", true, false, Qt::Window, false},
        {"a dialog with no on-top window shown", false, false, Qt::Dialog, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDialog onTop(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
        onTop.setModal(c.modalRuns);
        if (c.onTopShown) onTop.show();
        QWidget shown(nullptr, c.type);
        auto* button = new QPushButton("Go", &shown);
        button->resize(80, 30);
        int clicks = 0;
        QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
        shown.resize(200, 100);
        // A window that the modal dialog's action opens is given it as its owner.
        EXPECT_EQ(platform::qt::OwnByRunningModal(shown), c.modalRuns);
        shown.show();
        ASSERT_NE(shown.windowHandle(), nullptr);
        EXPECT_EQ(bool(shown.windowHandle()->flags() & Qt::WindowStaysOnTopHint), c.lifted);
        EXPECT_EQ(platform::qt::LiftedOnTop(shown), c.lifted);
        EXPECT_TRUE(onTop.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_FALSE(platform::qt::LiftedOnTop(onTop));
        if (c.modalRuns) {
            EXPECT_EQ(shown.parentWidget(), &onTop);
            EXPECT_EQ(shown.windowHandle()->transientParent(), onTop.windowHandle());
        }
        ClickThroughWindow(*button);
        EXPECT_EQ(clicks, 1) << "the shown window took no click";
        // The last on-top window hides: the lifted window leaves the layer.
        onTop.hide();
        EXPECT_FALSE(shown.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
        EXPECT_FALSE(platform::qt::LiftedOnTop(shown));
        shown.hide();
    }
}

// A modal dialog on top runs: the program's other always-on-top windows (the on-top dialogs and
// the windows lifted over them) leave the on-top layer, so that nothing the engineer clicks can
// bring them over the dialog; they are on top again once it ends, and once the last of two
// nested modal dialogs that put them below ends.
TEST_F(QtBridgeTest, AlwaysOnTopWindowsGoBelowARunningModalDialogUntilItEnds) {
    ASSERT_TRUE(platform::qt::InstallWindowLayering());
    const auto onTop = [](QWidget& w) { return bool(w.windowHandle()->flags() & Qt::WindowStaysOnTopHint); };
    QDialog trays(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    trays.show();
    QDialog queue(nullptr, Qt::Dialog);
    queue.show();
    ASSERT_TRUE(onTop(trays) && onTop(queue)) << "the lifted window";
    QDialog about(nullptr, Qt::Dialog);
    about.setModal(true);
    about.show();
    EXPECT_TRUE(onTop(about)) << "the modal dialog takes the on-top layer";
    EXPECT_FALSE(onTop(trays)) << "an always-on-top dialog stays over the running modal dialog";
    EXPECT_FALSE(onTop(queue));
    QMessageBox box;
    box.setModal(true);
    box.show();
    EXPECT_TRUE(onTop(box));
    EXPECT_FALSE(onTop(trays));
    box.hide();
    EXPECT_FALSE(onTop(trays)) << "back on top while the outer modal dialog still runs";
    about.hide();
    EXPECT_TRUE(onTop(trays));
    EXPECT_TRUE(onTop(queue));
    EXPECT_TRUE(trays.windowFlags() & Qt::WindowStaysOnTopHint);
    queue.hide();
    trays.hide();
}
