// What the Communications Status and Comm Monitor dialogs ask of the manager around them: its
// request queues, its own client-library calls in loopback, the machine configuration, the
// frame's change of system mode, the stack's resynchronisation and the timed message window.
// The frame implements it; tests record the calls.
//
// The dialogs call it on the GUI thread only, from their message handlers, and never while they
// hold a lock. Every call returns before the dialog goes on: an implementation that needs to
// call back into a dialog posts to the dialog's window instead.
#pragma once

#include <cstdint>
#include <string>

#include <platform/Types.h>

namespace trellan {

// Pending-request queues the dialogs clear.
inline constexpr int kQueueDiag = 0;
inline constexpr int kQueueSysManager = 2;
inline constexpr int kQueueAll = 21;

class CommHost {
public:
    virtual ~CommHost() = default;
    // Drops the waiting requests of one pending-request queue, or of all with kQueueAll.
    virtual void ClearQueue(int queue) = 0;
    // Asks the machine for a diagnostic sync (SELVANEDiagSyncV1); the answer arrives as
    // replyMessage at replyWindow.
    virtual BOOL DiagSync(HWND replyWindow, UINT replyMessage) = 0;
    // Subscribes replyWindow to a notification category (SELVANERegisterForNotify, add).
    virtual BOOL RegisterForNotify(HWND replyWindow, UINT replyMessage, int category) = 0;
    // Subscribes replyWindow to a machine event (SELVANERegisterForEvent).
    virtual BOOL RegisterForEvent(HWND replyWindow, UINT replyMessage, std::uint32_t eventId) = 0;
    // Non-zero when the platform is in the machine configuration read last.
    virtual int IsPlatformInConfig(int platform) = 0;
    // The frame's change of system mode for one platform (0: all, and the frame's mode changes).
    virtual void ChangeSystemMode(int mode, int platform) = 0;
    virtual int CurrentSystemMode() = 0;
    // The stack's resynchronisation of one platform (Brannoc32 ResyncPlatform).
    virtual void ResyncPlatform(int platform) = 0;
    // Opens the Timed Message window with text for milliseconds; its caption is the text.
    virtual void ShowTimedMessage(const std::string& text, DWORD milliseconds) = 0;
    // Brings window to the topmost position without moving or sizing it (SetWindowPos with
    // HWND_TOPMOST, SWP_NOMOVE | SWP_NOSIZE). window is one FindWindow found in this process.
    virtual void RaiseWindow(HWND window) = 0;
};

}  // namespace trellan
