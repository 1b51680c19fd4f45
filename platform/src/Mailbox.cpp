// The process's mailbox (a Unix datagram socket named after its pid), its reading thread, and
// the threads' own mailboxes: the receiving side of posts from other processes (the sending side
// is Outbox.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Core.h"
#include "MailboxWire.h"
#include "platform/Mailbox.h"
#include "platform/Process.h"
#include "platform/RuntimeDir.h"
#include "TraceLimit.h"

namespace platform::detail {

std::uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

namespace {

// The runtime directory in force, checked; empty when refused (said once for each directory the
// environment names). Resolved again whenever the environment names another one, so that this
// process's mailbox, its threads' new mailboxes and the mailboxes it posts to follow it (a test
// process gives each of its cases a directory of its own).
std::string Directory() {
    struct Cache {
        std::mutex lock;
        bool resolved = false;
        std::string named, dir;
    };
    static auto* cache = new Cache;  // never destroyed: posts may come during static teardown
    std::string named = NamedRuntimeDirectory();
    std::lock_guard g(cache->lock);
    if (!cache->resolved || named != cache->named) {
        std::string reason;
        cache->dir = RuntimeDirectory(&reason);
        if (cache->dir.empty())
            std::fprintf(stderr, "platform: no mailbox for this process, posts to other processes fail: %s\n",
                         reason.c_str());
        cache->named = std::move(named);
        cache->resolved = true;
    }
    return cache->dir;
}

bool AddressIn(const std::string& dir, DWORD pid, DWORD tid, sockaddr_un& addr, socklen_t& len) {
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

// The descriptor kept on the mailbox folder, for finding a thread's process among the mailboxes
// when no descriptor can be had (MailboxProcessOfThread). Never destroyed: posts may come
// during static teardown.
struct Folder {
    std::mutex lock;  // one reader at a time: the directory stream's position is shared
    std::string dir;
    DIR* stream = nullptr;
};
Folder& TheFolder() {
    static auto* f = new Folder;
    return *f;
}

// Held only where it is still the folder in force. Folder lock held.
bool FolderHeldLocked(const Folder& f, const std::string& dir) {
    return f.stream && !dir.empty() && f.dir == dir && NamesOpenFile(dir, dirfd(f.stream));
}

void KeepFolder(const std::string& dir) {
    if (dir.empty()) return;
    Folder& f = TheFolder();
    std::lock_guard g(f.lock);
    if (FolderHeldLocked(f, dir)) return;
    if (const int err = InjectedQueryFailure()) {
        errno = err;
        return;
    }
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the one held, if any, stays until the next try
    DIR* stream = fdopendir(fd);
    if (!stream) {
        close(fd);
        return;
    }
    if (f.stream) closedir(f.stream);
    f.stream = stream;
    f.dir = dir;
}

}  // namespace

bool MailboxAddress(DWORD pid, sockaddr_un& addr, socklen_t& len, DWORD tid) {
    return AddressIn(Directory(), pid, tid, addr, len);
}

bool MailboxNamed(const char* name, DWORD* pid, DWORD* tid) {
    constexpr char kPrefix[] = "mbox-";
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
    auto number = [](const char*& s, DWORD* out) {
        if (*s < '1' || *s > '9') return false;
        std::uint64_t v = 0;
        for (; *s >= '0' && *s <= '9'; ++s)
            if ((v = v * 10 + static_cast<unsigned>(*s - '0')) > 0x7FFFFFFF) return false;
        *out = static_cast<DWORD>(v);
        return true;
    };
    const char* s = name + sizeof kPrefix - 1;
    if (!number(s, pid)) return false;
    *tid = 0;
    if (*s == '.' && !number(++s, tid)) return false;
    return *s == 0;
}

void KeepMailboxFolder() { KeepFolder(Directory()); }

DWORD MailboxProcessOfThread(DWORD tid, bool (*inGroup)(DWORD pid, DWORD tid)) {
    if (tid == 0) return 0;
    const std::string dir = Directory();
    Folder& f = TheFolder();
    std::lock_guard g(f.lock);
    if (!FolderHeldLocked(f, dir)) return 0;
    // The thread's own mailbox names its process; a thread without one (or whose file went) is
    // reached through its process's mailbox, so a process without either cannot be posted to.
    for (const bool own : {true, false}) {
        rewinddir(f.stream);
        while (const dirent* e = readdir(f.stream)) {
            DWORD pid = 0, named = 0;
            if (!MailboxNamed(e->d_name, &pid, &named) || named != (own ? tid : 0)) continue;
            if (inGroup(pid, tid)) return pid;
        }
    }
    return 0;
}

namespace {

struct Mailbox {
    int fd = -1;
    std::string dir;  // the runtime directory it was made in
    std::string path;
    DWORD pid = 0;
    std::atomic<std::uint64_t> pausedUntilMs{0};
    std::atomic<bool> retired{false};  // the runtime directory changed: a new mailbox took over
};

// Set by StartMailbox, replaced when the runtime directory changes; never destroyed (a retired
// one's reading thread closes its socket and ends).
std::atomic<Mailbox*> theMailbox{nullptr};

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
        case ForeignPost::Queued: return;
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
    // Nothing, not even a sender's credentials: the socket was shut down (its mailbox retired).
    if (n == 0 && mh.msg_controllen == 0) return Read::Empty;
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
        if (r == Read::Post) {
            WaitOutPause(mb);
            Deliver(d, from);
        }
        if (mb->retired.load()) {
            close(mb->fd);
            return;
        }
        if (r == Read::Failed) {
            std::fprintf(stderr, "platform: mailbox: receive failed, mailbox closed: %s\n", std::strerror(errno));
            return;
        }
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
        struct stat st {};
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

// How soon a mailbox that could not be made (out of descriptors or threads) is tried again.
constexpr std::uint64_t kMailboxRetryMs = 1000;

// Makes this process's mailbox in dir and starts its reading thread; a mailbox made before, in
// another directory, is retired (its file removed, its thread ended). false when it cannot be
// made now (said, bounded), and should be tried again.
bool OpenMailbox(const std::string& dir) {
    KeepFolder(dir);
    const DWORD pid = static_cast<DWORD>(getpid());
    sockaddr_un addr;
    socklen_t len;
    if (!AddressIn(dir, pid, 0, addr, len)) return true;  // not to be: said by Directory()
    const int fd = BindMailbox(addr, len, 0);
    if (fd < 0) {
        TraceLimited("platform: no mailbox for this process", 0,
                     "platform: no mailbox for this process: cannot bind %s: %s", addr.sun_path, std::strerror(errno));
        return false;
    }
    auto* mb = new Mailbox;
    mb->fd = fd;
    mb->dir = dir;
    mb->path = addr.sun_path;
    mb->pid = pid;
    try {
        // Detached: it only ever blocks in recvmsg, and the process's end takes it with it.
        std::thread(ReadLoop, mb).detach();
    } catch (const std::exception& e) {  // no thread (std::system_error), or no memory for one
        TraceLimited("platform: no mailbox for this process", 0,
                     "platform: no mailbox for this process: its reading thread cannot start: %s", e.what());
        unlink(mb->path.c_str());
        close(fd);
        delete mb;
        return false;
    }
    if (Mailbox* previous = theMailbox.exchange(mb)) {
        // Kept: a thread may still be reading its fields.
        static auto* retired = new std::vector<Mailbox*>;  // never destroyed
        retired->push_back(previous);
        previous->retired = true;
        unlink(previous->path.c_str());
        shutdown(previous->fd, SHUT_RDWR);  // its thread wakes, and closes it
    } else {
        std::atexit(RemoveAtExit);
    }
    // The threads that have a queue already get their own mailboxes; later ones as they make it.
    for (auto& q : AllQueues()) OpenInbox(*q);
    return true;
}

}  // namespace

void StartMailbox() {
    const std::string dir = Directory();
    const Mailbox* mb = theMailbox.load(std::memory_order_acquire);
    if (dir.empty() || (mb && mb->dir == dir)) return;
    static auto* lock = new std::mutex;  // never destroyed: threads may start during teardown
    static std::uint64_t retryAtMs = 0;
    std::lock_guard g(*lock);
    mb = theMailbox.load();
    if (mb && mb->dir == dir) return;
    const std::uint64_t now = MonotonicMs();
    if (now < retryAtMs) return;
    retryAtMs = OpenMailbox(dir) ? 0 : now + kMailboxRetryMs;
}

bool MailboxStarted() { return theMailbox.load(std::memory_order_acquire) != nullptr; }

void OpenInbox(ThreadQueue& q) {
    Mailbox* mb = theMailbox.load(std::memory_order_acquire);
    // A queue without a wake-up takes its posts through the process's mailbox.
    if (!mb || !q.HasWakeUp() || q.inbox.load(std::memory_order_acquire) >= 0) return;
    sockaddr_un addr;
    socklen_t len;
    if (!AddressIn(mb->dir, mb->pid, q.tid, addr, len)) return;
    Inboxes& in = TheInboxes();
    std::lock_guard g(in.lock);  // one opener per queue: StartMailbox and the thread itself
    if (q.inbox.load() >= 0) return;
    const int fd = BindMailbox(addr, len, SOCK_NONBLOCK);
    if (fd < 0) {
        // Posts to the thread still come, through the process's mailbox.
        TraceLimited("platform: threads without a mailbox of their own", 0,
                     "platform: thread %u: no mailbox of its own: cannot bind %s: %s", q.tid, addr.sun_path,
                     std::strerror(errno));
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

}  // namespace platform::detail

namespace platform {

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
