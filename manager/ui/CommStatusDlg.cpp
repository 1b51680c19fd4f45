#include "CommStatusDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <platform/MessageBox.h>
#include <platform/Window.h>

#include "MessageDialogs.h"

namespace trellan {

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
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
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
  if (receiver_) return IDCANCEL;
  receiver_ = std::make_unique<Receiver>(*this);
  logic_.Open(receiver_->handle());
  Render();
  int code = 0;
  if (!logic_.view().ended) {
    PlaceOnScreen();
    code = exec();
  }
  // Ended some other way (its parent went): the dialog's own code.
  const int result = logic_.view().ended ? logic_.view().result : code;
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
  logic_.Cancel();
  Render();
}

void CCommStatusDlg::OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (logic_.OnMessage(message, wParam, lParam)) Render();
}

void CCommStatusDlg::Render() {
  const CommStatusLogic::View& view = logic_.view();
  QString text = QString::fromStdString(view.text);
  text.replace("\r\n", "\n");
  text_->setText(text);
  ok_->setEnabled(view.okEnabled);
  if (view.ended && isVisible()) done(view.result);
}

void CCommStatusDlg::PlaceOnScreen() { CentreOnScreen(*this); }

}  // namespace trellan
