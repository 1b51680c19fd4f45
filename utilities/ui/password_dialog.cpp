/*
 * Asks for a password and leaves the judging of it to PasswordLogic. The constructor builds the
 * widgets for both forms and prepares a timer if the logic wants one; Run starts that timer and
 * blocks in exec. OnOk ends the dialog with 1 on an accepted entry, while Cancel and the timer end
 * it with 2.
 */
#include "password_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace ambrel::ui {

// The logic is moved into logic_, so the body must read logic_ and not the parameter.
CPasswordDlg::CPasswordDlg(QWidget* parent, PasswordLogic logic, std::function<void()> wrongEntry, int timeoutMs)
    : QDialog(parent), logic_(std::move(logic)), wrongEntry_(std::move(wrongEntry)) {
    setObjectName("2300");
    setWindowTitle("Enter Password");
    auto* grid = new QGridLayout(this);

    const char* labels[] = {"Field 1:", "Field 2:", "Field 3:"};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(labels[i], this);
        // Labels and values alternate in their ids, hence the step of 2: row 1 has 1002 and 1003.
        label->setObjectName(QString::number(kIdFieldLabel1 + 2 * i));
        auto* value = new QLabel(QString::fromStdString(logic_.FieldText(i)), this);
        value->setObjectName(QString::number(kIdFieldValue1 + 2 * i));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, i, 0);
        grid->addWidget(value, i, 1);
        // The rows exist in both forms but show only with a challenge.
        label->setVisible(logic_.challengeForm());
        value->setVisible(logic_.challengeForm());
    }
    grid->addWidget(new QLabel("Enter password:", this), 3, 0, 1, 2);
    entry_ = new QLineEdit(this);
    entry_->setObjectName(QString::number(kIdPasswordField));
    entry_->setEchoMode(QLineEdit::Password);
    grid->addWidget(entry_, 4, 0, 1, 2);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName(QString::number(kIdPasswordOk));
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName(QString::number(kIdPasswordCancel));
    grid->addWidget(ok, 5, 0);
    grid->addWidget(cancel, 5, 1);
    connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(2); });

    // Only prepared here; the time counts from Run. In the challenge form timer_ stays null and
    // timeoutMs has no effect.
    if (logic_.hasTimer()) {
        timer_ = new QTimer(this);
        timer_->setObjectName(QString("timer%1").arg(kPasswordTimerId));
        timer_->setSingleShot(true);
        timer_->setInterval(timeoutMs);
        connect(timer_, &QTimer::timeout, this, [this] { done(2); });
    }
    entry_->setFocus();
}

// A wrong entry is cleared and the dialog stays open. The timer is not restarted, so its limit
// covers all attempts together.
void CPasswordDlg::OnOk() {
    if (logic_.Submit(entry_->text().toStdString()) == PasswordLogic::Outcome::Accepted) {
        done(1);
        return;
    }
    entry_->clear();
    if (wrongEntry_) wrongEntry_();
}

// The timer must start before exec, which returns only once the dialog has closed. Escape gives 0,
// which becomes 2 here.
int32_t CPasswordDlg::Run() {
    if (timer_) timer_->start();
    int result = exec();
    return result == 1 ? 1 : 2;
}

}  // namespace ambrel::ui
