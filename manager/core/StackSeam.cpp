/*
 * Turns a StackExport id into a call of the Brannoc32 function behind it, and into the row that
 * describes that call. The enum and both tables are expanded from the same StackExports.def, so an
 * id's numeric value is its index in either table.
 */
#include "StackSeam.h"

#include "Brannoc32.h"
#include "ManagerLock.h"
#include "OrvelXdr.hpp"
#include "PendingRequests.h"

namespace trellan {

namespace {

const StackExportRow kRows[] = {
#define TRELLAN_EXPORT(name, queue, type, report) \
    {StackExport::name, #name, queue, &orvelxdr::Xdr##type, StackReport::report},
#define TRELLAN_EXPORT0(name, queue, report) {StackExport::name, #name, queue, nullptr, StackReport::report},
#define TRELLAN_EXPORT_U32(name, queue, report) \
    {StackExport::name, #name, queue, &orvelxdr::XdrLongNatural, StackReport::report},
#include "StackExports.def"
#undef TRELLAN_EXPORT
#undef TRELLAN_EXPORT0
#undef TRELLAN_EXPORT_U32
};

using ExportFunction = std::int32_t (*)(void* record);

// The lambdas bring exports with different parameters to one function type; for an export without
// an argument the record is ignored.
const ExportFunction kBrannoc[] = {
#define TRELLAN_EXPORT(name, queue, type, report) [](void* record) { return ::name(record); },
#define TRELLAN_EXPORT0(name, queue, report) [](void*) { return ::name(); },
#define TRELLAN_EXPORT_U32(name, queue, report) [](void* record) { return ::name(record); },
#include "StackExports.def"
#undef TRELLAN_EXPORT
#undef TRELLAN_EXPORT0
#undef TRELLAN_EXPORT_U32
};

// Compares lengths only; matching order comes from including the same list twice.
static_assert(std::size(kRows) == std::size(kBrannoc));

class Brannoc final : public StackSeam {
public:
    std::int32_t Call(StackExport id, void* record) override {
        // There is no range check, so id must be an enumerator.
        const auto i = static_cast<std::size_t>(id);
        ManagerLock::AssertNotHeld(kRows[i].name);
        return kBrannoc[i](record);
    }
};

}  // namespace

const StackExportRow* StackExportRows(std::size_t* count) {
    *count = std::size(kRows);
    return kRows;
}

const StackExportRow& ExportRow(StackExport id) { return kRows[static_cast<std::size_t>(id)]; }

StackSeam& BrannocStack() {
    static Brannoc seam;
    return seam;
}

}  // namespace trellan
