// The Comm Monitor dialog over its logic. It is created modeless and never shown: all it is, is
// its platform window titled "Comm Monitor", where the configuration notice and the platform
// events arrive, from Create until the dialog is destroyed. Posts from another process are
// dropped there with a trace line: the events' lParam is a pointer into this process.
#pragma once

#include <QDialog>

#include <memory>

#include "CommMonitorLogic.h"

namespace trellan {

class CCommMonitorDlg : public QDialog {
public:
    explicit CCommMonitorDlg(CommHost& host, QWidget* parent = nullptr);
    ~CCommMonitorDlg() override;

    // Creates the window (hidden) and subscribes to the configuration notice; false when it was
    // created already.
    bool Create();
    // The platform window after Create, else 0.
    HWND Handle() const;

    const CommMonitorLogic& logic() const { return logic_; }

private:
    class Receiver;

    CommMonitorLogic logic_;
    std::unique_ptr<Receiver> receiver_;
};

}  // namespace trellan
