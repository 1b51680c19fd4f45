// The local RPC server. Its serving threads all wait for the sockets in one epoll set; the thread
// an event wakes accepts the connections waiting, or reads what a connection has of its request,
// never blocking on a peer. A thread that has read a whole request whose pool has room runs the
// call itself, reply included, and then waits for the sockets again: a call passes through no
// thread but the one that read it, and no thread is woken on its behalf. A call whose pool is full
// waits in arrival order and is taken by the next thread to finish a call. A thread about to run a
// call when no other thread waits for the sockets starts one that does, and a thread that has
// waited kSpareIdleMs for work while another waits too ends, so a burst of calls at once leaves
// no threads behind (nor their queues' descriptors). The thread in Listen only waits for the stop.
//
// Running out of descriptors never stops the serving. The server holds one thread's queue made
// ahead (its wake-up descriptors), on which the next serving thread starts, and makes the next
// one afterwards; a spare thread retires only while that queue is held (made before it goes), so
// that at the limit the threads that exist stay. A thread about to run a call for which no other
// thread would wait for the sockets, and none can be started, refuses the call (Failed, said once
// until calls are served again) and goes on waiting itself: some thread always waits for the
// sockets, so the connections the server has are always read.
// The pools count calls, not threads: at most maxForeignCalls of other processes', up to a
// generous ceiling of the own process's.
//
// A connection is armed in the epoll set (one-shot) only while nobody reads it and no call of it
// waits or runs; the thread that owns it at a given moment (the one reading it, or the one running
// its call) is the only one that touches its descriptor, and every change of owner happens under
// the server's lock.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/ProcessIdentity.h"
#include "platform/Rpc.h"
#include "platform/RpcWire.h"
#include "platform/RuntimeDir.h"
#include "platform/Thread.h"
#include "platform/Wait.h"
#include "Core.h"
#include "TraceLimit.h"

namespace platform::rpc {

using detail::FlushTraceSummaries;
using detail::TraceLimited;
using detail::TraceLinesHeldBack;

std::string SocketFileName(const Interface& iface) {
    std::string uuid = iface.uuid;
    for (char& c : uuid)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return RuntimeFileName("rpc",
                           uuid + "-" + std::to_string(iface.versionMajor) + "." + std::to_string(iface.versionMinor));
}

namespace {

// The own process's calls running at once, each on a thread of its own; beyond it calls wait in
// order (a routine nesting that deep is a fault of its own).
constexpr unsigned kOwnCeiling = 128;
// How soon a paused accept (out of descriptors, and none in reserve) is tried again.
constexpr int kAcceptRetryMs = 100;
// A serving thread with nothing to do for this long, while another one waits for the sockets, ends.
constexpr std::uint64_t kSpareIdleMs = 2000;

void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "rpc server: %s\n", line);
}

// Sends all of data, or nothing useful: false when the peer is gone or not reading.
bool SendAll(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

struct RpcServer::Impl {
    struct Connection {
        std::uint64_t id;
        int fd;
        Caller caller;
        std::vector<std::uint8_t> in;  // the request read so far
        bool busy = false;             // being read, or a call of it waits or runs
    };
    struct Job {
        std::shared_ptr<Connection> conn;
        std::uint16_t procedure;
        std::vector<Value> params;
    };
    // The calls of one kind (other processes', the own process's) running, and those waiting
    // for room, in arrival order.
    struct Pool {
        unsigned limit;
        unsigned running = 0;
        std::deque<Job> waiting;
    };

    Impl(const Interface& iface, std::map<std::uint16_t, Routine> r, unsigned maxForeign)
        : table(iface), routines(std::move(r)), wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        foreign.limit = maxForeign ? maxForeign : 1;
        own.limit = kOwnCeiling;
    }
    ~Impl() {
        CloseListening();
        RemoveSocket();
        detail::CloseQueueFds(&spareQueue);
        if (wakeFd >= 0) close(wakeFd);
        if (reserveFd >= 0) close(reserveFd);
    }

    bool Bind(std::string* reason);
    bool Listen(std::string* reason);
    void Serve();
    // spare: another thread waits for the sockets too; then *idle once kSpareIdleMs passed with
    // nothing to do.
    bool Wait(Job* job, bool spare, bool* idle);
    bool RetireLocked(std::unique_lock<std::mutex>& l);
    void AcceptLocked();
    // What the reserve did for a connection beyond the limit: closed it, found none waiting, or
    // could not make room (taken meanwhile, or not to be had again).
    enum class Surplus { Closed, NoneWaiting, NoRoom };
    Surplus AcceptSurplusLocked();
    void ResumeAcceptingLocked();
    bool Read(const std::shared_ptr<Connection>& c, Job* job);
    bool TakeWaitingLocked(Job* job);
    bool KeepListenerLocked();
    void RefuseLocked(std::unique_lock<std::mutex>& l, Job& job);
    bool Run(Job& job);
    void FinishLocked(const std::shared_ptr<Connection>& c, bool keep);
    void Stop();
    void CloseLocked(const std::shared_ptr<Connection>& c);
    bool Arm(const Connection& c, bool add);
    void CloseListening() {
        if (listenFd >= 0) close(listenFd);
        listenFd = -1;
    }
    void RemoveSocket() {
        // Only the socket this server bound: after a stop another server may have taken the name.
        struct stat st {};
        if (!path.empty() && lstat(path.c_str(), &st) == 0 && st.st_dev == boundDev && st.st_ino == boundIno)
            unlink(path.c_str());
        path.clear();
    }

    const wire::Table table;
    const std::map<std::uint16_t, Routine> routines;
    const int wakeFd;
    std::atomic<bool> stopRequested{false};
    std::string path;
    dev_t boundDev = 0;
    ino_t boundIno = 0;
    int listenFd = -1;  // closed under the lock once serving
    int epollFd = -1;
    bool accepting = false;  // the listening socket is in the epoll set
    // Out of descriptors: a descriptor held in reserve makes room to take a connection beyond
    // the limit and close it, so that its client fails at once and the connections behind it are
    // reached; without one, accepting pauses and is tried again every kAcceptRetryMs.
    int reserveFd = -1;
    bool atLimit = false;                   // since the last connection taken
    unsigned closedAtLimit = 0;             // connections closed beyond the limit since then
    std::atomic<bool> acceptPaused{false};  // the listening socket is out of the set until a retry

    mutable std::mutex lock;
    bool stopping = false;
    std::uint64_t nextId = 2;  // 0: the wake-up descriptor, 1: the listening socket
    std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
    Pool foreign, own;
    // The serving threads: each one either waits for the sockets (and reads requests) or runs a
    // call. cv: where a thread woken by the stop waits for Stop to have run.
    unsigned listening = 0;  // threads in Wait
    unsigned starting = 0;   // threads started that have not yet taken the lock
    std::condition_variable cv;
    std::vector<std::unique_ptr<Thread>> threads;
    // The last thread that ended for want of work: joined by the next one that ends, or by Listen.
    std::unique_ptr<Thread> retired;
    // The next serving thread's queue, made ahead; and the calls refused since no thread could
    // be started to wait for the sockets (said once a spell).
    detail::QueueFds spareQueue;
    unsigned refusedWithoutListener = 0;
};

bool RpcServer::Impl::Arm(const Connection& c, bool add) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = c.id;
    return epoll_ctl(epollFd, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &ev) == 0;
}

bool RpcServer::Impl::Bind(std::string* reason) {
    auto refuse = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    if (listenFd >= 0) return true;
    std::string why;
    if (!table.Valid(&why)) return refuse(why);
    for (const Procedure& p : table.interface().procedures)
        if (!routines.count(p.number) || !routines.at(p.number))
            return refuse("procedure " + std::to_string(p.number) + " (" + p.name + ") has no routine");
    for (const auto& [number, routine] : routines)
        if (!table.Find(number))
            return refuse("a routine for procedure " + std::to_string(number) + ", not in the interface");
    if (wakeFd < 0) return refuse(std::string("eventfd failed: ") + std::strerror(errno));
    const std::string dir = RuntimeDirectory(&why);
    if (dir.empty()) return refuse(why);
    const std::string file = dir + "/" + SocketFileName(table.interface());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, file.c_str(), file.size() + 1);  // RuntimeDirectory left room
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return refuse(std::string("socket failed: ") + std::strerror(errno));
    auto fail = [&](const std::string& w) {
        close(fd);
        return refuse(w);
    };
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) return fail("cannot bind " + file + ": " + std::strerror(errno));
        struct stat st {};
        if (lstat(file.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return fail(file + " exists and is not a socket");
        // A live server answers a connection; a dead one's socket refuses it and is replaced.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int rc = probe < 0 ? -1 : connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        int err = errno;
        if (probe >= 0) close(probe);
        if (rc == 0) return fail("a server of the interface is already listening on " + file);
        if (err != ECONNREFUSED) return fail("cannot check " + file + ": " + std::strerror(err));
        unlink(file.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return fail("cannot bind " + file + ": " + std::strerror(errno));
    }
    if (listen(fd, SOMAXCONN) != 0) {
        unlink(file.c_str());
        return fail("cannot listen on " + file + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) {
        boundDev = st.st_dev;
        boundIno = st.st_ino;
    }
    listenFd = fd;
    path = file;
    if (reason) reason->clear();
    return true;
}

namespace {
int OpenReserve() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }
}  // namespace

// Out of descriptors (an accept fails so before it looks for a connection): the reserve gives
// its place to the next connection waiting, which is closed at once.
RpcServer::Impl::Surplus RpcServer::Impl::AcceptSurplusLocked() {
    if (reserveFd < 0) return Surplus::NoRoom;
    close(reserveFd);
    reserveFd = -1;
    const int surplus = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    const int err = errno;
    if (surplus >= 0) {
        close(surplus);
        ++closedAtLimit;
    }
    reserveFd = OpenReserve();
    if (reserveFd < 0 || (surplus < 0 && (err == EMFILE || err == ENFILE))) return Surplus::NoRoom;
    return surplus >= 0 ? Surplus::Closed : Surplus::NoneWaiting;
}

// The listening socket back in the epoll set (after a pause, or once a connection closed).
void RpcServer::Impl::ResumeAcceptingLocked() {
    if (accepting || listenFd < 0 || stopping) return;
    if (reserveFd < 0) reserveFd = OpenReserve();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 1;
    accepting = epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev) == 0;
    acceptPaused = !accepting;
}

void RpcServer::Impl::AcceptLocked() {
    while (listenFd >= 0 && !stopping) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED) continue;
            if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM) return;
            if (!atLimit)
                Trace("%s: cannot accept (%s): connections beyond the limit are closed at once; accepting goes on",
                      path.c_str(), std::strerror(err));
            atLimit = true;
            if (err == EMFILE || err == ENFILE) {
                const Surplus r = AcceptSurplusLocked();
                if (r == Surplus::Closed) continue;
                if (r == Surplus::NoneWaiting) return;
            }
            // No room even for that: accepting pauses until a retry or a connection closing.
            epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
            accepting = false;
            acceptPaused = true;
            return;
        }
        if (atLimit) {
            Trace("%s: accepting again; %u connections beyond the limit were closed meanwhile", path.c_str(),
                  closedAtLimit);
            atLimit = false;
            closedAtLimit = 0;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            Trace("%s: no peer credentials (%s): connection closed", path.c_str(), std::strerror(errno));
            close(fd);
            continue;
        }
        if (cred.uid != geteuid()) {
            TraceLimited("rpc server: peers of another user refused", static_cast<std::uint32_t>(cred.pid),
                         "rpc server: %s: a peer of user %u (pid %d) refused: only user %u is served", path.c_str(),
                         static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid), static_cast<unsigned>(geteuid()));
            close(fd);
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->caller =
            Caller{cred.pid, cred.uid, cred.pid == getpid(), IdentityOfProcess(static_cast<DWORD>(cred.pid)).startTime};
        c->id = nextId++;
        if (!Arm(*c, true)) {
            Trace("%s: epoll_ctl failed: %s", path.c_str(), std::strerror(errno));
            close(fd);
            continue;
        }
        connections[c->id] = c;
    }
}

void RpcServer::Impl::CloseLocked(const std::shared_ptr<Connection>& c) {
    close(c->fd);  // also takes it out of the epoll set
    connections.erase(c->id);
    ResumeAcceptingLocked();
}

// Reads what the connection has of its request without blocking. true with *job once the request
// is whole (the connection stays busy); false when more is to come (armed again) or the
// connection was refused or has gone (closed).
bool RpcServer::Impl::Read(const std::shared_ptr<Connection>& c, Job* job) {
    for (;;) {
        wire::Parsed parsed = wire::ParseRequest(table, c->in);
        if (parsed.state == wire::Parsed::State::Complete) {
            c->in.clear();
            *job = Job{c, parsed.procedure, std::move(parsed.params)};
            return true;
        }
        if (parsed.state == wire::Parsed::State::Refused) {
            TraceLimited("rpc server: requests refused", static_cast<std::uint32_t>(c->caller.pid),
                         "rpc server: %s: request from pid %d refused: %s", path.c_str(),
                         static_cast<int>(c->caller.pid), wire::CodeText(parsed.refusal));
            SendAll(c->fd, wire::EncodeStatusReply(parsed.refusal));
            std::lock_guard g(lock);
            CloseLocked(c);
            return false;
        }
        // Never more than the request itself: the next one stays in the socket until this is done.
        const std::size_t have = c->in.size();
        c->in.resize(parsed.needed);
        ssize_t n = recv(c->fd, c->in.data() + have, parsed.needed - have, 0);
        if (n > 0) {
            c->in.resize(have + static_cast<std::size_t>(n));
            continue;
        }
        c->in.resize(have);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard g(lock);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c->busy = false;
            if (stopping || !Arm(*c, false)) CloseLocked(c);
            return false;
        }
        if (have > 0)
            Trace("%s: pid %d left in mid-request (%zu of %zu bytes): connection closed", path.c_str(),
                  static_cast<int>(c->caller.pid), have, parsed.needed);
        CloseLocked(c);
        return false;
    }
}

bool RpcServer::Impl::TakeWaitingLocked(Job* job) {
    for (Pool* p : {&foreign, &own}) {
        if (p->waiting.empty() || p->running >= p->limit) continue;
        *job = std::move(p->waiting.front());
        p->waiting.pop_front();
        ++p->running;
        return true;
    }
    return false;
}

// A thread is about to run a call: when no other thread waits for the sockets (nor is on its way
// to), a new one starts that does, on the queue made ahead. false when none waits and none can be
// started.
bool RpcServer::Impl::KeepListenerLocked() {
    if (listening > 0 || starting > 0 || stopping || threads.size() >= foreign.limit + own.limit + 1) return true;
    ++starting;
    auto t = std::make_unique<Thread>();
    if (!t->Start([this] { Serve(); }, spareQueue)) {
        --starting;
        return false;
    }
    threads.push_back(std::move(t));
    detail::MakeQueueFds(&spareQueue);  // for the next one; at the limit the threads that exist stay
    if (refusedWithoutListener > 0) {
        Trace("%s: serving threads start again; %u calls were refused meanwhile", path.c_str(), refusedWithoutListener);
        refusedWithoutListener = 0;
    }
    return true;
}

// A call that no thread could run while another waits for the sockets: answered Failed at once
// (the client's call fails, its connection stays), said once a spell. l is held again after.
void RpcServer::Impl::RefuseLocked(std::unique_lock<std::mutex>& l, Job& job) {
    if (refusedWithoutListener++ == 0)
        Trace(
            "%s: a call of pid %d refused: no thread can be started to wait for the sockets meanwhile (out of "
            "threads or descriptors); calls are refused until one can",
            path.c_str(), static_cast<int>(job.conn->caller.pid));
    l.unlock();
    const bool sent = SendAll(job.conn->fd, wire::EncodeStatusReply(wire::Code::Failed));
    l.lock();
    FinishLocked(job.conn, sent);
}

// One serving thread: it runs a waiting call that has room, else waits for the sockets; a whole
// request with room in its pool it runs itself.
void RpcServer::Impl::Serve() {
    std::unique_lock l(lock);
    --starting;
    bool idle = false;  // the last wait found nothing to do for a while
    for (;;) {
        Job job;
        if (!TakeWaitingLocked(&job)) {
            if (stopping || (idle && RetireLocked(l))) return;
            const bool spare = listening > 0;
            ++listening;
            l.unlock();
            idle = false;
            const bool got = Wait(&job, spare, &idle);
            l.lock();
            --listening;
            if (!got) continue;
        }
        Pool& pool = job.conn->caller.ownProcess ? own : foreign;
        if (!KeepListenerLocked()) {
            --pool.running;
            RefuseLocked(l, job);
            continue;
        }
        l.unlock();
        const bool sent = Run(job);
        l.lock();
        --pool.running;
        FinishLocked(job.conn, sent);
    }
}

// A thread found no work for a while, and none waits that it could take: it ends when another
// thread still waits for the sockets (under the lock, so the last of them stays) and the next
// thread's queue is held (made now if need be: out of descriptors, it stays instead). true: the
// caller returns, its thread object kept for the next one that ends (or Listen) to join; l is
// held again.
bool RpcServer::Impl::RetireLocked(std::unique_lock<std::mutex>& l) {
    if (listening == 0 || !detail::MakeQueueFds(&spareQueue)) return false;
    const DWORD self = GetCurrentThreadId();
    auto it = std::find_if(threads.begin(), threads.end(), [&](const auto& t) { return t->Id() == self; });
    if (it == threads.end()) return false;
    std::unique_ptr<Thread> previous = std::move(retired);
    retired = std::move(*it);
    threads.erase(it);
    l.unlock();
    previous.reset();  // joins it: it has returned, or is about to
    l.lock();
    return true;
}

// Waits for the sockets and reads requests, never blocking on a peer. true with *job counted as
// running; false once the server stops, or (spare) once it has had nothing to do for a while.
bool RpcServer::Impl::Wait(Job* job, bool spare, bool* idle) {
    const std::uint64_t idleFrom = CurrentClock().NowMs();
    for (;;) {
        epoll_event ev{};
        // Trace lines held back are summed up once their second is over; a paused accept is
        // tried again; a spare thread looks again at its idle time.
        int timeoutMs = acceptPaused ? kAcceptRetryMs : TraceLinesHeldBack() ? 1000 : -1;
        if (spare) {
            const std::uint64_t spent = CurrentClock().NowMs() - idleFrom;
            if (spent >= kSpareIdleMs) {
                *idle = true;
                return false;
            }
            const int left = static_cast<int>(kSpareIdleMs - spent);
            timeoutMs = timeoutMs < 0 ? left : std::min(timeoutMs, left);
        }
        const int n = epoll_wait(epollFd, &ev, 1, timeoutMs);
        if (n == 0) {
            FlushTraceSummaries();
            if (acceptPaused) {
                std::lock_guard g(lock);
                ResumeAcceptingLocked();
            }
        }
        if (n == 0 || (n < 0 && errno == EINTR)) continue;
        if (n < 0) Trace("%s: epoll_wait failed: %s", path.c_str(), std::strerror(errno));
        const std::uint64_t id = n > 0 ? ev.data.u64 : 0;
        if (id == 0) {
            // StopListening (or a broken epoll set): the Listen thread stops the server. The
            // wake-up stays readable until every thread has ended, so each waiting one sees it.
            std::unique_lock l(lock);
            cv.wait(l, [&] { return stopping; });
            return false;
        }
        if (id == 1) {
            std::lock_guard g(lock);
            AcceptLocked();
            continue;
        }
        std::shared_ptr<Connection> c;
        {
            std::lock_guard g(lock);
            auto it = connections.find(id);
            if (it == connections.end() || it->second->busy) continue;
            c = it->second;
            c->busy = true;
        }
        if (!Read(c, job)) continue;
        std::lock_guard g(lock);
        if (stopping) {
            SendAll(c->fd, wire::EncodeStatusReply(wire::Code::Stopping));
            CloseLocked(c);
            *job = Job{};
            continue;
        }
        Pool& pool = c->caller.ownProcess ? own : foreign;
        if (pool.waiting.empty() && pool.running < pool.limit) {
            ++pool.running;
            return true;
        }
        pool.waiting.push_back(std::move(*job));
        *job = Job{};
    }
}

bool RpcServer::Impl::Run(Job& job) {
    Value result;
    std::vector<std::uint8_t> reply;
    std::string why;
    try {
        routines.at(job.procedure)(job.conn->caller, job.params, result);
        if (!wire::EncodeReply(table, job.procedure, job.params, result, &reply, &why)) {
            Trace("%s: procedure %u wrote values that do not fit: %s", path.c_str(), job.procedure, why.c_str());
            reply = wire::EncodeStatusReply(wire::Code::Failed);
        }
    } catch (const std::exception& e) {
        Trace("%s: procedure %u ended by an exception: %s", path.c_str(), job.procedure, e.what());
        reply = wire::EncodeStatusReply(wire::Code::Failed);
    } catch (...) {
        Trace("%s: procedure %u ended by an exception", path.c_str(), job.procedure);
        reply = wire::EncodeStatusReply(wire::Code::Failed);
    }
    bool sent = SendAll(job.conn->fd, reply);
    if (!sent)
        TraceLimited("rpc server: replies dropped", static_cast<std::uint32_t>(job.conn->caller.pid),
                     "rpc server: %s: reply to pid %d dropped: the client is gone or not reading", path.c_str(),
                     static_cast<int>(job.conn->caller.pid));
    return sent;
}

void RpcServer::Impl::FinishLocked(const std::shared_ptr<Connection>& c, bool keep) {
    c->busy = false;
    if (!keep || stopping || !Arm(*c, false)) CloseLocked(c);
}

void RpcServer::Impl::Stop() {
    std::deque<Job> refused;
    {
        std::lock_guard g(lock);
        stopping = true;
        if (listenFd >= 0 && accepting) epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
        accepting = false;
        acceptPaused = false;
        CloseListening();  // new connections are refused from here on
        for (Pool* p : {&foreign, &own}) {
            for (Job& j : p->waiting) refused.push_back(std::move(j));
            p->waiting.clear();
        }
        std::vector<std::shared_ptr<Connection>> idleConnections;
        for (auto& [id, c] : connections)
            if (!c->busy) idleConnections.push_back(c);
        for (auto& c : idleConnections) CloseLocked(c);
        cv.notify_all();
    }
    std::uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);  // the threads in epoll_wait see the stop
    for (Job& j : refused) {
        SendAll(j.conn->fd, wire::EncodeStatusReply(wire::Code::Stopping));
        std::lock_guard g(lock);
        CloseLocked(j.conn);
    }
}

bool RpcServer::Impl::Listen(std::string* reason) {
    if (listenFd < 0) {
        if (reason) *reason = "not bound";
        stopRequested = false;
        return false;
    }
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        if (reason) *reason = std::string("epoll_create1 failed: ") + std::strerror(errno);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev);
    ev.data.u64 = 1;
    {
        std::lock_guard g(lock);
        stopping = false;
        if (reserveFd < 0) reserveFd = OpenReserve();
        accepting = epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev) == 0;
        acceptPaused = !accepting;
        detail::MakeQueueFds(&spareQueue);
    }
    // This thread only waits for the stop, answering sends meanwhile; it never runs a routine. It
    // starts the first thread to wait for the sockets, and tries again while none could start.
    bool noThreadSaid = false;
    while (!stopRequested.load()) {
        bool serving;
        {
            std::lock_guard g(lock);
            if (threads.empty() && starting == 0 && !KeepListenerLocked() && !std::exchange(noThreadSaid, true))
                Trace("%s: no serving thread can be started (out of threads or descriptors): tried again every %d ms",
                      path.c_str(), kAcceptRetryMs);
            serving = !threads.empty();
        }
        WaitFd wait{wakeFd, POLLIN, 0};
        const DWORD r = WaitServing({}, std::span<WaitFd>(&wait, 1), serving ? INFINITE : kAcceptRetryMs);
        if (r == WAIT_FAILED) break;
    }
    Stop();
    // The running calls finish and close their connections; their threads then end.
    for (auto& t : threads) t->Join(INFINITE);
    std::unique_ptr<Thread> last;
    {
        std::lock_guard g(lock);
        last = std::move(retired);
    }
    last.reset();
    {
        std::lock_guard g(lock);
        threads.clear();
        listening = starting = 0;
        for (auto& [id, c] : connections) close(c->fd);
        connections.clear();
    }
    close(epollFd);
    epollFd = -1;
    detail::CloseQueueFds(&spareQueue);
    refusedWithoutListener = 0;
    RemoveSocket();
    std::uint64_t v;
    (void)!read(wakeFd, &v, sizeof v);
    stopRequested = false;
    return true;
}

RpcServer::RpcServer(const Interface& iface, std::map<std::uint16_t, Routine> routines, unsigned maxForeignCalls)
    : impl_(std::make_unique<Impl>(iface, std::move(routines), maxForeignCalls)) {}

RpcServer::~RpcServer() = default;

bool RpcServer::Bind(std::string* reason) { return impl_->Bind(reason); }

bool RpcServer::Listen(std::string* reason) { return impl_->Listen(reason); }

void RpcServer::StopListening() {
    impl_->stopRequested = true;
    std::uint64_t one = 1;
    (void)!write(impl_->wakeFd, &one, sizeof one);
}

RpcServer::Activity RpcServer::CurrentActivity() const {
    std::lock_guard g(impl_->lock);
    Activity a;
    a.foreignRunning = impl_->foreign.running;
    a.foreignWaiting = static_cast<unsigned>(impl_->foreign.waiting.size());
    a.ownRunning = impl_->own.running;
    a.connections = static_cast<unsigned>(impl_->connections.size());
    return a;
}

}  // namespace platform::rpc
