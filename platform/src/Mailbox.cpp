// The process's mailbox (a Unix datagram socket named after its pid), its reading thread, and
// the sending side of posts to other processes.
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Core.h"
#include "platform/Mailbox.h"
#include "platform/Process.h"
#include "platform/ProcessIdentity.h"
#include "platform/RuntimeDir.h"
#include "TraceLimit.h"

namespace platform::detail {
namespace {

// One post on the wire. Both ends are this library on one machine, so fields travel in host
// order; the receiver checks the size, the magic and the kind before it believes anything else.
struct Datagram {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint32_t target;  // the window handle or the thread id
    std::uint32_t message;
    std::uint64_t wParam;
    std::uint64_t lParam;
};
static_assert(sizeof(Datagram) == 32);

constexpr std::uint32_t kMagic = 0x4D564B54;  // "TKVM"
constexpr std::uint32_t kToWindow = 1;
constexpr std::uint32_t kToThread = 2;

std::uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

// The runtime directory as this process first found it; empty when refused (said once).
const std::string& Directory() {
    static const std::string* dir = [] {
        std::string reason;
        auto* d = new std::string(RuntimeDirectory(&reason));  // kept for the process's life
        if (d->empty())
            std::fprintf(stderr, "platform: no mailbox for this process, posts to other processes fail: %s\n",
                         reason.c_str());
        return d;
    }();
    return *dir;
}

// The mailbox of a process (tid 0) or the own mailbox of one of its threads.
bool MailboxAddress(DWORD pid, sockaddr_un& addr, socklen_t& len, DWORD tid = 0) {
    const std::string& dir = Directory();
    if (dir.empty()) return false;
    const std::string name = tid ? std::to_string(pid) + "." + std::to_string(tid) : std::to_string(pid);
    const std::string path = dir + "/" + RuntimeFileName("mbox", name);
    if (path.size() >= sizeof addr.sun_path) return false;  // RuntimeDirectory leaves room; kept safe
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// ---- the receiving side ----

struct Mailbox {
    int fd = -1;
    std::string path;
    DWORD pid = 0;
    std::atomic<std::uint64_t> pausedUntilMs{0};
};

std::atomic<Mailbox*> theMailbox{nullptr};  // set once by StartMailbox; never destroyed

// The files of the threads' own mailboxes, by thread, removed as each thread ends or at exit.
struct Inboxes {
    std::mutex lock;
    std::unordered_map<DWORD, std::string> paths;
};
Inboxes& TheInboxes() {
    static auto* i = new Inboxes;  // never destroyed: threads may end during static teardown
    return *i;
}

void RemoveAtExit() {
    // A child that inherited the handler without exec has another pid: not its files.
    Mailbox* mb = theMailbox.load();
    if (!mb || mb->pid != static_cast<DWORD>(getpid())) return;
    unlink(mb->path.c_str());
    Inboxes& in = TheInboxes();
    std::lock_guard g(in.lock);
    for (auto& [tid, path] : in.paths) unlink(path.c_str());
}

void Deliver(const Datagram& d, DWORD from, const ThreadQueue* self = nullptr) {
    const WPARAM w = static_cast<WPARAM>(d.wParam);
    const LPARAM l = static_cast<LPARAM>(d.lParam);
    const bool toWindow = d.kind == kToWindow;
    const char* what = toWindow ? "window" : "thread";
    switch (QueueForeignPost(toWindow ? d.target : 0, toWindow ? 0 : d.target, d.message, w, l, from, self)) {
        case ForeignPost::Queued:
            return;
        case ForeignPost::NoTarget:
            TraceLimited("platform: mailbox: posts for no such window or thread dropped", from,
                         "platform: mailbox: message %#x from process %u for %s %#x dropped: no such %s", d.message,
                         from, what, d.target, what);
            return;
        case ForeignPost::Refused:
            TraceLimited("platform: mailbox: posts refused", from,
                         "platform: mailbox: message %#x from process %u for %s %#x dropped: it takes no posts "
                         "from other processes",
                         d.message, from, what, d.target);
            return;
        case ForeignPost::Full:
            TraceLimited("platform: mailbox: posts to a full queue dropped", from,
                         "platform: mailbox: message %#x from process %u for %s %#x dropped: %zu posts wait "
                         "there already",
                         d.message, from, what, d.target, kPostedLimit);
            return;
    }
}

// One datagram from a mailbox socket: Post with *d and *from for a post to believe; Dropped for
// one refused (traced); Empty when nothing waits (flags MSG_DONTWAIT); Failed on an error.
enum class Read { Post, Dropped, Empty, Failed };

// Room for one datagram as received: one byte more than a post shows a datagram that is too
// long; the control room takes the credentials and what a sender slips in besides.
struct Received {
    unsigned char buf[sizeof(Datagram) + 1];
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred)) + 64];
    iovec iov;
    void Prepare(msghdr& mh) {
        iov = {buf, sizeof buf};
        mh = msghdr{};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
    }
};

// Judges a datagram of n bytes received into rx with header mh.
Read Judge(const Received& rx, msghdr& mh, std::size_t n, Datagram* d, DWORD* from) {
    static const uid_t me = geteuid();
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
            cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // Descriptors are no part of a post: close what a sender slipped in.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int passed;
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                close(passed);
            }
        }
    }
    if (!cred) {
        TraceLimited("platform: mailbox: datagrams without credentials dropped", 0,
                     "platform: mailbox: a datagram without credentials dropped");
        return Read::Dropped;
    }
    const DWORD sender = static_cast<DWORD>(cred->pid);
    if (sender == 0) {
        // A sender outside this pid namespace: no process to name, and a 0 would read as local.
        TraceLimited("platform: mailbox: datagrams from outside this pid namespace dropped", 0,
                     "platform: mailbox: a datagram from a process outside this pid namespace dropped");
        return Read::Dropped;
    }
    if (cred->uid != me) {
        TraceLimited("platform: mailbox: datagrams of another user dropped", sender,
                     "platform: mailbox: a datagram from process %u of user %u dropped: not this user (%u)", sender,
                     static_cast<unsigned>(cred->uid), static_cast<unsigned>(me));
        return Read::Dropped;
    }
    if (n != sizeof *d || (mh.msg_flags & MSG_TRUNC)) {
        TraceLimited("platform: mailbox: malformed datagrams dropped", sender,
                     "platform: mailbox: a malformed datagram from process %u dropped: %zu bytes, not %zu", sender, n,
                     sizeof *d);
        return Read::Dropped;
    }
    std::memcpy(d, rx.buf, sizeof *d);
    if (d->magic != kMagic || (d->kind != kToWindow && d->kind != kToThread)) {
        TraceLimited("platform: mailbox: malformed datagrams dropped", sender,
                     "platform: mailbox: a malformed datagram from process %u dropped: bad magic or kind", sender);
        return Read::Dropped;
    }
    *from = sender;
    return Read::Post;
}

Read ReadOne(int fd, int flags, Datagram* d, DWORD* from) {
    Received rx;
    msghdr mh;
    rx.Prepare(mh);
    const ssize_t n = recvmsg(fd, &mh, MSG_CMSG_CLOEXEC | flags);
    if (n < 0) {
        if (errno == EAGAIN) return Read::Empty;
        if (errno == EINTR) return Read::Dropped;
        return Read::Failed;
    }
    return Judge(rx, mh, static_cast<std::size_t>(n), d, from);
}

void WaitOutPause(Mailbox* mb) {
    const std::uint64_t until = mb->pausedUntilMs.load();
    if (const std::uint64_t now = MonotonicMs(); until > now)
        std::this_thread::sleep_for(std::chrono::milliseconds(until - now));
}

void ReadLoop(Mailbox* mb) {
    for (;;) {
        Datagram d;
        DWORD from = 0;
        const Read r = ReadOne(mb->fd, 0, &d, &from);
        if (r == Read::Failed) {
            std::fprintf(stderr, "platform: mailbox: receive failed, mailbox closed: %s\n", std::strerror(errno));
            return;
        }
        if (r != Read::Post) continue;
        WaitOutPause(mb);
        Deliver(d, from);
    }
}

// True when a live socket answers at path (a dead process's file refuses the connection).
bool Answers(const sockaddr_un& addr, socklen_t len) {
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    bool live = connect(s, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
    close(s);
    return live;
}

// A datagram socket bound at addr that reads credentials; a dead socket file there (a thread or
// process of an earlier life) is replaced, a live one is not. -1 with errno on failure.
int BindMailbox(const sockaddr_un& addr, socklen_t len, int extraFlags) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | extraFlags, 0);
    if (fd < 0) return -1;
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
    if (rc != 0 && errno == EADDRINUSE) {
        struct stat st{};
        if (lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode) && !Answers(addr, len)) {
            unlink(addr.sun_path);
            rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
        } else {
            errno = EADDRINUSE;
        }
    }
    if (rc != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

void OpenMailbox() {
    const DWORD pid = static_cast<DWORD>(getpid());
    sockaddr_un addr;
    socklen_t len;
    if (!MailboxAddress(pid, addr, len)) return;  // the refusal was said by Directory()
    const int fd = BindMailbox(addr, len, 0);
    if (fd < 0) {
        std::fprintf(stderr, "platform: no mailbox for this process: cannot bind %s: %s\n", addr.sun_path,
                     std::strerror(errno));
        return;
    }
    auto* mb = new Mailbox;
    mb->fd = fd;
    mb->path = addr.sun_path;
    mb->pid = pid;
    theMailbox.store(mb);
    std::atexit(RemoveAtExit);
    // Detached: it only ever blocks in recvmsg, and the process's end takes it with it.
    std::thread(ReadLoop, mb).detach();
    // The threads that have a queue already get their own mailboxes; later ones as they make it.
    for (auto& q : AllQueues()) OpenInbox(*q);
}

// ---- the sending side ----
//
// One connected, non-blocking socket per receiver, shared by every thread of this process and
// kept while the receiver lives: a receiver is a thread of another process (its own mailbox, or
// its process's when it has none) for PostThreadMessage, the process's mailbox for PostMessage.
// A post goes down the socket at once; when the receiver's mailbox is full it waits instead,
// behind that receiver's earlier posts, in the receiver's outgoing queue, which the sending
// thread of the platform empties as room comes. Both paths hold the receiver's lock, so posts to
// one receiver arrive in the order they were made. Each receiver has a limit of its own, so a
// thread that does not read holds up no post to the other threads of its process.
//
// A receiver whose thread or process has ended is dropped, its socket closed: when a send finds
// its mailbox gone, and by a sweep that asks the kernel whether each receiver's thread (or, for
// a window's process mailbox, its process) still runs, before a new receiver takes a descriptor,
// and at once when no descriptor can be had.

constexpr std::size_t kWaitingLimit = 10000;              // posts waiting for one receiver
constexpr std::size_t kProcessWaitingLimit = 10 * kWaitingLimit;  // for all receivers of one process
constexpr std::uint64_t kExitFlushMs = 1500;  // what an orderly exit gives the waiting posts
constexpr std::size_t kSweepEvery = 32;       // receivers added between two sweeps, at the least
constexpr std::size_t kThreadsKept = 4096;    // thread ids whose process is remembered

// What waits for one receiving process, over all its receivers: a bound on the memory that the
// threads of one process that do not read can hold here.
struct Backlog {
    std::atomic<std::size_t> waiting{0};
    std::atomic<bool> limitSaid{false};  // this episode's over-limit line was written
};

struct Receiver {
    Receiver(std::uint64_t k, int f, std::shared_ptr<Backlog> b) : key(k), pid(static_cast<DWORD>(k >> 32)),
                                                                   tid(static_cast<DWORD>(k)), fd(f),
                                                                   backlog(std::move(b)) {}
    const std::uint64_t key;  // the process in the high half, the thread (0: none) in the low
    const DWORD pid;
    const DWORD tid;
    std::mutex lock;
    int fd;                         // -1 once the receiver has gone (closed)
    std::deque<Datagram> waiting;   // posts its full mailbox could not take yet, oldest first
    bool watched = false;           // the sending thread polls fd; true exactly while posts wait
    bool limitSaid = false;         // this episode's over-limit line was written
    bool direct = false;            // connected to a thread's own mailbox (set before it is shared)
    bool ownerKnown = false;        // /proc said, after the connect, that pid is the process that
    std::uint64_t ownerStart = 0;   // started at ownerStart
    const std::shared_ptr<Backlog> backlog;
};

std::uint64_t KeyOf(DWORD pid, DWORD tid) { return static_cast<std::uint64_t>(pid) << 32 | tid; }

// Whether the thread (or, for tid 0, the process) that a receiver names still runs, asked of the
// kernel; a thread id needs no descriptor for it.
bool ReceiverRuns(DWORD pid, DWORD tid) { return tid ? ThreadBelongsToProcess(tid, pid) : ProcessRuns(pid); }

class Outbox {
public:
    // Drops every receiver that has ended now, whatever the table's size.
    std::size_t SweepNow() { return Sweep(true); }

    // A post to a thread of process pid (tid) or to a window of it (tid 0); with owner, only
    // while the receiver is that process as it started (Reaches).
    bool Post(DWORD pid, DWORD tid, const Datagram& d, const ProcessIdentity* owner = nullptr) {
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

    // A post to a thread whose own mailbox this process is connected to: the connection itself
    // shows the thread lives (its mailbox goes with it), so no other check is needed. Empty when
    // there is no such connection, or it has gone (then forgotten).
    std::optional<bool> PostToConnectedThread(DWORD tid, const Datagram& d) {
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

    // The process of a thread id: remembered, and checked with the kernel at each use (the id
    // may have ended, or been given to a thread of another process since).
    DWORD ThreadProcess(DWORD tid) {
        DWORD pid = 0;
        {
            std::lock_guard g(lock_);
            if (auto it = threads_.find(tid); it != threads_.end()) pid = it->second;
        }
        if (pid && ThreadBelongsToProcess(tid, pid)) return pid;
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

    // Posts that wait for their receivers' room, over all of them.
    std::size_t Waiting() const { return waitingAll_.load(); }

private:
    enum class Outcome { Taken, Refused, Gone };

    // Whether r reaches the process owner names, as it started (and, through that process's
    // mailbox, a thread that is still one of its). /proc is read once per connection, after it
    // was made: a socket stays connected to the one mailbox it reached, which goes with its
    // thread or process, so a process that had the pid after the connect and still has it is
    // the one that reads, for as long as sends on that socket succeed. A new connection (the
    // first post, or the receiver's mailbox went) is read again; a read that cannot tell takes
    // the process as the same, and is made again at the next post.
    static bool Reaches(Receiver& r, const ProcessIdentity& owner) {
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

    // Queues d behind r's waiting posts unless r, or its process, has its fill. r's lock held.
    Outcome QueueLocked(Receiver& r, const Datagram& d) {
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

    // Sends d down r's socket, or queues it behind r's waiting posts; Gone when r's receiver has
    // gone (its socket closed).
    Outcome SendOn(std::shared_ptr<Receiver>& r, const Datagram& d) {
        for (;;) {
            std::unique_lock l(r->lock);
            if (r->fd < 0) return Outcome::Gone;
            if (!r->waiting.empty()) return QueueLocked(*r, d);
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

    std::shared_ptr<Receiver> Find(std::uint64_t key) {
        std::lock_guard g(lock_);
        auto it = receivers_.find(key);
        return it == receivers_.end() ? nullptr : it->second;
    }

    void Forget(const std::shared_ptr<Receiver>& r) {
        std::lock_guard g(lock_);
        auto it = receivers_.find(r->key);
        if (it != receivers_.end() && it->second == r) receivers_.erase(it);
    }

    // A socket connected to the mailbox at addr; -1 with errno when nothing reads there (ENOENT
    // or ECONNREFUSED: gone, or never made) or it cannot be reached.
    static int Connect(const sockaddr_un& addr, socklen_t len) {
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

    // A socket to the receiver: a thread's own mailbox, else its process's (a thread without
    // one, or a process that gives none), the latter for a thread only while it runs. -1 with
    // errno when there is none.
    static int ConnectReceiver(DWORD pid, DWORD tid, bool* direct) {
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

    std::shared_ptr<Receiver> Open(std::uint64_t key) {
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

    // Drops the receivers whose thread or process has ended (or whose socket a send already
    // closed), closing their sockets. Unless forced, only once the table has grown by its own
    // size (at least kSweepEvery) since the last sweep, so that its cost stays a few checks per
    // receiver added. Returns the number dropped.
    std::size_t Sweep(bool force) {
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

    // Hands a receiver whose posts now wait to the sending thread, starting it the first time.
    void Watch(const std::shared_ptr<Receiver>& r) {
        std::lock_guard g(watchLock_);
        if (wakeFd_ < 0) {
            wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wakeFd_ < 0) {
                std::fprintf(stderr, "platform: outgoing posts: eventfd: %s\n", std::strerror(errno));
                std::abort();  // posts would wait for ever
            }
            // Detached: it only ever waits in poll, and the process's end takes it with it.
            std::thread([this] { Run(); }).detach();
        }
        added_.push_back(r);
        std::uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
    }

    // The sending thread: waits until a watched receiver has room, and sends what waits for it.
    void Run() {
        std::vector<std::shared_ptr<Receiver>> watched;
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard g(watchLock_);
                for (auto& r : added_) watched.push_back(std::move(r));
                added_.clear();
            }
            fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
            for (auto& r : watched) {
                std::lock_guard l(r->lock);
                fds.push_back(pollfd{r->fd, POLLOUT, 0});  // watched: fd stays open until Flush
            }
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                std::fprintf(stderr, "platform: outgoing posts: poll: %s\n", std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            if (fds[0].revents) {
                std::uint64_t n;
                (void)!read(wakeFd_, &n, sizeof n);
            }
            std::size_t keep = 0;
            for (std::size_t i = 0; i < watched.size(); ++i) {
                if (fds[i + 1].revents && Flush(*watched[i])) continue;
                watched[keep++] = std::move(watched[i]);
            }
            watched.resize(keep);
        }
    }

    // Sends what waits for r while its mailbox has room; true once nothing waits (r no longer
    // watched), false while some wait for more room.
    bool Flush(Receiver& r) {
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
                         "platform: %zu posts waiting for process %u dropped: it or its thread has ended",
                         r.waiting.size(), r.pid);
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

    std::atomic<std::size_t> waitingAll_{0};  // posts waiting, over all receivers
    std::mutex lock_;  // the tables and the sweep's state
    std::unordered_map<std::uint64_t, std::shared_ptr<Receiver>> receivers_;
    std::unordered_map<DWORD, std::shared_ptr<Backlog>> backlogs_;
    std::unordered_map<DWORD, DWORD> threads_;
    std::size_t sweepAt_ = kSweepEvery;
    bool sweeping_ = false;
    std::mutex watchLock_;
    std::vector<std::shared_ptr<Receiver>> added_;
    int wakeFd_ = -1;
};

void FlushPostsAtExit();
std::atomic<pid_t> outboxProcess{0};  // the process that registered FlushPostsAtExit

Outbox& TheOutbox() {
    static auto* o = [] {
        auto* made = new Outbox;  // never destroyed: posts may come during static teardown
        outboxProcess.store(getpid());
        std::atexit(FlushPostsAtExit);
        return made;
    }();
    return *o;
}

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
        std::fprintf(stderr, "platform: exit: %zu posts to other processes dropped: their mailboxes stayed full for %llu ms\n",
                     left, static_cast<unsigned long long>(kExitFlushMs));
}

}  // namespace

void StartMailbox() {
    static std::once_flag once;
    std::call_once(once, OpenMailbox);
}

bool MailboxStarted() { return theMailbox.load(std::memory_order_acquire) != nullptr; }

void OpenInbox(ThreadQueue& q) {
    Mailbox* mb = theMailbox.load(std::memory_order_acquire);
    if (!mb || q.inbox.load(std::memory_order_acquire) >= 0) return;
    sockaddr_un addr;
    socklen_t len;
    if (!MailboxAddress(mb->pid, addr, len, q.tid)) return;
    Inboxes& in = TheInboxes();
    std::lock_guard g(in.lock);  // one opener per queue: StartMailbox and the thread itself
    if (q.inbox.load() >= 0) return;
    const int fd = BindMailbox(addr, len, SOCK_NONBLOCK);
    if (fd < 0) {
        // Posts to the thread still come, through the process's mailbox.
        std::fprintf(stderr, "platform: thread %u: no mailbox of its own: cannot bind %s: %s\n", q.tid,
                     addr.sun_path, std::strerror(errno));
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(q.pollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        std::fprintf(stderr, "platform: thread %u: no mailbox of its own: epoll_ctl: %s\n", q.tid,
                     std::strerror(errno));
        unlink(addr.sun_path);
        close(fd);
        return;
    }
    in.paths[q.tid] = addr.sun_path;
    q.inbox.store(fd, std::memory_order_release);
    // A thread waiting meanwhile polls the new socket from its next round on.
    if (q.tid != GetCurrentThreadId()) q.Wake();
}

namespace {
thread_local unsigned long long ownMailboxReads = 0;  // for the tests
}  // namespace

void DrainInbox(ThreadQueue& q) {
    const int fd = q.inbox.load(std::memory_order_acquire);
    if (fd < 0) return;
    q.inboxLookMs = CoarseNowMs();
    Mailbox* mb = theMailbox.load(std::memory_order_acquire);
    // A batch at a time: a batch that comes back short shows the socket empty, so the usual
    // single post costs one call, not a second one that finds nothing.
    constexpr unsigned kBatch = 16;
    Received rx[kBatch];
    mmsghdr mm[kBatch];
    for (;;) {
        for (unsigned i = 0; i < kBatch; ++i) {
            rx[i].Prepare(mm[i].msg_hdr);
            mm[i].msg_len = 0;
        }
        ++ownMailboxReads;
        const int got = recvmmsg(fd, mm, kBatch, MSG_DONTWAIT | MSG_CMSG_CLOEXEC, nullptr);
        if (got < 0) {
            if (errno == EINTR) continue;
            return;  // empty, or an error the next wait's poll shows again
        }
        for (int i = 0; i < got; ++i) {
            Datagram d;
            DWORD from = 0;
            if (Judge(rx[i], mm[i].msg_hdr, mm[i].msg_len, &d, &from) != Read::Post) continue;
            if (mb) WaitOutPause(mb);
            Deliver(d, from, &q);
        }
        if (got < static_cast<int>(kBatch)) return;
    }
}

void CloseInbox(ThreadQueue& q) {
    Inboxes& in = TheInboxes();
    std::lock_guard g(in.lock);
    const int fd = q.inbox.exchange(-1);
    if (fd < 0) return;
    if (auto it = in.paths.find(q.tid); it != in.paths.end()) {
        unlink(it->second.c_str());
        in.paths.erase(it);
    }
    epoll_ctl(q.pollFd, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
}

bool MailboxPostToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const DWORD pid = ProcessOfWindow(hwnd);
    if (pid == 0 || pid == GetCurrentProcessId()) return false;
    Datagram d{kMagic, kToWindow, hwnd, message, static_cast<std::uint64_t>(wParam), static_cast<std::uint64_t>(lParam)};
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

BOOL PostThreadMessageOf(const ProcessIdentity& process, DWORD threadId, UINT message, WPARAM wParam,
                         LPARAM lParam) {
    if (process.pid == 0 || threadId == 0) return FALSE;
    if (process.pid == GetCurrentProcessId())
        return detail::QueuePostToThread(threadId, message, wParam, lParam, 0) ? TRUE : FALSE;
    const detail::Datagram d{detail::kMagic, detail::kToThread, threadId, message,
                             static_cast<std::uint64_t>(wParam), static_cast<std::uint64_t>(lParam)};
    return detail::TheOutbox().Post(process.pid, threadId, d, &process) ? TRUE : FALSE;
}

std::size_t SweepEndedReceivers() { return detail::TheOutbox().SweepNow(); }

bool MessageFromOtherProcess() { return detail::CurrentMessageSender() != 0; }

DWORD MessageSenderProcess() { return detail::CurrentMessageSender(); }

DWORD ProcessOfWindow(HWND hwnd) { return hwnd >> detail::kSlotBits; }

namespace testhook {
void PauseMailbox(DWORD ms) {
    if (detail::Mailbox* mb = detail::theMailbox.load()) mb->pausedUntilMs.store(detail::MonotonicMs() + ms);
}
unsigned long long OwnMailboxReads() { return detail::ownMailboxReads; }
}  // namespace testhook

}  // namespace platform
