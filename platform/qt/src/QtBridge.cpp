// The GUI thread's queue drained from Qt's event loop.
#include "platform/qt/QtBridge.h"

#include <QCoreApplication>
#include <algorithm>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "platform/Messages.h"
#include "platform/Queue.h"

namespace platform::qt {
namespace {

// Messages handled per wake-up before Qt's own events get their turn again.
constexpr int kBatch = 64;

class Bridge : public QObject {
public:
    explicit Bridge(QObject* parent)
        : QObject(parent), notifier_(platform::QueueWakeFd(), QSocketNotifier::Read, this) {
        timer_.setSingleShot(true);
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { Drain(true); });
        connect(&timer_, &QTimer::timeout, this, [this] { Drain(false); });
        Drain(true);  // whatever arrived before the bridge
    }

private:
    // woken: the descriptor is readable (read what set it); else a timer is due.
    void Drain(bool woken) {
        if (woken) platform::DrainQueueWake();
        MSG m;
        int n = 0;
        while (n < kBatch && PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
            ++n;
            if (m.message == WM_QUIT) {
                QCoreApplication::exit(static_cast<int>(m.wParam));
                continue;
            }
            DispatchMessage(&m);
        }
        if (n == kBatch) platform::WakeQueue();  // more may be waiting: come back after Qt's events
        const DWORD due = platform::QueueTimerTimeout();
        if (due == INFINITE)
            timer_.stop();
        else
            timer_.start(static_cast<int>(std::min<DWORD>(due, 0x7FFFFFFF)));
    }

    QSocketNotifier notifier_;
    QTimer timer_;
};

QPointer<Bridge>& Installed() {
    static QPointer<Bridge> b;
    return b;
}

}  // namespace

bool InstallQtBridge() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || Installed()) return false;
    Installed() = new Bridge(app);
    return true;
}

void RemoveQtBridge() {
    if (Installed()) delete Installed().data();
}

}  // namespace platform::qt
