/*
 * Sends configuration requests to the library's global functions. Each method asserts that the
 * manager lock is not held, then calls the function of its own name and returns the result as it
 * comes, with window handles narrowed through W. Requests that carry attribute ids wrap the
 * caller's vector with Attributes, so the ids are passed by pointer and not copied.
 */
#include "ConfigReadCalls.h"
#include "ManagerLock.h"
#include "Selvane32.h"

namespace trellan {
namespace {

// Returns a view, not a copy: three ids give count 3 and a pointer to the vector's own storage.
// The vector must outlive the record and not grow meanwhile. The const_cast is there because the
// record's pointer is not const; a write through it would change the caller's list.
orvelxdr::AttributeSeq Attributes(const std::vector<std::uint32_t>& ids) {
    // The library only reads the record.
    return {static_cast<std::uint32_t>(ids.size()), const_cast<std::uint32_t*>(ids.data())};
}

// Keeps the low 32 bits, so a handle must fit in them to survive the call.
std::uint32_t W(HWND window) { return static_cast<std::uint32_t>(window); }

}  // namespace

BOOL LibraryConfigCalls::SMListStatuses(HWND window, UINT message, std::uint32_t argument) {
    ManagerLock::AssertNotHeld("SMListStatuses");
    // The address is that of this method's own copy, which is gone after the return.
    return ::SMListStatuses(W(window), message, &argument);
}

BOOL LibraryConfigCalls::SMServiceLOAValues(HWND window, UINT message, const std::vector<std::uint32_t>& attributes) {
    ManagerLock::AssertNotHeld("SMServiceLOAValues");
    const orvelxdr::AttributeSeq seq = Attributes(attributes);
    return ::SMServiceLOAValues(W(window), message, &seq);
}

BOOL LibraryConfigCalls::SMListPlatformIds(HWND window, UINT message) {
    ManagerLock::AssertNotHeld("SMListPlatformIds");
    return ::SMListPlatformIds(W(window), message);
}

BOOL LibraryConfigCalls::RegSvcListAllSEV1(HWND window, UINT message) {
    ManagerLock::AssertNotHeld("RegSvcListAllSEV1");
    return ::RegSvcListAllSEV1(W(window), message);
}

BOOL LibraryConfigCalls::QMPMSvcGetSWVersionV1(HWND window, UINT message) {
    ManagerLock::AssertNotHeld("QMPMSvcGetSWVersionV1");
    return ::QMPMSvcGetSWVersionV1(W(window), message);
}

BOOL LibraryConfigCalls::SELVANEPeServiceLOAValues(HWND window, UINT message,
                                                   const std::vector<std::uint32_t>& attributes) {
    ManagerLock::AssertNotHeld("SELVANEPeServiceLOAValues");
    const orvelxdr::AttributeSeq seq = Attributes(attributes);
    return ::SELVANEPeServiceLOAValues(W(window), message, &seq);
}

BOOL LibraryConfigCalls::SELVANEPeModuleLOAValues(HWND window, UINT message, std::uint32_t serviceId,
                                                  orvelxdr::ModuleId moduleId,
                                                  const std::vector<std::uint32_t>& attributes) {
    ManagerLock::AssertNotHeld("SELVANEPeModuleLOAValues");
    // Filled by position, so the order must match the record's declaration.
    const orvelxdr::MarkModuleLOAParameters record{serviceId, moduleId, Attributes(attributes)};
    return ::SELVANEPeModuleLOAValues(W(window), message, &record);
}

BOOL LibraryConfigCalls::SELVANERegisterForNotify(HWND window, UINT message, std::uint32_t category) {
    ManagerLock::AssertNotHeld("SELVANERegisterForNotify");
    return ::SELVANERegisterForNotify(W(window), message, category);
}

BOOL LibraryConfigCalls::SELVANEReInitCommunications() {
    ManagerLock::AssertNotHeld("SELVANEReInitCommunications");
    return ::SELVANEReInitCommunications();
}

}  // namespace trellan
