#pragma once
// The export table as data: one row per export of the registration, forwarding, configuration
// query, control and NVM families (Exports.def), with the export itself, so that a test can call
// every row and check what the manager receives against what the row says. The library's
// definitions come from the same rows.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "OrvelXdrStream.h"

namespace selvane {

enum class ExportShape {
    EventId,     // (window, message, id): the id encoded with the EventId coder
    Notify,      // (window, message, category): the category as sub-operation, no buffer
    Target,      // (window, message, record): a copy carrying "TKV" as the target's name
    Unregister,  // (window, message, record): procedure 9, flag 1
    Record,      // (window, message, record)
    NoRecord,    // (window, message)
    Alias,       // a second name of another row's routine
    NoOpRecord,  // (window, message, record): 0, no call
    NoOpValue,   // (value): 0, no call
    Callback,    // (value): returns at once
    // Answered at once in the call's record array (procedures 31 and 32):
    QueryValue,    // the decoded answer, as a value
    QueryFlag,     // the procedure's Boolean
    QueryHeld,     // a pointer to a result holder's record
    QueryText,     // the text in a result holder
    QueryCopy,     // a result holder's record by value
    Control,       // the procedure's Boolean
    ControlDial,   // (flag, text): the row's sub-operation for a non-zero flag, aliasOf's other
    ControlValue,  // the decoded answer, as a value
    Nvm,           // an NVM call: procedure 28, or nothing called (procedure 0)
};

// How a synchronous row's export takes its argument.
enum class ArgumentForm {
    None,
    Word,    // a uint32_t value
    Value,   // the record by value (the header's mirror of it)
    Record,  // a pointer to the record
};

// What a synchronous row's export returned: a value (widened), a pointer, or a record's bytes.
struct SyncOutcome {
    std::int64_t value = 0;
    const void* pointer = nullptr;
    std::vector<std::uint8_t> bytes;
};

struct ExportRow {
    const char* name;
    ExportShape shape;
    std::uint16_t procedure;     // 0: calls nothing
    std::uint16_t subOperation;  // as the row fixes it (the category for Notify rows is the caller's)
    std::uint8_t flag;           // procedures 7 and 9
    const char* typeName;        // the argument record's type; null: none
    XdrCoder coder;              // its coder; null: none
    std::size_t recordSize;      // sizeof the record; 0: none
    std::int32_t failure;        // what the export returns when refused or failed
    const char* aliasOf;         // Alias rows: the row whose routine it is
    // The export, by shape: one of these is set.
    std::int32_t (*replyOnly)(std::uint32_t window, std::uint32_t message);
    std::int32_t (*withRecord)(std::uint32_t window, std::uint32_t message, const void* record);
    std::int32_t (*withValue)(std::uint32_t window, std::uint32_t message, std::uint32_t value);
    std::int32_t (*oneValue)(std::uint32_t value);
    void (*callback)(std::uint32_t value);
    // The synchronous rows (null invoke for the others).
    ArgumentForm form = ArgumentForm::None;
    const char* answerType = nullptr;  // what is decoded; null: nothing
    XdrCoder answerCoder = nullptr;
    const char* holder = nullptr;         // the result holder; null: none
    std::uint16_t otherSubOperation = 0;  // ControlDial: the sub-operation for flag 0
    // Calls the export with the argument at `argument` (a record, or a uint32_t for Word; for
    // ControlDial the text's pointer, with a non-zero flag unless `flag` says otherwise; for
    // the Nvm rows three uint32_t: load method, window, message, or four unused values).
    SyncOutcome (*invoke)(const void* argument, std::uint32_t flag) = nullptr;
};

std::span<const ExportRow> ExportRows();
// The row of an export; null when the table has none.
const ExportRow* FindExportRow(std::string_view name);

}  // namespace selvane
