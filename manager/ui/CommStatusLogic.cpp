/*
 * Runs the sync-and-retry cycle as state changes on a view that the caller draws. Open attaches
 * the window and starts from a fresh view, timer and reply messages advance it through OnMessage,
 * and Finish marks the end. Nothing here closes the window: the caller acts on the ended flag and
 * then calls Closed, which stops the timer.
 */
#include "CommStatusLogic.h"

#include <Ambrel32.h>
#include <platform/MessageBox.h>
#include <platform/Messages.h>
#include <platform/Timer.h>

#include "TrellanStrings.h"

namespace trellan {

CommStatusLogic::~CommStatusLogic() {
    if (window_) KillTimer(window_, kTimerId);
}

void CommStatusLogic::SetEstablish(HWND targetWindow, UINT targetMessage) {
    mode_ = kModeEstablishing;
    targetWindow_ = targetWindow;
    targetMessage_ = targetMessage;
}

void CommStatusLogic::SetModeFailed() { mode_ = kModeFailed; }

void CommStatusLogic::Open(HWND dialogWindow) {
    window_ = dialogWindow;
    // The ended flag of the previous run has to go first, since StartEstablishing returns early on
    // an ended view.
    view_ = View{};
    if (mode_ == kModeEstablishing) {
        StartEstablishing(targetWindow_, targetMessage_);
    } else {
        view_.text = LoadString(kStrCommFailed);
        view_.okEnabled = true;
    }
}

int CommStatusLogic::ReadDelay() {
    const int delay = GetTkvProfileInt("OSTRAND", "CommRecoveryDelay", 0);
    if (delay > 0) return delay;
    WriteTkvProfileString("OSTRAND", "CommRecoveryDelay", "10000");
    return kDefaultDelayMs;
}

void CommStatusLogic::StartEstablishing(HWND targetWindow, UINT targetMessage) {
    SetEstablish(targetWindow, targetMessage);
    if (!window_ || view_.ended) return;
    view_.text = LoadString(kStrEstablishing);
    view_.okEnabled = false;
    delayMs_ = ReadDelay();
    KillTimer(window_, kTimerId);
    host_.ClearQueue(kQueueAll);
    SetTimer(window_, kTimerId, static_cast<UINT>(delayMs_), nullptr);
    establishing_ = true;
    attempts_ = 0;
    // This first request is not counted. With a delay of 10000 ms the status line shows 1 after
    // about ten seconds and 12 after about twenty.
    host_.DiagSync(window_, kSyncReply);
}

bool CommStatusLogic::OnMessage(UINT message, WPARAM wParam, LPARAM) {
    if (!window_ || view_.ended) return false;
    if (message == WM_TIMER && wParam == kTimerId) {
        host_.ClearQueue(kQueueSysManager);
        host_.ClearQueue(kQueueDiag);
        ++attempts_;
        if (attempts_ == 1) view_.text += "\r\n";
        view_.text += std::to_string(attempts_);
        host_.DiagSync(window_, kSyncReply);
        return true;
    }
    if (message == kSyncReply || message == kSyncReplyOther) {
        KillTimer(window_, kTimerId);
        establishing_ = false;
        PostMessage(targetWindow_, targetMessage_, 2, 0);
        Finish(IDOK);
        return true;
    }
    return false;
}

void CommStatusLogic::Ok() {
    if (window_ && view_.okEnabled) Finish(IDOK);
}

void CommStatusLogic::Cancel() {
    if (window_ && !establishing_) Finish(IDOK);
}

void CommStatusLogic::End(int result) {
    if (window_) Finish(result);
}

void CommStatusLogic::Finish(int result) {
    // The first end wins, so a later one cannot change the result. An End during an establish
    // leaves the timer running until Closed, but OnMessage ignores its ticks from here on.
    if (view_.ended) return;
    view_.ended = true;
    view_.result = result;
}

void CommStatusLogic::Closed() {
    if (window_) KillTimer(window_, kTimerId);
    window_ = 0;
    establishing_ = false;
}

}  // namespace trellan
