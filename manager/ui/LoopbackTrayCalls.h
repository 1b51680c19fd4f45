// The tray dialogs' client-library calls through Selvane32, in loopback to this manager.
#pragma once

#include "TrayCalls.h"

namespace trellan {

// Lets the tray dialogs work against the TrayCalls interface while the real library does the work.
// Module queries return their answers directly, whereas the tray value and event calls take a
// window and message and return a BOOL. It has no data members, so it remembers no registrations:
// whoever registers must later unregister with the same arguments.
class LoopbackTrayCalls final : public TrayCalls {
public:
    // Returns a vector of its own, empty when the library has no sequence to give.
    std::vector<orvelxdr::ModuleEntry> SELVANECfgGetServiceModuleSeq(std::uint32_t service) override;
    std::int32_t DIAGCfgGetModuleNumberOfTrays(std::uint32_t service, orvelxdr::ModuleId module) override;
    std::uint32_t DIAGCfgGetModuleType(std::uint32_t service, orvelxdr::ModuleId module) override;
    std::int32_t SELVANECfgGetSystemCfg() override;
    BOOL SELVANEPeTrayLOAValues(HWND window, UINT message, const orvelxdr::MarkTrayLOAParameters& request) override;
    BOOL SELVANEPeTraySOAValues(HWND window, UINT message, const orvelxdr::MarkTraySOAParameters& request) override;
    BOOL SELVANERegForSrvObjAttChngEventV1(HWND window, UINT message, std::uint32_t service, std::uint32_t objectKind,
                                           std::uint32_t attribute) override;
    BOOL SELVANEUnregForSrvObjAttChngEventV1(HWND window, UINT message, std::uint32_t service, std::uint32_t objectKind,
                                             std::uint32_t attribute) override;
    BOOL SELVANERegisterForServiceEventV1(HWND window, UINT message, std::uint32_t service) override;
    BOOL SELVANEUnregisterForServiceEventV1(HWND window, UINT message, std::uint32_t service) override;
};

}  // namespace trellan
