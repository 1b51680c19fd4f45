#pragma once
// The operator dialogs the manager shows around the machine's trays and messages, in the
// program: the Paper Tray Configuration dialog (which the configuration read and the tray
// queries use through TrayDialogSlot), the Timed Message windows the Comm Monitor opens, and the
// Warning dialog the intrusive path runs, with what it asks of the frame.
//
// Everything here lives on the GUI thread, except the tray queries, which the slot hands to the
// dialog's records under the manager lock.
#include <QPointer>

#include <memory>
#include <vector>

#include "ConfigDialogs.h"
#include "DialogOwners.h"
#include "IntrusivePath.h"
#include "Standins.h"
#include "WarningLogic.h"

namespace trellan {

class CMainFrame;
class CReadingConfigDlg;
class CWarningDlg;
class DialogCalls;
class CTimedMessageDlg;
class CTrayConfigDlg;
class TrayCalls;

// The tray dialog the configuration read and the tray queries use: the real one once it is
// given, else the one given at construction (a stand-in).
class TrayDialogSlot final : public TrayConfigDialog {
public:
    explicit TrayDialogSlot(TrayConfigDialog& standin) : target_(&standin) {}
    // Set before the server and the configuration read start.
    void Use(TrayConfigDialog& dialog) { target_ = &dialog; }
    bool ByTrayId(const orvelxdr::TrayId& id, orvelxdr::MarkTrayAVPSeq& out) override {
        return target_->ByTrayId(id, out);
    }
    bool ByMediumSize(const orvelxdr::MediumSize& size, orvelxdr::MarkTrayAVPSeq& out) override {
        return target_->ByMediumSize(size, out);
    }
    void SetCompletionTarget(HWND window, UINT message) override { target_->SetCompletionTarget(window, message); }
    void ClearCompletionTarget() override { target_->ClearCompletionTarget(); }
    void CreateHiddenOrRead() override { target_->CreateHiddenOrRead(); }

private:
    TrayConfigDialog* target_;
};

// The Warning dialog's wishes, through the frame: the change of system mode, and the Job Queue
// dialog by the frame's own user-interface commands (4 and 5), posted so that the dialog never
// re-enters the frame from inside its own destruction.
class FrameWarningHost final : public WarningHost {
public:
    explicit FrameWarningHost(std::function<CMainFrame*()> frame) : frame_(std::move(frame)) {}
    bool ChangeSystemMode(int mode) override;
    void ShowJobQueueDialog() override;
    void CloseJobQueueDialog() override;

private:
    std::function<CMainFrame*()> frame_;
};

class QtWarningDialog final : public WarningDialog {
public:
    explicit QtWarningDialog(WarningHost& host) : host_(host) {}
    void RunModal() override;
    // Ends the running one, if any.
    void End();

private:
    WarningHost& host_;
    CWarningDlg* running_ = nullptr;
};

// The real dialogs: the tray dialog, the Reading Configuration dialog (with its job status
// bar), the Warning dialog and the timed messages.
class OperatorDialogs : public ManagerDialogs {
public:
    // dialogCalls: the machine dialogs' client calls; place: where the Status and Job Queue
    // dialogs sit; frame: the frame the Warning dialog acts on.
    OperatorDialogs(TrayCalls& trayCalls, DialogCalls& dialogCalls, DialogPlace place,
                    std::function<CMainFrame*()> frame);
    ~OperatorDialogs() override;
    void ShowStatus() override { status_.Show(); }
    void CloseStatus() override { status_.Close(); }
    void StatusClosed() override { status_.Closed(); }
    void ShowJobQueue() override { jobQueue_.Show(); }
    void CloseJobQueue() override { jobQueue_.Close(); }
    void JobQueueClosed() override { jobQueue_.Closed(); }
    void ShowTrays() override;
    void CloseTrays() override;
    void ShowTimedMessage(const std::string& text, int ms) override;
    void EndModalDialogs() override;

    CTrayConfigDlg& Trays() { return *trays_; }
    CReadingConfigDlg& Reading() { return *reading_; }
    WarningDialog& Warning() { return *warning_; }
    StatusDialogOwner& Status() { return status_; }
    JobQueueDialogOwner& JobQueue() { return jobQueue_; }
    // Deletes the Status and Job Queue dialogs now (before the program's links go).
    void DestroyMachineDialogs();
    // The two NVM dialogs run through these (they are not this class's own).
    void SetNvmDialogs(ManagerDialogs* nvm) { nvm_ = nvm; }
    void RunNvmApi() override {
        if (nvm_) nvm_->RunNvmApi();
    }
    void RunNvmReadWrite() override {
        if (nvm_) nvm_->RunNvmReadWrite();
    }
    // The timed message windows still open.
    std::vector<CTimedMessageDlg*> TimedMessages() const;

private:
    DialogPlace place_;
    StatusDialogOwner status_;
    JobQueueDialogOwner jobQueue_;
    std::unique_ptr<CTrayConfigDlg> trays_;
    std::unique_ptr<CReadingConfigDlg> reading_;
    FrameWarningHost warningHost_;
    std::unique_ptr<QtWarningDialog> warning_;
    std::vector<QPointer<CTimedMessageDlg>> timed_;
    ManagerDialogs* nvm_ = nullptr;
};

}  // namespace trellan
