/*
 * Drives the dialog as a small state machine: the button methods and timer messages change the
 * view, which the caller reads back through view(). A nonzero window_ marks the dialog as open,
 * and without it calls do nothing. Open must come first, and Closed ends the cycle; ended only
 * requests the close.
 */
#include "WarningLogic.h"

#include <platform/Messages.h>
#include <platform/Timer.h>

#include "TrellanStrings.h"

namespace trellan {

WarningLogic::~WarningLogic() { KillTimers(); }

void WarningLogic::KillTimers() {
    if (!window_) return;
    KillTimer(window_, kCloseTimerId);
    KillTimer(window_, kRaiseTimerId);
}

void WarningLogic::Open(HWND window) {
    window_ = window;
    view_ = View{};
    SetTimer(window_, kRaiseTimerId, kRaiseEveryMs, nullptr);
}

void WarningLogic::Yes() {
    if (!window_ || view_.ended || !view_.yesEnabled) return;
    host_.ChangeSystemMode(kIntrusiveMode);
    view_.message = LoadString(kStrPleaseWait);
    view_.messageVisible = true;
    SetTimer(window_, kCloseTimerId, kCloseAfterMs, nullptr);
    view_.yesEnabled = false;
    view_.noEnabled = false;
}

void WarningLogic::No() {
    if (!window_ || !view_.noEnabled) return;
    view_.ended = true;
}

void WarningLogic::Queue() {
    if (window_ && !view_.ended) host_.ShowJobQueueDialog();
}

bool WarningLogic::OnMessage(UINT message, WPARAM wParam, LPARAM) {
    if (!window_ || message != WM_TIMER) return false;
    if (wParam == kCloseTimerId) {
        // A timer repeats until killed, so both are stopped here.
        KillTimers();
        view_.ended = true;
        return true;
    }
    if (wParam == kRaiseTimerId) {
        ++view_.raises;
        return true;
    }
    return false;
}

void WarningLogic::Closed() {
    if (!window_) return;
    KillTimers();
    // Cleared before the host call, so a repeated Closed returns early.
    window_ = 0;
    host_.CloseJobQueueDialog();
}

}  // namespace trellan
