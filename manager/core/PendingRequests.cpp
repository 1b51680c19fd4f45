/*
 * Keeps one first-in-first-out queue per service, matching each answer or failure to the requester
 * at its place. Add appends at the back, answers and failures take from the front, and Remove
 * finds an entry by its id. Clearing only marks entries detached, so the count of entries still
 * equals the answers owed. Each operation checks the queue number first, then works in a single
 * hold of the manager lock.
 */
#include "PendingRequests.h"

#include <unistd.h>

#include "ManagerLock.h"

namespace trellan {

std::uint64_t PendingRequestQueues::Add(int queue, PendingRequest request) {
    if (!IsServiceQueue(queue)) return 0;
    ManagerLock::Hold hold;
    // Ids come from one counter for all queues, starting at 1, so 0 stays free to mean that
    // nothing was added.
    request.id = nextId_++;
    request.detached = false;
    queues_[queue].push_back(request);
    return request.id;
}

std::optional<PendingRequest> PendingRequestQueues::TakeOldest(int queue) {
    if (!IsServiceQueue(queue)) return std::nullopt;
    ManagerLock::Hold hold;
    auto& q = queues_[queue];
    if (q.empty()) return std::nullopt;
    PendingRequest oldest = q.front();
    q.pop_front();
    // The entry is popped before this test, so a detached one uses up its answer. With A detached
    // and B live, the first answer gives nothing and the second gives B.
    if (oldest.detached) return std::nullopt;
    return oldest;
}

bool PendingRequestQueues::RemoveOldest(int queue) {
    if (!IsServiceQueue(queue)) return false;
    ManagerLock::Hold hold;
    auto& q = queues_[queue];
    if (q.empty()) return false;
    q.pop_front();
    return true;
}

bool PendingRequestQueues::RemoveSecondOldest(int queue) {
    if (!IsServiceQueue(queue)) return false;
    ManagerLock::Hold hold;
    auto& q = queues_[queue];
    // With one entry there is no waiting call behind the one in flight, so nothing is removed.
    if (q.size() < 2) return false;
    q.erase(q.begin() + 1);
    return true;
}

bool PendingRequestQueues::Remove(int queue, std::uint64_t id) {
    if (!IsServiceQueue(queue)) return false;
    ManagerLock::Hold hold;
    auto& q = queues_[queue];
    // Searched by id rather than taken from the back, since the entry's position may have shifted
    // by the time its call is refused.
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (it->id == id) {
            q.erase(it);
            return true;
        }
    }
    return false;
}

void PendingRequestQueues::Clear(int queue) {
    if (queue != kPendingAll && !IsServiceQueue(queue)) return;
    const pid_t self = getpid();
    ManagerLock::Hold hold;
    for (int n = 0; n < kPendingQueues; ++n) {
        if (queue != kPendingAll && n != queue) continue;
        for (auto& entry : queues_[n])
            if (entry.owner == 0 || entry.owner == self) entry.detached = true;
    }
}

bool PendingRequestQueues::DetachOldestLive(int queue) {
    if (!IsServiceQueue(queue)) return false;
    ManagerLock::Hold hold;
    for (auto& entry : queues_[queue]) {
        // Entries already detached are passed over, so repeated calls detach successive live
        // entries, oldest first.
        if (!entry.detached) {
            entry.detached = true;
            return true;
        }
    }
    return false;
}

std::deque<PendingRequest> PendingRequestQueues::Entries(int queue) const {
    if (!IsServiceQueue(queue)) return {};
    ManagerLock::Hold hold;
    return queues_[queue];
}

std::size_t PendingRequestQueues::Size(int queue) const {
    if (!IsServiceQueue(queue)) return 0;
    ManagerLock::Hold hold;
    return queues_[queue].size();
}

}  // namespace trellan
