/*
 * Shows the progress of file transfers in a modeless window that code on other threads can drive.
 * Each request is packed with copies of its arguments and queued to the GUI thread, where the
 * closures create, fill and delete the dialog in the order they were posted. Lines and counters
 * that arrive while no dialog exists are dropped. Answers to questions travel back through the
 * `enterStack_` hook.
 */
#include "protocols/ui/FtpStatusDlg.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/MessageBox.h"
#include "platform/qt/WindowFit.h"

namespace tkv::proto {

CFtpStatusDlg::CFtpStatusDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(kFtpStatusTitle);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName("statusList");
    list_->setProperty("controlId", 1011);
    layout->addWidget(list_);
    auto* form = new QFormLayout();
    // Matched by position to the pairs from `CounterTexts`, so a counter added there needs a name
    // at the same place here.
    const char* names[] = {"blockValue", "lengthValue", "totalValue", "timeValue", "rateValue"};
    const auto texts = model_.CounterTexts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto* value = new QLabel(this);
        value->setObjectName(names[i]);
        form->addRow(QString::fromStdString(texts[i].first), value);
        values_.push_back(value);
    }
    layout->addLayout(form);
    Render();
}

void CFtpStatusDlg::AddLine(const std::string& text) {
    const std::size_t before = model_.lines().size();
    model_.AddLine(text);
    // A model that did not grow has emptied itself before taking the line. The widget is emptied
    // too, so that its rows keep the model's numbering, which `scrollTo` relies on.
    if (model_.lines().size() <= before) list_->clear();
    list_->addItem(QString::fromStdString(text));
    list_->scrollToItem(list_->item(static_cast<int>(model_.scrollTo())));
}

void CFtpStatusDlg::SetCounters(const FtpCounters& counters) {
    model_.SetCounters(counters);
    Render();
}

void CFtpStatusDlg::Render() {
    const auto texts = model_.CounterTexts();
    for (std::size_t i = 0; i < texts.size() && i < values_.size(); ++i)
        values_[i]->setText(QString::fromStdString(texts[i].second));
}

QtTftpUi::QtTftpUi(QObject* guiContext, EnterStack enterStack)
    : context_(guiContext), enterStack_(std::move(enterStack)) {}

QtTftpUi::~QtTftpUi() { delete dialog_; }

// Queued even when called on the GUI thread, so `work` never runs inside the caller.
void QtTftpUi::OnGui(std::function<void()> work) {
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

void QtTftpUi::ShowMessage(const std::string& text, const std::string& caption, bool errorIcon) {
    OnGui([text, caption, errorIcon] {
        MessageBox(0, text.c_str(), caption.c_str(), MB_OK | (errorIcon ? MB_ICONHAND : 0));
    });
}

void QtTftpUi::AskYesNo(const std::string& text, std::function<void(bool)> answer) {
    OnGui([this, text, answer = std::move(answer)] {
        // The box holds this closure until the user answers; the stack's caller returned long
        // before.
        const bool yes = MessageBox(0, text.c_str(), "", MB_YESNO | MB_ICONQUESTION) == IDYES;
        if (enterStack_)
            enterStack_([answer, yes] { answer(yes); });
        else
            answer(yes);
    });
}

void QtTftpUi::OpenStatusDialog() {
    // Set on the calling thread, so `StatusDialogOpen` is already true while the dialog is still
    // waiting to be created.
    open_ = true;
    OnGui([this] {
        if (!dialog_) dialog_ = new CFtpStatusDlg();
        // Opened from a modal dialog (Ftp Selection over Runtime Reports): a window of that dialog,
        // which the window manager stacks above it (a window of no other is put below the one that
        // has the focus). It opens without taking the focus: the dialog keeps it, and its Stop.
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != dialog_ && !dialog_->isVisible()) {
            dialog_->setAttribute(Qt::WA_ShowWithoutActivating, true);
            // Forces the native window into being; before that `windowHandle` may be null, and the
            // parent has to be set before the window is shown.
            dialog_->winId();
            if (QWindow* window = dialog_->windowHandle()) window->setTransientParent(modal->windowHandle());
        }
        dialog_->show();
        // Beside the always-on-top modal dialog rather than over it.
        platform::qt::KeepClearOfTopmostModal(*dialog_);
    });
}

void QtTftpUi::CloseStatusDialog() {
    open_ = false;
    OnGui([this] {
        delete dialog_;
        // Lines queued after the close find null and are skipped; a later open starts with an
        // empty dialog.
        dialog_ = nullptr;
    });
}

void QtTftpUi::StatusLine(const std::string& text) {
    OnGui([this, text] {
        if (dialog_) dialog_->AddLine(text);
    });
}

void QtTftpUi::Counters(const FtpCounters& counters) {
    OnGui([this, counters] {
        if (dialog_) dialog_->SetCounters(counters);
    });
}

}  // namespace tkv::proto
