// The process's mailbox (a Unix datagram socket named after its pid), its reading thread, and
// the sending side of posts to other processes.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core.h"
#include "platform/Mailbox.h"
#include "platform/Process.h"
#include "platform/RuntimeDir.h"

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
constexpr int kFullWaitSeconds = 5;
constexpr std::size_t kSenderSockets = 8;  // per sending thread: connected sockets kept, by pid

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
    if (d.kind == kToWindow) {
        if (!QueuePostToWindow(d.target, d.message, w, l, from))
            std::fprintf(stderr, "platform: mailbox: message %#x from process %u for window %#x dropped: no such window\n",
                         d.message, from, d.target);
    } else if (!QueuePostToThread(d.target, d.message, w, l, from)) {
        std::fprintf(stderr, "platform: mailbox: message %#x from process %u for thread %u dropped: no such thread\n",
                     d.message, from, d.target);
    }
}

void ReadLoop(Mailbox* mb) {
    const uid_t me = geteuid();
    for (;;) {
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
            std::fprintf(stderr, "platform: mailbox: a datagram without credentials dropped\n");
            continue;
        }
        const DWORD from = static_cast<DWORD>(cred->pid);
        if (cred->uid != me) {
            std::fprintf(stderr, "platform: mailbox: a datagram from process %u of user %u dropped: not this user (%u)\n",
                         from, static_cast<unsigned>(cred->uid), static_cast<unsigned>(me));
            continue;
        }
        Datagram d;
        if (n != static_cast<ssize_t>(sizeof d) || (mh.msg_flags & MSG_TRUNC)) {
            std::fprintf(stderr, "platform: mailbox: a malformed datagram from process %u dropped: %zd bytes, not %zu\n",
                         from, n, sizeof d);
            continue;
        }
        std::memcpy(&d, buf, sizeof d);
        if (d.magic != kMagic || (d.kind != kToWindow && d.kind != kToThread)) {
            std::fprintf(stderr, "platform: mailbox: a malformed datagram from process %u dropped: bad magic or kind\n",
                         from);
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

// Each sending thread keeps a non-blocking socket connected to each process it posts to, so
// one thread's posts to one process go down one socket, in order, and a full mailbox can be
// waited for with POLLOUT.
class Senders {
public:
    ~Senders() {
        for (auto& e : entries_) close(e.fd);
        if (timerFd_ >= 0) close(timerFd_);
    }

    bool Post(DWORD pid, const Datagram& d) {
        bool fresh = false;
        int fd = Find(pid);
        if (fd < 0) {
            fd = Open(pid);
            if (fd < 0) return false;
            fresh = true;
        }
        std::uint64_t deadline = 0;
        for (;;) {
            ssize_t n = send(fd, &d, sizeof d, MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(sizeof d)) return true;
            if (n >= 0) return false;  // a datagram goes whole or not at all
            const int e = errno;
            if (e == EINTR) continue;
            if (e == EAGAIN) {
                if (!deadline) deadline = MonotonicMs() + kFullWaitSeconds * 1000;
                if (!WaitForRoom(fd, deadline)) {
                    std::fprintf(stderr, "platform: post %#x to process %u failed: its mailbox stayed full for %d s\n",
                                 d.message, pid, kFullWaitSeconds);
                    return false;
                }
                // A handler served during the wait may have posted to the same process and
                // replaced the socket: take the one in use now.
                fd = Find(pid);
                if (fd < 0) {
                    fd = Open(pid);
                    if (fd < 0) return false;
                    fresh = true;
                }
                continue;
            }
            // The process this socket reached is gone. Another of the same pid may have a new
            // mailbox by now: one fresh connection decides.
            Drop(pid);
            if (fresh) return false;
            fd = Open(pid);
            if (fd < 0) return false;
            fresh = true;
        }
    }

    // The process of a thread id, remembered and checked on each use (the id may have ended,
    // or been given to a thread of another process since).
    DWORD ThreadProcess(DWORD tid) {
        for (auto it = known_.begin(); it != known_.end(); ++it) {
            if (it->tid != tid) continue;
            if (syscall(SYS_tgkill, static_cast<pid_t>(it->pid), static_cast<pid_t>(tid), 0) == 0 || errno == EPERM)
                return it->pid;
            known_.erase(it);
            break;
        }
        const DWORD pid = ProcessOfThread(tid);
        if (pid) {
            if (known_.size() >= 64) known_.erase(known_.begin());
            known_.push_back(Known{tid, pid});
        }
        return pid;
    }

private:
    struct Entry {
        DWORD pid;
        int fd;
        std::uint64_t used;
    };
    struct Known {
        DWORD tid, pid;
    };

    int Find(DWORD pid) {
        for (auto& e : entries_) {
            if (e.pid == pid) {
                e.used = ++clock_;
                return e.fd;
            }
        }
        return -1;
    }

    void Drop(DWORD pid) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->pid == pid) {
                close(it->fd);
                entries_.erase(it);
                return;
            }
        }
    }

    int Open(DWORD pid) {
        sockaddr_un addr;
        socklen_t len;
        if (!MailboxAddress(pid, addr, len)) return -1;
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            std::fprintf(stderr, "platform: post to process %u: socket: %s\n", pid, std::strerror(errno));
            return -1;
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
            const int e = errno;
            close(fd);
            // No file, or a file nobody reads: the process is gone or has no mailbox.
            if (e != ENOENT && e != ECONNREFUSED)
                std::fprintf(stderr, "platform: post to process %u: cannot reach its mailbox: %s\n", pid,
                             std::strerror(e));
            return -1;
        }
        if (entries_.size() >= kSenderSockets) {
            auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                           [](const Entry& a, const Entry& b) { return a.used < b.used; });
            close(oldest->fd);
            entries_.erase(oldest);
        }
        entries_.push_back(Entry{pid, fd, ++clock_});
        return fd;
    }

    // Serving wait until the socket can take a datagram; false once the deadline (real time,
    // whatever the platform clock) has passed. A timer descriptor carries the deadline, so the
    // wait needs no time-out of its own and works under a virtual clock too.
    bool WaitForRoom(int fd, std::uint64_t deadlineMs) {
        if (timerFd_ < 0) {
            timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
            if (timerFd_ < 0) return false;
        }
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(deadlineMs / 1000);
        when.it_value.tv_nsec = static_cast<long>(deadlineMs % 1000) * 1000000;
        // Set again before every wait: a nested post during the wait may have set its own.
        if (timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &when, nullptr) != 0) return false;
        WaitFd fds[2] = {{fd, POLLOUT, 0}, {timerFd_, POLLIN, 0}};
        DWORD r = WaitCore({}, fds, INFINITE, true, nullptr, nullptr);
        if (r == WAIT_OBJECT_0) return true;
        if (r == WAIT_OBJECT_0 + 1) return MonotonicMs() < deadlineMs;
        return false;
    }

    std::vector<Entry> entries_;
    std::vector<Known> known_;
    std::uint64_t clock_ = 0;
    int timerFd_ = -1;
};

// The calling thread's senders. A plain pointer freed by a key's destructor at thread exit, so
// posts made while the thread's C++ thread_local objects (or, on the main thread, static
// objects) are being destroyed still find it; the main thread's lasts until the process ends.
thread_local Senders* tlSenders = nullptr;

Senders& ThreadSenders() {
    static pthread_key_t key = [] {
        pthread_key_t k;
        if (pthread_key_create(&k, [](void* p) {
                delete static_cast<Senders*>(p);
                tlSenders = nullptr;
            }) != 0) {
            std::fprintf(stderr, "platform: pthread_key_create failed\n");
            std::abort();
        }
        return k;
    }();
    if (!tlSenders) {
        tlSenders = new Senders;
        pthread_setspecific(key, tlSenders);
    }
    return *tlSenders;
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
    return ThreadSenders().Post(pid, d);
}

bool MailboxPostToThread(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam) {
    Senders& senders = ThreadSenders();
    const DWORD pid = senders.ThreadProcess(tid);
    if (pid == 0 || pid == GetCurrentProcessId()) return false;  // gone, or ours without a queue
    Datagram d{kMagic, kToThread, tid, message, static_cast<std::uint64_t>(wParam), static_cast<std::uint64_t>(lParam)};
    return senders.Post(pid, d);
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
