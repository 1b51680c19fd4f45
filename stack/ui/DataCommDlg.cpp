#include "ui/DataCommDlg.h"

#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/Messages.h"
#include "platform/Window.h"

namespace tkv::eng {

// The dialog's platform window: found by its title, it takes the posted lines on the GUI thread.
class CDataCommDlg::Receiver : public platform::Window {
public:
    explicit Receiver(CDataCommDlg& dialog) : Window({}, kDataCommTitle), dialog_(dialog) {}
    ~Receiver() override {
        // Unregistered first, so the driver can post no more; the lines still queued are freed.
        for (const MSG& msg : Unregister())
            if (msg.message == WM_TKV_MONITOR_LINE) delete reinterpret_cast<std::string*>(msg.lParam);
    }
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_TKV_MONITOR_LINE) {
            dialog_.OnLine(reinterpret_cast<std::string*>(lParam));
            return 0;
        }
        return Window::onMessage(message, wParam, lParam);
    }

private:
    CDataCommDlg& dialog_;
};

CDataCommDlg::CDataCommDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("dataCommDialog");
    setWindowTitle(kDataCommTitle);
    setModal(false);
    list_ = new QListWidget(this);
    list_->setObjectName(QString::number(DataCommLogic::kListId));
    list_->setUniformItemSizes(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    resize(560, 360);
    receiver_ = std::make_unique<Receiver>(*this);
}

CDataCommDlg::~CDataCommDlg() = default;

HWND CDataCommDlg::monitorWindow() const { return receiver_->handle(); }

void CDataCommDlg::Open() {
    show();
    raise();
    activateWindow();
}

void CDataCommDlg::OnLine(std::string* raw) {
    std::unique_ptr<std::string> line(raw);
    if (!line) return;
    if (logic_.AddLine(*line)) list_->clear();
    list_->addItem(QString::fromStdString(*line));
    // Scrolling lays the list out; do it once for a burst of lines, after the burst is handled.
    if (!scrollQueued_) {
        scrollQueued_ = true;
        QTimer::singleShot(0, this, [this] { ApplyScroll(); });
    }
}

void CDataCommDlg::ApplyScroll() {
    scrollQueued_ = false;
    list_->scrollToBottom();
}

}  // namespace tkv::eng
