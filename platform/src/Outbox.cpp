// The sending side of posts to other processes: the receivers' sockets, their waiting posts and
// the sending thread (the rules in Outbox.h).
#include "Outbox.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>

#include "Core.h"
#include "platform/Process.h"
#include "TraceLimit.h"

namespace platform::detail {
namespace {

constexpr std::size_t kWaitingLimit = 10000;                      // posts waiting for one receiver
constexpr std::size_t kProcessWaitingLimit = 10 * kWaitingLimit;  // for all receivers of one process
constexpr std::uint64_t kExitFlushMs = 1500;                      // what an orderly exit gives the waiting posts
constexpr std::size_t kThreadsKept = 4096;                        // thread ids whose process is remembered
constexpr int kNoWakeUpRetryMs = 100;                             // how often a sending thread without a wake-up looks

std::uint64_t KeyOf(DWORD pid, DWORD tid) { return static_cast<std::uint64_t>(pid) << 32 | tid; }

// Whether the thread (or, for tid 0, the process) that a receiver names still runs, asked of the
// kernel; a thread id needs no descriptor for it.
bool ReceiverRuns(DWORD pid, DWORD tid) { return tid ? ThreadBelongsToProcess(tid, pid) : ProcessRuns(pid); }

}  // namespace

// What waits for one receiving process, over all its receivers: a bound on the memory that the
// threads of one process that do not read can hold here.
struct Outbox::Backlog {
    std::atomic<std::size_t> waiting{0};
    std::atomic<bool> limitSaid{false};  // this episode's over-limit line was written
};

struct Outbox::Receiver {
    Receiver(std::uint64_t k, int f, std::shared_ptr<Backlog> b)
        : key(k), pid(static_cast<DWORD>(k >> 32)), tid(static_cast<DWORD>(k)), fd(f), backlog(std::move(b)) {}
    const std::uint64_t key;  // the process in the high half, the thread (0: none) in the low
    const DWORD pid;
    const DWORD tid;
    std::mutex lock;
    int fd;                        // -1 once the receiver has gone (closed)
    std::deque<Datagram> waiting;  // posts its full mailbox could not take yet, oldest first
    bool watched = false;          // see Outbox.h: true exactly while posts wait
    bool limitSaid = false;        // this episode's over-limit line was written
    bool direct = false;           // connected to a thread's own mailbox (set before it is shared)
    bool ownerKnown = false;       // /proc said, after the connect, that pid is the process that
    std::uint64_t ownerStart = 0;  // started at ownerStart
    const std::shared_ptr<Backlog> backlog;
};

bool Outbox::Post(DWORD pid, DWORD tid, const Datagram& d, const ProcessIdentity* owner) {
    const std::uint64_t key = KeyOf(pid, tid);
    bool fresh = false;
    std::shared_ptr<Receiver> r = Find(key);
    if (!r) {
        r = Open(key);
        if (!r) return false;
        fresh = true;
    }
    for (;;) {
        if (owner && !Reaches(*r, *owner)) return false;
        const Outcome o = SendOn(r, d);
        if (o != Outcome::Gone) return o == Outcome::Taken;
        Forget(r);
        // Another process of the same pid, or a new thread of the same id, may have a new
        // mailbox by now: one fresh connection decides.
        if (fresh) return false;
        r = Open(key);
        if (!r) return false;
        fresh = true;
    }
}

bool Outbox::Reaches(Receiver& r, const ProcessIdentity& owner) {
    if (r.tid && !r.direct && !ThreadBelongsToProcess(r.tid, r.pid)) return false;
    {
        std::lock_guard l(r.lock);
        if (r.ownerKnown && r.ownerStart == owner.startTime) return true;
    }
    const Sameness now = CheckIdentity(owner);
    if (now == Sameness::Gone) return false;
    if (now == Sameness::Same) {
        std::lock_guard l(r.lock);
        r.ownerKnown = true;
        r.ownerStart = owner.startTime;
    }
    return true;
}

std::optional<bool> Outbox::PostToConnectedThread(DWORD tid, const Datagram& d) {
    std::shared_ptr<Receiver> r;
    {
        std::lock_guard g(lock_);
        auto t = threads_.find(tid);
        if (t == threads_.end()) return std::nullopt;
        auto it = receivers_.find(KeyOf(t->second, tid));
        if (it == receivers_.end() || !it->second->direct) return std::nullopt;
        r = it->second;
    }
    const Outcome o = SendOn(r, d);
    if (o != Outcome::Gone) return o == Outcome::Taken;
    Forget(r);
    return std::nullopt;
}

DWORD Outbox::ThreadProcess(DWORD tid) {
    DWORD pid = 0;
    {
        std::lock_guard g(lock_);
        if (auto it = threads_.find(tid); it != threads_.end()) pid = it->second;
    }
    if (pid && ThreadBelongsToProcess(tid, pid)) return pid;
    KeepMailboxFolder();  // while descriptors are to be had: the lookup's way without /proc
    pid = ProcessOfThread(tid);
    std::lock_guard g(lock_);
    if (pid) {
        if (threads_.size() >= kThreadsKept) threads_.clear();
        threads_[tid] = pid;
    } else {
        threads_.erase(tid);
    }
    return pid;
}

Outbox::Outcome Outbox::QueueLocked(Receiver& r, const Datagram& d) {
    Backlog& b = *r.backlog;
    if (r.waiting.size() >= kWaitingLimit) {
        if (!r.limitSaid) {
            r.limitSaid = true;
            if (r.tid)
                std::fprintf(stderr,
                             "platform: posts to process %u fail: %zu posts already wait for the mailbox of its "
                             "thread %u\n",
                             r.pid, r.waiting.size(), r.tid);
            else
                std::fprintf(stderr, "platform: posts to process %u fail: %zu posts already wait for its mailbox\n",
                             r.pid, r.waiting.size());
        }
        return Outcome::Refused;
    }
    if (b.waiting.load() >= kProcessWaitingLimit) {
        if (!b.limitSaid.exchange(true))
            std::fprintf(stderr,
                         "platform: posts to process %u fail: %zu posts already wait for the mailboxes of its "
                         "threads\n",
                         r.pid, b.waiting.load());
        return Outcome::Refused;
    }
    r.waiting.push_back(d);
    ++b.waiting;
    ++waitingAll_;
    return Outcome::Taken;
}

Outbox::Outcome Outbox::SendOn(std::shared_ptr<Receiver>& r, const Datagram& d) {
    for (;;) {
        std::unique_lock l(r->lock);
        if (r->fd < 0) return Outcome::Gone;
        if (!r->waiting.empty()) {
            const Outcome o = QueueLocked(*r, d);
            if (!senderRunning_.load()) {  // it could not start before: tried again
                l.unlock();
                StartSender();
            }
            return o;
        }
        const ssize_t n = send(r->fd, &d, sizeof d, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(sizeof d)) return Outcome::Taken;
        if (n >= 0) return Outcome::Refused;  // a datagram goes whole or not at all
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            const Outcome o = QueueLocked(*r, d);
            if (o != Outcome::Taken) return o;
            r->watched = true;  // nothing waited, so the sending thread did not watch it
            l.unlock();
            Watch(r);
            return Outcome::Taken;
        }
        // The receiver this socket reached is gone (nothing waits: the sending thread does
        // not poll this descriptor, so it may be closed here).
        close(r->fd);
        r->fd = -1;
        return Outcome::Gone;
    }
}

std::shared_ptr<Outbox::Receiver> Outbox::Find(std::uint64_t key) {
    std::lock_guard g(lock_);
    auto it = receivers_.find(key);
    return it == receivers_.end() ? nullptr : it->second;
}

void Outbox::Forget(const std::shared_ptr<Receiver>& r) {
    std::lock_guard g(lock_);
    auto it = receivers_.find(r->key);
    if (it != receivers_.end() && it->second == r) receivers_.erase(it);
}

int Outbox::Connect(const sockaddr_un& addr, socklen_t len) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int Outbox::ConnectReceiver(DWORD pid, DWORD tid, bool* direct) {
    sockaddr_un addr;
    socklen_t len;
    *direct = false;
    if (tid && MailboxAddress(pid, addr, len, tid)) {
        const int fd = Connect(addr, len);
        if (fd >= 0) {
            *direct = true;
            return fd;
        }
        if (errno != ENOENT && errno != ECONNREFUSED) return -1;
        if (!ThreadBelongsToProcess(tid, pid)) {
            errno = ESRCH;  // its mailbox went with it
            return -1;
        }
    }
    if (!MailboxAddress(pid, addr, len)) {
        errno = ENOENT;
        return -1;
    }
    return Connect(addr, len);
}

std::shared_ptr<Outbox::Receiver> Outbox::Open(std::uint64_t key) {
    const DWORD pid = static_cast<DWORD>(key >> 32), tid = static_cast<DWORD>(key);
    Sweep(false);
    bool direct = false;
    int fd = ConnectReceiver(pid, tid, &direct);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && Sweep(true) > 0)
        fd = ConnectReceiver(pid, tid, &direct);  // the ended receivers' descriptors are free now
    if (fd < 0) {
        const int e = errno;
        if (e != ENOENT && e != ECONNREFUSED && e != ESRCH)
            TraceLimited("platform: posts that cannot reach their receiver", pid,
                         "platform: post to process %u: cannot reach its mailbox: %s", pid, std::strerror(e));
        return nullptr;  // the process or thread is gone, or has no mailbox
    }
    std::lock_guard g(lock_);
    auto& slot = receivers_[key];
    if (slot) {  // another thread connected meanwhile: one socket per receiver
        close(fd);
        return slot;
    }
    auto& backlog = backlogs_[pid];
    if (!backlog) backlog = std::make_shared<Backlog>();
    slot = std::make_shared<Receiver>(key, fd, backlog);
    slot->direct = direct;
    return slot;
}

std::size_t Outbox::Sweep(bool force) {
    std::vector<std::shared_ptr<Receiver>> all;
    {
        std::lock_guard g(lock_);
        if (sweeping_ || (!force && receivers_.size() < sweepAt_)) return 0;
        sweeping_ = true;
        all.reserve(receivers_.size());
        for (auto& [k, r] : receivers_) all.push_back(r);
    }
    // The kernel is asked with no table lock held: posts go on meanwhile.
    std::vector<std::shared_ptr<Receiver>> ended;
    for (auto& r : all) {
        bool closed;
        {
            std::lock_guard l(r->lock);
            closed = r->fd < 0;
        }
        if (closed || !ReceiverRuns(r->pid, r->tid)) ended.push_back(r);
    }
    {
        std::lock_guard g(lock_);
        for (auto& e : ended) {
            auto it = receivers_.find(e->key);
            if (it != receivers_.end() && it->second == e) receivers_.erase(it);
        }
        for (auto it = backlogs_.begin(); it != backlogs_.end();) {
            // Held by the table alone: no receiver of that process is left.
            if (it->second.use_count() == 1)
                it = backlogs_.erase(it);
            else
                ++it;
        }
        sweepAt_ = receivers_.size() + std::max(kSweepEvery, receivers_.size());
        sweeping_ = false;
    }
    for (auto& e : ended) {
        std::lock_guard l(e->lock);
        if (e->watched || e->fd < 0) continue;  // the sending thread finds it gone itself
        close(e->fd);
        e->fd = -1;
    }
    return ended.size();
}

void Outbox::Watch(const std::shared_ptr<Receiver>& r) {
    std::lock_guard g(watchLock_);
    added_.push_back(r);
    StartSenderLocked();
    if (wakeFd_ < 0) return;  // the sending thread looks again by itself
    std::uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
}

void Outbox::StartSender() {
    std::lock_guard g(watchLock_);
    StartSenderLocked();
}

void Outbox::StartSenderLocked() {
    if (senderRunning_.load()) return;
    MakeWakeFdLocked();
    try {
        // Detached: it only ever waits in poll, and the process's end takes it with it.
        std::thread([this] { Run(); }).detach();
        senderRunning_ = true;
    } catch (const std::exception& e) {  // no thread (std::system_error), or no memory for one
        TraceLimited("platform: outgoing posts: no sending thread", 0,
                     "platform: outgoing posts: the sending thread cannot start (%s): %zu posts wait for it, tried "
                     "again with the next post that waits",
                     e.what(), waitingAll_.load());
    }
}

bool Outbox::MakeWakeFdLocked() {
    if (wakeFd_ >= 0) return true;
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0) return true;
    TraceLimited(
        "platform: outgoing posts: no wake-up", 0,
        "platform: outgoing posts: no wake-up for the sending thread (eventfd: %s): it looks again every %d ms",
        std::strerror(errno), kNoWakeUpRetryMs);
    return false;
}

void Outbox::Run() {
    std::vector<std::shared_ptr<Receiver>> watched;
    std::vector<pollfd> fds;
    for (;;) {
        int wake;
        {
            std::lock_guard g(watchLock_);
            for (auto& r : added_) watched.push_back(std::move(r));
            added_.clear();
            MakeWakeFdLocked();
            wake = wakeFd_;  // once made, never closed
        }
        fds.assign(1, pollfd{wake, POLLIN, 0});  // poll skips -1
        for (auto& r : watched) {
            std::lock_guard l(r->lock);
            fds.push_back(pollfd{r->fd, POLLOUT, 0});  // watched: fd stays open until Flush
        }
        if (poll(fds.data(), fds.size(), wake < 0 ? kNoWakeUpRetryMs : -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "platform: outgoing posts: poll: %s\n", std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (wake >= 0 && fds[0].revents) {
            std::uint64_t n;
            (void)!read(wake, &n, sizeof n);
        }
        std::size_t keep = 0;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (fds[i + 1].revents && Flush(*watched[i])) continue;
            watched[keep++] = std::move(watched[i]);
        }
        watched.resize(keep);
    }
}

bool Outbox::Flush(Receiver& r) {
    std::lock_guard l(r.lock);
    Backlog& b = *r.backlog;
    while (!r.waiting.empty()) {
        const ssize_t n = send(r.fd, &r.waiting.front(), sizeof(Datagram), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(sizeof(Datagram))) {
            r.waiting.pop_front();
            if (--b.waiting == 0) b.limitSaid = false;
            --waitingAll_;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return false;
        TraceLimited("platform: posts to an ended receiver dropped", r.pid,
                     "platform: %zu posts waiting for process %u dropped: it or its thread has ended", r.waiting.size(),
                     r.pid);
        if ((b.waiting -= r.waiting.size()) == 0) b.limitSaid = false;
        waitingAll_ -= r.waiting.size();
        r.waiting.clear();
        close(r.fd);
        r.fd = -1;
    }
    r.limitSaid = false;
    r.watched = false;
    return true;
}

namespace {

void FlushPostsAtExit();
std::atomic<pid_t> outboxProcess{0};  // the process that registered FlushPostsAtExit

// An orderly exit gives the posts still waiting for their receivers' room (each returned TRUE)
// a bounded time to go out, the sending thread still running; a receiver that does not read
// (stopped, or never waiting) holds the exit up no longer than that. The rest is dropped, said
// in one line.
void FlushPostsAtExit() {
    if (outboxProcess.load() != getpid()) return;  // a child that inherited it without exec
    Outbox& o = TheOutbox();
    const std::uint64_t until = MonotonicMs() + kExitFlushMs;
    while (o.Waiting() > 0 && MonotonicMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (const std::size_t left = o.Waiting(); left > 0)
        std::fprintf(stderr,
                     "platform: exit: %zu posts to other processes dropped: their mailboxes stayed full for %llu ms\n",
                     left, static_cast<unsigned long long>(kExitFlushMs));
}

}  // namespace

Outbox& TheOutbox() {
    static auto* o = [] {
        auto* made = new Outbox;  // never destroyed: posts may come during static teardown
        outboxProcess.store(getpid());
        std::atexit(FlushPostsAtExit);
        return made;
    }();
    return *o;
}

bool MailboxPostToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const DWORD pid = ProcessOfWindow(hwnd);
    if (pid == 0 || pid == GetCurrentProcessId()) return false;
    Datagram d{
        kMagic, kToWindow, hwnd, message, static_cast<std::uint64_t>(wParam), static_cast<std::uint64_t>(lParam)};
    return TheOutbox().Post(pid, 0, d);
}

bool MailboxPostToThread(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam) {
    Outbox& outbox = TheOutbox();
    Datagram d{kMagic, kToThread, tid, message, static_cast<std::uint64_t>(wParam), static_cast<std::uint64_t>(lParam)};
    if (std::optional<bool> done = outbox.PostToConnectedThread(tid, d)) return *done;
    const DWORD pid = outbox.ThreadProcess(tid);
    if (pid == 0 || pid == GetCurrentProcessId()) return false;  // gone, or ours without a queue
    return outbox.Post(pid, tid, d);
}

}  // namespace platform::detail

namespace platform {

BOOL PostThreadMessageOf(const ProcessIdentity& process, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    if (process.pid == 0 || threadId == 0) return FALSE;
    if (process.pid == GetCurrentProcessId())
        return detail::QueuePostToThread(threadId, message, wParam, lParam, 0) ? TRUE : FALSE;
    const detail::Datagram d{detail::kMagic,
                             detail::kToThread,
                             threadId,
                             message,
                             static_cast<std::uint64_t>(wParam),
                             static_cast<std::uint64_t>(lParam)};
    return detail::TheOutbox().Post(process.pid, threadId, d, &process) ? TRUE : FALSE;
}

std::size_t SweepEndedReceivers() { return detail::TheOutbox().SweepNow(); }

}  // namespace platform
