#include "HostPosts.h"

#include <array>
#include <mutex>

#include "TrellanRelay.h"
#include "platform/Mailbox.h"

namespace selvane {
namespace {

constexpr WPARAM kMostPercent = 100;

// The reply targets of the NVM loads asked, the latest few: a program asks for a load now and
// then, for a window or two; a target beyond these loses its progress, never more.
struct ProgressTargets {
    struct Target {
        HWND window = 0;
        UINT message = 0;
    };
    std::mutex lock;  // taken only here: the filter runs with a queue locked
    std::array<Target, 16> targets{};
    std::size_t next = 0;
};

ProgressTargets& Targets() {
    static auto* t = new ProgressTargets;  // never destroyed: the mailbox thread outlives statics
    return *t;
}

}  // namespace

bool TakeRelayMessagesOnly(const MSG& msg, DWORD) {
    return msg.hwnd == 0 && trellan::relay::IsRelayMessage(msg.message);
}

void ExpectNvmProgress(std::uint32_t window, std::uint32_t message) {
    if (window == 0) return;
    {
        ProgressTargets& t = Targets();
        std::lock_guard g(t.lock);
        bool known = false;
        for (const auto& target : t.targets) known = known || (target.window == window && target.message == message);
        if (!known) {
            t.targets[t.next] = {static_cast<HWND>(window), static_cast<UINT>(message)};
            t.next = (t.next + 1) % t.targets.size();
        }
    }
    platform::SetProcessForeignPostFilterIfNone(&TakeNvmProgressOnly);
}

bool TakeNvmProgressOnly(const MSG& msg, DWORD) {
    if (msg.hwnd == 0 || msg.wParam > kMostPercent || msg.lParam != 0) return false;
    ProgressTargets& t = Targets();
    std::lock_guard g(t.lock);
    for (const auto& target : t.targets)
        if (target.window == msg.hwnd && target.message == msg.message) return true;
    return false;
}

}  // namespace selvane
