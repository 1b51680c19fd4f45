#include "ClientCalls.h"

#include "ManagerLock.h"
#include "Selvane32.h"
#include "StackCalls.h"
#include "platform/Messages.h"

namespace trellan {

LibraryClient::LibraryClient(StackCalls& stack) : stack_(stack) {}

BOOL LibraryClient::RegisterToTrellanEx(BOOL retry) {
    ManagerLock::AssertNotHeld("RegisterToTrellanEx");
    return ::RegisterToTrellanEx(retry) ? TRUE : FALSE;
}

BOOL LibraryClient::SELVANEDiagSyncV1(HWND window, UINT message) {
    syncWindow_ = window;
    syncMessage_ = message;
    return stack_.DiagSyncV1() ? TRUE : FALSE;
}

void LibraryClient::OnDiagResult(WPARAM kind, LPARAM record) {
    if (kind != 0 || !syncWindow_) return;
    ManagerLock::AssertNotHeld("the sync's answer");
    // The record is the stack's until the frame's handler returns: sent, not posted.
    SendMessage(syncWindow_, syncMessage_, 0, record);
}

void LibraryClient::OnDiagFailure() { syncWindow_ = 0; }

}  // namespace trellan
