#pragma once
// The relay thread's dispatch tables: for each relay message the interface manager posts, what
// the record's payload decodes to and what the reply window is sent. One row per entry, so each
// row can be checked against the manager's result table line by line.
//
// On Windows these were the switch statements of the relay thread's PreTranslateMessage. The
// rule they keep: a message number, kind or code without a row is dropped after its fetch, and
// a row names the one record type its payload decodes to.
#include <cstddef>
#include <cstdint>
#include <span>

#include "OrvelXdrStream.h"

namespace selvane {

// A payload's record type: its name (for traces and tests), coder and size. A null coder: the
// message carries no payload and nothing is decoded.
struct PayloadType {
    const char* name;
    XdrCoder coder;
    std::size_t size;
};

// The wParam a result table sends: 0; the record's header value; the header value, but 0 for
// kind 7 (ReturnStatus).
enum class ResultWParam : std::uint8_t { Zero, Header, HeaderButZeroForKind7 };

// A result kind. header 0: any header value; otherwise the row holds only for records with that
// header value (kind 9 of the diagnostics relay message: the replaceable-unit manager's results
// carry their own header value). Rows of one kind are tried in order.
struct ResultRow {
    std::uint32_t kind;
    PayloadType type;
    std::uint32_t header = 0;
};

struct ResultTable {
    std::uint32_t relayMessage;
    ResultWParam wParam;
    std::span<const ResultRow> kinds;
};

// How an event row's lParam is sent: a pointer to the decoded record; the decoded 32-bit value
// itself; 0 (no payload).
enum class EventLParam : std::uint8_t { Pointer, Value, None };

struct EventRow {
    std::uint32_t code;
    PayloadType type;
    EventLParam lParam = EventLParam::Pointer;
    bool wParamZero = false;  // sends wParam 0 instead of the code
};

// A notification code; a type with a null coder sends lParam 0.
struct NotifyRow {
    std::uint32_t code;
    PayloadType type;
};

// The 18 result tables, in message-number order.
std::span<const ResultTable> ResultTables();
std::span<const EventRow> EventRows();
std::span<const NotifyRow> NotifyRows();

// The result table of a relay message; null when it has none.
const ResultTable* FindResultTable(std::uint32_t relayMessage);
// The row of a kind under a header value; null when the kind has none.
const ResultRow* FindResultRow(const ResultTable& table, std::uint32_t kind, std::uint32_t header);
const EventRow* FindEventRow(std::uint32_t code);
const NotifyRow* FindNotifyRow(std::uint32_t code);

// The wParam a result table sends for a kind under a header value.
std::uint32_t ResultWParamFor(const ResultTable& table, std::uint32_t kind, std::uint32_t header);

// The file-transfer notice is posted (not sent), and only for this wParam.
inline constexpr std::uint32_t kNvmFtpReadyWParam = 100;
// The kind of the diagnostics relay message that opens a session (written to the debug output).
inline constexpr std::uint32_t kOpenSessionKind = 2;

}  // namespace selvane
