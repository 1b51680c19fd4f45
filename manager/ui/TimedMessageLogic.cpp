/*
 * Holds a message's caption and text and runs the timer that ends it; Open arms the timer, and the
 * first timer message sets the ended flag the caller reads.
 */
#include "TimedMessageLogic.h"

#include <platform/Messages.h>
#include <platform/Timer.h>

#include "TrellanStrings.h"

namespace trellan {

TimedMessageLogic TimedMessageLogic::FromIds(unsigned captionId, unsigned textId, DWORD milliseconds) {
    return TimedMessageLogic(captionId ? LoadString(captionId) : "", textId ? LoadString(textId) : "", milliseconds);
}

TimedMessageLogic::~TimedMessageLogic() { Closed(); }

void TimedMessageLogic::Open(HWND window) {
    window_ = window;
    ended_ = false;
    if (ms_ != 0) SetTimer(window_, kTimerId, ms_, nullptr);
}

bool TimedMessageLogic::OnMessage(UINT message, WPARAM, LPARAM) {
    if (!window_ || message != WM_TIMER) return false;
    // A window timer repeats until killed, so it is stopped at its first message.
    KillTimer(window_, kTimerId);
    ended_ = true;
    return true;
}

void TimedMessageLogic::Closed() {
    if (!window_) return;
    KillTimer(window_, kTimerId);
    window_ = 0;
}

}  // namespace trellan
