#pragma once
// The service table: one row per pending-request queue, naming the machine service behind it,
// the forwarding procedure that fills it, the result message the stack answers it with, the
// relay message that carries the answer on to the client, the failure id of the service's
// failed calls, the header value of its reply records, and the result kinds it relays with the
// XDR coder of each.
//
// On Windows each of these was a hand-written handler in the frame's message map, one per result
// message, and a switch in the failure handler. Here the handlers are one family driven by these
// rows (ResultRelay.h), and the queue map, the result handlers and the failure map all come from
// this one table, so a row can be checked against the service's documentation line by line.
#include <cstdint>
#include <span>

#include "OrvelXdrStream.h"

namespace trellan {

// A result kind a service relays with a payload: the kind (the result message's wParam), the
// record's name and its coder. Kinds not listed relay a zero payload.
struct ResultKind {
    std::uint32_t kind;
    const char* record;
    XdrCoder coder;
};

struct ServiceRow {
    int queue;                    // the pending-request queue (PendingRequests.h)
    const char* service;          // for traces
    std::uint16_t procedure;      // the forwarding procedure that fills the queue
    std::uint32_t resultMessage;  // the stack's result message to the frame
    std::uint32_t relayMessage;   // the relay message to the client's relay thread
    std::uint32_t failureId;      // wParam of WM_TKV_CALL_FAILED for the service's calls
    std::uint32_t headerValue;    // of its reply records
    std::span<const ResultKind> kinds;
};

// The frame's failure message: wParam the failure id, lParam the stack's mark (below).
inline constexpr std::uint32_t WM_TKV_CALL_FAILED = 1041;
// The stack's marks of a failure: sent and then failed or timed out (the call in flight);
// a call whose success sends no result message; refused before its export returned (the
// forwarding routine removes its own entry); a waiting call failed while the call in flight of
// the same program is still to answer.
inline constexpr std::intptr_t kMarkFailedAfterSend = 0;
inline constexpr std::intptr_t kMarkNoResultCall = 1;
inline constexpr std::intptr_t kMarkRefused = 2;
inline constexpr std::intptr_t kMarkAheadOfInFlight = 3;

// The 19 rows, in queue order.
std::span<const ServiceRow> ServiceRows();
// The row of a result message, of a failure id, of a queue; null when none has it.
const ServiceRow* RowForResultMessage(std::uint32_t message);
const ServiceRow* RowForFailureId(std::uint32_t failureId);
const ServiceRow* RowForQueue(int queue);
// The coder of a result kind of a row; null for a kind relayed without payload.
const ResultKind* FindKind(const ServiceRow& row, std::uint32_t kind);

}  // namespace trellan
