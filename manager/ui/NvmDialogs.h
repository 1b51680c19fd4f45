// The two NVM dialogs over their logic: thin Qt dialogs whose controls carry their ids as object
// names. While one runs modally it owns a platform window (titled as the dialog), the reply
// window of its requests and registrations, where the answers and notifications arrive through
// the client library's relay thread; the window goes when the dialog ends.
#pragma once

#include <QDialog>

#include <array>
#include <memory>

#include "NvmApiLogic.h"
#include "NvmReadWriteLogic.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace trellan {

class CExtentListBox;

// "Nvm Read-Write" (dialog 122).
class CNvmReadWriteDlg : public QDialog {
public:
    explicit CNvmReadWriteDlg(NvmDialogCalls& calls, QWidget* parent = nullptr);
    ~CNvmReadWriteDlg() override;

    // Opens (the Enter and the registrations), runs modally, closes (the Exit and withdrawals).
    int RunModal();
    // The dialog's platform window while it runs, else 0.
    HWND Handle() const;
    const NvmReadWriteLogic& logic() const { return logic_; }

private:
    class Receiver;
    void Pull();
    void Render();
    void Command(void (NvmReadWriteLogic::*command)());

    NvmReadWriteLogic logic_;
    std::unique_ptr<Receiver> receiver_;
    QComboBox* services_ = nullptr;
    QLineEdit* location_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* manualService_ = nullptr;
    QLineEdit* manualPosition_ = nullptr;
    QLabel* manualServiceLabel_ = nullptr;
    QLabel* manualPositionLabel_ = nullptr;
    std::array<QLabel*, NvmReadWriteLogic::kRows> labels_{};
    std::array<QLineEdit*, NvmReadWriteLogic::kRows> current_{};
    std::array<QLineEdit*, NvmReadWriteLogic::kRows> edits_{};
    QPushButton* next_ = nullptr;
    QPushButton* previous_ = nullptr;
};

// "NVM R/W " (dialog 103).
class CNvmApiDlg : public QDialog {
public:
    explicit CNvmApiDlg(NvmDialogCalls& calls, QWidget* parent = nullptr);
    ~CNvmApiDlg() override;

    int RunModal();
    HWND Handle() const;
    const NvmApiLogic& logic() const { return logic_; }

private:
    class Receiver;
    void Pull();
    void Render();

    NvmApiLogic logic_;
    std::unique_ptr<Receiver> receiver_;
    CExtentListBox* list_ = nullptr;
    QLineEdit *min_ = nullptr, *max_ = nullptr, *current_ = nullptr, *nominal_ = nullptr, *name_ = nullptr,
              *module_ = nullptr, *index_ = nullptr, *length_ = nullptr;
    QComboBox* locations_ = nullptr;
    QCheckBox* readRange_ = nullptr;
    QLabel* lengthLabel_ = nullptr;
};

}  // namespace trellan
