#include "CommMonitorDlg.h"

#include <platform/Window.h>

#include "DialogWindow.h"

namespace trellan {

class CCommMonitorDlg::Receiver : public platform::Window {
public:
    explicit Receiver(CommMonitorLogic& logic) : platform::Window({}, "Comm Monitor"), logic_(logic) {}
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Its messages come from the client library in this process; the events carry a pointer
        // to their record. A post from another process is no such message.
        if (DropPostFromOtherProcess("Comm Monitor", message)) return 0;
        logic_.OnMessage(message, wParam, lParam);
        return 0;
    }

private:
    CommMonitorLogic& logic_;
};

CCommMonitorDlg::CCommMonitorDlg(CommHost& host, QWidget* parent) : QDialog(parent), logic_(host) {
    setObjectName(QString::number(CommMonitorLogic::kDialogId));
    setWindowTitle("Comm Monitor");
}

CCommMonitorDlg::~CCommMonitorDlg() = default;

bool CCommMonitorDlg::Create() {
    if (receiver_) return false;
    receiver_ = std::make_unique<Receiver>(logic_);
    logic_.Open(receiver_->handle());
    return true;
}

HWND CCommMonitorDlg::Handle() const { return receiver_ ? receiver_->handle() : 0; }

}  // namespace trellan
