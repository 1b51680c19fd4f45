#include "platform/qt/WindowLayering.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace platform::qt {
namespace {

constexpr char kLifted[] = "tkvLiftedOnTop";
constexpr char kShownBefore[] = "tkvShownBefore";
// An always-on-top window put below a running modal dialog: the serials of the modal dialogs
// that did so; and a modal dialog's serial.
constexpr char kUnderModal[] = "tkvUnderModal";
constexpr char kModalSerial[] = "tkvModalSerial";

bool Ordinary(const QWidget& w) {
    if (!w.isWindow()) return false;
    switch (w.windowType()) {
        case Qt::Popup:
        case Qt::ToolTip:
        case Qt::SplashScreen:
        case Qt::Desktop: return false;
        default: return true;
    }
}

// A box or a dialog, the windows the rule moves; a program's main window keeps its own layer.
bool DialogLike(const QWidget& w) {
    const Qt::WindowType type = w.windowType();
    return type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}

// Always on top by its own flags, not by the rule.
bool OwnOnTop(const QWidget& w) {
    return (w.windowFlags() & Qt::WindowStaysOnTopHint) && !w.property(kLifted).toBool();
}

bool AnyOwnOnTopShown(const QWidget* except) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != except && w->isVisible() && Ordinary(*w) && OwnOnTop(*w)) return true;
    return false;
}

void SetOnTop(QWidget& w, bool on) {
    QWindow* handle = w.windowHandle();
    if (!handle) return;
    const Qt::WindowFlags flags = handle->flags();
    const Qt::WindowFlags wanted = on ? flags | Qt::WindowStaysOnTopHint : flags & ~Qt::WindowStaysOnTopHint;
    // On the native window only: the widget's own flags keep what the program gave it, and a
    // native window changed so is neither re-created nor hidden.
    if (wanted != flags) handle->setFlags(wanted);
}

void Lift(QWidget& w) {
    w.setProperty(kLifted, true);
    // Kept in the widget's flags too, so that OwnOnTop and a later re-creation see it.
    w.overrideWindowFlags(w.windowFlags() | Qt::WindowStaysOnTopHint);
    SetOnTop(w, true);
}

void Lower(QWidget& w) {
    w.setProperty(kLifted, false);
    w.overrideWindowFlags(w.windowFlags() & ~Qt::WindowStaysOnTopHint);
    SetOnTop(w, false);
}

bool Modal(const QWidget& w) { return w.windowModality() != Qt::NonModal || w.isModal(); }

bool OnTopNow(const QWidget& w) {
    const QWindow* handle = w.windowHandle();
    return handle && (handle->flags() & Qt::WindowStaysOnTopHint);
}

// The modal dialog that would block the window, when one runs and the window is not its own.
QWidget* BlockingModal(QWidget& w) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == &w || Modal(w)) return nullptr;
    for (const QWidget* p = &w; p; p = p->parentWidget())
        if (p == modal) return nullptr;
    return modal;
}

class Layering : public QObject {
public:
    explicit Layering(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide) return false;
        if (!watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!Ordinary(*w)) return false;
        if (event->type() == QEvent::Show)
            Shown(*w);
        else
            Hidden(*w);
        return false;
    }

private:
    // The show event comes before the native window is mapped: what is set here holds at its
    // mapping, where the window manager places it.
    static void Shown(QWidget& w) {
        KeepPlace(w);
        if (!DialogLike(w)) return;
        if (!OwnOnTop(w) && !w.property(kLifted).toBool() && AnyOwnOnTopShown(&w)) Lift(w);
        if (Modal(w) && OnTopNow(w)) PutOthersBelow(w);
    }

    // A window shown again opens where it was: its place asked for again as the place of its
    // frame. (Mapped again with only its client's place, it would open lower and to the right by
    // its frame's title bar and border, at every showing.)
    static void KeepPlace(QWidget& w) {
        if (w.property(kShownBefore).toBool())
            w.move(w.pos());
        else
            w.setProperty(kShownBefore, true);
    }

    // A modal dialog on top runs: the program's other always-on-top windows go below it, into the
    // ordinary layer, until it ends, so that no click (on the blocked main window, which raises
    // the windows it owns) can restack them over the dialog that holds the input.
    static void PutOthersBelow(QWidget& modal) {
        static int serials = 0;
        if (!modal.property(kModalSerial).isValid()) modal.setProperty(kModalSerial, ++serials);
        const int serial = modal.property(kModalSerial).toInt();
        for (QWidget* other : QApplication::topLevelWidgets()) {
            if (other == &modal || !other->isVisible() || !Ordinary(*other) || !OnTopNow(*other)) continue;
            if (Modal(*other)) continue;  // an outer modal dialog stays; this one is over it already
            QVariantList by = other->property(kUnderModal).toList();
            if (!by.contains(serial)) by.append(serial);
            other->setProperty(kUnderModal, by);
            SetOnTop(*other, false);
        }
    }

    // The modal dialog ended: the windows it put below it are on top again, unless another modal
    // dialog that put them there still runs.
    static void BackOnTop(QWidget& modal) {
        const QVariant serial = modal.property(kModalSerial);
        if (!serial.isValid()) return;
        for (QWidget* other : QApplication::topLevelWidgets()) {
            QVariantList by = other->property(kUnderModal).toList();
            if (by.isEmpty()) continue;
            QVariantList left;
            for (const QVariant& v : by)
                if (v != serial) left.append(v);
            other->setProperty(kUnderModal, left.isEmpty() ? QVariant() : QVariant(left));
            if (left.isEmpty() && (other->windowFlags() & Qt::WindowStaysOnTopHint)) SetOnTop(*other, true);
        }
    }

    static void Hidden(QWidget& w) {
        if (DialogLike(w) && Modal(w)) BackOnTop(w);
        if (w.property(kLifted).toBool()) {
            Lower(w);
            return;
        }
        if (!OwnOnTop(w) || AnyOwnOnTopShown(&w)) return;
        // The last window of the program that stays on top has gone: the lifted ones go back.
        for (QWidget* other : QApplication::topLevelWidgets())
            if (other != &w && other->property(kLifted).toBool()) Lower(*other);
    }
};

}  // namespace

bool InstallWindowLayering() {
    if (!qApp) return false;
    // Goes with the application (its child); a later application gets its own.
    static QPointer<QObject> installed;
    if (installed && installed->parent() == qApp) return true;
    installed = new Layering(qApp);
    qApp->installEventFilter(installed);
    return true;
}

bool LiftedOnTop(const QWidget& window) { return window.property(kLifted).toBool(); }

bool OwnByRunningModal(QWidget& window) {
    if (!window.isWindow()) return false;
    QWidget* modal = BlockingModal(window);
    if (!modal) return false;
    const bool shown = window.isVisible();
    const QPoint at = window.pos();
    // The layer the rule gave it is given again at its next show, as the rule finds it then.
    Qt::WindowFlags flags = window.windowFlags();
    if (LiftedOnTop(window)) {
        window.setProperty(kLifted, false);
        flags &= ~Qt::WindowStaysOnTopHint;
    }
    window.setParent(modal, flags);
    if (shown) {
        window.move(at);
        window.show();
    }
    return true;
}

}  // namespace platform::qt
