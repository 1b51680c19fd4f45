#pragma once
// ManagerDialogSet: the frame's operator dialogs, each member forwarding to the owner of one
// dialog (manager/ui). The machine dialogs make their client-library calls in loopback through
// one LoopbackDialogCalls; where the library lacks a control export, the manager's own path for
// that operation runs (Fallbacks). Members of dialogs not built yet keep the stand-in's nothing.
#include <memory>

#include "DialogOwners.h"
#include "LoopbackDialogCalls.h"
#include "Standins.h"

namespace trellan {

class ManagerDialogSet final : public ManagerDialogs {
public:
    ManagerDialogSet(LoopbackDialogCalls::Fallbacks fallbacks, DialogPlace place);
    ~ManagerDialogSet() override;

    void ShowStatus() override { status_.Show(); }
    void CloseStatus() override { status_.Close(); }
    void StatusClosed() override { status_.Closed(); }
    void ShowJobQueue() override { jobQueue_.Show(); }
    void CloseJobQueue() override { jobQueue_.Close(); }
    void JobQueueClosed() override { jobQueue_.Closed(); }

    // Deletes every open dialog now (before the program's links go).
    void DestroyAll();

    StatusDialogOwner& Status() { return status_; }
    JobQueueDialogOwner& JobQueue() { return jobQueue_; }
    DialogCalls& Calls() { return calls_; }

private:
    LoopbackDialogCalls calls_;
    StatusDialogOwner status_;
    JobQueueDialogOwner jobQueue_;
};

}  // namespace trellan
