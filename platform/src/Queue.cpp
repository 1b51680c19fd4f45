// Per-thread queues, their wake-up descriptors and the serving wait.
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "Core.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Queue.h"
#include "TraceLimit.h"

namespace platform {

// Threads (by wake-up descriptor) waiting on one Waitable.
class WaitList {
public:
    std::mutex lock;
    std::vector<int> fds;
};

struct WaitAccess {
    static WaitList& List(Waitable& w) { return *w.waiters_; }
};

Waitable::Waitable() : waiters_(std::make_unique<WaitList>()) {}
Waitable::~Waitable() = default;

std::mutex& Waitable::StateLock() { return waiters_->lock; }

void Waitable::NotifyWaitersLocked() {
    for (int fd : waiters_->fds) {
        std::uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
}

}  // namespace platform

namespace platform::detail {
namespace {

struct QueueTable {
    std::mutex lock;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> byTid;
};

// Process-wide, never destroyed: thread exits (the main thread's among them) may still reach
// it while static objects are being torn down.
QueueTable& Table() {
    static QueueTable* t = new QueueTable;
    return *t;
}

void EndQueue(const std::shared_ptr<ThreadQueue>& q);

// The calling thread's queue. A plain pointer, so it stays readable while a thread's C++
// thread_local objects are being destroyed (code may still wait then, the main thread's static
// destructors included). A thread that exits ends its queue through the key's destructor, which
// runs after those; the main thread's queue simply lasts until the process ends.
thread_local std::shared_ptr<ThreadQueue>* tlQueue = nullptr;

void EndAtThreadExit(void* p) {
    auto* q = static_cast<std::shared_ptr<ThreadQueue>*>(p);
    EndQueue(*q);
    delete q;
    tlQueue = nullptr;
}

// The key whose destructor ends a thread's queue at its exit; false when none could be made (said
// once): queues are then ended only by platform::Thread, and other threads' stay till the end.
bool QueueKey(pthread_key_t* key) {
    static const std::optional<pthread_key_t> made = []() -> std::optional<pthread_key_t> {
        pthread_key_t k;
        if (const int e = pthread_key_create(&k, EndAtThreadExit); e != 0) {
            std::fprintf(stderr,
                         "platform: no key for the threads' queues (%s): a thread's queue ends with the "
                         "thread only for platform threads\n",
                         std::strerror(e));
            return std::nullopt;
        }
        return k;
    }();
    if (made) *key = *made;
    return made.has_value();
}

void EndQueue(const std::shared_ptr<ThreadQueue>& q) {
    CloseInbox(*q);
    std::deque<std::shared_ptr<SentCall>> pending;
    {
        std::lock_guard g(q->lock);
        q->alive = false;
        pending.swap(q->sent);
        q->posted.clear();
        q->timers.clear();
    }
    for (auto& c : pending) Complete(*c, 0);
    std::lock_guard g(Table().lock);
    auto it = Table().byTid.find(q->tid);
    if (it != Table().byTid.end() && it->second == q) Table().byTid.erase(it);
}

// Adds the caller's wake-up descriptor to each handle's wait list for the length of a wait.
class WaitRegistration {
public:
    // fd -1 (a queue without a wake-up): nothing to register; such a wait looks again itself.
    WaitRegistration(std::span<Waitable* const> handles, int fd)
        : handles_(fd >= 0 ? handles : decltype(handles){}), fd_(fd) {
        for (Waitable* h : handles_) {
            auto& l = WaitAccess::List(*h);
            std::lock_guard g(l.lock);
            l.fds.push_back(fd_);
        }
    }
    ~WaitRegistration() {
        for (Waitable* h : handles_) {
            auto& l = WaitAccess::List(*h);
            std::lock_guard g(l.lock);
            auto it = std::find(l.fds.begin(), l.fds.end(), fd_);
            if (it != l.fds.end()) l.fds.erase(it);
        }
    }
    WaitRegistration(const WaitRegistration&) = delete;
    WaitRegistration& operator=(const WaitRegistration&) = delete;

private:
    std::span<Waitable* const> handles_;
    int fd_;
};

}  // namespace

namespace {
std::atomic<int> wakeUpFailures{0};  // testhook::FailQueueWakeUps
}  // namespace

bool MakeQueueFds(QueueFds* fds) {
    if (fds->Made()) return true;
    if (wakeUpFailures.load() > 0 && wakeUpFailures.fetch_sub(1) > 0) {
        errno = EMFILE;
        return false;
    }
    const int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int pollFd = efd < 0 ? -1 : epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = efd;
    if (pollFd < 0 || epoll_ctl(pollFd, EPOLL_CTL_ADD, efd, &ev) != 0) {
        const int e = errno;
        if (pollFd >= 0) close(pollFd);
        if (efd >= 0) close(efd);
        errno = e;
        return false;
    }
    fds->efd = efd;
    fds->pollFd = pollFd;
    return true;
}

void CloseQueueFds(QueueFds* fds) {
    if (fds->pollFd >= 0) close(fds->pollFd);
    if (fds->efd >= 0) close(fds->efd);
    *fds = QueueFds{};
}

ThreadQueue::ThreadQueue(DWORD t, QueueFds fds) : tid(t), efd(fds.efd), pollFd(fds.pollFd) {}

ThreadQueue::~ThreadQueue() {
    if (pollFd >= 0) close(pollFd);
    if (efd >= 0) close(efd);
}

namespace {
thread_local unsigned long long wakeUpWrites = 0;  // for the tests
}  // namespace

void ThreadQueue::Wake() {
    if (efd < 0) return;  // its waits look again by themselves
    // Set after the change it signals: a Wake that finds the flag set writes nothing, and the
    // reader, which clears the flag only after it has read the wake-up (ClearWake), looks at
    // what changed after that.
    if (wakeSet.exchange(true, std::memory_order_seq_cst)) return;
    ++wakeUpWrites;
    std::uint64_t one = 1;
    (void)!write(efd, &one, sizeof one);
}

void ThreadQueue::Notify() {
    if (tid == GetCurrentThreadId() && !externalLoop.load(std::memory_order_relaxed)) return;
    Wake();
}

void ThreadQueue::DrainWake() {
    epoll_event ready[2];
    int n = 0;
    if (pollFd < 0) return;
    do {
        n = epoll_wait(pollFd, ready, 2, 0);
    } while (n < 0 && errno == EINTR);
    const int box = inbox.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.fd == efd)
            ClearWake();
        else if (box >= 0 && ready[i].data.fd == box)
            DrainInbox(*this);
    }
    if (box >= 0) {
        inboxLooked = true;
        inboxLookMs = CoarseNowMs();
    }
}

void ThreadQueue::ClearWake() {
    // Read first, then clear: a Wake between the two wrote nothing, but its change was made
    // before it and is seen by the look that follows; cleared first, a Wake between the two
    // would have its write read here and leave the flag set with nothing to read, so that no
    // later Wake would write again.
    if (efd < 0) return;
    std::uint64_t n;
    (void)!read(efd, &n, sizeof n);
    wakeSet.store(false, std::memory_order_seq_cst);
}

void ThreadQueue::WaitFds(pollfd* two) const {
    two[0] = {efd, POLLIN, 0};
    // Read afresh for every poll: the mailbox may be opened from another thread, which then
    // wakes this one.
    two[1] = {inbox.load(std::memory_order_acquire), POLLIN, 0};
}

void ThreadQueue::DrainReady(const pollfd* two) {
    if (two[0].revents) ClearWake();
    if (two[1].fd < 0) return;
    if (two[1].revents) DrainInbox(*this);
    inboxLooked = true;
    inboxLookMs = CoarseNowMs();
}

namespace {
constexpr std::uint64_t kInboxLookMs = 10;  // how long a loop that only peeks may leave it unread
}  // namespace

bool ThreadQueue::InboxLookDue() const { return CoarseNowMs() - inboxLookMs >= kInboxLookMs; }

std::uint64_t CoarseNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

std::shared_ptr<ThreadQueue> CurrentQueueShared() {
    CurrentQueue();
    return *tlQueue;
}

bool StartCurrentQueue(QueueFds* madeAhead) {
    if (tlQueue) return (*tlQueue)->HasWakeUp();
    QueueFds fds;
    if (madeAhead && madeAhead->Made()) std::swap(fds, *madeAhead);
    const int error = fds.Made() || MakeQueueFds(&fds) ? 0 : errno;
    auto q = std::make_shared<ThreadQueue>(GetCurrentThreadId(), fds);
    {
        std::lock_guard g(Table().lock);
        Table().byTid[q->tid] = q;
    }
    tlQueue = new std::shared_ptr<ThreadQueue>(std::move(q));
    if (pthread_key_t key; QueueKey(&key)) pthread_setspecific(key, tlQueue);
    if (MailboxStarted()) OpenInbox(**tlQueue);
    errno = error;  // why it has no wake-up, for the caller to say
    return (*tlQueue)->HasWakeUp();
}

ThreadQueue& CurrentQueue() {
    if (!tlQueue && !StartCurrentQueue(nullptr))
        TraceLimited("platform: threads without a wake-up", 0,
                     "platform: no wake-up for thread %u (%s): its waits look again every %d ms instead",
                     GetCurrentThreadId(), std::strerror(errno), kNoWakeUpPollMs);
    return **tlQueue;
}

std::shared_ptr<ThreadQueue> FindQueue(DWORD tid) {
    std::lock_guard g(Table().lock);
    auto it = Table().byTid.find(tid);
    return it == Table().byTid.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<ThreadQueue>> AllQueues() {
    std::vector<std::shared_ptr<ThreadQueue>> all;
    std::lock_guard g(Table().lock);
    all.reserve(Table().byTid.size());
    for (auto& [tid, q] : Table().byTid) all.push_back(q);
    return all;
}

void EndCurrentThreadQueue() {
    if (!tlQueue) return;
    if (pthread_key_t key; QueueKey(&key)) pthread_setspecific(key, nullptr);
    EndAtThreadExit(tlQueue);
}

void WakeAllQueues() {
    std::vector<std::shared_ptr<ThreadQueue>> all;
    {
        std::lock_guard g(Table().lock);
        all.reserve(Table().byTid.size());
        for (auto& [tid, q] : Table().byTid) all.push_back(q);
    }
    for (auto& q : all) q->Wake();
}

void Complete(SentCall& call, LRESULT result) {
    std::shared_ptr<ThreadQueue> sender = call.sender;
    call.result = result;
    call.done.store(true, std::memory_order_seq_cst);
    // A sender still looking sees done itself: it clears the flag before it sleeps and looks
    // again after (both in this order, seq_cst), so one of the two always sees the other.
    if (call.senderSpinning.load(std::memory_order_seq_cst)) return;
    sender->Wake();
}

SentCall*& ServingCall() {
    thread_local SentCall* serving = nullptr;
    return serving;
}

void ServeSent(ThreadQueue& q) {
    for (;;) {
        std::shared_ptr<SentCall> call;
        {
            std::lock_guard g(q.lock);
            if (q.sent.empty()) return;
            call = std::move(q.sent.front());
            q.sent.pop_front();
        }
        Window* w = nullptr;
        {
            auto& reg = Windows();
            std::lock_guard g(reg.lock);
            WindowEntry* e = reg.Find(call->hwnd);
            if (e && e->owner.get() == &q) w = e->window;
        }
        // The sender is released even when the handler throws (with 0), and only once: the
        // handler may have answered already (ReplyMessage).
        struct Guard {
            SentCall& c;
            LRESULT result = 0;
            ~Guard() {
                if (!c.done.load(std::memory_order_relaxed)) Complete(c, result);
            }
        } guard{*call};
        ServingScope serving(call.get());
        if (w) {
            SenderScope local(0);  // sends never come from another process
            guard.result = w->onMessage(call->message, call->wParam, call->lParam);
        }
    }
}

void RearmIfWork(ThreadQueue& q) {
    if (q.externalLoop.load(std::memory_order_relaxed)) {
        q.Wake();
        return;
    }
    bool work;
    {
        std::lock_guard g(q.lock);
        work = q.HasWorkLocked();
    }
    if (work) q.Wake();
}

DWORD WaitCore(std::span<Waitable* const> handles, std::span<WaitFd> fds, DWORD timeoutMs, bool serve,
               bool (*ready)(void*), void* readyArg) {
    for (Waitable* h : handles)
        if (!h) return WAIT_FAILED;
    ThreadQueue& q = CurrentQueue();
    WaitRegistration registration(handles, q.efd);

    // The wake-up, the caller's descriptors, then those the handles offer (PollFd). Not the
    // thread's mailbox socket: what other processes post there stays until the thread next
    // looks at its posts (GetMessage, PeekMessage), which this wait does not, so that a thread
    // waiting for an answer is not woken for every post that arrives meanwhile.
    std::size_t handleFds = 0;
    for (Waitable* h : handles) handleFds += h->PollFd() >= 0;
    constexpr std::size_t kOwn = 1;
    constexpr std::size_t kInline = 8;
    pollfd inlineFds[kInline];
    std::vector<pollfd> heapFds;
    pollfd* pfds = inlineFds;
    const std::size_t nfds = kOwn + fds.size() + handleFds;
    if (nfds > kInline) {
        heapFds.resize(nfds);
        pfds = heapFds.data();
    }
    pfds[0] = {q.efd, POLLIN, 0};
    for (std::size_t j = 0; j < fds.size(); ++j) pfds[kOwn + j] = {fds[j].fd, fds[j].events, 0};
    std::size_t k = kOwn + fds.size();
    for (Waitable* h : handles)
        if (int fd = h->PollFd(); fd >= 0) pfds[k++] = {fd, POLLIN, 0};

    const bool infinite = timeoutMs == INFINITE;
    // The clock is read afresh each round, never kept: a test may uninstall and free its clock
    // while this waits.
    ClockReading clock = ReadClock();
    std::uint64_t remaining = timeoutMs;
    std::uint64_t deadline = infinite ? 0 : clock.nowMs + remaining;
    DWORD result = WAIT_TIMEOUT;
    // The wake-up is drained only when poll finds it set: each change of what this wait looks at
    // sets it after the change, so a round that checks first and then polls misses none, and a
    // wait that needs no round of its own costs one poll.
    for (;;) {
        if (serve) ServeSent(q);
        bool found = false;
        for (std::size_t i = 0; i < handles.size() && !found; ++i) {
            if (handles[i]->TryConsume()) {
                result = WAIT_OBJECT_0 + static_cast<DWORD>(i);
                found = true;
            }
        }
        if (!found && ready && ready(readyArg)) {
            result = WAIT_OBJECT_0;
            found = true;
        }
        if (found) break;

        bool lastRound = false;
        int pollMs = -1;
        if (!infinite) {
            const ClockReading now = ReadClock();
            if (now.epoch != clock.epoch)  // a clock was installed meanwhile: carry the time left over
                deadline = now.nowMs + remaining;
            clock = now;
            std::uint64_t t = clock.nowMs;
            if (t >= deadline) {
                if (fds.empty()) break;
                lastRound = true;
                pollMs = 0;
            } else {
                remaining = deadline - t;
                pollMs = clock.isVirtual ? -1 : static_cast<int>(std::min<std::uint64_t>(remaining, INT_MAX));
            }
        }
        if (!q.HasWakeUp() && (pollMs < 0 || pollMs > kNoWakeUpPollMs)) pollMs = kNoWakeUpPollMs;
        int rc = poll(pfds, nfds, pollMs);
        if (rc < 0) {
            if (errno == EINTR) continue;
            result = WAIT_FAILED;
            break;
        }
        if (pfds[0].revents) q.ClearWake();
        for (std::size_t j = 0; j < fds.size() && !found; ++j) {
            short re = pfds[kOwn + j].revents;
            if (!re) continue;
            fds[j].revents = re;
            result = (re & POLLNVAL) ? WAIT_FAILED : WAIT_OBJECT_0 + static_cast<DWORD>(handles.size() + j);
            found = true;
        }
        for (std::size_t i = kOwn + fds.size(); i < nfds && !found; ++i) {
            if (pfds[i].revents & (POLLNVAL | POLLERR)) {  // a handle's descriptor went bad
                result = WAIT_FAILED;
                found = true;
            }
        }
        if (found) break;
        if (lastRound) break;
    }
    RearmIfWork(q);
    return result;
}

}  // namespace platform::detail

namespace platform {

DWORD WaitServing(std::span<Waitable* const> handles, std::span<WaitFd> fds, DWORD timeoutMs) {
    return detail::WaitCore(handles, fds, timeoutMs, true, nullptr, nullptr);
}

DWORD WaitServing(std::span<Waitable* const> handles, DWORD timeoutMs) {
    return detail::WaitCore(handles, {}, timeoutMs, true, nullptr, nullptr);
}

DWORD WaitServing(Waitable& handle, DWORD timeoutMs) {
    Waitable* h = &handle;
    return detail::WaitCore(std::span<Waitable* const>(&h, 1), {}, timeoutMs, true, nullptr, nullptr);
}

int QueueWakeFd() {
    detail::ThreadQueue& q = detail::CurrentQueue();
    q.externalLoop = true;
    return q.pollFd;
}
void DrainQueueWake() { detail::CurrentQueue().DrainWake(); }
void WakeQueue() { detail::CurrentQueue().Wake(); }

namespace testhook {
unsigned long long WakeUpWrites() { return detail::wakeUpWrites; }
void FailQueueWakeUps(int n) { detail::wakeUpFailures.store(n); }
}  // namespace testhook

DWORD QueueTimerTimeout() {
    const int ms = detail::TimerPollMs(detail::CurrentQueue());
    return ms < 0 ? INFINITE : static_cast<DWORD>(ms);
}

}  // namespace platform

DWORD GetCurrentThreadId() {
    thread_local DWORD tid = static_cast<DWORD>(gettid());
    return tid;
}

DWORD GetCurrentProcessId() {
    static const DWORD pid = static_cast<DWORD>(getpid());
    return pid;
}
