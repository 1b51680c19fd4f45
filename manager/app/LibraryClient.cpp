#include "ClientCalls.h"

#include "ManagerLock.h"
#include "Selvane32.h"

namespace trellan {

BOOL LibraryClient::RegisterToTrellanEx(BOOL retry) {
    ManagerLock::AssertNotHeld("RegisterToTrellanEx");
    return ::RegisterToTrellanEx(retry) ? TRUE : FALSE;
}

BOOL LibraryClient::SELVANEDiagSyncV1(HWND window, UINT message) {
    // The call waits for the manager's own routine to queue it; the GUI thread keeps serving
    // the messages sent to its windows meanwhile.
    ManagerLock::AssertNotHeld("SELVANEDiagSyncV1");
    return ::SELVANEDiagSyncV1(window, message) ? TRUE : FALSE;
}

}  // namespace trellan
