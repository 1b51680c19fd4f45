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

bool Ordinary(const QWidget& w) {
  if (!w.isWindow()) return false;
  switch (w.windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
      return false;
    default:
      return true;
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
    if (!DialogLike(w)) return;
    if (!OwnOnTop(w) && !w.property(kLifted).toBool() && AnyOwnOnTopShown(&w)) Lift(w);
  }

  static void Hidden(QWidget& w) {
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
