#pragma once
// ConfigReadCalls: the client-library calls the configuration read makes on the manager's own
// interface, in loopback from the GUI thread. Each request is forwarded like any client's, and
// its answer comes back to (window, message) through the manager's own relay thread, wParam 99
// and lParam the decoded record. LibraryConfigCalls makes them through Selvane32; the read's
// tests give a fake.
#include <cstdint>
#include <vector>

#include "OrvelXdr.hpp"
#include "platform/Types.h"

namespace trellan {

class ConfigReadCalls {
public:
    virtual ~ConfigReadCalls() = default;
    virtual BOOL SMListStatuses(HWND window, UINT message, std::uint32_t argument) = 0;
    virtual BOOL SMServiceLOAValues(HWND window, UINT message, const std::vector<std::uint32_t>& attributes) = 0;
    virtual BOOL SMListPlatformIds(HWND window, UINT message) = 0;
    virtual BOOL RegSvcListAllSEV1(HWND window, UINT message) = 0;
    virtual BOOL QMPMSvcGetSWVersionV1(HWND window, UINT message) = 0;
    virtual BOOL SELVANEPeServiceLOAValues(HWND window, UINT message, const std::vector<std::uint32_t>& attributes) = 0;
    virtual BOOL SELVANEPeModuleLOAValues(HWND window, UINT message, std::uint32_t serviceId,
                                          orvelxdr::ModuleId moduleId,
                                          const std::vector<std::uint32_t>& attributes) = 0;
    virtual BOOL SELVANERegisterForNotify(HWND window, UINT message, std::uint32_t category) = 0;
    // Restarts communications (control 14).
    virtual BOOL SELVANEReInitCommunications() = 0;
};

// Through the client library.
class LibraryConfigCalls final : public ConfigReadCalls {
public:
    BOOL SMListStatuses(HWND window, UINT message, std::uint32_t argument) override;
    BOOL SMServiceLOAValues(HWND window, UINT message, const std::vector<std::uint32_t>& attributes) override;
    BOOL SMListPlatformIds(HWND window, UINT message) override;
    BOOL RegSvcListAllSEV1(HWND window, UINT message) override;
    BOOL QMPMSvcGetSWVersionV1(HWND window, UINT message) override;
    BOOL SELVANEPeServiceLOAValues(HWND window, UINT message, const std::vector<std::uint32_t>& attributes) override;
    BOOL SELVANEPeModuleLOAValues(HWND window, UINT message, std::uint32_t serviceId, orvelxdr::ModuleId moduleId,
                                  const std::vector<std::uint32_t>& attributes) override;
    BOOL SELVANERegisterForNotify(HWND window, UINT message, std::uint32_t category) override;
    BOOL SELVANEReInitCommunications() override;
};

}  // namespace trellan
