/*
 * Drives a modal Qt dialog from a logic object that knows no widgets. RunModal creates a platform
 * window and gives its handle to the logic. Messages for that window and the user's actions go
 * into the logic, and Render then copies the logic's view to the label and the button. Render also
 * closes the dialog once the view has ended. The receiver pointer doubles as the flag that a run
 * is in progress.
 */
#include "CommStatusDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <platform/MessageBox.h>
#include <platform/Window.h>
#include <platform/qt/WindowFit.h>

#include "MessageDialogs.h"

namespace trellan {

namespace {

// The status line as shown. Every retry adds its number to it, all run together into one word
// that soon outgrows the dialog: it is shown with a line-break chance (a zero-width space, not
// drawn) between the numbers, so it wraps instead of being cut.
QString ShownText(const CommStatusLogic& logic) {
    QString text = QString::fromStdString(logic.view().text);
    text.replace("\r\n", "\n");
    QString counts;
    QStringList numbers;
    for (int i = 1; i <= logic.attempts(); ++i) {
        counts += QString::number(i);
        numbers << QString::number(i);
    }
    // After three attempts the text ends in "123", which is swapped for 1, 2 and 3 with a break
    // chance between them. A text without that exact tail stays as it is.
    if (!counts.isEmpty() && text.endsWith(counts))
        text = text.left(text.size() - counts.size()) + numbers.join(QChar(0x200B));
    return text;
}

}  // namespace

class CCommStatusDlg::Receiver : public platform::Window {
public:
    explicit Receiver(CCommStatusDlg& dialog) : platform::Window({}, "Communications Status"), dialog_(dialog) {}
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        dialog_.OnPlatformMessage(message, wParam, lParam);
        return 0;
    }

private:
    CCommStatusDlg& dialog_;
};

CCommStatusDlg::CCommStatusDlg(CommHost& host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      logic_(host) {
    setObjectName(QString::number(CommStatusLogic::kDialogId));
    setWindowTitle("Communications Status");
    text_ = new QLabel(this);
    text_->setObjectName(QString::number(CommStatusLogic::kTextId));
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    text_->setMinimumWidth(320);
    ok_ = new QPushButton("OK", this);
    ok_->setObjectName(QString::number(CommStatusLogic::kOkId));
    ok_->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(ok_, 0, Qt::AlignHCenter);
    connect(ok_, &QPushButton::clicked, this, [this] {
        logic_.Ok();
        Render();
    });
}

CCommStatusDlg::~CCommStatusDlg() {
    logic_.Closed();
    receiver_.reset();
}

void CCommStatusDlg::SetEstablish(HWND targetWindow, UINT targetMessage) {
    logic_.SetEstablish(targetWindow, targetMessage);
}

void CCommStatusDlg::SetModeFailed() { logic_.SetModeFailed(); }

void CCommStatusDlg::StartEstablishing(HWND targetWindow, UINT targetMessage) {
    logic_.StartEstablishing(targetWindow, targetMessage);
    Render();
}

int CCommStatusDlg::RunModal() {
    // A nested call would replace the window of the run in progress, so it is turned away before
    // anything changes.
    if (receiver_) return IDCANCEL;
    receiver_ = std::make_unique<Receiver>(*this);
    logic_.Open(receiver_->handle());
    Render();
    int code = 0;
    // Render closes only a visible dialog, so if the view has already ended here, exec would wait
    // for an end that has passed.
    if (!logic_.view().ended) {
        PlaceOnScreen();
        code = exec();
    }
    // Ended some other way (its parent went): the dialog's own code.
    const int result = logic_.view().ended ? logic_.view().result : code;
    // The timer belongs to the window, so the logic kills it and forgets the handle before the
    // window is destroyed.
    logic_.Closed();
    receiver_.reset();
    hide();
    return result;
}

bool CCommStatusDlg::WindowExists() const { return receiver_ != nullptr; }

void CCommStatusDlg::End(int result) {
    if (!receiver_) return;
    logic_.End(result);
    Render();
}

HWND CCommStatusDlg::Handle() const { return receiver_ ? receiver_->handle() : 0; }

void CCommStatusDlg::reject() {
    // QDialog's own reject is not called, as it would close the dialog whatever the logic says.
    // While an establish runs the view does not end, and the dialog stays open.
    logic_.Cancel();
    Render();
}

void CCommStatusDlg::OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (logic_.OnMessage(message, wParam, lParam)) Render();
}

void CCommStatusDlg::Render() {
    const CommStatusLogic::View& view = logic_.view();
    text_->setText(ShownText(logic_));
    ok_->setEnabled(view.okEnabled);
    platform::qt::GrowToContent(*this);  // taller as the retries' line wraps
    // This makes exec in RunModal return. It also hides the dialog, so a later Render of the same
    // ended view does not call it again.
    if (view.ended && isVisible()) done(view.result);
}

void CCommStatusDlg::PlaceOnScreen() { CentreOnScreen(*this); }

}  // namespace trellan
