// MessageBox shown as a QMessageBox on the GUI thread.
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/WindowFit.h"

#include <QApplication>
#include <QDialog>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Event.h"
#include "platform/MessageBox.h"

namespace platform::qt {
namespace {

QMessageBox::StandardButton ButtonOf(int id) {
    switch (id) {
        case IDOK: return QMessageBox::Ok;
        case IDCANCEL: return QMessageBox::Cancel;
        case IDABORT: return QMessageBox::Abort;
        case IDRETRY: return QMessageBox::Retry;
        case IDIGNORE: return QMessageBox::Ignore;
        case IDYES: return QMessageBox::Yes;
        case IDNO: return QMessageBox::No;
        default: return QMessageBox::NoButton;
    }
}

QMessageBox::Icon IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: return QMessageBox::Critical;
        case MB_ICONQUESTION: return QMessageBox::Question;
        case MB_ICONEXCLAMATION: return QMessageBox::Warning;
        case MB_ICONASTERISK: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

// The answer of a box ended by the program's close, as if it had been closed.
int EndedAnswer(UINT type) {
    const std::vector<int> ids = MessageBoxButtons(type);
    for (int preferred : {IDCANCEL, IDNO})
        if (std::find(ids.begin(), ids.end(), preferred) != ids.end()) return preferred;
    return MessageBoxDefaultAnswer(type);
}

std::atomic<bool>& Ending() {
    static std::atomic<bool> ending{false};
    return ending;
}

// Why boxes are not shown while Ending() holds, for the trace.
std::atomic<const char*>& EndingWhy() {
    static std::atomic<const char*> why{"the program closes"};
    return why;
}

void TraceNotShown(const std::string& text, const std::string& caption, const char* why) {
    std::fprintf(stderr, "%s: %s (not shown: %s)\n", caption.c_str(), text.c_str(), why);
}

// A box another thread asked for, handed to the GUI thread: answered once, by the GUI thread
// that shows it or by the end of the loop that would have shown it.
struct HandedBox {
    std::string text, caption;
    UINT type = 0;
    platform::Event done{platform::Event::ResetMode::Manual};
    std::atomic<bool> taken{false};
    int answer = 0;
};

// The boxes handed to the GUI thread and not taken yet, under HandedLock; Ending() turns true
// under it when the loop ends, so a box is either refused or on this list when the end drains it.
std::mutex& HandedLock() {
    static std::mutex lock;
    return lock;
}
std::vector<std::shared_ptr<HandedBox>>& Handed() {
    static std::vector<std::shared_ptr<HandedBox>> boxes;
    return boxes;
}

// The application's loop has ended (or the application goes): no handed box would ever be
// shown. Each is answered as closed, and so is every box asked from now on.
void LoopEnded() {
    std::vector<std::shared_ptr<HandedBox>> left;
    {
        std::lock_guard<std::mutex> hold(HandedLock());
        EndingWhy() = "the program's loop has ended";
        Ending() = true;
        left.swap(Handed());
    }
    for (const auto& box : left) {
        if (box->taken.exchange(true)) continue;
        TraceNotShown(box->text, box->caption, EndingWhy());
        box->answer = EndedAnswer(box->type);
        box->done.Set();
    }
}

void WatchLoopEnd() {
    static bool watching = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || watching) return;
    watching = true;
    QObject::connect(
        app, &QCoreApplication::aboutToQuit, app, [] { LoopEnded(); }, Qt::DirectConnection);
    QObject::connect(app, &QObject::destroyed, [] {
        LoopEnded();
        watching = false;
    });
}

// The boxes being shown, innermost last. GUI thread only.
std::vector<QPointer<QMessageBox>>& OpenBoxes() {
    static std::vector<QPointer<QMessageBox>> boxes;
    return boxes;
}

constexpr const char* kEndedProperty = "tkvEndedByClose";

// The windows that were active on the GUI thread, the latest last. A box shown just after a
// dialog closed, before the window manager has made the window under it active, has no active
// window: it goes over the latest one still shown.
std::vector<QPointer<QWidget>>& ActiveHistory() {
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

void TrackActiveWindows() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    static bool tracking = false;
    if (!app || tracking) return;
    tracking = true;
    QObject::connect(app, &QGuiApplication::focusWindowChanged, app, [](QWindow*) {
        QWidget* w = QApplication::activeWindow();
        if (!w || qobject_cast<QMessageBox*>(w)) return;
        auto& history = ActiveHistory();
        std::erase_if(history, [w](const QPointer<QWidget>& p) { return p.isNull() || p == w; });
        history.emplace_back(w);
        if (history.size() > 16) history.erase(history.begin());
    });
}

// Whether the window's place is known: it is shown, and either on the screen (the window manager
// has placed it) or placed by the program (moved there, or a dialog, which places itself when
// shown), a place the window manager keeps. A window shown without a place goes where the window
// manager puts it, unknown until it is on the screen (its geometry is still the corner it was
// created at); a window just closed has none.
bool Placed(const QWidget* w) {
    if (!w || !w->isVisible() || w->isMinimized() || !w->windowHandle() || !w->windowHandle()->isVisible())
        return false;
    return w->windowHandle()->isExposed() || w->testAttribute(Qt::WA_Moved) || qobject_cast<const QDialog*>(w);
}

// The window active on the GUI thread, else its modal window, else the latest active one still
// shown: the box's owner. A placed one goes first (the active window may be a dialog that has just
// closed, or one not placed yet); when none is, the first one shown.
QWidget* OwnerWindow() {
    std::vector<QWidget*> candidates = {QApplication::activeWindow(), QApplication::activeModalWidget()};
    const auto& history = ActiveHistory();
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (*it) candidates.push_back(it->data());
    QWidget* shown = nullptr;
    for (QWidget* w : candidates) {
        if (!w || !w->isVisible()) continue;
        if (Placed(w->window())) return w->window();
        if (!shown) shown = w->window();
    }
    return shown;
}

// A box centred over its owner and wide enough for its caption, given its size and place before
// its native window is shown, and keeping them once shown.
//
// Why before: a box that resizes or moves once shown asks the window manager for a geometry that
// Qt builds from the position it last heard of. A window manager that lags behind (a loaded
// machine) answers the box's early requests late, and Qt takes the position of such an answer,
// the corner where the box was created, for the box's own: the box's next request then sends it
// to that corner, where it stays. QMessageBox fixes its own size when shown, from its text and
// buttons (narrower than its caption needs), and again on every layout request, as the one its
// growing posts. So the box grows to its caption's width (TitleWidth) while it is shown, before
// its native window is, and once its native window is shown it answers a layout request itself:
// it only grows where its content needs more, placed again with its whole geometry given, not
// from the position Qt last heard of.
//
// Its place: centred over its owner when the owner's place is known (Placed); else centred on the
// screen, since an owner not placed yet has no place to go by.
class OwnedBox : public QMessageBox {
public:
    OwnedBox(Icon icon, const QString& caption, const QString& text, QWidget* owner)
        : QMessageBox(icon, caption, text, NoButton, owner) {}

protected:
    void showEvent(QShowEvent* e) override {
        QMessageBox::showEvent(e);
        Fit();
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest && windowHandle() && windowHandle()->isVisible()) {
            Fit();
            return true;
        }
        return QMessageBox::event(e);
    }

private:
    void Fit() {
        if (fitting_) return;
        fitting_ = true;
        const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
        const int w = std::max(width(), std::min(TitleWidth(*this), area.width() - 40));
        int h = std::max(height(), minimumSizeHint().height());
        if (layout() && layout()->hasHeightForWidth()) h = std::max(h, layout()->totalHeightForWidth(w));
        const QWidget* owner = parentWidget();
        const QPoint centre = Placed(owner) ? owner->frameGeometry().center() : area.center();
        // The frame, where known, stays on the screen too.
        const QRect frame = frameGeometry(), inner = geometry();
        const QRect room =
            area.marginsRemoved(QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                                         frame.right() - inner.right(), frame.bottom() - inner.bottom()));
        QPoint topLeft(centre.x() - w / 2, centre.y() - h / 2);
        topLeft.setX(std::clamp(topLeft.x(), room.left(), std::max(room.left(), room.right() + 1 - w)));
        topLeft.setY(std::clamp(topLeft.y(), room.top(), std::max(room.top(), room.bottom() + 1 - h)));
        const QRect place(topLeft, QSize(w, h));
        QWindow* native = windowHandle();
        if (native && native->isVisible()) {
            // Shown: the whole geometry first, so that the resize that follows it (the fixed
            // size's) starts from this place, not from a position heard of earlier.
            if (native->geometry() != place) native->setGeometry(place);
            if (place.size() != size()) setFixedSize(place.size());
        } else {
            if (place.size() != size()) setFixedSize(place.size());
            if (geometry() != place) setGeometry(place);
            // The layout request the growing posted: answered here, as QMessageBox does for its own.
            QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
        }
        fitting_ = false;
    }
    bool fitting_ = false;
};

// The text as the box shows it: a line break written "\n\r" or "\r\n" (or a lone "\r") is
// one line break, not two.
QString DisplayText(const std::string& text) {
    QString shown = QString::fromStdString(text);
    shown.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

// On the GUI thread.
int ShowBox(const std::string& text, const std::string& caption, UINT type) {
    if (Ending()) {
        TraceNotShown(text, caption, EndingWhy());
        return EndedAnswer(type);
    }
    const std::vector<int> ids = MessageBoxButtons(type);
    const int defaultId = MessageBoxDefaultAnswer(type);
    // On the heap: the owner may go while the box is shown, and takes its children with it.
    QPointer<QMessageBox> box =
        new OwnedBox(IconOf(type), QString::fromStdString(caption), DisplayText(text), OwnerWindow());
    box->setObjectName("MessageBox");
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box->setStandardButtons(QMessageBox::NoButton);
    bool hasCancel = false;
    for (int id : ids) {
        QPushButton* b = box->addButton(ButtonOf(id));
        if (id == defaultId) box->setDefaultButton(b);
        if (id == IDCANCEL) {
            box->setEscapeButton(b);
            hasCancel = true;
        }
    }
    if (!hasCancel && ids.size() == 1) box->setEscapeButton(box->button(ButtonOf(ids[0])));
    OpenBoxes().push_back(box);
    box->exec();
    std::erase_if(OpenBoxes(), [&](const QPointer<QMessageBox>& b) { return b.isNull() || b == box; });
    if (!box || box->property(kEndedProperty).toBool()) {
        delete box.data();
        return EndedAnswer(type);
    }
    int answer = defaultId;
    QAbstractButton* clicked = box->clickedButton();
    for (int id : ids)
        if (clicked && clicked == box->button(ButtonOf(id))) answer = id;
    delete box.data();
    return answer;
}

int Handle(HWND, const std::string& text, const std::string& caption, UINT type) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app)) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return MessageBoxDefaultAnswer(type);
    }
    if (QThread::currentThread() == app->thread()) return ShowBox(text, caption, type);

    // Another thread: the GUI thread shows it; this one waits serving its own windows. The wait
    // ends when the GUI thread has answered, or when the loop that would show the box has ended.
    auto request = std::make_shared<HandedBox>();
    request->text = text;
    request->caption = caption;
    request->type = type;
    {
        std::lock_guard<std::mutex> hold(HandedLock());
        if (Ending()) {
            TraceNotShown(text, caption, EndingWhy());
            return EndedAnswer(type);
        }
        Handed().push_back(request);
    }
    QMetaObject::invokeMethod(
        app,
        [request] {
            {
                std::lock_guard<std::mutex> hold(HandedLock());
                std::erase(Handed(), request);
            }
            if (request->taken.exchange(true)) return;
            request->answer = ShowBox(request->text, request->caption, request->type);
            request->done.Set();
        },
        Qt::QueuedConnection);
    request->done.Wait(INFINITE);
    return request->answer;
}

}  // namespace

void InstallQtMessageBoxHandler() {
    TrackActiveWindows();
    WatchLoopEnd();
    SetMessageBoxHandler(Handle);
}

void EndModalLoops() {
    EndingWhy() = "the program closes";
    Ending() = true;
    // Pop-up menus first: a menu's own loop ends when it closes.
    for (int k = 0; k < 16; ++k) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup) break;
        popup->close();
    }
    for (const QPointer<QMessageBox>& box : std::vector<QPointer<QMessageBox>>(OpenBoxes())) {
        if (!box) continue;
        box->setProperty(kEndedProperty, true);
        box->done(QDialog::Rejected);
    }
    // Rejecting a dialog runs its code, which may open or destroy other windows: guarded.
    std::vector<QPointer<QDialog>> dialogs;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && !qobject_cast<QMessageBox*>(d) && d->isVisible() && d->isModal())
            dialogs.emplace_back(d);
    for (const QPointer<QDialog>& d : dialogs) {
        if (d && d->isVisible()) d->reject();
        if (d && d->isVisible()) d->done(QDialog::Rejected);
    }
}

void AllowModalLoops() { Ending() = false; }

bool ModalLoopsEnding() { return Ending(); }

}  // namespace platform::qt
