/*
 * Turns the manager's dialog requests into calls on the dialogs it owns, and the Warning dialog's
 * wishes into calls on the frame. The frame is looked up at each use, so it may be absent. The
 * tray, reading and warning objects are built with the owner and reused, while each timed message
 * makes a new window, tracked by a guarded pointer.
 */
#include "OperatorDialogs.h"

#include <QWindow>

#include "FrameMessages.h"
#include "MainFrame.h"
#include "MessageDialogs.h"
#include "TrayDialogs.h"
#include "platform/Messages.h"
#include "platform/qt/QtMessageBox.h"

namespace trellan {

// True means only that the frame was asked; without a frame nothing changes and the answer is
// false.
bool FrameWarningHost::ChangeSystemMode(int mode) {
    CMainFrame* frame = frame_();
    if (!frame) return false;
    frame->ChangeSystemMode(mode, 0);
    return true;
}

void FrameWarningHost::ShowJobQueueDialog() {
    if (CMainFrame* frame = frame_()) PostMessage(frame->handle(), WM_TRELLAN_UI_COMMAND, 4, 0);
}

void FrameWarningHost::CloseJobQueueDialog() {
    if (CMainFrame* frame = frame_()) PostMessage(frame->handle(), WM_TRELLAN_UI_COMMAND, 5, 0);
}

void QtWarningDialog::RunModal() {
    // The dialog is a local, so running_ is good only while its modal loop turns. Clearing it
    // afterwards keeps a later End from reaching a destroyed dialog.
    CWarningDlg dialog(host_);
    running_ = &dialog;
    dialog.RunModal();
    running_ = nullptr;
}

void QtWarningDialog::End() {
    if (running_) running_->End();
}

// warning_ keeps a reference to warningHost_, so warningHost_ must stay declared before it: built
// first, destroyed last.
OperatorDialogs::OperatorDialogs(TrayCalls& trayCalls, DialogCalls& dialogCalls, DialogPlace place,
                                 std::function<CMainFrame*()> frame)
    : place_(place),
      status_(dialogCalls, place),
      jobQueue_(dialogCalls, place),
      trays_(std::make_unique<CTrayConfigDlg>(trayCalls)),
      reading_(std::make_unique<CReadingConfigDlg>(JobStatusBarFactory(dialogCalls))),
      warningHost_(std::move(frame)),
      warning_(std::make_unique<QtWarningDialog>(warningHost_)) {}

void OperatorDialogs::DestroyMachineDialogs() {
    status_.Destroy();
    jobQueue_.Destroy();
}

void OperatorDialogs::EndModalDialogs() {
    warning_->End();
    reading_->End();
    // Message boxes and every other modal dialog too; boxes asked for later answer at once.
    platform::qt::EndModalLoops();
}

OperatorDialogs::~OperatorDialogs() {
    DestroyMachineDialogs();
    // A window that is already deleted left a null pointer here, and deleting null does nothing.
    for (const QPointer<CTimedMessageDlg>& dialog : timed_) delete dialog.data();
}

void OperatorDialogs::ShowTrays() {
    // A window of the frame's for the window manager: minimised and restored with it.
    if (QWidget* frame = place_.parent ? place_.parent() : nullptr) {
        // Called for its side effect: it makes Qt create the native window, without which
        // windowHandle() can be null.
        trays_->winId();
        if (QWindow* window = trays_->windowHandle()) window->setTransientParent(frame->windowHandle());
    }
    trays_->Show(true);
}

void OperatorDialogs::CloseTrays() { trays_->CloseRequest(); }

// A negative ms counts as 0; cast directly, -1 would become 4294967295.
void OperatorDialogs::ShowTimedMessage(const std::string& text, int ms) {
    // Drops the pointers of deleted windows, so the list does not grow with every message.
    std::erase_if(timed_, [](const QPointer<CTimedMessageDlg>& d) { return d.isNull(); });
    // The caption is the text: the Comm Monitor finds an open one by it.
    timed_.emplace_back(CTimedMessageDlg::Show(TimedMessageLogic(text, text, static_cast<DWORD>(ms < 0 ? 0 : ms))));
}

std::vector<CTimedMessageDlg*> OperatorDialogs::TimedMessages() const {
    std::vector<CTimedMessageDlg*> open;
    for (const QPointer<CTimedMessageDlg>& d : timed_)
        if (d) open.push_back(d.data());
    return open;
}

}  // namespace trellan
