/*
 * Stands in for the stack: Call records an export call and, unless it is refused, queues it on the
 * deque of its service; Answer, Fail, FailWaiting or the echo thread later take it off and send
 * its outcome to the frame. The front of a deque is the call in flight, and those behind it wait.
 * mutex_ is released before a hook, an echo maker or SendMessage runs, because these may call back
 * into the fake and a std::mutex cannot be locked twice by one thread.
 */
#include "FakeStack.h"

#include <cstdio>

#include "OrvelXdr.hpp"
#include "ServiceTable.h"
#include "platform/Messages.h"
#include "platform/Process.h"

namespace trellan {

namespace {

constexpr UINT kCallFailed = WM_TKV_CALL_FAILED;

bool Silent(const FakeStack::CallRecord& call) { return ExportRow(call.id).report == StackReport::Silent; }

}  // namespace

UINT FakeStack::ResultMessage(int queue) { return RowForQueue(queue)->resultMessage; }
WPARAM FakeStack::FailureId(int queue) { return RowForQueue(queue)->failureId; }

FakeStack::~FakeStack() { StopEcho(); }

void FakeStack::SetFrame(HWND frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    frame_ = frame;
}

HWND FakeStack::Frame() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frame_;
}

std::int32_t FakeStack::Call(StackExport id, void* record) {
    const StackExportRow& row = ExportRow(id);
    CallRecord call;
    call.id = id;
    call.name = row.name;
    call.queue = row.queue;
    call.thread = GetCurrentThreadId();
    bool missing = false;
    if (row.argument) {
        if (!record) {
            missing = true;
        } else {
            // The encoder is given no length, so it gets a full XdrBufferSize of zeros to write
            // in; the array is cut to the bytes used afterwards.
            call.encoded.assign(XdrBufferSize, 0);
            const orvelxdr::XdrResult r = orvelxdr::XdrEncodeChecked(row.argument, record, call.encoded.data());
            if (!r.ok) missing = true;
            call.encoded.resize(r.used);
        }
    }
    std::function<void(const CallRecord&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        call.seq = calls_.size() + 1;
        auto& waiting = outstanding_[row.queue];
        // waiting also holds the call in flight, hence the + 1: with 26 calls outstanding the 27th
        // is refused.
        call.refused = missing || refuseNext_ > 0 || waiting.size() >= kWaitingLimit + 1;
        // A call refused for a missing record or a full queue uses up one of the scripted refusals
        // too.
        if (refuseNext_ > 0) --refuseNext_;
        calls_.push_back(call);
        if (!call.refused) waiting.push_back({call, std::chrono::steady_clock::now() + DelayOf(row.queue)});
        hook = onCall_;
    }
    if (hook) hook(call);
    if (call.refused) {
        SendMessage(Frame(), kCallFailed, FailureId(row.queue), kMarkRefused);
        return 0;
    }
    echoWake_.notify_all();
    return 1;
}

std::vector<FakeStack::CallRecord> FakeStack::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::size_t FakeStack::CallCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

std::vector<FakeStack::CallRecord> FakeStack::Outstanding(int queue) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CallRecord> out;
    for (const auto& o : outstanding_[queue]) out.push_back(o.call);
    return out;
}

void FakeStack::RefuseNext(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseNext_ = count;
}

void FakeStack::SetOnCall(std::function<void(const CallRecord&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onCall_ = std::move(hook);
}

bool FakeStack::TakeOldest(int queue, Owed* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& q = outstanding_[queue];
    if (q.empty()) return false;
    *out = q.front();
    q.pop_front();
    return true;
}

bool FakeStack::Answer(int queue, WPARAM kind, const void* result) {
    Owed o;
    // The call comes off the deque before the send, so a handler that calls the stack again
    // already finds its place free.
    if (!TakeOldest(queue, &o)) return false;
    if (!Silent(o.call)) SendMessage(Frame(), ResultMessage(queue), kind, reinterpret_cast<LPARAM>(result));
    return true;
}

bool FakeStack::Fail(int queue) {
    Owed o;
    if (!TakeOldest(queue, &o)) return false;
    SendMessage(Frame(), kCallFailed, FailureId(queue), Silent(o.call) ? kMarkNoResultCall : kMarkSentThenFailed);
    return true;
}

std::size_t FakeStack::FailWaiting(int queue) {
    std::deque<Owed> failed;
    bool inFlightSilent = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& q = outstanding_[queue];
        if (q.size() < 2) return 0;
        inFlightSilent = Silent(q.front().call);
        // The call in flight keeps the front: of three outstanding calls the last two fail and 2
        // is returned.
        failed.assign(q.begin() + 1, q.end());
        q.erase(q.begin() + 1, q.end());
    }
    for (const Owed& o : failed) {
        // The failed call's own kind decides first: a silent one gets 1 whatever is in flight;
        // another gets 0 behind a silent call and 3 behind one that sends a result.
        const LPARAM mark = Silent(o.call)   ? kMarkNoResultCall
                            : inFlightSilent ? kMarkSentThenFailed
                                             : kMarkFailedAhead;
        SendMessage(Frame(), kCallFailed, FailureId(queue), mark);
    }
    return failed.size();
}

void FakeStack::StartEcho(EchoMaker maker, std::chrono::microseconds delay) {
    // The old thread must be joined first: assigning to a joinable std::thread ends the program,
    // and clearing echoStop_ early could keep the old loop running.
    StopEcho();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        echoMaker_ = std::move(maker);
        echoDelay_ = delay;
        echoStop_ = false;
    }
    echo_ = std::thread([this] { EchoLoop(); });
}

void FakeStack::SetEchoDelay(int queue, std::chrono::microseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue >= 0 && queue < kPendingQueues) queueDelay_[queue] = delay;
}

std::chrono::microseconds FakeStack::DelayOf(int queue) const {
    return queue >= 0 && queue < kPendingQueues && queueDelay_[queue].count() ? queueDelay_[queue] : echoDelay_;
}

void FakeStack::StopEcho() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        echoStop_ = true;
    }
    echoWake_.notify_all();
    // Joined without mutex_, which EchoLoop needs in order to see echoStop_ and leave; calls still
    // owed stay on their deques.
    if (echo_.joinable()) echo_.join();
}

void FakeStack::EchoLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!echoStop_) {
        const auto now = std::chrono::steady_clock::now();
        // An hour is only the longest sleep when nothing is owed; Call and StopEcho wake the loop
        // sooner.
        auto next = now + std::chrono::hours(1);
        int ready = -1;
        for (int q = 0; q < kPendingQueues && ready < 0; ++q) {
            if (outstanding_[q].empty()) continue;
            // Only the front's due time counts, so a later call with a shorter delay still waits
            // its turn; among services due together the lowest queue goes first.
            const auto due = outstanding_[q].front().due;
            if (due <= now)
                ready = q;
            else if (due < next)
                next = due;
        }
        if (ready < 0) {
            echoWake_.wait_until(lock, next);
            continue;
        }
        Owed o = outstanding_[ready].front();
        outstanding_[ready].pop_front();
        EchoMaker maker = echoMaker_;
        const HWND frame = frame_;
        lock.unlock();
        if (!Silent(o.call)) {
            EchoReply reply = maker ? maker(o.call) : EchoReply{};
            // reply outlives the send, so the raw record pointer stays valid until SendMessage
            // returns.
            SendMessage(frame, ResultMessage(ready), reply.kind, reinterpret_cast<LPARAM>(reply.record.get()));
        }
        lock.lock();
    }
}

FakeStack::EchoReply FakeStack::EchoJobId(const CallRecord& call) {
    orvelxdr::JobMngParameters params{};
    std::vector<std::uint8_t> buffer(call.encoded);
    // The recorded bytes were cut to those used, and the decoder takes no length, so the copy is
    // padded back to the full buffer with zeros.
    buffer.resize(XdrBufferSize, 0);
    auto job = std::make_shared<orvelxdr::JobId>();
    if (orvelxdr::XdrDecodeChecked(orvelxdr::XdrJobMngParameters, &params, buffer.data()).ok) *job = params.jobId;
    orvelxdr::XdrFreeRecord(orvelxdr::XdrJobMngParameters, &params);
    return {1, job};
}

}  // namespace trellan
