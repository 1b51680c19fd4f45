// The Job Queue dialog over its logic, on the resizable scrolling base: the header buttons "Id",
// "Type", "Name" and "Job Status" over the job list 1023 (its tab-separated fields drawn at the
// buttons' tab stops), "&Update", "&Details", "Small Font" and Cancel. Its platform window
// titled "Job Queue" receives the job list and the answers. Cancel, Esc and the title bar's
// close end it: the registration is withdrawn, the owner told (1229) and the dialog deleted.
//
// CJobDetailsDlg (107) shows one job's details, read-only, modally.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include "JobQueueLogic.h"
#include "ScrollingDialog.h"

class QCheckBox;
class QPlainTextEdit;

namespace trellan {

class CJobListBox;

class CJobDetailsDlg : public QDialog {
public:
    // text as the logic makes it, lines ended by "\r\n".
    CJobDetailsDlg(const std::string& text, QWidget* parent = nullptr);
    QString shownText() const;

private:
    QPlainTextEdit* edit_;
};

class CJobQueueDlg : public CResizableScrollDlg {
public:
    CJobQueueDlg(DialogCalls& calls, HWND owner, QWidget* parent = nullptr);
    ~CJobQueueDlg() override;

    HWND Handle() const;
    // Its end has begun: the window is going.
    bool Ending() const { return ending_; }
    const JobQueueLogic& logic() const { return logic_; }
    CJobListBox* list() const { return list_; }
    // A command of a button or the list's popup.
    void OnCommand(int command);
    // How the details are shown; empty: CJobDetailsDlg modally.
    std::function<void(const std::string& text)> runDetails;
    // The list's tab stops (dialog units).
    const std::array<int, 3>& tabStops() const { return tabStops_; }
    // The pixels of four tab-stop units: the Id header's average character width.
    int tabUnit() const { return tabUnit_; }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    class Receiver;
    class TabDelegate;
    void Render();
    void End();
    void SetSmallFont(bool on);

    JobQueueLogic logic_;
    std::unique_ptr<Receiver> receiver_;
    CJobListBox* list_ = nullptr;
    QCheckBox* smallFont_ = nullptr;
    QFont normalFont_;
    QFont smallFontFace_;
    std::array<int, 3> tabStops_{};
    int tabUnit_ = 1;
    bool ending_ = false;
};

}  // namespace trellan
