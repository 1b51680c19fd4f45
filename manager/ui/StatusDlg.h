// The Status dialog over its logic: modeless and topmost, with the status list 1018, the fault
// list 1020 (its part hidden until "Show Faults"), the system status edit 1017, the completed
// edit 1022 and the job status bar. Its platform window titled "Status" receives the
// registrations' messages. Close, Esc and the title bar's close all end it: the registrations
// are withdrawn, the owner told (1228) and the dialog deleted.
#pragma once

#include <QDialog>

#include <memory>

#include "DialogCalls.h"
#include "StatusLogic.h"

class QLineEdit;
class QLabel;

namespace trellan {

class CHorzScrollListBox;
class CJobStatusBar;

class CStatusDlg : public QDialog {
public:
    // owner: the window told when the dialog goes (0: none).
    CStatusDlg(DialogCalls& calls, HWND owner, QWidget* parent = nullptr);
    ~CStatusDlg() override;

    HWND Handle() const;
    // Its end has begun: the window is going.
    bool Ending() const { return ending_; }
    const StatusLogic& logic() const { return logic_; }
    CJobStatusBar* bar() const { return bar_; }
    // A popup command (1130 to 1132).
    void OnCommand(int command);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    class Receiver;
    void Render();
    void ShowFaultPart(bool show);
    void End();

    StatusLogic logic_;
    std::unique_ptr<Receiver> receiver_;
    QLineEdit* systemStatus_ = nullptr;
    QLineEdit* completed_ = nullptr;
    CHorzScrollListBox* statusList_ = nullptr;
    CHorzScrollListBox* faultList_ = nullptr;
    QWidget* faultPart_ = nullptr;
    CJobStatusBar* bar_ = nullptr;
    bool faultPartShown_ = true;
    bool ending_ = false;
};

}  // namespace trellan
