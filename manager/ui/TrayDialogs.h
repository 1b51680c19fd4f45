// The Paper Tray Configuration dialog (126) and the Modify Attributes - Tray dialog (131) over
// their logic. The tray dialog is modeless and topmost, created hidden by the configuration
// read; its close box and Escape hide it, and only its owner's close request destroys its
// window. A double-click on a tray runs the Modify dialog modally, then reads the trays again.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "ConfigDialogs.h"
#include "DialogWindow.h"
#include "ModifyTrayLogic.h"
#include "TrayConfigLogic.h"

class QComboBox;
class QLineEdit;
class QPushButton;

class QLabel;

namespace trellan {

class CCustomListBox;

class CModifyTrayDlg : public QDialog {
public:
    CModifyTrayDlg(TrayCalls& calls, SysCfgLookup lookup, const CTrayInfo& record, QWidget* parent = nullptr);
    ~CModifyTrayDlg() override;
    // Runs the dialog modally; before returns, when given, is called once it shows.
    int RunModal();
    HWND Handle() const { return window_ ? window_->handle() : 0; }
    const ModifyTrayLogic& logic() const { return logic_; }

private:
    void Render();
    ModifyTrayLogic logic_;
    std::unique_ptr<DialogWindow> window_;
    QComboBox *size_ = nullptr, *assignment_ = nullptr, *mediumType_ = nullptr, *color_ = nullptr;
    QLineEdit *length_ = nullptr, *width_ = nullptr, *weight_ = nullptr, *priority_ = nullptr;
    QPushButton* apply_ = nullptr;
};

class CTrayConfigDlg : public QDialog, public TrayConfigDialog {
public:
    CTrayConfigDlg(TrayCalls& calls, SysCfgLookup lookup = InstalledSysCfg(), QWidget* parent = nullptr);
    ~CTrayConfigDlg() override;

    // TrayConfigDialog
    bool ByTrayId(const orvelxdr::TrayId& id, orvelxdr::MarkTrayAVPSeq& out) override;
    bool ByMediumSize(const orvelxdr::MediumSize& size, orvelxdr::MarkTrayAVPSeq& out) override;
    void SetCompletionTarget(HWND window, UINT message) override;
    void ClearCompletionTarget() override;
    void CreateHiddenOrRead() override;

    // Shown normally and read again, or hidden.
    void Show(bool show);
    // The owner's close request: the window goes.
    void CloseRequest();
    // Modify on the list's current row (the first when none).
    void Modify();
    // True while its window exists.
    bool WindowExists() const { return window_ != nullptr; }
    HWND Handle() const { return window_ ? window_->handle() : 0; }
    const TrayConfigLogic& logic() const { return logic_; }
    CCustomListBox* list() const { return list_; }

protected:
    void reject() override;  // Escape: hides
    void closeEvent(QCloseEvent* event) override;

private:
    void Create();
    void Render();
    TrayCalls& calls_;
    SysCfgLookup lookup_;
    TrayTable table_;
    TrayConfigLogic logic_;
    std::unique_ptr<DialogWindow> window_;
    QLabel* readFailed_ = nullptr;
    CCustomListBox* list_ = nullptr;
    bool closeAllowed_ = false;
    bool modifying_ = false;
};

}  // namespace trellan
