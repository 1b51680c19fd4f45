/*
 * Joins Qt dialogs to platform windows that exchange posted messages. When the frame window
 * receives kMsgRetransmitsExceeded it creates a message dialog, which ends by timer or OK, deletes
 * itself and posts kMsgCommMessageGone so that the frame drops its pointer. The features dialog
 * works apart from this: it passes clicks to logic_, sets its controls from it, and keeps a
 * separate captioned platform window for as long as it counts as open.
 */
#include "CorbelFrameWnd.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <platform/qt/WindowFit.h>

#include <platform/Messages.h>
#include <platform/Timer.h>

#include "Pictures.h"
#include "Settings.h"

namespace corbel::ui {

// Gives the Qt dialog a window handle that SetTimer and PostMessage can aim at. Every message ends
// here with 0 and none reaches the base class, so WM_CLOSE does only what the dialog decides. The
// dialog owns its receiver, which keeps the reference valid.
class CCommMessageDlg::Receiver : public platform::Window {
public:
    explicit Receiver(CCommMessageDlg& dialog) : platform::Window({}, {}), dialog_(dialog) {}
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM) override {
        dialog_.OnPlatformMessage(message, wParam);
        return 0;
    }

private:
    CCommMessageDlg& dialog_;
};

// Create it with new: WA_DeleteOnClose makes the dialog delete itself. It has no Qt parent, and
// owner is only the window told when it is gone.
CCommMessageDlg::CCommMessageDlg(HWND owner)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint),
      owner_(owner),
      receiver_(std::make_unique<Receiver>(*this)) {
    setObjectName(QString::number(kDialogId));
    setWindowTitle("Communications Message");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    for (const char* text : {"Maximum Retransmits exceeded,", "Check communications line.",
                             "Reset machine and/or TVK Application if", "necessary."}) {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignCenter);
    connect(ok, &QPushButton::clicked, this, [this] { EndByTimerOrOk(); });

    const int delay = SettingInt("TKVCORE", "RtxDialogDelay", 7000);
    // A negative delay is raised to 0 before the cast, since -1 as a UINT would be 4294967295
    // milliseconds.
    timerRunning_ = SetTimer(receiver_->handle(), kTimerId, static_cast<UINT>(delay < 0 ? 0 : delay), nullptr) != 0;
    show();
    platform::qt::FitTitle(*this);  // the caption is wider than the four lines
    raise();
    // Without a timer nothing would end the dialog unattended, so it is told to close at once. The
    // message is posted because the constructor is still running.
    if (!timerRunning_) PostMessage(receiver_->handle(), WM_CLOSE, 0, 0);
}

// Runs however the dialog ends, so the timer is stopped and the owner told even when neither the
// timer nor OK closed it. receiver_ is still alive here, as members are destroyed after this body.
CCommMessageDlg::~CCommMessageDlg() {
    if (timerRunning_) KillTimer(receiver_->handle(), kTimerId);
    PostMessage(owner_, kMsgCommMessageGone, 1, 0);
}

HWND CCommMessageDlg::window() const { return receiver_->handle(); }

// SetTimer repeats until killed, so the timer is stopped first, and clearing the flag keeps the
// destructor from killing it again. The dialog disappears at once, while the real close waits for
// the posted WM_CLOSE.
void CCommMessageDlg::EndByTimerOrOk() {
    if (timerRunning_) {
        KillTimer(receiver_->handle(), kTimerId);
        timerRunning_ = false;
    }
    PostMessage(receiver_->handle(), WM_CLOSE, 0, 0);
    hide();
}

void CCommMessageDlg::OnPlatformMessage(UINT message, WPARAM wParam) {
    if (message == WM_TIMER && wParam == kTimerId) {
        EndByTimerOrOk();
    } else if (message == WM_CLOSE && !closing_) {
        closing_ = true;
        close();  // deletes the dialog (WA_DeleteOnClose) once control is back in the event loop
    }
}

CCorbelFrameWnd::CCorbelFrameWnd(std::string title) : platform::Window({}, std::move(title)) {}

// The dialog has no parent to delete it, so one still open goes with the frame; a null pointer is
// harmless here.
CCorbelFrameWnd::~CCorbelFrameWnd() { delete commMessage_; }

LRESULT CCorbelFrameWnd::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kMsgRetransmitsExceeded:
            // One dialog at a time: further notices are dropped while the pointer is set, and so
            // is any with a nonzero wParam.
            if (wParam == 0 && commMessage_ == nullptr) commMessage_ = new CCommMessageDlg(handle());
            return 0;
        case kMsgCommMessageGone:
            // Only forgets the pointer, because the dialog has already deleted itself. From here
            // on a new notice can open another.
            if (wParam == 1) commMessage_ = nullptr;
            return 0;
        case kMsgIgnored:
        case WM_TIMER: return 0;
        default: return platform::Window::onMessage(message, wParam, lParam);
    }
}

namespace {

// Uses the control id as the group id, so idClicked delivers the very number that logic_.OnRadio()
// takes and Check() can look a button up by it. group is an output, owned by the box.
QGroupBox* Radios(QWidget* parent, const char* title, std::initializer_list<std::pair<int, const char*>> buttons,
                  QButtonGroup*& group) {
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QHBoxLayout(box);
    group = new QButtonGroup(box);
    for (const auto& [id, text] : buttons) {
        auto* radio = new QRadioButton(text, box);
        radio->setObjectName(QString::number(id));
        group->addButton(radio, id);
        layout->addWidget(radio);
    }
    return box;
}

}  // namespace

CFeaturesDlg::CFeaturesDlg(DriverUiSettings& settings, FeaturesTarget& target)
    : QDialog(nullptr),
      logic_(settings, target),
      titleWindow_(std::make_unique<platform::Window>(std::string(), kFeaturesTitle)) {
    using L = FeaturesLogic;
    setObjectName(QString::number(L::kDialogId));
    setWindowTitle(kFeaturesTitle);
    setWindowIcon(DriverIcon(135));
    combo_ = new QComboBox(this);
    combo_->setObjectName(QString::number(L::kComboId));
    for (const std::string& item : L::Items()) combo_->addItem(QString::fromStdString(item));
    auto* picture = new QLabel(this);
    picture->setPixmap(DriverIcon(137).pixmap(32, 32));
    auto* apply = new QPushButton("Apply", this);
    apply->setObjectName(QString::number(L::kApplyId));
    auto* exit = new QPushButton("Exit", this);
    exit->setObjectName(QString::number(L::kExitId));
    // The slots must exist before Radios() fills them by reference. Their order is the one Check()
    // relies on.
    groups_.resize(5);
    auto* grid = new QGridLayout;
    grid->addWidget(Radios(this, "Trace Mode",
                           {{L::kNormalId, "Normal"}, {L::kVerboseId, "Verbose"}, {L::kNoneId, "None"}}, groups_[0]),
                    0, 0);
    grid->addWidget(Radios(this, "Auto Scroll", {{L::kScrollOnId, "On"}, {L::kScrollOffId, "Off"}}, groups_[1]), 0, 1);
    grid->addWidget(
        Radios(this, "Communication Monitor", {{L::kMonitorOnId, "On"}, {L::kMonitorOffId, "Off"}}, groups_[2]), 1, 0);
    grid->addWidget(
        Radios(this, "Auto Scroll", {{L::kMonitorScrollOnId, "On"}, {L::kMonitorScrollOffId, "Off"}}, groups_[3]), 1,
        1);
    grid->addWidget(Radios(this, "File Logging", {{L::kLoggingOnId, "On"}, {L::kLoggingOffId, "Off"}}, groups_[4]), 2,
                    0);
    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addWidget(combo_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(apply);
    buttons->addWidget(exit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    for (QButtonGroup* g : groups_) connect(g, &QButtonGroup::idClicked, this, [this](int id) { logic_.OnRadio(id); });
    // Unlike idClicked, this signal also fires when code changes the index. Connecting after the
    // items are added keeps the combo's first automatic selection away from logic_.
    connect(combo_, &QComboBox::currentIndexChanged, this, [this](int index) { logic_.SelectItem(index); });
    connect(apply, &QPushButton::clicked, this, [this] { logic_.Apply(); });
    connect(exit, &QPushButton::clicked, this, [this] { Close(); });

    // Open() comes first, since the combo index and the radios are read from logic_ afterwards.
    logic_.Open();
    combo_->setCurrentIndex(logic_.selectedItem());
    Check();
}

CFeaturesDlg::~CFeaturesDlg() = default;

// Hides without destroying, so the same object can be used again through Reopen().
void CFeaturesDlg::Close() {
    hide();
    titleWindow_.reset();  // no window captioned "Brannoc Features" any more
}

// Does not show the dialog itself. The caption window is made only if Close() removed it, so
// calling this on an open dialog adds no second one.
void CFeaturesDlg::Reopen() {
    if (!titleWindow_) titleWindow_ = std::make_unique<platform::Window>(std::string(), kFeaturesTitle);
    logic_.Open();
    combo_->setCurrentIndex(logic_.selectedItem());
    Check();
}

// The ids stand in the order of groups_. An id that its group does not hold gives a null button,
// and that group keeps its current choice.
void CFeaturesDlg::Check() {
    const int ids[5] = {logic_.traceModeRadio(), logic_.scrollRadio(), logic_.monitorRadio(),
                        logic_.monitorScrollRadio(), logic_.loggingRadio()};
    for (int k = 0; k < 5; ++k)
        if (QAbstractButton* b = groups_[k]->button(ids[k])) b->setChecked(true);
}

}  // namespace corbel::ui
