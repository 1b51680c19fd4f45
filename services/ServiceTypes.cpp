/*
 * Codes the service modules' own records to and from XDR. Each coder casts the untyped record and
 * runs the field coders in turn, stopping with 0 at the first that fails. The order of those calls
 * is the wire order, so moving one changes the format even though the code still compiles. The
 * stream decides the direction, which lets one coder serve both the sender and the receiver.
 */
#include "services/ServiceTypes.h"

namespace tkv::svc::types {

int XdrJobIdSeq(XdrStream* s, void* record) { return XdrSeqOf(s, static_cast<JobIdSeq*>(record), 65535, XdrJobId, 8); }

int XdrCapStateTransitionSeq(XdrStream* s, void* record) {
    return XdrSeqOf(s, static_cast<CapStateTransitionSeq*>(record), 65535, XdrCapStateTransition, 16);
}

int XdrMarkCapabilityDefault(XdrStream* s, void* record) {
    auto* d = static_cast<MarkCapabilityDefault*>(record);
    // The id must be coded first: on decoding it has no value until this line has run, and the
    // switch below needs it to choose the union's arm.
    if (!XdrLongNatural(s, &d->attributeId)) return 0;
    switch (d->attributeId) {
        case 0: return XdrLongNatural(s, &d->arm.u32Value);
        case 485: return XdrAttr485(s, &d->arm.attr485);
        // Without a known arm there is no telling what follows. Id 7, for example, has itself been
        // coded by now, yet the record as a whole fails.
        default: return 0;
    }
}

int XdrMarkCapabilityDefaultsSeq(XdrStream* s, void* record) {
    return XdrSeqOf(s, static_cast<MarkCapabilityDefaultsSeq*>(record), 65535, XdrMarkCapabilityDefault, 8);
}

int XdrRegRegisterParams(XdrStream* s, void* record) {
    auto* r = static_cast<RegRegisterParams*>(record);
    // Both enums have the same type, so swapping them would go unnoticed by the compiler.
    return XdrServiceId(s, &r->serviceId) && XdrEnum(s, &r->enumValue) && XdrEnum(s, &r->enumValue2);
}

int XdrRegForDocAttChngEventParams(XdrStream* s, void* record) {
    auto* r = static_cast<RegForDocAttChngEventParams*>(record);
    return XdrServiceId(s, &r->serviceId) && XdrDocumentId(s, &r->documentId) &&
           XdrEventCallbackTarget(s, &r->eventCallbackTarget) && XdrEnum(s, &r->enumValue) &&
           XdrSessionKey(s, &r->sessionKey);
}

}  // namespace tkv::svc::types

namespace tkv::svc::types {
int XdrENS9Args(XdrStream* s, void* record) {
    auto* r = static_cast<ENS9Args*>(record);
    // The call-back target sits between the online/offline parameters and the two enums, not at
    // the end.
    return XdrServiceId(s, &r->serviceId) && XdrOnlineOfflineParams(s, &r->onlineOfflineParams) &&
           XdrEventCallbackTarget(s, &r->eventCallbackTarget) && XdrEnum(s, &r->enumValue) &&
           XdrEnum(s, &r->enumValue2);
}

int XdrENS20Args(XdrStream* s, void* record) {
    auto* r = static_cast<ENS20Args*>(record);
    // Here the target comes ahead of the job id. Routine 21 shares these first three fields and
    // differs in the last, a session key in place of the enum.
    return XdrServiceId(s, &r->serviceId) && XdrEventCallbackTarget(s, &r->eventCallbackTarget) &&
           XdrJobId(s, &r->jobId) && XdrEnum(s, &r->enumValue);
}

int XdrENS21Args(XdrStream* s, void* record) {
    auto* r = static_cast<ENS21Args*>(record);
    return XdrServiceId(s, &r->serviceId) && XdrEventCallbackTarget(s, &r->eventCallbackTarget) &&
           XdrJobId(s, &r->jobId) && XdrSessionKey(s, &r->sessionKey);
}

int XdrENS23Args(XdrStream* s, void* record) {
    auto* r = static_cast<ENS23Args*>(record);
    // Routine 24 has the same fields up to the target but no session key after it.
    return XdrServiceId(s, &r->serviceId) && XdrOnlineOfflineParams(s, &r->onlineOfflineParams) &&
           XdrModuleEntry(s, &r->moduleEntry) && XdrEventCallbackTarget(s, &r->eventCallbackTarget) &&
           XdrSessionKey(s, &r->sessionKey);
}

int XdrENS24Args(XdrStream* s, void* record) {
    auto* r = static_cast<ENS24Args*>(record);
    return XdrServiceId(s, &r->serviceId) && XdrOnlineOfflineParams(s, &r->onlineOfflineParams) &&
           XdrModuleEntry(s, &r->moduleEntry) && XdrEventCallbackTarget(s, &r->eventCallbackTarget);
}

int XdrENS109Args(XdrStream* s, void* record) {
    auto* r = static_cast<ENS109Args*>(record);
    return XdrServiceId(s, &r->serviceId);
}

int XdrENS110Args(XdrStream* s, void* record) {
    auto* r = static_cast<ENS110Args*>(record);
    // Routine 9's fields without the call-back target. The records for 121, 123 and 124 relate to
    // 21, 23 and 24 in the same way, so a change to one layout of a pair usually concerns the
    // other.
    return XdrServiceId(s, &r->serviceId) && XdrOnlineOfflineParams(s, &r->onlineOfflineParams) &&
           XdrEnum(s, &r->enumValue) && XdrEnum(s, &r->enumValue2);
}

int XdrENS121Args(XdrStream* s, void* record) {
    auto* r = static_cast<ENS121Args*>(record);
    return XdrServiceId(s, &r->serviceId) && XdrJobId(s, &r->jobId) && XdrSessionKey(s, &r->sessionKey);
}

int XdrENS123Args(XdrStream* s, void* record) {
    auto* r = static_cast<ENS123Args*>(record);
    return XdrServiceId(s, &r->serviceId) && XdrOnlineOfflineParams(s, &r->onlineOfflineParams) &&
           XdrModuleEntry(s, &r->moduleEntry) && XdrSessionKey(s, &r->sessionKey);
}

int XdrENS124Args(XdrStream* s, void* record) {
    auto* r = static_cast<ENS124Args*>(record);
    // Ends at the module entry, whereas routine 123 goes on with a session key.
    return XdrServiceId(s, &r->serviceId) && XdrOnlineOfflineParams(s, &r->onlineOfflineParams) &&
           XdrModuleEntry(s, &r->moduleEntry);
}

}  // namespace tkv::svc::types
