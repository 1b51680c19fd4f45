#pragma once
// The pending-request queues: for each machine service, who is waiting for its next answer.
//
// A forwarding routine adds the requester of a call to its service's queue before it calls the
// stack; the frame's result handler takes the oldest requester of that service for the answer.
// The stack answers a service's calls one at a time and in call order, so the queue stays one
// to one with the calls the stack still owes an answer (the failure marks and the order gates
// keep it so; see the forwarding and result code).
//
// The rule it keeps: an entry never leaves its place except for the answer or failure that
// belongs to it, or its own routine's refused call (by identity). A clear detaches entries
// instead of deleting them: a detached entry still takes its call's late answer, which is then
// dropped, so that the answer cannot reach a newer requester.
//
// A clear detaches only the manager's own calls (its configuration read, its link's syncs),
// whose callers ask again or give up: another program's call was answered TRUE, and the answer
// the stack still owes it reaches it, in its place; a failure of it removes it as before.
//
// Every operation takes the manager lock for itself (one access at a time); none is called with
// it held.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

namespace trellan {

// Queue numbers: 16 and 20 name no service; kPendingAll clears every queue.
inline constexpr int kPendingDiag = 0;
inline constexpr int kPendingMark = 1;
inline constexpr int kPendingSysManager = 2;
inline constexpr int kPendingQueue = 3;
inline constexpr int kPendingCounters = 4;
inline constexpr int kPendingEssConfig = 5;
inline constexpr int kPendingEssFaultLog = 6;
inline constexpr int kPendingScan = 7;
inline constexpr int kPendingCopy = 8;
inline constexpr int kPendingIP = 9;
inline constexpr int kPendingUI = 10;
inline constexpr int kPendingCRUMgr = 11;
inline constexpr int kPendingFaultLog = 12;
inline constexpr int kPendingTripleA = 13;
inline constexpr int kPendingQMPlatformManager = 14;
inline constexpr int kPendingVideoManager = 15;
inline constexpr int kPendingReg = 17;
inline constexpr int kPendingEssCounters = 18;
inline constexpr int kPendingESSPlatformManager = 19;
inline constexpr int kPendingQueues = 20;  // numbers 0 to 19
inline constexpr int kPendingAll = 21;

// Whether a number names a service's queue (0 to 19 less 16).
constexpr bool IsServiceQueue(int queue) { return queue >= 0 && queue < kPendingQueues && queue != 16; }

struct PendingRequest {
    std::uint32_t replyWindow = 0;
    std::uint32_t replyMessage = 0;
    std::uint32_t relayThread = 0;
    pid_t owner = 0;  // the requesting process
    bool detached = false;
    std::uint64_t id = 0;  // identity, given by Add
    // The requesting process's start time (0: unknown): with owner, the process as it started.
    std::uint64_t ownerStart = 0;
};

class PendingRequestQueues {
public:
    PendingRequestQueues() = default;
    virtual ~PendingRequestQueues() = default;
    PendingRequestQueues(const PendingRequestQueues&) = delete;
    PendingRequestQueues& operator=(const PendingRequestQueues&) = delete;

    // Adds a requester as the newest of a queue; its identity (never 0). A number that names no
    // service's queue adds nothing and gives 0.
    std::uint64_t Add(int queue, PendingRequest request);
    // For an answer: removes the oldest entry; the requester when it was live, nothing when the
    // queue was empty or the entry was detached (that answer is dropped).
    std::optional<PendingRequest> TakeOldest(int queue);
    // For a failure of the call in flight: removes the oldest entry, live or detached. True when
    // there was one.
    bool RemoveOldest(int queue);
    // For a waiting call failed ahead of the call in flight: removes the second oldest entry.
    bool RemoveSecondOldest(int queue);
    // For a routine whose call the stack refused: removes its own entry, wherever it stands.
    bool Remove(int queue, std::uint64_t id);
    // Detaches every entry of this process's own (owner 0 counts as own) in a queue, or in all
    // (kPendingAll); other processes' entries stay live. 16, 20 and other numbers change
    // nothing. Virtual so that the frame's tests can watch it.
    virtual void Clear(int queue);
    // Detaches the oldest live entry of a queue. True when there was one.
    bool DetachOldestLive(int queue);

    // What a queue holds now, oldest first (for tests and traces).
    std::deque<PendingRequest> Entries(int queue) const;
    std::size_t Size(int queue) const;

private:
    std::array<std::deque<PendingRequest>, kPendingQueues> queues_;  // front is the oldest
    std::uint64_t nextId_ = 1;
};

}  // namespace trellan
