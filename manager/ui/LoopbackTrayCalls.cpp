/*
 * Forwards the tray dialogs' queries, tray settings and event registrations to the client library.
 * Every method first asserts that the manager lock is not held, because the call loops back into
 * this same manager. Queries turn library structures into values the caller owns, and
 * registrations build their records on the stack under one fixed requesting service. A new method
 * here needs the same NoLock call before its export.
 */
#include "LoopbackTrayCalls.h"

#include <Selvane32.h>

#include "ManagerLock.h"

namespace trellan {
namespace x = orvelxdr;
namespace {

constexpr std::uint32_t kRequestingService = 18;
constexpr std::uint32_t kOnline = 2;
constexpr std::uint32_t kServiceEventKind = 5;

// Repacks the XDR module id and its service into the C struct that the module queries take by
// value; both 16-bit parts have to be copied to identify the module.
SelvaneServiceModuleId Module(std::uint32_t service, x::ModuleId m) {
    SelvaneServiceModuleId id{};
    id.serviceId = service;
    id.moduleId.u16Value = m.u16Value;
    id.moduleId.u16Value2 = m.u16Value2;
    return id;
}

void NoLock() { ManagerLock::AssertNotHeld("a tray dialog's client call"); }

}  // namespace

std::vector<x::ModuleEntry> LoopbackTrayCalls::SELVANECfgGetServiceModuleSeq(std::uint32_t service) {
    NoLock();
    const auto* seq = static_cast<const x::ModuleSeq*>(::SELVANECfgGetServiceModuleSeq(service));
    // A null sequence or null item pointer yields an empty vector, so callers see no modules
    // rather than a failure.
    if (!seq || !seq->items) return {};
    // Copies the entries out, so the result does not depend on how long the library keeps its
    // sequence.
    return std::vector<x::ModuleEntry>(seq->items, seq->items + seq->count);
}

std::int32_t LoopbackTrayCalls::DIAGCfgGetModuleNumberOfTrays(std::uint32_t service, x::ModuleId module) {
    NoLock();
    return ::DIAGCfgGetModuleNumberOfTrays(Module(service, module));
}

std::uint32_t LoopbackTrayCalls::DIAGCfgGetModuleType(std::uint32_t service, x::ModuleId module) {
    NoLock();
    return ::DIAGCfgGetModuleType(Module(service, module));
}

std::int32_t LoopbackTrayCalls::SELVANECfgGetSystemCfg() {
    NoLock();
    return static_cast<std::int32_t>(::SELVANECfgGetSystemCfg());
}

BOOL LoopbackTrayCalls::SELVANEPeTrayLOAValues(HWND window, UINT message, const x::MarkTrayLOAParameters& request) {
    NoLock();
    // The caller's record is passed by address without a copy, and the export's BOOL comes back as
    // it is.
    return ::SELVANEPeTrayLOAValues(window, message, &request);
}

BOOL LoopbackTrayCalls::SELVANEPeTraySOAValues(HWND window, UINT message, const x::MarkTraySOAParameters& request) {
    NoLock();
    return ::SELVANEPeTraySOAValues(window, message, &request);
}

BOOL LoopbackTrayCalls::SELVANERegForSrvObjAttChngEventV1(HWND window, UINT message, std::uint32_t service,
                                                          std::uint32_t objectKind, std::uint32_t attribute) {
    NoLock();
    x::RegForSrvObjAttChngEventParams r{};
    r.serviceId = kRequestingService;
    // The watched service goes in the nested record; serviceId above is the one asking.
    r.onlineOfflineParams = {kOnline, service};
    r.enumValue = objectKind;
    r.u32Value = attribute;
    r.enumValue2 = 0;
    return ::SELVANERegForSrvObjAttChngEventV1(window, message, &r);
}

BOOL LoopbackTrayCalls::SELVANEUnregForSrvObjAttChngEventV1(HWND window, UINT message, std::uint32_t service,
                                                            std::uint32_t objectKind, std::uint32_t attribute) {
    NoLock();
    // Must repeat the registration's values, here in field order: requester, online state with
    // service, object kind, attribute and a final zero.
    x::UnregSrvObjAttChngEventParams r{kRequestingService, {kOnline, service}, objectKind, attribute, 0};
    return ::SELVANEUnregForSrvObjAttChngEventV1(window, message, &r);
}

BOOL LoopbackTrayCalls::SELVANERegisterForServiceEventV1(HWND window, UINT message, std::uint32_t service) {
    NoLock();
    x::RegForSrvEventParams r{};
    r.serviceId = kRequestingService;
    r.onlineOfflineParams = {kOnline, service};
    r.enumValue = kServiceEventKind;
    return ::SELVANERegisterForServiceEventV1(window, message, &r);
}

BOOL LoopbackTrayCalls::SELVANEUnregisterForServiceEventV1(HWND window, UINT message, std::uint32_t service) {
    NoLock();
    // The same requester, state and event kind as in the registration, so only the service has to
    // be matched by the caller.
    x::UnregSrvEventParams r{kRequestingService, {kOnline, service}, kServiceEventKind};
    return ::SELVANEUnregisterForServiceEventV1(window, message, &r);
}

}  // namespace trellan
