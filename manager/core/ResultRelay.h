#pragma once
// The result and failure handlers of the frame: each machine-service answer goes to the oldest
// requester of its service, as a ReplyRecord posted to the requester's relay thread; each
// failure removes the entry of the call that failed.
//
// On Windows the frame had one handler per result message and a failure handler with a switch
// over the failure ids. Here one family runs every service from the service table
// (ServiceTable.h): the row of the result message names the queue, the relay message, the
// header value and the coder of each result kind.
//
// The rule it keeps: a queue stands one to one, in order, with the calls of its service the
// stack still owes a result message for. An answer takes the oldest entry (a detached one takes
// it and is dropped); a failure removes the entry of the call it reports, by the stack's mark:
// 0 the oldest (the call in flight), 3 the second oldest (a waiting call failed ahead of the
// call in flight), 1 and 2 nothing (no entry, or the routine removes its own). Both run on the
// GUI thread, never with the manager lock held; the encode and the post run outside the lock.
#include <cstdint>
#include <functional>

#include "PendingRequests.h"
#include "OrvelXdrStream.h"
#include "ReplyRecords.h"

namespace trellan {

class ResultRelay {
public:
    // The open-session answer (Diag kind 2): the frame's open-session status and session id
    // become its two fields, before the answer is posted.
    using OpenSessionSink = std::function<void(std::int32_t status, std::int32_t sessionId)>;

    ResultRelay(PendingRequestQueues& queues, ReplyRecordTable& records, OpenSessionSink onOpenSession);

    // A result message of the stack: kind its wParam, result the decoded record its lParam
    // points to (valid during the call; null relays a zero payload).
    void OnResult(std::uint32_t message, std::uintptr_t kind, const void* result);
    // WM_TKV_CALL_FAILED: the failure id and the stack's mark.
    void OnCallFailed(std::uintptr_t failureId, std::intptr_t mark);

private:
    PendingRequestQueues& queues_;
    ReplyRecordTable& records_;
    OpenSessionSink onOpenSession_;
};

// The record a result becomes for a requester: the header (window, message, the row's header
// value) and, for a kind with a coder and a result, its encoding. False when the encoding failed
// (the payload holds what was encoded).
bool BuildResultRecord(ReplyRecord& record, const PendingRequest& requester, std::uint32_t headerValue, XdrCoder coder,
                       const void* result);

}  // namespace trellan
