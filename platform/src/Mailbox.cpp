// The process's mailbox (a Unix datagram socket named after its pid), its reading thread, and
// the sending side of posts to other processes.
#include <poll.h>
#include <pthread.h>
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
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Core.h"
#include "platform/Mailbox.h"
#include "platform/Process.h"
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

bool MailboxAddress(DWORD pid, sockaddr_un& addr, socklen_t& len) {
    const std::string& dir = Directory();
    if (dir.empty()) return false;
    const std::string path = dir + "/" + RuntimeFileName("mbox", std::to_string(pid));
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

void RemoveAtExit() {
    // A child that inherited the handler without exec has another pid: not its file.
    Mailbox* mb = theMailbox.load();
    if (mb && mb->pid == static_cast<DWORD>(getpid())) unlink(mb->path.c_str());
}

void Deliver(const Datagram& d, DWORD from) {
    const WPARAM w = static_cast<WPARAM>(d.wParam);
    const LPARAM l = static_cast<LPARAM>(d.lParam);
    const bool toWindow = d.kind == kToWindow;
    const char* what = toWindow ? "window" : "thread";
    switch (QueueForeignPost(toWindow ? d.target : 0, toWindow ? 0 : d.target, d.message, w, l, from)) {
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

void ReadLoop(Mailbox* mb) {
    const uid_t me = geteuid();
    for (;;) {
        if (TraceLinesHeldBack()) {
            pollfd p{mb->fd, POLLIN, 0};
            if (poll(&p, 1, 1000) == 0) {
                FlushTraceSummaries();
                continue;
            }
        }
        unsigned char buf[sizeof(Datagram) + 1];  // one byte more shows a datagram that is too long
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred)) + 64];
        iovec iov{buf, sizeof buf};
        msghdr mh{};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        ssize_t n = recvmsg(mb->fd, &mh, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "platform: mailbox: receive failed, mailbox closed: %s\n", std::strerror(errno));
            return;
        }
        const ucred* cred = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
                cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
            else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                // Descriptors are no part of a post: close what a sender slipped in.
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    close(fd);
                }
            }
        }
        if (!cred) {
            TraceLimited("platform: mailbox: datagrams without credentials dropped", 0,
                         "platform: mailbox: a datagram without credentials dropped");
            continue;
        }
        const DWORD from = static_cast<DWORD>(cred->pid);
        if (from == 0) {
            // A sender outside this pid namespace: no process to name, and a 0 would read as local.
            TraceLimited("platform: mailbox: datagrams from outside this pid namespace dropped", 0,
                         "platform: mailbox: a datagram from a process outside this pid namespace dropped");
            continue;
        }
        if (cred->uid != me) {
            TraceLimited("platform: mailbox: datagrams of another user dropped", from,
                         "platform: mailbox: a datagram from process %u of user %u dropped: not this user (%u)", from,
                         static_cast<unsigned>(cred->uid), static_cast<unsigned>(me));
            continue;
        }
        Datagram d;
        if (n != static_cast<ssize_t>(sizeof d) || (mh.msg_flags & MSG_TRUNC)) {
            TraceLimited("platform: mailbox: malformed datagrams dropped", from,
                         "platform: mailbox: a malformed datagram from process %u dropped: %zd bytes, not %zu", from,
                         n, sizeof d);
            continue;
        }
        std::memcpy(&d, buf, sizeof d);
        if (d.magic != kMagic || (d.kind != kToWindow && d.kind != kToThread)) {
            TraceLimited("platform: mailbox: malformed datagrams dropped", from,
                         "platform: mailbox: a malformed datagram from process %u dropped: bad magic or kind", from);
            continue;
        }
        const std::uint64_t until = mb->pausedUntilMs.load();
        if (const std::uint64_t now = MonotonicMs(); until > now)
            std::this_thread::sleep_for(std::chrono::milliseconds(until - now));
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

void OpenMailbox() {
    const DWORD pid = static_cast<DWORD>(getpid());
    sockaddr_un addr;
    socklen_t len;
    if (!MailboxAddress(pid, addr, len)) return;  // the refusal was said by Directory()
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "platform: no mailbox for this process: socket: %s\n", std::strerror(errno));
        return;
    }
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) {
        std::fprintf(stderr, "platform: no mailbox for this process: SO_PASSCRED: %s\n", std::strerror(errno));
        close(fd);
        return;
    }
    int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
    if (rc != 0 && errno == EADDRINUSE) {
        // Left by a dead process that had this pid, unless something lives there (a process of
        // another pid namespace sharing the directory): only a dead socket file is replaced.
        struct stat st{};
        if (lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode) && !Answers(addr, len)) {
            unlink(addr.sun_path);
            rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
        } else {
            errno = EADDRINUSE;
        }
    }
    if (rc != 0) {
        std::fprintf(stderr, "platform: no mailbox for this process: cannot bind %s: %s\n", addr.sun_path,
                     std::strerror(errno));
        close(fd);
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
}

// ---- the sending side ----
//
// One connected, non-blocking socket per receiving process, shared by every thread of this one
// and kept while that process lives. A post goes down it at once; when the receiver's mailbox is
// full it waits instead, behind that receiver's earlier posts, in the receiver's outgoing queue,
// which the sending thread of the platform empties as room comes. Both paths hold the receiver's
// lock, so the order of posts to one receiver is the order they were made in.

constexpr std::size_t kWaitingLimit = 10000;  // posts waiting for one receiver
constexpr std::size_t kSweepFirst = 256;      // receivers kept before the ended ones are looked for
constexpr std::size_t kThreadsKept = 4096;    // thread ids whose process is remembered

struct Receiver {
    Receiver(DWORD p, int f) : pid(p), fd(f) {}
    const DWORD pid;
    std::mutex lock;
    int fd;                         // -1 once the process has gone (closed)
    std::deque<Datagram> waiting;   // posts its full mailbox could not take yet, oldest first
    bool watched = false;           // the sending thread polls fd; true exactly while posts wait
    bool limitSaid = false;         // this episode's over-limit line was written
};

class Outbox {
public:
    bool Post(DWORD pid, const Datagram& d) {
        bool fresh = false;
        std::shared_ptr<Receiver> r = Find(pid);
        if (!r) {
            r = Open(pid);
            if (!r) return false;
            fresh = true;
        }
        for (;;) {
            std::unique_lock l(r->lock);
            if (r->fd >= 0) {
                if (!r->waiting.empty()) {
                    if (r->waiting.size() >= kWaitingLimit) {
                        if (!r->limitSaid) {
                            r->limitSaid = true;
                            std::fprintf(stderr,
                                         "platform: posts to process %u fail: %zu posts already wait for its mailbox\n",
                                         pid, r->waiting.size());
                        }
                        return false;
                    }
                    r->waiting.push_back(d);
                    return true;
                }
                const ssize_t n = send(r->fd, &d, sizeof d, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n == static_cast<ssize_t>(sizeof d)) return true;
                if (n >= 0) return false;  // a datagram goes whole or not at all
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    r->waiting.push_back(d);
                    r->watched = true;  // nothing waited, so the sending thread did not watch it
                    l.unlock();
                    Watch(std::move(r));
                    return true;
                }
                // The process this socket reached is gone (nothing waits: the sending thread
                // does not poll this descriptor, so it may be closed here).
                close(r->fd);
                r->fd = -1;
            }
            l.unlock();
            Forget(r);
            // Another process of the same pid may have a new mailbox by now: one fresh
            // connection decides.
            if (fresh) return false;
            r = Open(pid);
            if (!r) return false;
            fresh = true;
        }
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

private:
    std::shared_ptr<Receiver> Find(DWORD pid) {
        std::lock_guard g(lock_);
        auto it = receivers_.find(pid);
        return it == receivers_.end() ? nullptr : it->second;
    }

    void Forget(const std::shared_ptr<Receiver>& r) {
        std::lock_guard g(lock_);
        auto it = receivers_.find(r->pid);
        if (it != receivers_.end() && it->second == r) receivers_.erase(it);
    }

    std::shared_ptr<Receiver> Open(DWORD pid) {
        sockaddr_un addr;
        socklen_t len;
        if (!MailboxAddress(pid, addr, len)) return nullptr;
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            std::fprintf(stderr, "platform: post to process %u: socket: %s\n", pid, std::strerror(errno));
            return nullptr;
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
            const int e = errno;
            close(fd);
            // No file, or a file nobody reads: the process is gone or has no mailbox.
            if (e != ENOENT && e != ECONNREFUSED)
                std::fprintf(stderr, "platform: post to process %u: cannot reach its mailbox: %s\n", pid,
                             std::strerror(e));
            return nullptr;
        }
        std::vector<std::shared_ptr<Receiver>> ended;
        std::shared_ptr<Receiver> r;
        {
            std::lock_guard g(lock_);
            auto& slot = receivers_[pid];
            if (slot) {  // another thread connected meanwhile: one socket per receiver
                close(fd);
                return slot;
            }
            slot = r = std::make_shared<Receiver>(pid, fd);
            if (receivers_.size() >= sweepAt_) {
                for (auto& [p, other] : receivers_)
                    if (other != r && !ProcessRuns(p)) ended.push_back(other);
                for (auto& e : ended) receivers_.erase(e->pid);
                sweepAt_ = std::max(kSweepFirst, 2 * receivers_.size());
            }
        }
        for (auto& e : ended) {
            std::lock_guard l(e->lock);
            if (e->watched || e->fd < 0) continue;  // the sending thread finds it gone itself
            close(e->fd);
            e->fd = -1;
        }
        return r;
    }

    // Hands a receiver whose posts now wait to the sending thread, starting it the first time.
    void Watch(std::shared_ptr<Receiver> r) {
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
        added_.push_back(std::move(r));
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
    static bool Flush(Receiver& r) {
        std::lock_guard l(r.lock);
        while (!r.waiting.empty()) {
            const ssize_t n = send(r.fd, &r.waiting.front(), sizeof(Datagram), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n == static_cast<ssize_t>(sizeof(Datagram))) {
                r.waiting.pop_front();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return false;
            TraceLimited("platform: posts to an ended process dropped", r.pid,
                         "platform: %zu posts waiting for process %u dropped: it has ended", r.waiting.size(), r.pid);
            r.waiting.clear();
            close(r.fd);
            r.fd = -1;
        }
        r.watched = false;
        r.limitSaid = false;
        return true;
    }

    std::mutex lock_;  // the two tables
    std::unordered_map<DWORD, std::shared_ptr<Receiver>> receivers_;
    std::unordered_map<DWORD, DWORD> threads_;
    std::size_t sweepAt_ = kSweepFirst;
    std::mutex watchLock_;
    std::vector<std::shared_ptr<Receiver>> added_;
    int wakeFd_ = -1;
};

Outbox& TheOutbox() {
    static auto* o = new Outbox;  // never destroyed: posts may come during static teardown
    return *o;
}

}  // namespace

void StartMailbox() {
    static std::once_flag once;
    std::call_once(once, OpenMailbox);
}

bool MailboxPostToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const DWORD pid = ProcessOfWindow(hwnd);
    if (pid == 0 || pid == GetCurrentProcessId()) return false;
    Datagram d{kMagic, kToWindow, hwnd, message, static_cast<std::uint64_t>(wParam), static_cast<std::uint64_t>(lParam)};
    return TheOutbox().Post(pid, d);
}

bool MailboxPostToThread(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam) {
    Outbox& outbox = TheOutbox();
    const DWORD pid = outbox.ThreadProcess(tid);
    if (pid == 0 || pid == GetCurrentProcessId()) return false;  // gone, or ours without a queue
    Datagram d{kMagic, kToThread, tid, message, static_cast<std::uint64_t>(wParam), static_cast<std::uint64_t>(lParam)};
    return outbox.Post(pid, d);
}

}  // namespace platform::detail

namespace platform {

bool MessageFromOtherProcess() { return detail::CurrentMessageSender() != 0; }

DWORD MessageSenderProcess() { return detail::CurrentMessageSender(); }

DWORD ProcessOfWindow(HWND hwnd) { return hwnd >> detail::kSlotBits; }

DWORD ProcessOfThread(DWORD threadId) {
    if (threadId == 0) return 0;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/status", threadId);
    FILE* f = std::fopen(path, "re");
    if (!f) return 0;
    DWORD tgid = 0;
    bool dead = false;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "State:", 6) == 0) {
            const char* s = line + 6;
            while (*s == ' ' || *s == '\t') ++s;
            dead = *s == 'Z' || *s == 'X';  // ended, only not yet reaped
        } else if (std::strncmp(line, "Tgid:", 5) == 0) {
            tgid = static_cast<DWORD>(std::strtoul(line + 5, nullptr, 10));
            break;
        }
    }
    std::fclose(f);
    return dead ? 0 : tgid;
}

namespace testhook {
void PauseMailbox(DWORD ms) {
    if (detail::Mailbox* mb = detail::theMailbox.load()) mb->pausedUntilMs.store(detail::MonotonicMs() + ms);
}
}  // namespace testhook

}  // namespace platform
