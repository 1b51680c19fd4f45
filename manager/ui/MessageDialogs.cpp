/*
 * Builds three topmost dialogs and leaves their decisions to separate logic objects. Clicks and
 * the messages of each dialog's platform window go to the logic; the two modal dialogs then copy
 * its view into their controls through Render(). The platform window is made before the logic is
 * opened and, when a dialog ends normally, released after the logic has been told Closed(). In the
 * modal dialogs a set window_ also marks the dialog as running, which is what keeps them from
 * being opened twice.
 */
#include "MessageDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <platform/Messages.h>
#include <platform/qt/ReadOnlyField.h>
#include <platform/qt/WindowFit.h>
#include <platform/qt/WindowLayering.h>

#include "Centring.h"
#include "JobStatusBar.h"
#include "LoopbackDialogCalls.h"
#include "ManagerPictures.h"

namespace trellan {
namespace {

constexpr Qt::WindowFlags kTopmostDialog =
    Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

QPushButton* Button(QWidget* parent, const char* text, int id) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    // Otherwise a button in a QDialog becomes the default as it takes the focus, and Enter would
    // follow the focus instead of staying with the button marked by setDefault().
    b->setAutoDefault(false);
    return b;
}

QLabel* Label(QWidget* parent, const char* text, const QString& name = {}) {
    auto* l = new QLabel(text, parent);
    if (!name.isEmpty()) l->setObjectName(name);
    l->setWordWrap(true);
    return l;
}

// Child, visible, bottom-aligned.
constexpr std::uint32_t kBarStyle = 0x50008200;

}  // namespace

// The factory keeps a reference to calls, so calls must outlive it. A bar whose Create() fails is
// still returned, just not initialised, so the caller can own and delete it like any other.
CReadingConfigDlg::BarFactory JobStatusBarFactory(DialogCalls& calls) {
    return [&calls](QWidget* parent, HWND window) -> QWidget* {
        auto* bar = new CJobStatusBar(calls, parent);
        if (!bar->Create(parent, kBarStyle, ReadingConfigLogic::kBarId)) return bar;
        bar->Initialize(window);
        return bar;
    };
}

std::shared_ptr<DialogCalls> MakeLoopbackDialogCalls() { return std::make_shared<LoopbackDialogCalls>(); }

void CentreOnScreen(QWidget& widget) {
    // The size has to be final before it is measured, or the position would be worked out for the
    // old one.
    widget.adjustSize();
    QScreen* screen = widget.screen() ? widget.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    // Equal frame and widget sizes are the sign that no frame has been measured yet.
    QSize size = widget.frameGeometry().size();
    // A window not shown yet has no frame to measure: the frame of a shown window of the program
    // stands for it, so that the first opening is centred as every later one.
    if (size == widget.size()) {
        for (const QWidget* other : QApplication::topLevelWidgets()) {
            if (other == &widget || !other->isVisible()) continue;
            const QSize frame = other->frameGeometry().size() - other->size();
            // isEmpty() holds when either dimension is zero or less, so the borrowed frame must
            // add to both width and height. A frame of 16 by 39 turns a 320 by 200 dialog into 336
            // by 239 for the centring.
            if (frame.isEmpty()) continue;
            size += frame;
            break;
        }
    }
    const Origin at = CentredOrigin(area.width(), area.height(), size.width(), size.height());
    // The centring works from zero, so the screen's own corner is added: on a second screen
    // starting at x 1920 the dialog would otherwise land on the first. move() places the frame's
    // corner, which is why the frame counts in the size.
    widget.move(area.left() + at.x, area.top() + at.y);
}

// ---------------------------------------------------------------------------------------------
// Warning

CWarningDlg::CWarningDlg(WarningHost& host, QWidget* parent) : QDialog(parent, kTopmostDialog), logic_(host) {
    setObjectName(QString::number(WarningLogic::kDialogId));
    setWindowTitle("Warning");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label(this, "You must be in intrusive diagnostics mode to run this program."));
    layout->addWidget(Label(this, "Select Yes to enter intrusive diagnostic mode, or No to exit."));
    layout->addWidget(Label(this, "You may view the job queue by selecting the Queue button."));
    message_ = new QLineEdit(this);
    message_->setObjectName(QString::number(WarningLogic::kMessageId));
    platform::qt::SetReadOnlyField(*message_, true);
    message_->hide();
    layout->addWidget(message_);
    auto* buttons = new QHBoxLayout;
    yes_ = Button(this, "&Yes", WarningLogic::kYesId);
    no_ = Button(this, "&No", WarningLogic::kNoId);
    // Enter declines, even though RunModal() puts the focus on Queue.
    no_->setDefault(true);
    queue_ = Button(this, "&Queue", WarningLogic::kQueueId);
    buttons->addWidget(yes_);
    buttons->addWidget(no_);
    buttons->addWidget(queue_);
    layout->addLayout(buttons);
    // The three buttons work alike: the logic decides what the click means, and Render() shows the
    // result and ends the dialog if the view says so.
    connect(yes_, &QPushButton::clicked, this, [this] {
        logic_.Yes();
        Render();
    });
    connect(no_, &QPushButton::clicked, this, [this] {
        logic_.No();
        Render();
    });
    connect(queue_, &QPushButton::clicked, this, [this] {
        logic_.Queue();
        Render();
    });
}

// After a completed RunModal() this tells the logic Closed() a second time; it matters when the
// dialog is destroyed while its window still exists.
CWarningDlg::~CWarningDlg() {
    logic_.Closed();
    window_.reset();
}

// Blocks in exec() until done() is called from Render() or End(). A call made while the dialog is
// already running returns at once.
void CWarningDlg::RunModal() {
    if (window_) return;
    window_ = std::make_unique<DialogWindow>("Warning", [this](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        // Messages the logic does not take change nothing in the view, so they are answered with 0
        // and not rendered.
        if (!logic_.OnMessage(m, w, l)) return 0;
        Render();
        return 1;
    });
    logic_.Open(window_->handle());
    Render();
    queue_->setFocus();
    exec();
    hide();
    logic_.Closed();
    window_.reset();
}

// Goes round the logic's No(): exec() returns and RunModal() does the rest of the closing.
void CWarningDlg::End() {
    if (window_ && isVisible()) done(0);
}

// The base class is deliberately not called. If the logic does not end on No, the dialog stays
// open; if it does, Render() calls done(), which does not come back through here.
void CWarningDlg::reject() {
    logic_.No();
    Render();
}

void CWarningDlg::Render() {
    const WarningLogic::View& v = logic_.view();
    message_->setText(QString::fromStdString(v.message));
    message_->setVisible(v.messageVisible);
    yes_->setEnabled(v.yesEnabled);
    no_->setEnabled(v.noEnabled);
    // "Please Wait ..." appears after Yes: the dialog grows by it rather than squeezing the texts.
    platform::qt::GrowToContent(*this);
    if (isVisible()) raise();
    // Comes last because done() ends the exec() in RunModal(). Without the visibility test an
    // ended view would call it again on a dialog already hidden.
    if (v.ended && isVisible()) done(0);
}

// ---------------------------------------------------------------------------------------------
// Timed Message

CTimedMessageDlg* CTimedMessageDlg::Show(TimedMessageLogic logic) {
    auto* dialog = new CTimedMessageDlg(std::move(logic));
    // Over a modal dialog of the program (the configuration read's): owned by it, so that it shows
    // above it and its OK works.
    platform::qt::OwnByRunningModal(*dialog);
    // Ownership is settled before the dialog is first shown, so it appears above the modal one
    // from the start.
    dialog->show();
    platform::qt::FitTitle(*dialog);  // the caption may be a platform's text, wider than the dialog
    // The pointer is good only until the dialog closes, since WA_DeleteOnClose then deletes the
    // object.
    return dialog;
}

CTimedMessageDlg::CTimedMessageDlg(TimedMessageLogic logic)
    : QDialog(nullptr, kTopmostDialog), logic_(std::move(logic)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QString::number(TimedMessageLogic::kDialogId));
    setWindowTitle(QString::fromStdString(logic_.caption()));
    auto* icon = new QLabel(this);
    icon->setObjectName(QString::number(TimedMessageLogic::kIconId));
    icon->setPixmap(TimedMessageIcon().pixmap(32, 32));
    auto* text = Label(this, "", QString::number(TimedMessageLogic::kTextId));
    text->setText(QString::fromStdString(logic_.text()));
    text->setAlignment(Qt::AlignCenter);
    text->setMinimumWidth(260);
    auto* ok = Button(this, "OK", TimedMessageLogic::kOkId);
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    connect(ok, &QPushButton::clicked, this, [this] { Finish(); });
    // Catches Escape and the close box, which do not pass through Finish(). After Finish() it runs
    // as well, finding window_ already empty.
    connect(this, &QDialog::finished, this, [this] {
        logic_.Closed();
        window_.reset();
    });
    // Reports the logic's end of the message: a message it takes closes the dialog just as OK
    // does.
    window_ = std::make_unique<DialogWindow>(logic_.caption(), [this](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (!logic_.OnMessage(m, w, l)) return 0;
        Finish();
        return 1;
    });
    logic_.Open(window_->handle());
}

void CTimedMessageDlg::Finish() {
    // The caption search must not find it once it is closing.
    logic_.Closed();
    window_.reset();
    close();
}

// ---------------------------------------------------------------------------------------------
// Reading Configuration

CReadingConfigDlg::CReadingConfigDlg(BarFactory makeBar, QWidget* parent)
    : QDialog(parent, kTopmostDialog), makeBar_(std::move(makeBar)) {
    setObjectName(QString::number(ReadingConfigLogic::kDialogId));
    setWindowTitle("Reading Configuration");
    layout_ = new QVBoxLayout(this);
    status_ = Label(this, ReadingConfigLogic::kStatusText, QString::number(ReadingConfigLogic::kStatusId));
    status_->setAlignment(Qt::AlignCenter);
    progress_ = Label(this, "", QString::number(ReadingConfigLogic::kProgressId));
    // At least 320 wide and three lines high; taller as the summary lines come.
    progress_->setMinimumSize(320, 3 * progress_->fontMetrics().lineSpacing());
    progress_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    autoClose_ = new QCheckBox("Auto Close", this);
    autoClose_->setObjectName(QString::number(ReadingConfigLogic::kAutoCloseId));
    auto* close = Button(this, "Close", ReadingConfigLogic::kCloseId);
    close->setDefault(true);
    layout_->addWidget(status_);
    layout_->addWidget(progress_, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(autoClose_);
    row->addStretch(1);
    row->addWidget(close);
    layout_->addLayout(row);
    // Goes through the overridden accept(), so the logic hears of the button. Escape ends in the
    // base class's reject() and does not tell it.
    connect(close, &QPushButton::clicked, this, [this] { accept(); });
    connect(autoClose_, &QCheckBox::toggled, this, [this](bool on) { logic_.SetChecked(on); });
}

CReadingConfigDlg::~CReadingConfigDlg() { window_.reset(); }

void CReadingConfigDlg::Open() {
    if (window_) return;
    // Only WM_CLOSE matters here; it is what RequestClose() posts.
    window_ = std::make_unique<DialogWindow>("Reading Configuration", [this](UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m != WM_CLOSE) return 0;
        if (isVisible()) done(QDialog::Rejected);
        return 1;
    });
    logic_.Open();
    // The bar is made anew for each opening because it is initialised on this opening's window
    // handle.
    if (makeBar_ && !bar_) {
        bar_ = makeBar_(this, window_->handle());
        if (bar_) {
            bar_->setObjectName(QString::number(ReadingConfigLogic::kBarId));
            bar_->show();
        }
    }
    // Must follow the creation of window_, without which Render() does nothing, and precede the
    // centring, which needs the size with the texts in place.
    Render();
    CentreOnScreen(*this);
    exec();
    logic_.Closed();
    // The bar goes before the window it was initialised on.
    if (bar_) {
        delete bar_;
        bar_ = nullptr;
    }
    window_.reset();
}

void CReadingConfigDlg::accept() {
    logic_.Close();
    QDialog::accept();
}

// The logic takes the line even while the dialog is closed; the controls are touched only while
// window_ exists. The two setters below work the same way.
void CReadingConfigDlg::AppendLine(const std::string& line) {
    logic_.AppendLine(line);
    Render();
}

void CReadingConfigDlg::SetStatusText(const std::string& text) {
    logic_.SetStatusText(text);
    Render();
}

void CReadingConfigDlg::SetSummaryText(const std::string& text) {
    logic_.SetProgressText(text);
    Render();
}

// The logic can turn the request down. Posting instead of calling done() lets the caller finish
// first; the dialog ends when its event loop reaches the message.
void CReadingConfigDlg::RequestClose() {
    if (window_ && logic_.CloseRequested()) PostMessage(window_->handle(), WM_CLOSE, 0, 0);
}

// Unlike RequestClose(), it ends the dialog at once and does not ask the logic.
void CReadingConfigDlg::End() {
    if (window_ && isVisible()) done(QDialog::Rejected);
}

void CReadingConfigDlg::Render() {
    if (!window_) return;
    status_->setText(QString::fromStdString(logic_.view().status));
    QString progress = QString::fromStdString(logic_.view().progress);
    progress.replace("\r\n", "\n");
    progress_->setText(progress);
    // setChecked() would otherwise emit toggled and send the logic's own value back to it through
    // SetChecked().
    const QSignalBlocker block(autoClose_);
    autoClose_->setChecked(logic_.view().autoCloseChecked);
    platform::qt::GrowToContent(*this);
}

}  // namespace trellan
