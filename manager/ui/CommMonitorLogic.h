// The Comm Monitor (dialog 125) without widgets: a window that is never shown and that tells the
// engineer when one of the machine's platforms (0 the main controller, 1 the Ess, 2 the user
// interface) goes away or comes back. Once the configuration has been read it subscribes to the
// platform events and puts the configured platforms 1 and 2 into the current system mode; each
// platform event then shows its text in a timed message window (or raises the one already
// showing that text), puts a returning platform back into the system mode, and resynchronises
// the platform in the stack.
//
// It stands in for a dialog that was created only to be a reply window for the client
// library's subscriptions. The events arrive as the library delivers them: wParam the event
// code, lParam a pointer to the decoded record, valid only while the message is handled; the
// platform id is copied out at once, and an event without its record is dropped with a trace
// line.
#pragma once

#include <cstdint>

#include <platform/Types.h>

#include "CommHost.h"

namespace trellan {

class CommMonitorLogic {
public:
    enum : int { kDialogId = 125 };
    static constexpr UINT kPlatformAvailable = 1224;    // event 25, record PlatformNotifyParams
    static constexpr UINT kPlatformUnavailable = 1225;  // event 31, PlatformUnavailableNotifyParams
    static constexpr UINT kConfigRead = 1226;           // notification category 98
    static constexpr int kNotifyCategory = 98;
    static constexpr std::uint32_t kEventAvailable = 25;
    static constexpr std::uint32_t kEventUnavailable = 31;
    static constexpr DWORD kDefaultMessageMs = 10000;

    explicit CommMonitorLogic(CommHost& host) : host_(host) {}

    // The window exists: reads OSTRAND ShowPlatformMsg and subscribes to category 98.
    void Open(HWND window);
    // A message of the window; true when it was one of the three above.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // The text for a platform event (kPlatformAvailable or kPlatformUnavailable); null for a
    // platform without one.
    static const char* PlatformText(UINT message, std::uint32_t platform);

    bool showPlatformMessages() const { return showPlatformMsg_ != 0; }
    HWND window() const { return window_; }

private:
    void OnConfigRead();
    void OnPlatformEvent(UINT message, std::uint32_t platform);

    CommHost& host_;
    HWND window_ = 0;
    int showPlatformMsg_ = 1;
};

}  // namespace trellan
