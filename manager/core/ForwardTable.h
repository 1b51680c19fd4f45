#pragma once
// The forwarding table: for each forwarding procedure and sub-operation, the stack export it
// calls, how its argument record is decoded from the client's XDR buffer, the fields the
// manager fills in (the ones a client cannot know), and the pending-request queue its requester
// goes on. One routine (Forwarder) runs every row.
//
// The fills are a closed set of named rules, each written once (ApplyFills). "Service" always
// means the requesting service: the first ServiceId of the client's record.
//
// A row without a queue is one whose success sends nothing back: an entry would take the next
// caller's answer of that service, so it queues nothing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "OrvelXdrStream.h"
#include "StackSeam.h"

namespace trellan {

// The manager's fills.
enum ForwardFill : std::uint16_t {
    // The session id as the first field of the record the export receives: in front of the
    // client's record (the Diag session records, the close-session triple) or the client's
    // record's own first field.
    kSession = 1 << 0,
    // The client's record's first ServiceId, the requesting service, becomes TkvServiceId.
    kService = 1 << 1,
    // DiagCommandParams: for the command codes 0, 3, 4, 5, 6, 40 and 52 the command's own
    // ServiceId too (code 11 carries none).
    kCommandService = 1 << 2,
    // The ServiceId of the record behind the session field becomes TkvServiceId.
    kInnerService = 1 << 3,
    // DiagOpenSessionParams: over a Remote connection (TkvServiceId 34) the access kind is 4.
    kRemoteAccess = 1 << 4,
    // JobMngParameters: the PIN goes to the machine empty, whatever the client put in it.
    kEmptyPin = 1 << 5,
    // No record: the call goes through the application's DiagSessionState, and only when it
    // has one.
    kThroughDiagSession = 1 << 6,
};

inline constexpr int kNoQueue = -1;

// How a row's argument is decoded, and the record its export receives.
struct ForwardArgument {
    XdrCoder coder = nullptr;        // the client's record; null: nothing is decoded
    const char* name = nullptr;      // its type, for traces
    std::uint16_t size = 0;          // the record the export receives
    std::uint16_t at = 0;            // where the client's record is decoded into it
    std::uint16_t innerService = 0;  // kInnerService: where that ServiceId stands
};

struct ForwardRow {
    std::uint16_t procedure;
    std::uint16_t subOperation;
    StackExport stackExport;
    ForwardArgument argument;
    std::uint16_t fills;
    int queue;  // kNoQueue: the call queues nothing
};

std::span<const ForwardRow> ForwardRows();
// The row of a procedure's sub-operation; null when the table has none.
const ForwardRow* FindForwardRow(std::uint16_t procedure, std::uint16_t subOperation);

// What the fills write, read from the session fields under the manager lock.
struct FillValues {
    std::uint32_t sessionId = 0;
    std::uint32_t tkvServiceId = 18;
};

// Writes a row's fills into the record its export receives (a record only the calling thread
// holds, laid out as the row's argument says).
void ApplyFills(const ForwardRow& row, void* record, const FillValues& values);

}  // namespace trellan
