#pragma once
// The seam to the stack's event notification exports: the registrations and unregistrations the
// subscription registry makes with the machine. The program binds it to Brannoc32's ENS exports
// (BrannocEns); tests bind it to a fake that records every call.
//
// It stands in for the direct ENS calls of the Windows program. The rule it keeps is the
// exports' own: the record is the caller's and lives until the call returns, and nobody calls it
// holding the manager lock.
#include <cstdint>

namespace trellan {

enum class EnsCall : std::uint8_t {
    RegisterForEvent,  // the event id alone
    UnregisterForEvent,
    RegisterForServiceEventV1,  // the typed ones: the decoded registration record
    RegisterForServiceAttributeChangedEventV1,
    RegForSrvObjAttChngEventV1,
    RegisterForJobAttributeChangedEventV1,
    RegisterForAllJobsAttributeChangedEventV1,
    RegisterForAllJobsInServiceAttributeChangedEventV1,
    UnregisterForJobAttributeChangedEventV1,
    UnregisterForAllJobAttributeChangedEventV1,
    UnregisterForAllJobsInServiceAttributeChangedEventV1,
};

// The export's name ("ENSRegisterForEvent", ...).
const char* EnsCallName(EnsCall call);

class EnsSeam {
public:
    virtual ~EnsSeam() = default;
    // eventId for the two plain calls, record for the typed ones.
    virtual std::int32_t Call(EnsCall call, std::uint32_t eventId, void* record) = 0;
};

// The seam bound to Brannoc32's exports.
EnsSeam& BrannocEns();

}  // namespace trellan
