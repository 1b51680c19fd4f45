// The service exports. The plain ones are instantiated from the call table; the few with steps
// of their own are written below it.
#include "Brannoc32.h"
#include "services/CallRows.h"
#include "services/StackGate.h"

using namespace tkv::svc;

// Each CALL row of calls.def becomes an export whose body runs inside RunExport, so the stack lock
// is held and the stack's entry is open during api.Call. `cls` is used twice: cls::kService
// selects whose failure is reported when no stack runs, and c_##cls is the client member whose
// `slot` takes the reply. The argument pointer is handed on as it came, null included.
#define CALL(name, service, routine, argType, cls, slot)                                                      \
    int32_t name(void* arguments) {                                                                           \
        return RunExport(cls::kService, [&](ServiceApi& api) {                                                \
            return api.Call(api.c_##cls->slot, ServiceKey::service, routine, arguments, types::Xdr##argType); \
        });                                                                                                   \
    }
// Rows without an argument pass null with the void coder, which codes nothing.
#define CALL0(name, service, routine, cls, slot)                                                          \
    int32_t name(void) {                                                                                  \
        return RunExport(cls::kService, [&](ServiceApi& api) {                                            \
            return api.Call(api.c_##cls->slot, ServiceKey::service, routine, nullptr, orvelxdr::XdrVoid); \
        });                                                                                               \
    }
// Event registrations: the record names the workstation's call-back program as its target.
#define ENSREG(name, routine, argType, clearFourth)                                                                   \
    int32_t name(void* arguments) {                                                                                   \
        return RunExport(ServiceKey::Diag, [&](ServiceApi& api) {                                                     \
            if (auto* record = static_cast<types::argType*>(arguments)) {                                             \
                record->serviceId = api.TkvServiceId();                                                               \
                record->eventCallbackTarget.program = kTkvProgram;                                                    \
                record->eventCallbackTarget.version = 1;                                                              \
                if (clearFourth) record->eventCallbackTarget.u32Value = 0;                                            \
            }                                                                                                         \
            return api.Call(api.c_DiagClient->failureOnly, ServiceKey::ENS, routine, arguments, types::Xdr##argType); \
        });                                                                                                           \
    }
// The service id is written into the caller's own record, so the caller finds it there afterwards.
// A null argument skips the write but still goes to api.Call.
#define ENSSETID(name, routine, argType)                                                                              \
    int32_t name(void* arguments) {                                                                                   \
        return RunExport(ServiceKey::Diag, [&](ServiceApi& api) {                                                     \
            if (auto* record = static_cast<types::argType*>(arguments)) record->serviceId = api.TkvServiceId();       \
            return api.Call(api.c_DiagClient->failureOnly, ServiceKey::ENS, routine, arguments, types::Xdr##argType); \
        });                                                                                                           \
    }
// HAND rows expand to nothing in this pass because their exports are written out as functions
// below; a definition is still needed, since calls.def uses the macro.
#define HAND(name, service, routine, cls, slot)
#include "services/tables/calls.def"
#undef CALL
#undef CALL0
#undef ENSREG
#undef ENSSETID
#undef HAND

// Routine 18 goes out with a copy of the caller's module id.
int32_t DiagReadShutdownFaults(void* moduleId) {
    return RunExport(ServiceKey::Diag, [&](ServiceApi& api) {
        types::ModuleId copy{};
        // Stays null unless the caller gave an id, so a null moduleId goes out as null and not as
        // a zeroed ModuleId.
        const types::ModuleId* argument = nullptr;
        if (moduleId) {
            copy = *static_cast<const types::ModuleId*>(moduleId);
            argument = &copy;
        }
        return api.Call(api.c_DiagClient->shutdownFault, ServiceKey::Diag, 18, argument, types::XdrModuleId);
    });
}

// Routine 2 with {own service id, {"TKV", call-back program, 1, 0}, event id}.
int32_t ENSRegisterForEvent(uint32_t eventId) {
    // ENS is the service called, but Diag answers for it: a missing stack is reported with Diag's
    // failure id, and the reply goes to DiagClient's failureOnly.
    return RunExport(ServiceKey::Diag, [&](ServiceApi& api) {
        // The name and the record are locals of this lambda. That is long enough, because the RPC
        // entry encodes a call before it returns.
        char name[] = "TKV";
        types::RegForEventParams record{};
        record.serviceId = api.TkvServiceId();
        record.eventCallbackTarget.name = name;
        record.eventCallbackTarget.program = kTkvProgram;
        record.eventCallbackTarget.version = 1;
        record.eventCallbackTarget.u32Value = 0;
        // Event 7, for example, goes out as {own service id, {"TKV", 0x20000035, 1, 0}, 7}.
        record.enumValue = eventId;
        return api.Call(api.c_DiagClient->failureOnly, ServiceKey::ENS, 2, &record, types::XdrRegForEventParams);
    });
}

// Routine 102 with {own service id, event id}.
int32_t ENSUnregisterForEvent(uint32_t eventId) {
    return RunExport(ServiceKey::Diag, [&](ServiceApi& api) {
        // Service id and event id are filled from the same sources as in ENSRegisterForEvent; the
        // call-back target is not repeated here.
        types::UnregEventParams record{};
        record.serviceId = api.TkvServiceId();
        record.enumValue = eventId;
        return api.Call(api.c_DiagClient->failureOnly, ServiceKey::ENS, 102, &record, types::XdrUnregEventParams);
    });
}

// The UI ping does nothing.
int32_t UIClientPingV1(void) { return 1; }

// The table of every export, for the checks that walk it.
namespace tkv::svc {
namespace {
// The second pass over calls.def wraps each export in a function taking one void*, so that a
// single table can point to exports with different parameters.
#define CALL(name, service, routine, argType, cls, slot) \
    int Invoke_##name(void* a) { return name(a); }
#define CALL0(name, service, routine, cls, slot) \
    int Invoke_##name(void*) { return name(); }
// The wrapper goes through the export itself, so the caller's record gets its service id and
// call-back target here too.
#define ENSREG(name, routine, argType, clearFourth) \
    int Invoke_##name(void* a) { return name(a); }
#define ENSSETID(name, routine, argType) \
    int Invoke_##name(void* a) { return name(a); }
// Wrappers for HAND rows unpack the pointer in different ways and are written by hand after this
// pass. A new HAND row needs its own Invoke_ function, or kCallRows will not compile.
#define HAND(name, service, routine, cls, slot)
#include "services/tables/calls.def"
#undef CALL
#undef CALL0
#undef ENSREG
#undef ENSSETID
#undef HAND
int Invoke_DiagReadShutdownFaults(void* a) { return DiagReadShutdownFaults(a); }
// The pointer is read as the address of a 32-bit event id: one pointing to 5 registers event 5,
// and null registers event 0.
int Invoke_ENSRegisterForEvent(void* a) { return ENSRegisterForEvent(a ? *static_cast<uint32_t*>(a) : 0); }
int Invoke_ENSUnregisterForEvent(void* a) { return ENSUnregisterForEvent(a ? *static_cast<uint32_t*>(a) : 0); }
int Invoke_UIClientPingV1(void*) { return UIClientPingV1(); }

// The third pass builds one row per entry, in the order of calls.def. The size column is that of
// the argument record, 0 for calls without one, and a fixed 8 for HAND rows, which covers the
// 4-byte event id two of the wrappers read. The ENS macros receive no class or slot, so their rows
// spell out the DiagClient and failureOnly that the exports use.
const CallRow kCallRows[] = {
#define CALL(name, service, routine, argType, cls, slot) \
    {#name, ServiceKey::service, routine, sizeof(types::argType), #cls, #slot, Invoke_##name},
#define CALL0(name, service, routine, cls, slot) {#name, ServiceKey::service, routine, 0, #cls, #slot, Invoke_##name},
#define ENSREG(name, routine, argType, clearFourth) \
    {#name, ServiceKey::ENS, routine, sizeof(types::argType), "DiagClient", "failureOnly", Invoke_##name},
#define ENSSETID(name, routine, argType) \
    {#name, ServiceKey::ENS, routine, sizeof(types::argType), "DiagClient", "failureOnly", Invoke_##name},
#define HAND(name, service, routine, cls, slot) {#name, ServiceKey::service, routine, 8, #cls, #slot, Invoke_##name},
#include "services/tables/calls.def"
#undef CALL
#undef CALL0
#undef ENSREG
#undef ENSSETID
#undef HAND
};
}  // namespace

// `count` must point to a variable, as it is written without a null test.
const CallRow* CallTable(std::size_t* count) {
    *count = std::size(kCallRows);
    // The array has static storage, so the pointer stays valid and the caller frees nothing.
    return kCallRows;
}
}  // namespace tkv::svc
