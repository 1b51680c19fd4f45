/*
 * Collects trace lines posted to a platform window and shows them in a Qt list, while the chosen
 * mode is published as a property of that same window. Each line arrives as a heap-allocated
 * TraceLine in a message's lParam; the receiver passes it to OnLine, which asks logic_ what
 * changes and applies that to the list widget. logic_ holds the mode and the stored lines and the
 * widgets only mirror them, so clearing has to touch both. Scrolling is put off to a timer that
 * the lines of a burst share.
 */
#include "ui/TracingDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <platform/Messages.h>
#include <platform/Window.h>

#include "trace/PlatformTraceLink.h"

namespace tkv {

// The dialog's platform window: found by its title, it takes the posted lines on the GUI thread.
class CTracingDlg::Receiver : public platform::Window {
public:
    explicit Receiver(CTracingDlg& dialog) : Window({}, kTraceWindowTitle), dialog_(dialog) {}
    ~Receiver() override {
        // Unregistered first, so no tracer can post any more; the lines already queued come back
        // and are freed here.
        for (const MSG& msg : Unregister())
            if (msg.message == WM_TKV_TRACE_LINE) delete reinterpret_cast<TraceLine*>(msg.lParam);
    }
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_TKV_TRACE_LINE) {
            dialog_.OnLine(reinterpret_cast<TraceLine*>(lParam));
            return 0;
        }
        return Window::onMessage(message, wParam, lParam);
    }

private:
    CTracingDlg& dialog_;
};

CTracingDlg::CTracingDlg(QWidget* parent, int mode) : QDialog(parent), logic_(mode) {
    setObjectName("tracingDialog");
    setWindowTitle(kTraceWindowTitle);
    setModal(false);
    setWindowIcon(QApplication::windowIcon());

    list_ = new QListWidget(this);
    list_->setObjectName("traceList");
    list_->setUniformItemSizes(true);

    auto* group = new QGroupBox("Mode", this);
    group->setObjectName("modeGroup");
    auto* groupLayout = new QVBoxLayout(group);
    radios_ = new QButtonGroup(this);
    struct RadioDef {
        const char* text;
        const char* objectName;
        int id;
    };
    static const RadioDef kRadios[] = {
        {"Normal", "normalRadio", TracingDlgLogic::kNormalId},
        {"Verbose", "verboseRadio", TracingDlgLogic::kVerboseId},
        {"No Tracing", "noTracingRadio", TracingDlgLogic::kNoTracingId},
        {"Rpc", "rpcRadio", TracingDlgLogic::kRpcId},
        {"Tftp", "tftpRadio", TracingDlgLogic::kTftpId},
    };
    for (const RadioDef& def : kRadios) {
        auto* radio = new QRadioButton(def.text, group);
        radio->setObjectName(def.objectName);
        // The button's group id is its control id, so the id from idClicked can go straight to
        // ModeOfRadio.
        radios_->addButton(radio, def.id);
        groupLayout->addWidget(radio);
    }
    // idClicked comes from user clicks and not from setChecked, so SelectCheckedRadio does not run
    // OnRadio.
    connect(radios_, &QButtonGroup::idClicked, this, [this](int id) { OnRadio(id); });

    auto* exitButton = new QPushButton("Exit", this);
    exitButton->setObjectName("exitButton");
    connect(exitButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* clearButton = new QPushButton("Clear", this);
    clearButton->setObjectName("clearButton");
    connect(clearButton, &QPushButton::clicked, this, [this] { OnClear(); });

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(exitButton);
    buttons->addWidget(clearButton);
    buttons->addWidget(group);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(560, 360);

    // Created after list_, which OnLine uses, and before PublishMode, which needs the window's
    // handle.
    receiver_ = std::make_unique<Receiver>(*this);
    PublishMode();
    SelectCheckedRadio();
}

// Defined here because unique_ptr needs the complete Receiver type to delete it. Members are
// destroyed in reverse order of declaration, so the receiver goes before logic_, and the child
// widgets go later, with the QWidget base.
CTracingDlg::~CTracingDlg() = default;

std::uint32_t CTracingDlg::traceWindow() const { return receiver_->handle(); }

void CTracingDlg::Open() {
    SelectCheckedRadio();
    show();
    raise();
    activateWindow();
}

void CTracingDlg::SelectCheckedRadio() {
    const int id = logic_.CheckedRadioId();
    // When the mode has no button, CheckedRadioId gives 0, an id that no button here was added
    // with, so the lookup returns null.
    if (QAbstractButton* button = radios_->button(id)) {
        button->setChecked(true);
        return;
    }
    // Rpc and Tftp select no button: clear the group.
    radios_->setExclusive(false);
    // An exclusive group does not let its checked button be unchecked, so exclusivity is off
    // around this loop.
    for (QAbstractButton* button : radios_->buttons()) button->setChecked(false);
    radios_->setExclusive(true);
}

void CTracingDlg::PublishMode() {
    SetProp(receiver_->handle(), kTraceModeProperty, EncodeTraceModeProperty(logic_.mode()));
}

void CTracingDlg::OnRadio(int controlId) {
    if (logic_.OnRadio(controlId)) PublishMode();
}

void CTracingDlg::OnClear() {
    logic_.Clear();
    list_->clear();
    // A scroll timer may still be queued; with -1 it finds nothing to do instead of using a row
    // that is gone.
    pendingScroll_ = -1;
}

// Takes ownership of the line, which is freed on every return path.
void CTracingDlg::OnLine(TraceLine* raw) {
    std::unique_ptr<TraceLine> line(raw);
    if (!line) return;
    const TracingDlgLogic::LineUpdate update = logic_.AddLine(*line);
    if (update.cleared) list_->clear();
    if (update.appended) list_->addItem(QString::fromStdString(line->text));
    if (update.scrollTo < 0) return;
    // Scrolling lays the list out; do it once for a burst of lines, after the burst is handled.
    pendingScroll_ = update.scrollTo;
    if (!scrollQueued_) {
        scrollQueued_ = true;
        // With this as context, the timer call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this] { ApplyScroll(); });
    }
}

void CTracingDlg::ApplyScroll() {
    // Reset before the early return, or no later line could queue a scroll again.
    scrollQueued_ = false;
    if (pendingScroll_ < 0) return;
    // After a line that emptied the list the pending row is 0 but no item exists, so the view goes
    // to the top instead.
    if (QListWidgetItem* item = list_->item(pendingScroll_))
        list_->scrollToItem(item);
    else
        list_->scrollToTop();
    pendingScroll_ = -1;
}

}  // namespace tkv
