/*
 * Pairs what the stack sends back with the request waiting for it. A result message picks a row of
 * the service table, takes an entry off that row's queue, is encoded into a reply record and
 * posted to the requester's relay thread; a failure at most takes an entry off. Entries are
 * matched by position alone, so one removed too many or too few would shift later answers to the
 * wrong requester.
 */
#include "ResultRelay.h"

#include "CoreTrace.h"
#include "ManagerLock.h"
#include "OrvelXdr.hpp"
#include "ServiceTable.h"
#include "platform/Messages.h"

namespace trellan {

namespace {
// Must stay the kind number that kDiag gives DiagOpenSessionStatus, since OnResult casts the
// result to that record on the strength of it.
constexpr std::uint32_t kDiagOpenSessionKind = 2;
}

ResultRelay::ResultRelay(PendingRequestQueues& queues, ReplyRecordTable& records, OpenSessionSink onOpenSession)
    : queues_(queues), records_(records), onOpenSession_(std::move(onOpenSession)) {}

bool BuildResultRecord(ReplyRecord& record, const PendingRequest& requester, std::uint32_t headerValue, XdrCoder coder,
                       const void* result) {
    // OnResult passes a record it has not initialised; zeroing it first gives kinds without a
    // coder their zero payload and leaves no stale bytes behind a short encoding.
    record.fill(0);
    WriteReplyHeader(record, {requester.replyWindow, requester.replyMessage, headerValue});
    if (!coder || !result) return true;
    return orvelxdr::XdrEncodeChecked(coder, result, record.data() + kPayloadOffset,
                                      static_cast<std::uint16_t>(kPayloadSize))
        .ok;
}

void ResultRelay::OnResult(std::uint32_t message, std::uintptr_t kind, const void* result) {
    ManagerLock::AssertNotHeld("a result handler");
    const ServiceRow* row = RowForResultMessage(message);
    if (!row) {
        CoreTrace("result message %u names no service, dropped", message);
        return;
    }
    std::optional<PendingRequest> requester = queues_.TakeOldest(row->queue);
    if (!requester) {
        CoreTrace("%s result kind %lu (procedure %u, queue %d) with no live requester, dropped", row->service,
                  static_cast<unsigned long>(kind), row->procedure, row->queue);
        return;
    }
    // The queue entry is already taken, so an unlisted kind still uses up its requester and goes
    // out with a zero payload.
    const ResultKind* k = FindKind(*row, static_cast<std::uint32_t>(kind));
    ReplyRecord record;
    if (!BuildResultRecord(record, *requester, row->headerValue, k ? k->coder : nullptr, result))
        CoreTrace(
            "%s result kind %lu (procedure %u, queue %d) does not encode whole; posted as "
            "far as it was encoded",
            row->service, static_cast<unsigned long>(kind), row->procedure, row->queue);
    // Has to run before ReplyMessage, because the sender may reuse the result once it is released.
    if (row->queue == kPendingDiag && kind == kDiagOpenSessionKind && result && onOpenSession_) {
        const auto* answer = static_cast<const orvelxdr::DiagOpenSessionStatus*>(result);
        onOpenSession_(static_cast<std::int32_t>(answer->enumValue), static_cast<std::int32_t>(answer->u32Value));
    }
    // The stack's result has been copied: its thread goes on with the next one while the
    // record is posted.
    ReplyMessage(0);
    ReplyRecordTable::Context context{"result", row->queue, row->procedure, -1};
    records_.Post(
        record, requester->relayThread, row->relayMessage, kind,
        ReplyRecordTable::Owner{static_cast<DWORD>(requester->owner > 0 ? requester->owner : 0), requester->ownerStart},
        context);
}

void ResultRelay::OnCallFailed(std::uintptr_t failureId, std::intptr_t mark) {
    ManagerLock::AssertNotHeld("the failure handler");
    // The range check comes before the narrowing: 0x10000041A would otherwise be cut to 1050 and
    // taken for a QMPlatformManager failure.
    const ServiceRow* row = failureId <= 0xFFFFFFFFu ? RowForFailureId(static_cast<std::uint32_t>(failureId)) : nullptr;
    if (!row) {
        CoreTrace("failure id %lu names no service, ignored", static_cast<unsigned long>(failureId));
        return;
    }
    bool removed = true;
    switch (mark) {
        case kMarkFailedAfterSend: removed = queues_.RemoveOldest(row->queue); break;
        case kMarkAheadOfInFlight: removed = queues_.RemoveSecondOldest(row->queue); break;
        // Neither mark may touch the queue here, or the entry of another call would go.
        case kMarkNoResultCall:
        case kMarkRefused: return;
        default:
            CoreTrace("%s failure (procedure %u, queue %d) with unknown mark %ld, ignored", row->service,
                      row->procedure, row->queue, static_cast<long>(mark));
            return;
    }
    if (!removed)
        CoreTrace("%s failure marked %ld (procedure %u, queue %d) with no entry to remove", row->service,
                  static_cast<long>(mark), row->procedure, row->queue);
}

}  // namespace trellan
