// The event notification service's routine table, as data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrvelXdr.hpp"

namespace tkv::svc {

struct EnsRoutine {
    std::uint32_t routine;
    const char* argumentType;
    XdrCoder coder;
    std::size_t size;
    const char* exportName;  // "" when the routine has no export
};

const EnsRoutine* EnsRoutines(std::size_t* count);
// The row of a routine, or null.
const EnsRoutine* FindEnsRoutine(std::uint32_t routine);

// The stub of Diag routine 68 with the failure-only handler, for the Runtime Reports dialog's
// request button (the same call as DiagCreateLogV1).
int DiagCreateLogCall(void* arguments);

}  // namespace tkv::svc
