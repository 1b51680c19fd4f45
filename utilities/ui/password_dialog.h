// The test password dialog as a Qt dialog over PasswordLogic.
#pragma once

#include "password_logic.h"

#include <QDialog>
#include <functional>

class QLineEdit;
class QTimer;

namespace ambrel::ui {

class CPasswordDlg : public QDialog {
public:
    // wrongEntry shows the wrong-password message; timeoutMs is timer 1's interval
    // in the simple form.
    CPasswordDlg(QWidget* parent, PasswordLogic logic, std::function<void()> wrongEntry,
                 int timeoutMs = kPasswordTimeoutMs);

    // 1 when an accepted code was entered, 2 when cancelled or timed out.
    int32_t Run();

private:
    void OnOk();

    PasswordLogic logic_;
    std::function<void()> wrongEntry_;
    QLineEdit* entry_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace ambrel::ui
