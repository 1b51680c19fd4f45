/*
 * Holds the frame until the link notice arrives or the ticks run out. OnCreate needs an existing
 * window, because the notice and the timer are both addressed to its handle. From then on
 * onMessage decides: the notice enables the frame and stops the timer, while the last tick posts
 * WM_CLOSE, which ends in CloseFrame.
 */
#include "Frame.h"

#include "LorrimMessages.h"
#include "LorrimTexts.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Timer.h"

namespace lorrim {

CMainFrame::CMainFrame(LorrimClient& client, FrameUi& ui)
    : platform::Window(text::kFrameClass, text::kFrameCaption), client_(client), ui_(ui) {}

CMainFrame::~CMainFrame() { KillTimer(handle(), kFrameTimer); }

void CMainFrame::OnCreate() {
    // Sets only the flag; OnShow passes it on to the ui.
    if (client_.GetConnectionType() == 2) enabled_ = true;
    client_.RegisterForNotify(handle(), kFrameLinkUp, kCategoryLinkUp);
    registered_ = true;
    SetTimer(handle(), kFrameTimer, 1000, nullptr);
}

void CMainFrame::OnShow() { ui_.EnableFrame(enabled_); }

LRESULT CMainFrame::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kFrameLinkUp:
            enabled_ = true;
            // The flag keeps a repeated notice from unregistering twice.
            if (registered_) client_.UnRegisterForNotify(handle(), kFrameLinkUp, kCategoryLinkUp);
            registered_ = false;
            ui_.EnableFrame(true);
            ui_.ShowNormal();
            KillTimer(handle(), kFrameTimer);
            return 0;
        case WM_TIMER:
            if (wParam != kFrameTimer) return 0;
            if (++ticks_ >= kCoreTicks) {
                // Stopped before the message box, so ticks arriving while it is open cannot raise
                // a second one.
                KillTimer(handle(), kFrameTimer);
                MessageBox(0, text::kNoCore, text::kAppTitle, MB_OK);
                PostMessage(handle(), WM_CLOSE, 0, 0);
            }
            return 0;
        case WM_CLOSE: ui_.CloseFrame(); return 0;
        default: return platform::Window::onMessage(message, wParam, lParam);
    }
}

}  // namespace lorrim
