#include "ClientCalls.h"

#include "ManagerLock.h"
#include "StackCalls.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Wait.h"

namespace trellan {
namespace {
constexpr DWORD kPingPeriodMs = 200;
constexpr DWORD kPingRebindMs = 10000;
constexpr DWORD kPingLimitMs = 20000;
}  // namespace

DirectClient::DirectClient(StackCalls& stack, std::function<bool()> ping,
                           std::function<void()> rebind)
    : stack_(stack), ping_(std::move(ping)), rebind_(std::move(rebind)) {}

BOOL DirectClient::RegisterToTrellanEx(BOOL retry) {
    ManagerLock::AssertNotHeld("RegisterToTrellanEx");
    if (rebind_) rebind_();
    const DWORD start = GetTickCount();
    bool rebound = false;
    for (;;) {
        if (ping_ && ping_()) return TRUE;
        const DWORD elapsed = GetTickCount() - start;
        if (!retry || elapsed >= kPingLimitMs) break;
        if (!rebound && elapsed >= kPingRebindMs) {
            rebound = true;
            if (rebind_) rebind_();
        }
        // A serving wait: the thread still answers what is sent to its windows.
        platform::WaitServing(std::span<platform::Waitable* const>{}, kPingPeriodMs);
    }
    MessageBox(0, "Selvane32 Ping Failure", "Close Diagnostic Applications and Retry", MB_OK);
    return FALSE;
}

BOOL DirectClient::SELVANEDiagSyncV1(HWND window, UINT message) {
    syncWindow_ = window;
    syncMessage_ = message;
    return stack_.DiagSyncV1() ? TRUE : FALSE;
}

void DirectClient::OnDiagResult(WPARAM kind, LPARAM record) {
    if (kind != 0 || !syncWindow_) return;
    ManagerLock::AssertNotHeld("the sync's answer");
    // The record is the stack's until the frame's handler returns: sent, not posted.
    SendMessage(syncWindow_, syncMessage_, 0, record);
}

void DirectClient::OnDiagFailure() { syncWindow_ = 0; }

}  // namespace trellan
