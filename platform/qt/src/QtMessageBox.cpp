// MessageBox shown as a QMessageBox on the GUI thread.
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/WindowFit.h"

#include <QApplication>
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

// The window active on the GUI thread, else its modal window, else the latest active one still
// shown: the box's owner.
QWidget* OwnerWindow() {
    QWidget* w = QApplication::activeWindow();
    if (!w || !w->isVisible()) w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) {
        w = nullptr;
        const auto& history = ActiveHistory();
        for (auto it = history.rbegin(); it != history.rend() && !w; ++it)
            if (*it && (*it)->isVisible()) w = it->data();
    }
    return w ? w->window() : nullptr;
}

// A box centred over its owner and wide enough for its caption. QMessageBox fixes its own size
// when shown, from its text and buttons, and again whenever its layout asks (also after it is
// shown); each time it then grows to the width its caption needs in a title bar (TitleWidth) and
// is centred over its owner again.
class OwnedBox : public QMessageBox {
public:
    OwnedBox(Icon icon, const QString& caption, const QString& text, QWidget* owner)
        : QMessageBox(icon, caption, text, NoButton, owner) {}

protected:
    void showEvent(QShowEvent* e) override {
        QMessageBox::showEvent(e);
        Fit(true);
    }
    bool event(QEvent* e) override {
        const bool handled = QMessageBox::event(e);
        if (e->type() == QEvent::LayoutRequest && isVisible()) Fit(false);
        return handled;
    }

private:
    // Always: centred over the owner; otherwise only when the box had lost its caption's width.
    void Fit(bool always) {
        if (fitting_) return;
        fitting_ = true;
        const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
        const int wanted = std::min(TitleWidth(*this), area.width() - 40);
        const bool grow = wanted > width();
        if (grow) {
            const int h = layout() && layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(wanted) : height();
            setFixedSize(wanted, std::max(h, minimumSizeHint().height()));
        }
        if (always || grow) {
            const QWidget* owner = parentWidget();
            const QPoint centre = owner && owner->isVisible() ? owner->frameGeometry().center() : area.center();
            QPoint topLeft(centre.x() - width() / 2, centre.y() - height() / 2);
            topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width())));
            topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - height())));
            move(topLeft);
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
        std::fprintf(stderr, "%s: %s (not shown: the program closes)\n", caption.c_str(), text.c_str());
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

    // Another thread: the GUI thread shows it; this one waits serving its own windows.
    struct Request {
        platform::Event done{platform::Event::ResetMode::Manual};
        int answer = 0;
    };
    auto request = std::make_shared<Request>();
    QMetaObject::invokeMethod(
        app,
        [request, text, caption, type] {
            request->answer = ShowBox(text, caption, type);
            request->done.Set();
        },
        Qt::QueuedConnection);
    request->done.Wait(INFINITE);
    return request->answer;
}

}  // namespace

void InstallQtMessageBoxHandler() {
    TrackActiveWindows();
    SetMessageBoxHandler(Handle);
}

void EndModalLoops() {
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
