/*
 * Turns the messages of one window into calls on the host. Open must come first: it stores the
 * window and asks for the configuration notice. That notice subscribes to the two platform events,
 * and each event then leads to a message window, a mode change where it applies, and a
 * resynchronisation.
 */
#include "CommMonitorLogic.h"

#include <cstdio>

#include <Ambrel32.h>
#include <OrvelXdr.hpp>
#include <platform/Window.h>

#include "TrellanStrings.h"

namespace trellan {

void CommMonitorLogic::Open(HWND window) {
    window_ = window;
    // Read once per Open, unlike the timer setting, which is read again for each message shown.
    showPlatformMsg_ = GetTkvProfileInt("OSTRAND", "ShowPlatformMsg", 1);
    host_.RegisterForNotify(window_, kConfigRead, kNotifyCategory);
}

bool CommMonitorLogic::OnMessage(UINT message, WPARAM, LPARAM lParam) {
    if (!window_) return false;
    switch (message) {
        case kConfigRead: OnConfigRead(); return true;
        case kPlatformAvailable:
        case kPlatformUnavailable: {
            if (lParam == 0) {
                std::fprintf(stderr, "Comm Monitor: platform event %u without a record, dropped\n", message);
                return true;
            }
            // Both records open with the platform id.
            const std::uint32_t platform =
                message == kPlatformAvailable
                    ? *reinterpret_cast<const orvelxdr::PlatformNotifyParams*>(lParam)
                    : reinterpret_cast<const orvelxdr::PlatformUnavailableNotifyParams*>(lParam)->enumValue;
            OnPlatformEvent(message, platform);
            return true;
        }
        default: return false;
    }
}

void CommMonitorLogic::OnConfigRead() {
    host_.RegisterForEvent(window_, kPlatformAvailable, kEventAvailable);
    host_.RegisterForEvent(window_, kPlatformUnavailable, kEventUnavailable);
    // Platform 0 is not in this list; ChangeSystemMode takes 0 as all platforms.
    for (int platform : {1, 2}) {
        if (host_.IsPlatformInConfig(platform)) host_.ChangeSystemMode(host_.CurrentSystemMode(), platform);
    }
}

const char* CommMonitorLogic::PlatformText(UINT message, std::uint32_t platform) {
    static constexpr unsigned kTexts[3][2] = {
        {kStrMainControllerBack, kStrLossMainController},
        {kStrEssBack, kStrLossEss},
        {kStrUserInterfaceBack, kStrLossUserInterface},
    };
    // Keeps the index inside the table: platform 1 unavailable reads kTexts[1][1], kStrLossEss,
    // while 3 gives no text.
    if (platform > 2) return nullptr;
    if (message != kPlatformAvailable && message != kPlatformUnavailable) return nullptr;
    return LoadString(kTexts[platform][message == kPlatformAvailable ? 0 : 1]);
}

void CommMonitorLogic::OnPlatformEvent(UINT message, std::uint32_t platform) {
    if (const char* text = PlatformText(message, platform)) {
        // The timed window's caption is its text, so a repeated event raises the open window
        // instead of adding another, even when showPlatformMsg_ is 0.
        if (HWND shown = FindWindow(nullptr, text)) {
            host_.RaiseWindow(shown);
        } else if (showPlatformMsg_ != 0) {
            int ms = GetTkvProfileInt("OSTRAND", "ShowPlatformMsgTimer", static_cast<int>(kDefaultMessageMs));
            // Cast to DWORD, -1 would become 4294967295 ms; 0 passes unchanged.
            if (ms < 0) {
                std::fprintf(stderr, "Comm Monitor: ShowPlatformMsgTimer %d is below 0, %u used\n", ms,
                             static_cast<unsigned>(kDefaultMessageMs));
                ms = static_cast<int>(kDefaultMessageMs);
            }
            host_.ShowTimedMessage(text, static_cast<DWORD>(ms));
        }
    }
    // Reached with or without a text, so a platform above 2 is still resynchronised.
    const int id = static_cast<int>(platform);
    if (message == kPlatformAvailable && host_.IsPlatformInConfig(id))
        host_.ChangeSystemMode(host_.CurrentSystemMode(), id);
    host_.ResyncPlatform(id);
}

}  // namespace trellan
