/*
 * Builds the constant routine table from ens.def, pairing each routine with its argument type's
 * name, coder and size, finds rows by number with the first match winning, and forwards one
 * diagnostic call to DiagCreateLogV1.
 */
#include "services/EnsRoutines.h"

#include "Brannoc32.h"
#include "services/ServiceTypes.h"

namespace tkv::svc {

namespace {
const EnsRoutine kEnsRoutines[] = {
#define ENSROUTINE(routine, type, exportName) {routine, #type, types::Xdr##type, sizeof(types::type), exportName},
#include "services/tables/ens.def"
#undef ENSROUTINE
};
}  // namespace

const EnsRoutine* EnsRoutines(std::size_t* count) {
    *count = std::size(kEnsRoutines);
    return kEnsRoutines;
}

const EnsRoutine* FindEnsRoutine(std::uint32_t routine) {
    for (const EnsRoutine& row : kEnsRoutines)
        if (row.routine == routine) return &row;
    return nullptr;
}

int DiagCreateLogCall(void* arguments) { return DiagCreateLogV1(arguments); }

}  // namespace tkv::svc
