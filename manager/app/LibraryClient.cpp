/*
 * Hands the manager's client calls to the library's global functions of the same names. Each
 * method first asserts that the manager lock is not held, then converts signed arguments to the
 * library's unsigned types where needed. The leading :: matters: without it the name would find
 * the method itself and not the library's function. Window and message go through unchanged.
 */
#include "ClientCalls.h"

#include <vector>

#include "ManagerLock.h"
#include "OrvelXdr.hpp"
#include "Selvane32.h"

namespace trellan {

BOOL LibraryClient::RegisterToTrellanEx(BOOL retry) {
    ManagerLock::AssertNotHeld("RegisterToTrellanEx");
    // Folds any non-zero result to TRUE, so a library result of 2 still compares equal to TRUE.
    return ::RegisterToTrellanEx(retry) ? TRUE : FALSE;
}

BOOL LibraryClient::SELVANEDiagSyncV1(HWND window, UINT message) {
    // The call waits for the manager's own routine to queue it; the GUI thread keeps serving
    // the messages sent to its windows meanwhile.
    ManagerLock::AssertNotHeld("SELVANEDiagSyncV1");
    return ::SELVANEDiagSyncV1(window, message) ? TRUE : FALSE;
}

BOOL LibraryClient::SELVANERegisterForNotify(HWND window, UINT message, int category) {
    ManagerLock::AssertNotHeld("SELVANERegisterForNotify");
    return ::SELVANERegisterForNotify(window, message, static_cast<std::uint32_t>(category)) ? TRUE : FALSE;
}

BOOL LibraryClient::SELVANERegisterForEvent(HWND window, UINT message, std::uint32_t eventId) {
    ManagerLock::AssertNotHeld("SELVANERegisterForEvent");
    return ::SELVANERegisterForEvent(window, message, eventId) ? TRUE : FALSE;
}

int LibraryClient::IsPlatformInConfig(int platform) {
    ManagerLock::AssertNotHeld("IsPlatformInConfig");
    // Not folded to TRUE or FALSE like the others: the caller gets the library's number.
    return ::IsPlatformInConfig(static_cast<std::uint32_t>(platform));
}

BOOL LibraryClient::SELVANEChangeSystemModeV1(HWND window, UINT message, std::int32_t sessionId, std::int32_t serviceId,
                                              const int* platforms, int platformCount, int mode) {
    ManagerLock::AssertNotHeld("SELVANEChangeSystemModeV1");
    std::vector<std::uint32_t> ids;
    // A count of zero or less copies nothing and never reads platforms; the list then has count 0.
    for (int i = 0; i < platformCount; ++i) ids.push_back(static_cast<std::uint32_t>(platforms[i]));
    // {session id, {service id, the platform list, the mode, 0}}; the library only reads it.
    orvelxdr::TKVSystemModeParams params{};
    params.u32Value = static_cast<std::uint32_t>(sessionId);
    params.systemModeParameters.serviceId = static_cast<std::uint32_t>(serviceId);
    params.systemModeParameters.platformIdList.count = static_cast<std::uint32_t>(ids.size());
    // Points into ids, which must stay alive and unchanged until the call below returns.
    params.systemModeParameters.platformIdList.items = ids.data();
    params.systemModeParameters.enumValue = static_cast<std::uint32_t>(mode);
    params.systemModeParameters.enumValue2 = 0;
    return ::SELVANEChangeSystemModeV1(window, message, &params) ? TRUE : FALSE;
}

}  // namespace trellan
