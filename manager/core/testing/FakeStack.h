#pragma once
// FakeStack: the stack seam for tests. It behaves as Brannoc32's service exports do towards
// the manager, without a machine:
// - each call is recorded with its argument encoded as the stack would send it;
// - a call returns 1, or is refused: one WM_TKV_CALL_FAILED marked 2 sent to the frame from
//   inside the call, then 0 (scripted, a missing record, or the service's limit: one call in
//   flight and 25 waiting);
// - the test completes the calls of a service in call order, from the thread it calls on (a
//   read-thread stand-in, the GUI thread, a caller): a result sent as the stack sends it,
//   SendMessage(frame, resultMessage, kind, (LPARAM)&decodedRecord), nothing for a call whose
//   success sends nothing; a failure marked 0 (1 for such a call); the waiting calls failed
//   ahead of the call in flight, marked 3;
// - in echo mode a thread of its own answers each call after a short delay, in call order per
//   service, with a record the test makes from what the call carried.
// It keeps no lock across a send or a hook, as the stack does not.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PendingRequests.h"
#include "StackSeam.h"
#include "platform/Types.h"

namespace trellan {

class FakeStack final : public StackSeam {
public:
    static constexpr std::size_t kWaitingLimit = 25;
    static constexpr LPARAM kMarkSentThenFailed = 0;
    static constexpr LPARAM kMarkNoResultCall = 1;
    static constexpr LPARAM kMarkRefused = 2;
    static constexpr LPARAM kMarkFailedAhead = 3;

    struct CallRecord {
        std::uint64_t seq = 0;  // call order over all services, from 1
        StackExport id{};
        const char* name = "";
        int queue = 0;
        std::vector<std::uint8_t> encoded;  // the argument as sent (empty: none)
        bool refused = false;
        DWORD thread = 0;  // the calling thread
    };
    // An echo answer: the result kind and the decoded record sent with it (may be null).
    struct EchoReply {
        WPARAM kind = 0;
        std::shared_ptr<void> record;
    };
    using EchoMaker = std::function<EchoReply(const CallRecord&)>;

    explicit FakeStack(HWND frame = 0) : frame_(frame) {}
    ~FakeStack() override;
    void SetFrame(HWND frame);

    std::int32_t Call(StackExport id, void* record) override;

    // Every call so far, refused ones too, in order.
    std::vector<CallRecord> Calls() const;
    std::size_t CallCount() const;
    // The calls of a service still owed an answer, the one in flight first.
    std::vector<CallRecord> Outstanding(int queue) const;

    // The next count calls are refused.
    void RefuseNext(int count = 1);
    // Runs inside each export after the call is recorded, before it returns (outside the
    // fake's lock): a test sleeps here, or sends from here.
    void SetOnCall(std::function<void(const CallRecord&)> hook);

    // Completes the oldest outstanding call of a service with a result. False when none.
    bool Answer(int queue, WPARAM kind, const void* result);
    // Fails the oldest outstanding call of a service (mark 0, or 1 for a silent call).
    bool Fail(int queue);
    // Fails the waiting calls of a service ahead of the one in flight, in order: mark 3 when
    // the call in flight sends a result message, 0 when it does not. Their number.
    std::size_t FailWaiting(int queue);

    // Echo mode: each call answered after delay, in call order per service.
    void StartEcho(EchoMaker maker, std::chrono::microseconds delay);
    // The echo delay of one service's calls made from now on (the others keep StartEcho's).
    void SetEchoDelay(int queue, std::chrono::microseconds delay);
    void StopEcho();
    // An echo maker for calls that carry a JobMngParameters (Copy's job calls, Queue's delete):
    // the answer is kind 1 with that JobId.
    static EchoReply EchoJobId(const CallRecord& call);

    // The service's result message and failure id.
    static UINT ResultMessage(int queue);
    static WPARAM FailureId(int queue);

private:
    struct Owed {
        CallRecord call;
        std::chrono::steady_clock::time_point due;
    };
    HWND Frame() const;
    bool TakeOldest(int queue, Owed* out);
    void EchoLoop();

    mutable std::mutex mutex_;
    HWND frame_ = 0;
    std::vector<CallRecord> calls_;
    std::deque<Owed> outstanding_[kPendingQueues];
    int refuseNext_ = 0;
    std::function<void(const CallRecord&)> onCall_;

    std::condition_variable echoWake_;
    EchoMaker echoMaker_;
    std::chrono::microseconds echoDelay_{0};
    std::chrono::microseconds queueDelay_[kPendingQueues]{};  // 0: echoDelay_
    std::chrono::microseconds DelayOf(int queue) const;       // under mutex_
    bool echoStop_ = false;
    std::thread echo_;
};

}  // namespace trellan
