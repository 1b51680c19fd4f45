#pragma once
// ClientCalls: the client-library calls the manager makes on itself (its start-up ping, and the
// diagnostic sync, registrations, configuration query and change of mode its own dialogs make).
// LibraryClient makes them through the client library, as the manager's own client.
#include <cstdint>
#include <functional>

#include "platform/Types.h"

namespace trellan {

class ClientCalls {
public:
    virtual ~ClientCalls() = default;
    // Pings the manager's own interface until it answers (every 200 ms for up to 20 s, binding
    // afresh after 10 s); FALSE, after the "Selvane32 Ping Failure" box, when it never did.
    virtual BOOL RegisterToTrellanEx(BOOL retry) = 0;
    // Asks the machine for a diagnostic sync; its answer is sent to (window, message).
    virtual BOOL SELVANEDiagSyncV1(HWND window, UINT message) = 0;
    virtual BOOL SELVANERegisterForNotify(HWND window, UINT message, int category) = 0;
    virtual BOOL SELVANERegisterForEvent(HWND window, UINT message, std::uint32_t eventId) = 0;
    virtual int IsPlatformInConfig(int platform) = 0;
    virtual BOOL SELVANEChangeSystemModeV1(HWND window, UINT message, std::int32_t sessionId, std::int32_t serviceId,
                                           const int* platforms, int platformCount, int mode) = 0;
};

// The calls through the client library, in loopback, as any client makes them: the ping is
// Selvane32's RegisterToTrellanEx, pinging the manager's own server; the sync, registrations and
// change of mode are forwarded by the manager's own routines and answered through the library's
// relay thread to the asking window; the configuration question is the library's query.
class LibraryClient final : public ClientCalls {
public:
    BOOL RegisterToTrellanEx(BOOL retry) override;
    BOOL SELVANEDiagSyncV1(HWND window, UINT message) override;
    BOOL SELVANERegisterForNotify(HWND window, UINT message, int category) override;
    BOOL SELVANERegisterForEvent(HWND window, UINT message, std::uint32_t eventId) override;
    int IsPlatformInConfig(int platform) override;
    BOOL SELVANEChangeSystemModeV1(HWND window, UINT message, std::int32_t sessionId, std::int32_t serviceId,
                                   const int* platforms, int platformCount, int mode) override;
};

}  // namespace trellan
