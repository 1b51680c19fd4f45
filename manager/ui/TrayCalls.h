// The client-library calls the Paper Tray Configuration and Modify Attributes - Tray dialogs
// make, each named as the export it stands for: the configuration queries (answered at once),
// the marking service's tray reads and writes and the two registrations the tray dialog holds
// between reads. The loopback implementation calls Selvane32; tests record the calls.
//
// Called on the GUI thread, never with a lock held. The answer of a forward arrives later at
// its reply window, lParam the decoded record, valid only while the message is handled.
#pragma once

#include <cstdint>
#include <vector>

#include <platform/Types.h>

#include "OrvelXdr.hpp"

namespace trellan {

// The marking service, whose modules carry the paper trays.
inline constexpr std::uint32_t kServiceMark = 4;

class TrayCalls {
public:
    virtual ~TrayCalls() = default;
    // The module sequence of a service in the configuration read last (empty when none).
    virtual std::vector<orvelxdr::ModuleEntry> SELVANECfgGetServiceModuleSeq(std::uint32_t service) = 0;
    virtual std::int32_t DIAGCfgGetModuleNumberOfTrays(std::uint32_t service, orvelxdr::ModuleId module) = 0;
    virtual std::uint32_t DIAGCfgGetModuleType(std::uint32_t service, orvelxdr::ModuleId module) = 0;
    virtual std::int32_t SELVANECfgGetSystemCfg() = 0;
    virtual BOOL SELVANEPeTrayLOAValues(HWND window, UINT message, const orvelxdr::MarkTrayLOAParameters& request) = 0;
    virtual BOOL SELVANEPeTraySOAValues(HWND window, UINT message, const orvelxdr::MarkTraySOAParameters& request) = 0;
    // {18, {2, service}, consumer, object kind, attribute, 0}, and its withdrawal without the consumer.
    virtual BOOL SELVANERegForSrvObjAttChngEventV1(HWND window, UINT message, std::uint32_t service,
                                                   std::uint32_t objectKind, std::uint32_t attribute) = 0;
    virtual BOOL SELVANEUnregForSrvObjAttChngEventV1(HWND window, UINT message, std::uint32_t service,
                                                     std::uint32_t objectKind, std::uint32_t attribute) = 0;
    // {18, {2, service}, consumer, event kind 5}, and its withdrawal.
    virtual BOOL SELVANERegisterForServiceEventV1(HWND window, UINT message, std::uint32_t service) = 0;
    virtual BOOL SELVANEUnregisterForServiceEventV1(HWND window, UINT message, std::uint32_t service) = 0;
};

}  // namespace trellan
