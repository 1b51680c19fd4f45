/*
 * Expands the entries of Exports.def into a constant array that pairs the facts of a call
 * (procedure, sub-operation, argument type and coder) with a way to call the export itself. Rows
 * that take a window and message hold a plain function pointer of the matching signature.
 * Synchronous and NVM rows hold a small lambda instead, which reads its argument in the form the
 * row states, calls the export and folds the differing return types into one SyncOutcome. Building
 * the array calls no export; that happens only when a caller goes through a row it got from the
 * span or the name lookup.
 */
#include "ExportTable.h"

#include <cstdint>
#include <cstring>

#include "OrvelXdr.hpp"
#include "Selvane32.h"
#include "platform/Types.h"

namespace selvane {
namespace {

// The argument types by the names the rows give them (LongNatural is a bare 32-bit value).
namespace argtypes {
using namespace orvelxdr;
using LongNatural = std::uint32_t;
using Boolean = std::uint32_t;
}  // namespace argtypes

// Fills three neighbouring ExportRow fields at once: typeName, coder and recordSize.
// ARGUMENT(EventId) becomes "EventId", &orvelxdr::XdrEventId, sizeof(argtypes::EventId). The size
// goes through argtypes because names declared there directly win over those its using-directive
// brings in, so LongNatural and Boolean measure 4 bytes.
#define ARGUMENT(T) #T, &orvelxdr::Xdr##T, sizeof(argtypes::T)

// A by-value argument handed over as a pointer to the codec's record of it.
template <class Public>
Public FromRecord(const void* record) {
    // Left uninitialised because the copy below overwrites all of it, so Public must be
    // default-constructible and trivially copyable.
    Public value;
    // The length is that of Public, not of the codec's record, so the two layouts must match and
    // the source must hold at least that many bytes. Copying avoids the aliasing and alignment
    // rules that a cast to Public would have to meet.
    std::memcpy(&value, record, sizeof value);
    return value;
}

// Widening keeps the sign of the export's own type: an int32_t -1 stays -1, while a uint32_t
// 0xFFFFFFFF becomes 4294967295. The NVM rows spell their zero std::int64_t{0} because a bare 0
// would fit the pointer overload equally well and not compile.
SyncOutcome Outcome(std::int64_t value) { return SyncOutcome{value, nullptr, {}}; }
// Keeps only the address, so what it points at must still be valid when the caller looks at it.
SyncOutcome Outcome(const void* pointer) { return SyncOutcome{0, pointer, {}}; }
// Has a name of its own because a template called Outcome would match an int32_t exactly and beat
// the widening overload, turning plain values into byte vectors.
template <class R>
SyncOutcome RecordOutcome(const R& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    // Copies the bytes out while the export's temporary result is still alive, so the outcome can
    // outlive it. A 12-byte record gives 12 elements, padding included, with value 0 and a null
    // pointer; pointers inside the record are copied as addresses only.
    return SyncOutcome{0, nullptr, std::vector<std::uint8_t>(bytes, bytes + sizeof record)};
}
// The lambdas call Outcome without naming a type, so an export that returns a further record type
// by value needs an overload like these two.
SyncOutcome Outcome(const SelvanePlatformVersionStruct& record) { return RecordOutcome(record); }
SyncOutcome Outcome(const NvmOperationResult& record) { return RecordOutcome(record); }

// The three (or four) values an Nvm row's invoke is handed.
const std::uint32_t* Values(const void* argument) { return static_cast<const std::uint32_t*>(argument); }
// Must fill the same three fields as ARGUMENT, or the initialisers after it shift by a place.
// SYNC_ARGUMENT_NONE drops its T in favour of this, which is how CONTROL_VALUE can pass void
// without forming sizeof(void).
#define NO_ARGUMENT nullptr, nullptr, 0

// The initialisers are positional, so a change to the field order of ExportRow must be repeated in
// each row macro here. The F of a synchronous row selects its argument fields, its ArgumentForm
// and its call together, which keeps the three in step. CONTROL_DIAL is the exception: its lambda
// expects the address of a const char*, not a record. NVM_THREE reads 12 bytes from the argument
// and the FOUR form 16. NVM_LOAD uses the comma operator to drop the export's result and report 0.
const ExportRow kRows[] = {
#define EVENTID(name, procedure)      \
    {#name,     ExportShape::EventId, \
     procedure, 0,                    \
     0,         ARGUMENT(EventId),    \
     FALSE,     nullptr,              \
     nullptr,   nullptr,              \
     &::name,   nullptr,              \
     nullptr},
#define NOTIFY(name, flag) \
    {#name, ExportShape::Notify, 7, 0, flag, NO_ARGUMENT, FALSE, nullptr, nullptr, nullptr, &::name, nullptr, nullptr},
#define TARGET(name, procedure, sub, T)                                                                               \
    {#name,  ExportShape::Target, procedure, sub, 0, ARGUMENT(T), FALSE, nullptr, nullptr, &::name, nullptr, nullptr, \
     nullptr},
#define UNREG(name, sub, T)                                                                                       \
    {#name,  ExportShape::Unregister, 9, sub, 1, ARGUMENT(T), FALSE, nullptr, nullptr, &::name, nullptr, nullptr, \
     nullptr},
#define FORWARD(name, procedure, sub, T)                                                                              \
    {#name,  ExportShape::Record, procedure, sub, 0, ARGUMENT(T), FALSE, nullptr, nullptr, &::name, nullptr, nullptr, \
     nullptr},
#define FORWARD0(name, procedure, sub)    \
    {                                     \
        #name,     ExportShape::NoRecord, \
        procedure, sub,                   \
        0,         NO_ARGUMENT,           \
        FALSE,     nullptr,               \
        &::name,   nullptr,               \
        nullptr,   nullptr,               \
        nullptr},
#define ALIAS(name, of) \
    {#name, ExportShape::Alias, 0, 0, 0, NO_ARGUMENT, FALSE, #of, &::name, nullptr, nullptr, nullptr, nullptr},
#define NOOP_RECORD(name) \
    {#name, ExportShape::NoOpRecord, 0, 0, 0, NO_ARGUMENT, 0, nullptr, nullptr, &::name, nullptr, nullptr, nullptr},
#define NOOP_VALUE(name) \
    {#name, ExportShape::NoOpValue, 0, 0, 0, NO_ARGUMENT, 0, nullptr, nullptr, nullptr, nullptr, &::name, nullptr},
#define CALLBACK(name) \
    {#name, ExportShape::Callback, 0, 0, 0, NO_ARGUMENT, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &::name},
#define SYNC_ROW(name, shape, procedure, sub, F, T, answer, holderName, failureValue, other, call) \
    {#name,                                                                                        \
     ExportShape::shape,                                                                           \
     procedure,                                                                                    \
     sub,                                                                                          \
     0,                                                                                            \
     SYNC_ARGUMENT_##F(T),                                                                         \
     failureValue,                                                                                 \
     nullptr,                                                                                      \
     nullptr,                                                                                      \
     nullptr,                                                                                      \
     nullptr,                                                                                      \
     nullptr,                                                                                      \
     nullptr,                                                                                      \
     SYNC_FORM_##F,                                                                                \
     answer,                                                                                       \
     holderName,                                                                                   \
     other,                                                                                        \
     [](const void* argument, std::uint32_t flag) -> SyncOutcome {                                 \
         (void)argument, (void)flag;                                                               \
         return Outcome(call);                                                                     \
     }},
#define SYNC_FORM_NONE ArgumentForm::None
#define SYNC_FORM_WORD ArgumentForm::Word
#define SYNC_FORM_VALUE ArgumentForm::Value
#define SYNC_FORM_RECORD ArgumentForm::Record
#define SYNC_ARGUMENT_NONE(T) NO_ARGUMENT
#define SYNC_ARGUMENT_WORD(T) ARGUMENT(T)
#define SYNC_ARGUMENT_VALUE(T) ARGUMENT(T)
#define SYNC_ARGUMENT_RECORD(T) ARGUMENT(T)
// The export called with the argument as its form takes it.
#define SYNC_CALL_NONE(name, T) ::name()
#define SYNC_CALL_WORD(name, T) ::name(*static_cast<const std::uint32_t*>(argument))
#define SYNC_CALL_VALUE(name, T) ::name(FromRecord<Selvane##T>(argument))
#define SYNC_CALL_RECORD(name, T) ::name(argument)
#define ANSWER(T) #T, &orvelxdr::Xdr##T
#define NO_ANSWER nullptr, nullptr
#define QUERY_VALUE(name, sub, F, T, Answer, R) \
    SYNC_ROW(name, QueryValue, 31, sub, F, T, ANSWER(Answer), nullptr, 0, 0, SYNC_CALL_##F(name, T))
#define QUERY_FLAG(name, sub, F, T) \
    SYNC_ROW(name, QueryFlag, 31, sub, F, T, NO_ANSWER, nullptr, FALSE, 0, SYNC_CALL_##F(name, T))
#define QUERY_HELD(name, sub, F, T, holder) \
    SYNC_ROW(name, QueryHeld, 31, sub, F, T, NO_ANSWER, #holder, 0, 0, SYNC_CALL_##F(name, T))
#define QUERY_TEXT(name, sub, F, T, holder) \
    SYNC_ROW(name, QueryText, 31, sub, F, T, NO_ANSWER, #holder, 0, 0, SYNC_CALL_##F(name, T))
#define QUERY_COPY(name, sub, F, T, holder) \
    SYNC_ROW(name, QueryCopy, 31, sub, F, T, NO_ANSWER, #holder, 0, 0, SYNC_CALL_##F(name, T))
#define CONTROL(name, sub, F, T) \
    SYNC_ROW(name, Control, 32, sub, F, T, NO_ANSWER, nullptr, FALSE, 0, SYNC_CALL_##F(name, T))
#define CONTROL_DIAL(name, subSet, subClear)                                                              \
    SYNC_ROW(name, ControlDial, 32, subSet, RECORD, TkvRedialNumber, NO_ANSWER, nullptr, FALSE, subClear, \
             ::name(flag, *static_cast<const char* const*>(argument)))
#define CONTROL_VALUE(name, sub, Answer, failureValue) \
    SYNC_ROW(name, ControlValue, 32, sub, NONE, void, ANSWER(Answer), nullptr, failureValue, 0, ::name())
#define NVM_ROW(name, procedure, call)                        \
    {#name,                                                   \
     ExportShape::Nvm,                                        \
     procedure,                                               \
     0,                                                       \
     0,                                                       \
     NO_ARGUMENT,                                             \
     0,                                                       \
     nullptr,                                                 \
     nullptr,                                                 \
     nullptr,                                                 \
     nullptr,                                                 \
     nullptr,                                                 \
     nullptr,                                                 \
     ArgumentForm::None,                                      \
     nullptr,                                                 \
     nullptr,                                                 \
     nullptr,                                                 \
     0,                                                       \
     [](const void* argument, std::uint32_t) -> SyncOutcome { \
         (void)argument;                                      \
         return call;                                         \
     }},
#define NVM_THREE(name) ::name(Values(argument)[0], Values(argument)[1], Values(argument)[2])
#define NVM_LOAD(name) NVM_ROW(name, 28, (NVM_THREE(name), Outcome(std::int64_t{0})))
#define NVM_START(name) NVM_ROW(name, 28, Outcome(NVM_THREE(name)))
#define NVM_DONE(name) NVM_ROW(name, 0, Outcome(NVM_THREE(name)))
#define NVM_UNAVAILABLE(name, text) NVM_ROW(name, 0, Outcome(NVM_THREE(name)))
#define NVM_FIXED_CALL_NONE(name) ::name()
#define NVM_FIXED_CALL_FOUR(name) \
    ::name(Values(argument)[0], Values(argument)[1], Values(argument)[2], Values(argument)[3])
#define NVM_FIXED(name, value, F) NVM_ROW(name, 0, Outcome(std::int64_t{NVM_FIXED_CALL_##F(name)}))
#define NVM_NO_LIST(name) NVM_ROW(name, 0, Outcome(static_cast<const void*>(::name())))
#include "Exports.def"
#undef SYNC_ROW
#undef NVM_ROW
};

}  // namespace

// The array has static storage, so the span and pointers to its rows stay valid after the call.
std::span<const ExportRow> ExportRows() { return kRows; }

// Compares whole names by content, case included, in table order; the first match would win if a
// name appeared twice. An alias is found as its own row, and a second lookup with its aliasOf
// leads to the row it stands for.
const ExportRow* FindExportRow(std::string_view name) {
    // The loop variable has to be a reference, since its address is returned.
    for (const ExportRow& row : kRows)
        if (name == row.name) return &row;
    return nullptr;
}

}  // namespace selvane
