// Single instance: the class's socket, its companion lock-and-record file, the holder's listener.
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "ClassClaim.h"
#include "Core.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/RuntimeDir.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace platform {

namespace detail {
bool NamesOpenFile(const std::string& path, int fd) {
    struct stat open {
    }, named{};
    return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}
}  // namespace detail

namespace {

using detail::NamesOpenFile;

constexpr char kBringForward = 'F';        // the one request a claimer sends
constexpr UINT kForwardMessage = WM_USER;  // to the claiming thread's private window
constexpr std::size_t kMaxPending = 32;    // connections waiting for their request byte
constexpr int kLockWaitMs = 5000;          // others hold the lock only for a few system calls
constexpr int kRecordLockWaitMs = 100;     // FindWindow's bound

struct Paths {
    std::string socket;  // the claim
    std::string record;  // flock'd for claims and take-overs; "<pid> <hwnd>" of the holder
};

bool MakePaths(const std::string& className, Paths* p, std::string* why) {
    const std::string dir = RuntimeDirectory(why);
    if (dir.empty()) return false;
    p->socket = dir + "/" + RuntimeFileName("class", className);
    p->record = dir + "/" + RuntimeFileName("claim", className);
    return true;
}

long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// flock with a bound: never stuck behind a process stopped inside its claim.
bool LockBounded(int fd, int op, int limitMs) {
    const long long deadline = NowMs() + limitMs;
    for (;;) {
        if (flock(fd, op | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (NowMs() >= deadline) return false;
        timespec ts{0, 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

// The record file, refused unless it is a regular file of this user.
int OpenRecord(const std::string& path, int flags, std::string* why) {
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (why) *why = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        if (why) *why = path + " is not a regular file of this user";
        return -1;
    }
    return fd;
}

sockaddr_un Address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), std::min(path.size() + 1, sizeof a.sun_path));
    a.sun_path[sizeof a.sun_path - 1] = '\0';
    return a;
}

enum class ProbeResult { Alive, Busy, Stale, Missing, Error };

// A non-blocking connect to the claim's socket. Alive: *fd is connected and *peer holds the
// holder's credentials. Busy: a live holder whose backlog is full.
ProbeResult Probe(const std::string& path, int* fd, ucred* peer) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return ProbeResult::Error;
    sockaddr_un a = Address(path);
    int rc;
    do rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int e = errno;
        close(s);
        errno = e;
        if (e == EAGAIN || e == EINPROGRESS) return ProbeResult::Busy;
        if (e == ECONNREFUSED) return ProbeResult::Stale;
        if (e == ENOENT) return ProbeResult::Missing;
        return ProbeResult::Error;
    }
    socklen_t len = sizeof *peer;
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, peer, &len) != 0) {
        int e = errno;
        close(s);
        errno = e;
        return ProbeResult::Error;
    }
    *fd = s;
    return ProbeResult::Alive;
}

// "<pid> <hwnd>" of the holder; false when the record is empty or unreadable.
bool ReadRecord(int fd, DWORD* pid, HWND* hwnd) {
    char buf[64];
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return false;
    buf[n] = '\0';
    unsigned long p = 0, h = 0;
    if (std::sscanf(buf, "%lu %lu", &p, &h) != 2 || p == 0 || p > 0xFFFFFFFFul || h > 0xFFFFFFFFul) return false;
    *pid = static_cast<DWORD>(p);
    *hwnd = static_cast<HWND>(h);
    return true;
}

void WriteRecord(int fd, HWND hwnd) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%u %u\n", GetCurrentProcessId(), hwnd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, buf, static_cast<std::size_t>(n), 0) != n)
        std::fprintf(stderr, "platform: cannot record the claimed window: %s\n", std::strerror(errno));
}

// The claiming thread's private window: a bring-forward request becomes a post to it, so the
// handler runs on that thread. Only requests the listener counted are carried out, so a post of
// the same number from anywhere else does nothing.
class ForwardWindow final : public Window {
public:
    ForwardWindow(std::atomic<int>& pending, std::function<void()>& handler) : pending_(pending), handler_(handler) {}
    ~ForwardWindow() override { DestroyWindow(handle()); }
    LRESULT onMessage(UINT message, WPARAM, LPARAM) override {
        if (message != kForwardMessage) return 0;
        int n = pending_.load();
        while (n > 0 && !pending_.compare_exchange_weak(n, n - 1)) {
        }
        if (n > 0 && handler_) handler_();
        return 0;
    }

private:
    std::atomic<int>& pending_;
    std::function<void()>& handler_;
};

}  // namespace

struct SingleInstance::Impl {
    std::string className;
    std::function<void()> onBringForward;
    Paths paths;
    bool held = false;
    int recordFd = -1;  // open while held
    int listenFd = -1;
    int stopFd = -1;  // eventfd: ends the listener
    dev_t dev = 0;    // the socket file as bound, so only our own is ever removed
    ino_t ino = 0;
    std::atomic<int> pending{0};
    std::unique_ptr<ForwardWindow> window;
    Thread listener;

    Result TakeOrAsk(std::string* why);
    void Listen();
    void Serve(int conn, std::deque<int>& conns);
    void CloseAll();
};

SingleInstance::Result SingleInstance::Impl::TakeOrAsk(std::string* why) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) {
            *why = std::string("socket: ") + std::strerror(errno);
            return Result::Failed;
        }
        sockaddr_un a = Address(paths.socket);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            struct stat st {};
            if (listen(s, 16) != 0 || lstat(paths.socket.c_str(), &st) != 0) {
                *why = "cannot listen on " + paths.socket + ": " + std::strerror(errno);
                unlink(paths.socket.c_str());
                close(s);
                return Result::Failed;
            }
            listenFd = s;
            dev = st.st_dev;
            ino = st.st_ino;
            return Result::Held;
        }
        int e = errno;
        close(s);
        if (e != EADDRINUSE) {
            *why = "cannot bind " + paths.socket + ": " + std::strerror(e);
            return Result::Failed;
        }
        int conn = -1;
        ucred peer{};
        switch (Probe(paths.socket, &conn, &peer)) {
            case ProbeResult::Alive: {
                if (peer.uid != geteuid()) {
                    close(conn);
                    *why = "the class is held by user " + std::to_string(peer.uid);
                    return Result::Failed;
                }
                if (send(conn, &kBringForward, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1)
                    std::fprintf(stderr, "platform: class \"%s\": cannot ask the holder forward: %s\n",
                                 className.c_str(), std::strerror(errno));
                close(conn);
                return Result::HeldElsewhere;
            }
            case ProbeResult::Busy:
                std::fprintf(stderr, "platform: class \"%s\": the holder is busy; not asked forward\n",
                             className.c_str());
                return Result::HeldElsewhere;
            case ProbeResult::Stale: {
                // Nobody accepts on it, and under the lock nobody is between bind and listen.
                struct stat st {};
                if (lstat(paths.socket.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())) {
                    *why = paths.socket + " is not a socket of this user";
                    return Result::Failed;
                }
                if (unlink(paths.socket.c_str()) != 0 && errno != ENOENT) {
                    *why = "cannot remove the stale " + paths.socket + ": " + std::strerror(errno);
                    return Result::Failed;
                }
                continue;
            }
            case ProbeResult::Missing: continue;
            case ProbeResult::Error:
                *why = "cannot reach the holder of " + paths.socket + ": " + std::strerror(errno);
                return Result::Failed;
        }
    }
    *why = paths.socket + " keeps changing";
    return Result::Failed;
}

// The holder's listener: accepts, and turns each bring-forward byte into a post to the claiming
// thread. A connection that closes without it (FindWindow's look) asks nothing.
void SingleInstance::Impl::Listen() {
    std::deque<int> conns;
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({{stopFd, POLLIN, 0}, {listenFd, POLLIN, 0}});
        for (int c : conns) fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "platform: class \"%s\": listener: %s\n", className.c_str(), std::strerror(errno));
            break;
        }
        if (fds[0].revents) break;
        for (std::size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents) Serve(fds[i].fd, conns);
        if (fds[1].revents & POLLIN) {
            for (;;) {
                int c = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (c < 0) break;
                ucred peer{};
                socklen_t len = sizeof peer;
                if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != geteuid()) {
                    std::fprintf(stderr, "platform: class \"%s\": a request from user %u ignored\n", className.c_str(),
                                 static_cast<unsigned>(peer.uid));
                    close(c);
                    continue;
                }
                if (conns.size() >= kMaxPending) {
                    close(conns.front());
                    conns.pop_front();
                }
                conns.push_back(c);
            }
        }
    }
    for (int c : conns) close(c);
}

void SingleInstance::Impl::Serve(int conn, std::deque<int>& conns) {
    char buf[16];
    ssize_t n = recv(conn, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n > 0) {
        if (buf[0] == kBringForward) {
            pending.fetch_add(1);
            if (!PostMessage(window->handle(), kForwardMessage, 0, 0)) pending.fetch_sub(1);
        } else {
            std::fprintf(stderr, "platform: class \"%s\": an unknown request dropped\n", className.c_str());
        }
    }
    std::erase(conns, conn);
    close(conn);
}

void SingleInstance::Impl::CloseAll() {
    if (listenFd >= 0) close(listenFd);
    if (stopFd >= 0) close(stopFd);
    if (recordFd >= 0) close(recordFd);  // also drops the flock
    listenFd = stopFd = recordFd = -1;
}

SingleInstance::SingleInstance(std::string className, std::function<void()> onBringForward)
    : impl_(std::make_unique<Impl>()) {
    impl_->className = std::move(className);
    impl_->onBringForward = std::move(onBringForward);
}

SingleInstance::~SingleInstance() { Release(); }

SingleInstance::Result SingleInstance::Claim(std::string* reason) {
    Impl& d = *impl_;
    std::string why;
    auto failed = [&] {
        if (reason) *reason = "class \"" + d.className + "\": " + why;
        return Result::Failed;
    };
    if (d.held) {
        if (reason) reason->clear();
        return Result::Held;
    }
    if (!MakePaths(d.className, &d.paths, &why)) return failed();
    int fd = -1;
    // The holder that releases removes the record under its lock: a record locked after it went
    // is not the class's any more, and the claim opens the one now in its place.
    for (int attempt = 0; fd < 0; ++attempt) {
        if (attempt == 100) {
            why = d.paths.record + " keeps being removed";
            return failed();
        }
        fd = OpenRecord(d.paths.record, O_RDWR | O_CREAT, &why);
        if (fd < 0) return failed();
        if (!LockBounded(fd, LOCK_EX, kLockWaitMs)) {
            close(fd);
            why = "the claim stays locked by another process";
            return failed();
        }
        if (!NamesOpenFile(d.paths.record, fd)) {
            close(fd);
            fd = -1;
        }
    }
    const Result r = d.TakeOrAsk(&why);
    if (r != Result::Held) {
        close(fd);  // drops the lock
        if (r == Result::Failed) return failed();
        if (reason) reason->clear();
        return r;
    }
    d.recordFd = fd;
    WriteRecord(fd, 0);
    flock(fd, LOCK_UN);
    d.held = true;

    d.stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.stopFd < 0) {
        why = std::string("eventfd: ") + std::strerror(errno);
        Release();
        return failed();
    }
    d.window = std::make_unique<ForwardWindow>(d.pending, d.onBringForward);
    d.listener.Start([&d] { d.Listen(); });
    if (reason) reason->clear();
    return Result::Held;
}

void SingleInstance::SetWindow(HWND topLevel) {
    Impl& d = *impl_;
    if (!d.held) return;
    if (!LockBounded(d.recordFd, LOCK_EX, kLockWaitMs)) {
        std::fprintf(stderr, "platform: class \"%s\": the claim stays locked; window not recorded\n",
                     d.className.c_str());
        return;
    }
    WriteRecord(d.recordFd, topLevel);
    flock(d.recordFd, LOCK_UN);
}

void SingleInstance::Release() {
    Impl& d = *impl_;
    if (d.stopFd >= 0) {
        std::uint64_t one = 1;
        (void)!write(d.stopFd, &one, sizeof one);
    }
    d.listener.Join(INFINITE);  // WAIT_FAILED at once when it never ran
    d.window.reset();
    d.pending = 0;
    if (d.listenFd >= 0) {
        // Removed while our socket still accepts, so no other claimer can have taken it over.
        bool locked = LockBounded(d.recordFd, LOCK_EX, kLockWaitMs);
        struct stat st {};
        if (lstat(d.paths.socket.c_str(), &st) == 0 && st.st_dev == d.dev && st.st_ino == d.ino)
            unlink(d.paths.socket.c_str());
        // The record goes too, under the lock: a claimer that opened it meanwhile sees it gone
        // once it has the lock, and opens the one now in its place.
        if (locked && NamesOpenFile(d.paths.record, d.recordFd)) {
            if (unlink(d.paths.record.c_str()) != 0 && ftruncate(d.recordFd, 0) != 0)
                std::fprintf(stderr, "platform: class \"%s\": cannot clear the record\n", d.className.c_str());
        } else if (locked && ftruncate(d.recordFd, 0) != 0) {
            std::fprintf(stderr, "platform: class \"%s\": cannot clear the record\n", d.className.c_str());
        }
    }
    d.CloseAll();
    d.held = false;
}

bool SingleInstance::Held() const { return impl_->held; }

const std::string& SingleInstance::ClassName() const { return impl_->className; }

namespace detail {

HWND FindClaimedWindow(const std::string& className) {
    Paths paths;
    if (!MakePaths(className, &paths, nullptr)) return 0;
    int fd = OpenRecord(paths.record, O_RDONLY, nullptr);
    if (fd < 0) return 0;
    DWORD pid = 0;
    HWND hwnd = 0;
    bool have = LockBounded(fd, LOCK_SH, kRecordLockWaitMs) && ReadRecord(fd, &pid, &hwnd);
    close(fd);
    if (!have || hwnd == 0) return 0;
    // The record counts only while the process it names accepts on the class's socket.
    int conn = -1;
    ucred peer{};
    if (Probe(paths.socket, &conn, &peer) != ProbeResult::Alive) return 0;
    close(conn);
    if (peer.uid != geteuid() || static_cast<DWORD>(peer.pid) != pid) return 0;
    return hwnd;
}

}  // namespace detail
}  // namespace platform
