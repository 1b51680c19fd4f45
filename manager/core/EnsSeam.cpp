/*
 * Turns an EnsCall value into the matching Brannoc32 export call and passes the export's result
 * back unchanged. The registry reaches it through BrannocEns, which returns the one shared EnsSeam
 * object; that object has no fields, so nothing carries over from one call to the next. Each call
 * first asserts that the manager lock is not held, using EnsCallName to say which export was about
 * to run.
 */
#include "EnsSeam.h"

#include "Brannoc32.h"
#include "ManagerLock.h"

namespace trellan {

// Returns string literals, so the pointer stays valid for the life of the program and must not be
// freed. The switch has no default, which lets a compiler warn when an enumerator is added without
// a name.
const char* EnsCallName(EnsCall call) {
    switch (call) {
        case EnsCall::RegisterForEvent: return "ENSRegisterForEvent";
        case EnsCall::UnregisterForEvent: return "ENSUnregisterForEvent";
        case EnsCall::RegisterForServiceEventV1: return "ENSRegisterForServiceEventV1";
        case EnsCall::RegisterForServiceAttributeChangedEventV1: return "ENSRegisterForServiceAttributeChangedEventV1";
        case EnsCall::RegForSrvObjAttChngEventV1: return "ENSRegForSrvObjAttChngEventV1";
        case EnsCall::RegisterForJobAttributeChangedEventV1: return "ENSRegisterForJobAttributeChangedEventV1";
        case EnsCall::RegisterForAllJobsAttributeChangedEventV1: return "ENSRegisterForAllJobsAttributeChangedEventV1";
        case EnsCall::RegisterForAllJobsInServiceAttributeChangedEventV1:
            return "ENSRegisterForAllJobsInServiceAttributeChangedEventV1";
        case EnsCall::UnregisterForJobAttributeChangedEventV1: return "ENSUnregisterForJobAttributeChangedEventV1";
        case EnsCall::UnregisterForAllJobAttributeChangedEventV1:
            return "ENSUnregisterForAllJobAttributeChangedEventV1";
        case EnsCall::UnregisterForAllJobsInServiceAttributeChangedEventV1:
            return "ENSUnregisterForAllJobsInServiceAttributeChangedEventV1";
    }
    // Reached only by a value outside the enumerators; the result is never null, so a caller can
    // print it unchecked.
    return "?";
}

namespace {

class Brannoc final : public EnsSeam {
public:
    std::int32_t Call(EnsCall call, std::uint32_t eventId, void* record) override {
        // Stands ahead of the switch so that one check covers every export below, typed or plain.
        ManagerLock::AssertNotHeld(EnsCallName(call));
        switch (call) {
            case EnsCall::RegisterForEvent: return ::ENSRegisterForEvent(eventId);
            case EnsCall::UnregisterForEvent: return ::ENSUnregisterForEvent(eventId);
            case EnsCall::RegisterForServiceEventV1: return ::ENSRegisterForServiceEventV1(record);
            case EnsCall::RegisterForServiceAttributeChangedEventV1:
                return ::ENSRegisterForServiceAttributeChangedEventV1(record);
            case EnsCall::RegForSrvObjAttChngEventV1: return ::ENSRegForSrvObjAttChngEventV1(record);
            case EnsCall::RegisterForJobAttributeChangedEventV1:
                return ::ENSRegisterForJobAttributeChangedEventV1(record);
            case EnsCall::RegisterForAllJobsAttributeChangedEventV1:
                return ::ENSRegisterForAllJobsAttributeChangedEventV1(record);
            case EnsCall::RegisterForAllJobsInServiceAttributeChangedEventV1:
                return ::ENSRegisterForAllJobsInServiceAttributeChangedEventV1(record);
            case EnsCall::UnregisterForJobAttributeChangedEventV1:
                return ::ENSUnregisterForJobAttributeChangedEventV1(record);
            case EnsCall::UnregisterForAllJobAttributeChangedEventV1:
                return ::ENSUnregisterForAllJobAttributeChangedEventV1(record);
            case EnsCall::UnregisterForAllJobsInServiceAttributeChangedEventV1:
                return ::ENSUnregisterForAllJobsInServiceAttributeChangedEventV1(record);
        }
        // No export has been called when control gets here: the value matched no enumerator.
        return 0;
    }
};

}  // namespace

EnsSeam& BrannocEns() {
    // Built on the first call, and C++ makes that initialization safe when several threads arrive
    // together. Later calls get the same object.
    static Brannoc seam;
    return seam;
}

}  // namespace trellan
