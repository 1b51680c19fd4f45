#pragma once
// SIGTERM, SIGINT and SIGHUP close a Qt program through its own close path, so its exit steps
// run. The handler only writes the signal's number to a pipe; Qt's loop watches the pipe's read
// end (modal loops included) and hands each signal to the GUI thread, where onSignal runs: it
// starts the program's close. When the program is still running a grace period later, the modal
// loops are ended (EndModalLoops) and the program's loop is left (QCoreApplication::exit(0)), so
// the program always comes to the steps after its loop.
#include <QObject>
#include <functional>

#include "platform/qt/QtBridge.h"

class QSocketNotifier;
class QTimer;

namespace platform::qt {

class PLATFORM_QT_API CloseSignals : public QObject {
public:
    // onSignal runs on the GUI thread for each signal received.
    explicit CloseSignals(std::function<void(int)> onSignal, int graceMs = 3000);
    ~CloseSignals() override;

private:
    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* grace_ = nullptr;
};

}  // namespace platform::qt
