#pragma once
// The synchronous exports' routines: the configuration queries (procedure 31) and the control
// calls (32), answered at once in the call's own record array. Each export of those families is
// one of these over its row (Exports.def); none raises, and each gives its failure value when no
// usable library is installed, the call fails or the manager answers FALSE.
//
// The rule it keeps: a query that answers through a result holder releases what the holder held
// before anything else, so a failed call leaves no pointer into released data behind.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Forwarding.h"
#include "OrvelXdr.hpp"
#include "SelvaneLibrary.h"
#include "TrellanRpcInterface.h"
#include "platform/Types.h"

namespace selvane {

// An argument as the codec takes it: null coder, none.
struct SyncArgument {
    XdrCoder coder = nullptr;
    const void* record = nullptr;
};

// A record passed by value through the public header's mirror of it, copied into the codec's
// record (the two have one layout; SyncExports.cpp checks it).
template <class Record>
struct ByValue {
    template <class Public>
    explicit ByValue(const Public& from) {
        static_assert(sizeof(Public) == sizeof(Record) && std::is_trivially_copyable_v<Public>);
        std::memcpy(static_cast<void*>(&record), &from, sizeof record);
    }
    // Valid while this copy lives: to the end of the call that takes it.
    const void* Get() const { return &record; }
    Record record;
};

// The decoded answer of a query without a holder, as R (the answer's own width); 0 on failure.
template <class R>
R QueryValue(std::uint16_t subOperation, XdrCoder answerCoder, SyncArgument argument) noexcept {
    return WithLibrary<R>(R{0}, [&](SelvaneLibrary& library) {
        trellan::ReplyRecord answer{};
        if (!SyncCall(library, trellan::kTrellanQueryConfiguration, subOperation, argument.coder, argument.record,
                      &answer))
            return R{0};
        R value{};
        orvelxdr::XdrDecodeChecked(answerCoder, &value, answer.data(), XdrBufferSize);
        return value;
    });
}

// The procedure's Boolean itself (procedure 31 or 32), FALSE on failure.
inline std::int32_t SyncFlag(std::uint16_t procedure, std::uint16_t subOperation, SyncArgument argument) noexcept {
    return WithLibrary<std::int32_t>(FALSE, [&](SelvaneLibrary& library) {
        trellan::ReplyRecord answer{};
        return SyncCall(library, procedure, subOperation, argument.coder, argument.record, &answer) ? TRUE : FALSE;
    });
}

// The control answer decoded as a 32-bit value; failure when the call fails or answers FALSE.
inline std::uint32_t ControlValue(std::uint16_t subOperation, XdrCoder answerCoder, std::uint32_t failure) noexcept {
    return WithLibrary<std::uint32_t>(failure, [&](SelvaneLibrary& library) {
        trellan::ReplyRecord answer{};
        if (!SyncCall(library, trellan::kTrellanControl, subOperation, nullptr, nullptr, &answer)) return failure;
        std::uint32_t value = 0;
        orvelxdr::XdrDecodeChecked(answerCoder, &value, answer.data(), XdrBufferSize);
        return value;
    });
}

// A query through a holder: the holder's record, or null (the holder empty).
template <class T, XdrCoder Coder>
T* QueryHeld(ResultHolder<T, Coder>& holder, std::uint16_t subOperation, SyncArgument argument) noexcept {
    holder.Release();
    return WithLibrary<T*>(nullptr, [&](SelvaneLibrary& library) {
        return QueryIntoHolder(library, holder, subOperation, argument.coder, argument.record);
    });
}

}  // namespace selvane
