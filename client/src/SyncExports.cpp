// The configuration query and control exports, defined from their rows (Exports.def).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "OrvelXdr.hpp"
#include "Selvane32.h"
#include "SyncCalls.h"

namespace {

namespace x = orvelxdr;
using selvane::ByValue;
using selvane::SyncArgument;

// The header's by-value records against the codec's: one layout, so a copy is the record.
#define SAME_LAYOUT(Public, Record) \
    static_assert(sizeof(Public) == sizeof(Record) && alignof(Public) == alignof(Record))
// Equal sizes do not prove equal order: two swapped fields of one width would pass SAME_LAYOUT,
// and the memcpy in ByValue would then exchange their values unnoticed. The offset checks catch
// that at compile time.
#define SAME_FIELD(Public, Record, field) static_assert(offsetof(Public, field) == offsetof(Record, field))
SAME_LAYOUT(SelvaneModuleId, x::ModuleId);
SAME_FIELD(SelvaneModuleId, x::ModuleId, u16Value2);
SAME_LAYOUT(SelvaneMediumSize, x::MediumSize);
SAME_LAYOUT(SelvaneServiceModuleId, x::ServiceModuleId);
SAME_FIELD(SelvaneServiceModuleId, x::ServiceModuleId, moduleId);
SAME_LAYOUT(SelvaneServiceModuleEnum, x::ServiceModuleEnum);
SAME_FIELD(SelvaneServiceModuleEnum, x::ServiceModuleEnum, enumValue);
SAME_LAYOUT(SelvaneTrayId, x::TrayId);
SAME_FIELD(SelvaneTrayId, x::TrayId, u16Value);
SAME_LAYOUT(SelvanePlatformVersionStruct, x::PlatformVersionStruct);
SAME_FIELD(SelvanePlatformVersionStruct, x::PlatformVersionStruct, rec.u8Value2);
SAME_FIELD(SelvanePlatformVersionStruct, x::PlatformVersionStruct, rec.u16Value2);
// The arm follows the union's kind, so its offset also depends on the padding between the two. The
// checks below go on into the arms, one field or more in each, because a copied record is read
// through whichever arm its kind selects.
SAME_FIELD(SelvanePlatformVersionStruct, x::PlatformVersionStruct, platformVersionUnion.arm);
SAME_FIELD(SelvanePlatformVersionStruct, x::PlatformVersionStruct, platformVersionUnion.arm.arm0.u32Value);
SAME_FIELD(SelvanePlatformVersionStruct, x::PlatformVersionStruct, platformVersionUnion.arm.arm0.u32Value5);
SAME_FIELD(SelvanePlatformVersionStruct, x::PlatformVersionStruct, platformVersionUnion.arm.versionAVPSeq.items);
SAME_FIELD(SelvanePlatformVersionStruct, x::PlatformVersionStruct, platformVersionUnion.arm.arm2.u32Value);
#undef SAME_LAYOUT
#undef SAME_FIELD

// The per-thread result holders.
#define HOLDER(holder, T) thread_local selvane::ResultHolder<x::T, &x::Xdr##T> t_##holder;
#include "Exports.def"

}  // namespace

// The argument's parameter and how it reaches the codec, by its form.
#define SELVANE_PARAMS_NONE(T) void
// Each form names its parameter argument, since the SELVANE_ARG_ macro of the same form refers to
// it by that name.
#define SELVANE_PARAMS_WORD(T) uint32_t argument
// The type name is pasted: ModuleId makes the parameter a SelvaneModuleId, while the codec side
// uses x::ModuleId and XdrModuleId.
#define SELVANE_PARAMS_VALUE(T) Selvane##T argument
#define SELVANE_PARAMS_RECORD(T) const void* argument
#define SELVANE_ARG_NONE(T) \
    SyncArgument {}
// Points at the export's own parameter, which stays alive until the synchronous call has returned.
#define SELVANE_ARG_WORD(T) \
    SyncArgument { &x::Xdr##T, &argument }
// The ByValue copy is a temporary that lives to the end of the full expression. The macro must
// therefore stand directly in the call's argument list; a SyncArgument stored in a variable first
// would point at a dead record.
#define SELVANE_ARG_VALUE(T) \
    SyncArgument { &x::Xdr##T, ByValue<x::T>(argument).Get() }
// The caller's pointer goes to the coder as it is, without a copy, so the record has to stay
// unchanged during the call.
#define SELVANE_ARG_RECORD(T) \
    SyncArgument { &x::Xdr##T, argument }

// F picks the parameter and argument macros by pasting. R is the return type and also the variable
// the answer is decoded into, so Answer's coder must write exactly an R: a wider one would write
// past it.
#define QUERY_VALUE(name, sub, F, T, Answer, R)                                  \
    SELVANE_API R name(SELVANE_PARAMS_##F(T)) {                                  \
        return selvane::QueryValue<R>(sub, &x::Xdr##Answer, SELVANE_ARG_##F(T)); \
    }
#define QUERY_FLAG(name, sub, F, T)                                                             \
    SELVANE_API int32_t name(SELVANE_PARAMS_##F(T)) {                                           \
        return selvane::SyncFlag(trellan::kTrellanQueryConfiguration, sub, SELVANE_ARG_##F(T)); \
    }
// The pointer belongs to the calling thread's holder. It holds good until that thread makes
// another query through the same holder, even a failing one, or ends.
#define QUERY_HELD(name, sub, F, T, holder)                             \
    SELVANE_API const void* name(SELVANE_PARAMS_##F(T)) {               \
        return selvane::QueryHeld(t_##holder, sub, SELVANE_ARG_##F(T)); \
    }
// The holder's record is itself a char pointer, so QueryHeld yields a pointer to it, or null on
// failure. The text has the same lifetime as a held record.
#define QUERY_TEXT(name, sub, F, T, holder)                                    \
    SELVANE_API const char* name(SELVANE_PARAMS_##F(T)) {                      \
        char** text = selvane::QueryHeld(t_##holder, sub, SELVANE_ARG_##F(T)); \
        return text ? *text : nullptr;                                         \
    }
// On failure a zeroed record: never one that points into the holder just released.
#define QUERY_COPY(name, sub, F, T, holder)                                             \
    SELVANE_API SelvanePlatformVersionStruct name(SELVANE_PARAMS_##F(T)) {              \
        SelvanePlatformVersionStruct copy;                                              \
        std::memset(&copy, 0, sizeof copy);                                             \
        if (const auto* held = selvane::QueryHeld(t_##holder, sub, SELVANE_ARG_##F(T))) \
            std::memcpy(&copy, held, sizeof copy);                                      \
        return copy;                                                                    \
    }
#define CONTROL(name, sub, F, T)                                                     \
    SELVANE_API int32_t name(SELVANE_PARAMS_##F(T)) {                                \
        return selvane::SyncFlag(trellan::kTrellanControl, sub, SELVANE_ARG_##F(T)); \
    }
// The flag picks the sub-operation and the number is sent either way. In the tests flag 1 arrives
// as sub-operation 2 and flag 0 as 3. The coder takes the address of the string pointer, hence
// &number.
#define CONTROL_DIAL(name, subSet, subClear)                                         \
    SELVANE_API int32_t name(uint32_t flag, const char* number) {                    \
        return selvane::SyncFlag(trellan::kTrellanControl, flag ? subSet : subClear, \
                                 SyncArgument{&x::XdrTkvRedialNumber, &number});     \
    }
// The failure value is chosen by the row, because 0 can be a real answer here.
#define CONTROL_VALUE(name, sub, Answer, failure) \
    SELVANE_API uint32_t name(void) { return selvane::ControlValue(sub, &x::Xdr##Answer, failure); }
#include "Exports.def"
