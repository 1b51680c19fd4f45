/*
 * Carries a client's request to the stack: it finds the table row, decodes and fills the record,
 * queues the requester and calls the export. An intrusive entry made outside intrusive mode is
 * held instead, and the frame is posted a message; TakeHeld and SendHeld let it go on later.
 * Procedure 28 skips the table and is handed to the frame by LoadNvmValues. The held calls and NVM
 * requesters are guarded by the manager lock, while a gate chosen by queue covers queueing and
 * calling together.
 */
#include "Forwarder.h"

#include <cstdio>
#include <iterator>
#include <type_traits>

#include "ManagerLock.h"
#include "platform/Messages.h"

namespace trellan {

namespace {

static_assert(std::is_trivially_copyable_v<orvelxdr::DiagSessionActivityParams>,
              "a held intrusive record is kept by value");

// Procedure, sub-operation and queue; never the buffer (records carry PINs).
void Trace(const char* what, unsigned procedure, unsigned subOperation, int queue) {
    std::fprintf(stderr, "Trellan32: %s (procedure %u, sub-operation %u, queue %d)\n", what, procedure, subOperation,
                 queue);
}

// The record an export receives: zeroed, with the client's record decoded into it. Freed (what
// the decode put in it, then the block) when it goes.
class ForwardRecord {
public:
    // Keeps a reference to the argument, which is fine for table rows because they outlive any
    // record.
    explicit ForwardRecord(const ForwardArgument& a)
        : argument_(a), block_(a.coder ? orvelxdr::XdrAllocate(a.size) : nullptr) {}
    ~ForwardRecord() {
        if (!block_) return;
        orvelxdr::XdrFreeRecord(argument_.coder, Client());
        orvelxdr::XdrRelease(block_);
    }
    ForwardRecord(const ForwardRecord&) = delete;
    ForwardRecord& operator=(const ForwardRecord&) = delete;

    void* Get() const { return block_; }
    void* Client() const { return static_cast<unsigned char*>(block_) + argument_.at; }
    // A missing buffer fails only when the row expects a record; rows without a coder succeed
    // whatever the client passed.
    bool Decode(const std::uint8_t* buffer) {
        if (!block_) return true;  // nothing to decode
        if (!buffer) return false;
        return orvelxdr::XdrDecodeChecked(argument_.coder, Client(), buffer, kXdrBufferSize).ok == 1;
    }

private:
    const ForwardArgument& argument_;
    void* block_;
};

const ForwardRow& IntrusiveRow() {
    static const ForwardRow* row = FindForwardRow(10, 2);
    return *row;
}

}  // namespace

Forwarder::Forwarder(ForwardHost& host, StackSeam& stack, PendingRequestQueues& queues)
    : host_(host), stack_(stack), queues_(queues) {}

bool Forwarder::Forward(const platform::rpc::Caller& caller, std::uint16_t procedure, const RequestArgs& args) {
    const unsigned sub = args.subOperation;
    if (procedure == 28) return LoadNvmValues(caller, args);
    // Only procedures 10 and 15 wait for the core to be ready; others go on to the table lookup.
    if ((procedure == 10 || procedure == 15) && !host_.ReadSession().coreReady) {
        Trace("call refused before the stack has started", procedure, sub, kNoQueue);
        return false;
    }
    const ForwardRow* row = FindForwardRow(procedure, args.subOperation);
    if (!row) return true;  // unlisted: nothing queued or called

    PendingRequest requester;
    requester.replyWindow = args.replyWindow;
    requester.replyMessage = args.replyMessage;
    requester.relayThread = args.relayThread;
    requester.owner = caller.pid;
    requester.ownerStart = caller.startTime;

    // Without a diag session the request is answered TRUE with nothing queued or called. Otherwise
    // it follows the same add, call and remove order as Send.
    if (row->fills & kThroughDiagSession) {
        if (!host_.ReadSession().diagSession) return true;
        platform::MutexLock gate(Gate(row->queue));
        const std::uint64_t id = queues_.Add(row->queue, requester);
        if (host_.ReadShutdownFaults() == 0) {
            queues_.Remove(row->queue, id);
            Trace("call refused by the stack", procedure, sub, row->queue);
            return false;
        }
        return true;
    }

    ForwardRecord record(row->argument);
    if (!record.Decode(args.buffer)) {
        Trace("undecodable argument record dropped", procedure, sub, row->queue);
        return false;
    }
    bool held = false;
    host_.ReadSession([&](const ForwardSession& s) {
        ApplyFills(*row, record.Get(),
                   {static_cast<std::uint32_t>(s.sessionId), static_cast<std::uint32_t>(s.tkvServiceId)});
        // Row 10/2 is held after its fills are applied, so the copy keeps the session and service
        // ids of this moment; SendHeld does not fill it again.
        if (row == &IntrusiveRow() && s.systemMode != kIntrusiveMode) {
            held_.push_back({*static_cast<orvelxdr::DiagSessionActivityParams*>(record.Get()), requester});
            held = true;
        }
    });
    if (held) {
        if (!PostMessage(host_.Frame(), kEnterIntrusiveMessage, 0, 0))
            Trace("intrusive hand-off not posted to the frame", procedure, sub, row->queue);
        return true;
    }
    return Send(*row, record.Get(), requester);
}

// Returns true when the export gives a nonzero result. The requester is queued before the call, so
// an answer that arrives before the call returns finds its entry. The gate stays held across both
// steps, which keeps the queue in the order of the calls; on a refusal the entry is removed by its
// id, leaving other entries alone.
bool Forwarder::Send(const ForwardRow& row, void* record, const PendingRequest& requester) {
    if (row.queue == kNoQueue) {
        if (stack_.Call(row.stackExport, record) != 0) return true;
        Trace("call refused by the stack", row.procedure, row.subOperation, row.queue);
        return false;
    }
    platform::MutexLock gate(Gate(row.queue));
    const std::uint64_t id = queues_.Add(row.queue, requester);
    if (stack_.Call(row.stackExport, record) != 0) return true;
    queues_.Remove(row.queue, id);
    Trace("call refused by the stack", row.procedure, row.subOperation, row.queue);
    return false;
}

// Takes the oldest held call, or nothing when none waits. It returns a copy, so the lock is free
// again before the caller passes it to SendHeld.
std::optional<HeldIntrusive> Forwarder::TakeHeld() {
    ManagerLock::Hold hold;
    if (held_.empty()) return std::nullopt;
    HeldIntrusive oldest = held_.front();
    held_.pop_front();
    return oldest;
}

std::size_t Forwarder::HeldCount() const {
    ManagerLock::Hold hold;
    return held_.size();
}

void Forwarder::SendHeld(HeldIntrusive held) {
    // Its caller was answered TRUE when the call was held: a refusal now is only traced.
    Send(IntrusiveRow(), &held.record, held.requester);
}

bool Forwarder::LoadNvmValues(const platform::rpc::Caller& caller, const RequestArgs& args) {
    switch (args.subOperation) {
        case 0:
            // The location load, its reader and the engine live on the frame's thread: the
            // requester travels in the post (wParam its message, lParam its window).
            if (!PostMessage(host_.Frame(), kNvmLocationLoadMessage, args.replyMessage, args.replyWindow))
                Trace("NVM load not posted to the frame", 28, 0, kNoQueue);
            return true;
        case 1: {
            // Each requester is kept in order; the frame's handler takes the oldest.
            {
                ManagerLock::Hold hold;
                nvmRequesters_.push_back({args.replyWindow,
                                          args.replyMessage,
                                          args.relayThread,
                                          {static_cast<DWORD>(caller.pid > 0 ? caller.pid : 0), caller.startTime}});
            }
            if (!PostMessage(host_.Frame(), kNvmFtpLoadMessage, args.replyMessage, args.replyWindow)) {
                Trace("NVM load not posted to the frame", 28, 1, kNoQueue);
                ManagerLock::Hold hold;
                // The post failed, so no message will come for this entry. Searching from the
                // newest end finds the one just added, even if an older request has the same
                // thread, window and message.
                for (auto it = nvmRequesters_.rbegin(); it != nvmRequesters_.rend(); ++it)
                    if (it->relayThread == args.relayThread && it->replyWindow == args.replyWindow &&
                        it->replyMessage == args.replyMessage) {
                        // A reverse iterator's base is one element further on, so stepping once
                        // before taking it gives the matched element itself. For the last of three
                        // entries that is end() - 1.
                        nvmRequesters_.erase(std::next(it).base());
                        break;
                    }
            }
            return true;
        }
        default: return true;
    }
}

std::optional<NvmRequester> Forwarder::TakeNvmRequester() {
    ManagerLock::Hold hold;
    if (nvmRequesters_.empty()) return std::nullopt;
    NvmRequester oldest = nvmRequesters_.front();
    nvmRequesters_.pop_front();
    return oldest;
}

}  // namespace trellan
