// The local RPC client: a few connections that the calling threads share, one call at a time on
// each, a request written whole, and a serving wait for the reply, so a thread that owns windows
// keeps answering sends meanwhile.
//
// A call takes a kept connection that no call uses, or makes one, and gives it back when it is
// done; at most kKeptIdle wait unused. So a process holds as many connections as it makes calls
// at once, however many threads have called and ended, and no thread has anything to close when
// it ends (nor would a thread-exit hook have to outlive the library).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Rpc.h"
#include "platform/RpcWire.h"
#include "platform/RuntimeDir.h"
#include "platform/Wait.h"

namespace platform::rpc {

namespace {
constexpr std::size_t kKeptIdle = 8;
// Calls of this thread under way (of any client). A call made while one of them waits (a sent
// message served meanwhile) makes a connection of its own and closes it after: such calls are
// rare, and the connections kept are those of the calls threads make one at a time.
thread_local int callsUnderWay = 0;
}  // namespace

struct RpcClient::Impl {
    explicit Impl(const Interface& iface) : table(iface), fileName(SocketFileName(iface)) {}

    // A connection to the server, checked to be of the own user; fd or -1 with *status.
    int Connect(Status* status);
    Status Exchange(int fd, const std::vector<std::uint8_t>& request, std::uint16_t procedure,
                    std::vector<Value>& params, Value* result, DWORD timeoutMs, bool* keep, bool* notSent);

    const wire::Table table;
    const std::string fileName;
    std::mutex lock;
    std::vector<int> idle;         // kept connections no call uses, the latest given back last
    std::uint64_t generation = 0;  // Rebind's count: a connection of an older one is closed
};

namespace {

void Trace(const std::string& line) { std::fprintf(stderr, "rpc client: %s\n", line.c_str()); }

// Milliseconds left of a call's time-out (INFINITE stays INFINITE).
DWORD Remaining(DWORD timeoutMs, std::uint64_t startMs) {
    if (timeoutMs == INFINITE) return INFINITE;
    const std::uint64_t spent = CurrentClock().NowMs() - startMs;
    return spent >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - spent);
}

}  // namespace

int RpcClient::Impl::Connect(Status* status) {
    *status = Status::NoServer;
    std::string why;
    const std::string dir = RuntimeDirectory(&why);
    if (dir.empty()) {
        Trace(why);
        return -1;
    }
    const std::string file = dir + "/" + fileName;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, file.c_str(), file.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return -1;  // no socket, or nothing listening on it
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        Trace(file + ": the server runs as user " + std::to_string(cred.uid) + ", not as this user (" +
              std::to_string(geteuid()) + "): not called");
        close(fd);
        *status = Status::WrongPeer;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    *status = Status::Ok;
    return fd;
}

// One request and its reply on fd. *keep: the connection may carry the next call. *notSent: the
// server was gone before it took any byte of the request (a stale connection).
Status RpcClient::Impl::Exchange(int fd, const std::vector<std::uint8_t>& request, std::uint16_t procedure,
                                 std::vector<Value>& params, Value* result, DWORD timeoutMs, bool* keep,
                                 bool* notSent) {
    *keep = false;
    *notSent = false;
    const std::uint64_t start = CurrentClock().NowMs();
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WaitFd w{fd, POLLOUT, 0};
            DWORD r = WaitServing({}, std::span<WaitFd>(&w, 1), Remaining(timeoutMs, start));
            if (r == WAIT_TIMEOUT) return Status::TimedOut;
            if (r == WAIT_FAILED) return Status::ConnectionLost;
            continue;
        }
        *notSent = sent == 0 && (errno == EPIPE || errno == ECONNRESET);
        return Status::ConnectionLost;
    }

    const std::size_t replyBody = table.Find(procedure)->replyBody;
    std::vector<std::uint8_t> reply(wire::kReplyHeaderSize + replyBody);
    std::size_t have = 0, want = reply.size();
    std::uint32_t code = 0, bodyLength = 0;
    bool header = false;
    // The reply cannot be there yet: wait first, then read, one poll and one read per call.
    bool wait = true;
    for (;;) {
        if (wait) {
            WaitFd w{fd, POLLIN, 0};
            DWORD r = WaitServing({}, std::span<WaitFd>(&w, 1), Remaining(timeoutMs, start));
            if (r == WAIT_TIMEOUT) return Status::TimedOut;
            if (r == WAIT_FAILED) return Status::ConnectionLost;
        }
        ssize_t n = recv(fd, reply.data() + have, want - have, 0);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            if (have >= wire::kReplyHeaderSize && !header) {
                header = true;
                if (!wire::ParseReplyHeader(reply, &code, &bodyLength)) return Status::BadReply;
                if (code != 0) {
                    // A refusal or a failure has no body; after a refusal the server closes.
                    if (bodyLength != 0) return Status::BadReply;
                    Status s = wire::StatusOf(code);
                    *keep = s == Status::Failed;
                    return s;
                }
                if (bodyLength != replyBody) return Status::BadReply;
            }
            if (have == want) break;
            wait = false;
            continue;
        }
        if (n == 0) return Status::ConnectionLost;
        wait = errno != EINTR;
        if (wait && errno != EAGAIN && errno != EWOULDBLOCK) return Status::ConnectionLost;
    }
    if (!wire::DecodeReplyBody(table, procedure, std::span<const std::uint8_t>(reply).subspan(wire::kReplyHeaderSize),
                               params, result))
        return Status::BadReply;
    *keep = true;
    return Status::Ok;
}

RpcClient::RpcClient(const Interface& iface) : impl_(std::make_unique<Impl>(iface)) {}

RpcClient::~RpcClient() {
    for (int fd : impl_->idle) close(fd);
}

Status RpcClient::Call(std::uint16_t procedure, std::vector<Value>& params, Value* result, DWORD timeoutMs) {
    Impl& d = *impl_;
    std::vector<std::uint8_t> request;
    std::string why;
    if (!d.table.Valid(&why) || !wire::EncodeRequest(d.table, procedure, params, &request, &why)) {
        Trace("procedure " + std::to_string(procedure) + " not called: " + why);
        return Status::BadArguments;
    }
    const bool nested = callsUnderWay > 0;
    int fd = -1;
    std::uint64_t generation;
    {
        std::lock_guard g(d.lock);
        generation = d.generation;
        if (!nested && !d.idle.empty()) {
            fd = d.idle.back();
            d.idle.pop_back();
        }
    }
    ++callsUnderWay;
    Status status = Status::Ok;
    bool keep = false;
    // A kept connection may have outlived its server; one that took no byte is tried once anew,
    // on a new connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = fd >= 0;
        if (!reused) fd = d.Connect(&status);
        if (fd < 0) break;
        bool notSent = false;
        status = d.Exchange(fd, request, procedure, params, result, timeoutMs, &keep, &notSent);
        if (keep) break;
        close(fd);
        fd = -1;
        if (!(reused && notSent)) break;
    }
    --callsUnderWay;
    if (fd < 0) return status;
    {
        std::lock_guard g(d.lock);
        if (!nested && generation == d.generation && d.idle.size() < kKeptIdle) {
            d.idle.push_back(fd);
            fd = -1;
        }
    }
    if (fd >= 0) close(fd);
    return status;
}

void RpcClient::Rebind() {
    std::vector<int> closing;
    {
        std::lock_guard g(impl_->lock);
        closing.swap(impl_->idle);
        ++impl_->generation;  // those in use are closed when their calls end
    }
    for (int fd : closing) close(fd);
}

}  // namespace platform::rpc
