// Records that only the service modules code, beside the machine API records of the XDR
// library. `types` sees both, so the call and handler tables name every type the same way.
#pragma once

#include <cstdint>

#include "OrvelXdr.hpp"
#include "protocols/Rpc.h"

namespace tkv::svc::types {

using namespace orvelxdr;

// The workstation's software-version record (the RPC engine's): four values, one unit each.
using tkv::proto::SWVersion;
using tkv::proto::XdrSWVersion;

// A 32-bit boolean answer.
using Boolean = std::uint32_t;

// The result of SMListBasicServiceJobsV1.
using JobIdSeq = XdrSeq<JobId>;
int XdrJobIdSeq(XdrStream* s, void* record);

// The argument of MarkCapabilityDefaultsLOAValuesV1.
using CapStateTransitionSeq = XdrSeq<CapStateTransition>;
int XdrCapStateTransitionSeq(XdrStream* s, void* record);

// One capability default: attribute 0 carries a u32, attribute 485 an Attr485; any other id
// fails to code.
struct MarkCapabilityDefault {
    std::uint32_t attributeId;
    union {
        std::uint32_t u32Value;
        Attr485 attr485;
    } arm;
};
int XdrMarkCapabilityDefault(XdrStream* s, void* record);
using MarkCapabilityDefaultsSeq = XdrSeq<MarkCapabilityDefault>;
int XdrMarkCapabilityDefaultsSeq(XdrStream* s, void* record);

// The argument of RegRegisterV1.
struct RegRegisterParams {
    ServiceId serviceId;
    std::uint32_t enumValue;
    std::uint32_t enumValue2;
};
int XdrRegRegisterParams(XdrStream* s, void* record);

// The argument of ENS routine 16.
struct RegForDocAttChngEventParams {
    ServiceId serviceId;
    DocumentId documentId;
    EventCallbackTarget eventCallbackTarget;
    std::uint32_t enumValue;
    SessionKey sessionKey;
};
int XdrRegForDocAttChngEventParams(XdrStream* s, void* record);

// The Diag session records (a session key, then the request) are the XDR library's, which the
// manager builds them from.

// One 32-bit enumeration.
using EnumValue = std::uint32_t;
inline int XdrEnumValue(XdrStream* s, void* record) { return XdrEnum(s, record); }
// {ServiceId, enum}: ReqQueryPlatformSEV1's argument has the layout of DiagClientParams.
using ServiceEnumPair = DiagClientParams;
inline int XdrServiceEnumPair(XdrStream* s, void* record) { return XdrDiagClientParams(s, record); }
// CloseSessionV1's {session key, DiagClientParams}, coded as TKVCounterGroupParams.
using CloseSessionParams = TKVCounterGroupParams;
inline int XdrCloseSessionParams(XdrStream* s, void* record) { return XdrTKVCounterGroupParams(s, record); }
// A u32 argument.
using LongNatural = std::uint32_t;

}  // namespace tkv::svc::types

namespace tkv::svc::types {
// No result: the void coder, nothing decoded.
struct None {};
inline int XdrNone(XdrStream* s, void* record) { return XdrVoid(s, record); }
}  // namespace tkv::svc::types

// The ENS routines without an export of their own, as the simulated ENS decodes them.
namespace tkv::svc::types {
struct ENS9Args {
    ServiceId serviceId;
    OnlineOfflineParams onlineOfflineParams;
    EventCallbackTarget eventCallbackTarget;
    std::uint32_t enumValue;
    std::uint32_t enumValue2;
};
int XdrENS9Args(XdrStream* s, void* record);
struct ENS20Args {
    ServiceId serviceId;
    EventCallbackTarget eventCallbackTarget;
    JobId jobId;
    std::uint32_t enumValue;
};
int XdrENS20Args(XdrStream* s, void* record);
struct ENS21Args {
    ServiceId serviceId;
    EventCallbackTarget eventCallbackTarget;
    JobId jobId;
    SessionKey sessionKey;
};
int XdrENS21Args(XdrStream* s, void* record);
struct ENS23Args {
    ServiceId serviceId;
    OnlineOfflineParams onlineOfflineParams;
    ModuleEntry moduleEntry;
    EventCallbackTarget eventCallbackTarget;
    SessionKey sessionKey;
};
int XdrENS23Args(XdrStream* s, void* record);
struct ENS24Args {
    ServiceId serviceId;
    OnlineOfflineParams onlineOfflineParams;
    ModuleEntry moduleEntry;
    EventCallbackTarget eventCallbackTarget;
};
int XdrENS24Args(XdrStream* s, void* record);
struct ENS109Args {
    ServiceId serviceId;
};
int XdrENS109Args(XdrStream* s, void* record);
struct ENS110Args {
    ServiceId serviceId;
    OnlineOfflineParams onlineOfflineParams;
    std::uint32_t enumValue;
    std::uint32_t enumValue2;
};
int XdrENS110Args(XdrStream* s, void* record);
struct ENS121Args {
    ServiceId serviceId;
    JobId jobId;
    SessionKey sessionKey;
};
int XdrENS121Args(XdrStream* s, void* record);
struct ENS123Args {
    ServiceId serviceId;
    OnlineOfflineParams onlineOfflineParams;
    ModuleEntry moduleEntry;
    SessionKey sessionKey;
};
int XdrENS123Args(XdrStream* s, void* record);
struct ENS124Args {
    ServiceId serviceId;
    OnlineOfflineParams onlineOfflineParams;
    ModuleEntry moduleEntry;
};
int XdrENS124Args(XdrStream* s, void* record);
}  // namespace tkv::svc::types
