#include "ExportTable.h"

#include <cstdint>

#include "OrvelXdr.hpp"
#include "Selvane32.h"
#include "platform/Types.h"

namespace selvane {
namespace {

// The argument types by the names the rows give them (LongNatural is a bare 32-bit value).
namespace argtypes {
using namespace orvelxdr;
using LongNatural = std::uint32_t;
}  // namespace argtypes

#define ARGUMENT(T) #T, &orvelxdr::Xdr##T, sizeof(argtypes::T)
#define NO_ARGUMENT nullptr, nullptr, 0

const ExportRow kRows[] = {
#define EVENTID(name, procedure) \
    {#name, ExportShape::EventId, procedure, 0, 0, ARGUMENT(EventId), FALSE, nullptr, nullptr, nullptr, &::name, nullptr, nullptr},
#define NOTIFY(name, flag) \
    {#name, ExportShape::Notify, 7, 0, flag, NO_ARGUMENT, FALSE, nullptr, nullptr, nullptr, &::name, nullptr, nullptr},
#define TARGET(name, procedure, sub, T) \
    {#name, ExportShape::Target, procedure, sub, 0, ARGUMENT(T), FALSE, nullptr, nullptr, &::name, nullptr, nullptr, nullptr},
#define UNREG(name, sub, T) \
    {#name, ExportShape::Unregister, 9, sub, 1, ARGUMENT(T), FALSE, nullptr, nullptr, &::name, nullptr, nullptr, nullptr},
#define FORWARD(name, procedure, sub, T) \
    {#name, ExportShape::Record, procedure, sub, 0, ARGUMENT(T), FALSE, nullptr, nullptr, &::name, nullptr, nullptr, nullptr},
#define FORWARD0(name, procedure, sub) \
    {#name, ExportShape::NoRecord, procedure, sub, 0, NO_ARGUMENT, FALSE, nullptr, &::name, nullptr, nullptr, nullptr, nullptr},
#define ALIAS(name, of) \
    {#name, ExportShape::Alias, 0, 0, 0, NO_ARGUMENT, FALSE, #of, &::name, nullptr, nullptr, nullptr, nullptr},
#define NOOP_RECORD(name) \
    {#name, ExportShape::NoOpRecord, 0, 0, 0, NO_ARGUMENT, 0, nullptr, nullptr, &::name, nullptr, nullptr, nullptr},
#define NOOP_VALUE(name) \
    {#name, ExportShape::NoOpValue, 0, 0, 0, NO_ARGUMENT, 0, nullptr, nullptr, nullptr, nullptr, &::name, nullptr},
#define CALLBACK(name) \
    {#name, ExportShape::Callback, 0, 0, 0, NO_ARGUMENT, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &::name},
#include "Exports.def"
#undef EVENTID
#undef NOTIFY
#undef TARGET
#undef UNREG
#undef FORWARD
#undef FORWARD0
#undef ALIAS
#undef NOOP_RECORD
#undef NOOP_VALUE
#undef CALLBACK
};

}  // namespace

std::span<const ExportRow> ExportRows() { return kRows; }

const ExportRow* FindExportRow(std::string_view name) {
    for (const ExportRow& row : kRows)
        if (name == row.name) return &row;
    return nullptr;
}

}  // namespace selvane
