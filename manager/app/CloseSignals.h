#pragma once
// SIGTERM, SIGINT and SIGHUP close the program as "C&lose Call" does, so its exit steps run.
// The handler only writes the signal's number to a pipe; Qt's loop watches the pipe's read end
// and hands each signal to the GUI thread, where the close is posted to the frame.
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace trellan {

class CloseSignals : public QObject {
public:
    // onSignal runs on the GUI thread for each signal received.
    explicit CloseSignals(std::function<void(int)> onSignal);
    ~CloseSignals() override;

private:
    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace trellan
