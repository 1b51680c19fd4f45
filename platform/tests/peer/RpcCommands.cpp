// Peer commands for the local RPC tests: call the test interface (at once or in the background),
// serve it, and leave a server in mid-request.
//
//   rpc-call PROC ARGS...   one call from the main thread: "ok STATUS RESULT OUT..." where STATUS
//                           is the Status as a number and OUT the out and in-out values in order
//   rpc-start PROC ARGS...  the same call on a thread of its own: "ok ID" at once, then the notice
//                           "rpc-done ID STATUS RESULT OUT..." when it returns
//   rpc-serve [MAXFOREIGN]  binds the test interface and listens on a thread: "ok" once bound
//   rpc-stop                StopListening, then waits for Listen to return
//   rpc-entered / rpc-runs  the serving side's blocked calls so far / routine runs so far
//   rpc-release [N]         lets N blocked calls return (all when N is missing)
//   rpc-half PROC           connects and writes the first half of a request of PROC, no more
//   rpc-raw HEX             connects without checking the server and writes the bytes: "ok eof"
//                           when the server closes without a reply, "ok reply CODE" otherwise
//
// ARGS give the in and in-out parameters in order: numbers for long, small and enum16; a byte
// array as hex, zero-padded to its size; a string as it is, "~" for the empty one.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "../RpcTestInterface.h"
#include "PeerCommands.h"
#include "platform/RpcWire.h"
#include "platform/RuntimeDir.h"
#include "platform/Thread.h"

namespace peer {
namespace {

using namespace platform::rpc;
using testing_platform::rpc_test::TestInterface;
using testing_platform::rpc_test::TestService;

RpcClient& Client() {
    static auto* c = new RpcClient(TestInterface());
    return *c;
}

const Procedure& Row(long long number) {
    for (const Procedure& p : TestInterface().procedures)
        if (p.number == number) return p;
    throw Error("no procedure " + std::to_string(number));
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::vector<std::uint8_t> Unhex(const std::string& s) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// The values of a call: ARGS for the in and in-out parameters, out ones zero.
std::vector<Value> Values(const Procedure& row, const Args& a, std::size_t first) {
    std::vector<Value> v(row.params.size());
    std::size_t i = first;
    for (std::size_t k = 0; k < row.params.size(); ++k) {
        const Param& p = row.params[k];
        if (p.kind == Kind::Bytes) v[k].bytes.assign(p.size, 0);
        if (p.dir == Dir::Out) continue;
        if (p.kind == Kind::Bytes) {
            auto b = Unhex(Arg(a, i++));
            if (b.size() > p.size) throw Error(std::string("too many bytes for ") + p.name);
            std::copy(b.begin(), b.end(), v[k].bytes.begin());
        } else if (p.kind == Kind::String) {
            v[k].text = Arg(a, i++);
            if (v[k].text == "~") v[k].text.clear();
        } else {
            v[k].number = IntArg(a, i++);
        }
    }
    return v;
}

std::string Outcome(const Procedure& row, Status s, const std::vector<Value>& v, const Value& result) {
    std::string out = std::to_string(static_cast<int>(s)) + " " + std::to_string(result.number);
    for (std::size_t k = 0; k < row.params.size(); ++k) {
        const Param& p = row.params[k];
        if (p.dir == Dir::In) continue;
        out += " " + (p.kind == Kind::Bytes ? Hex(v[k].bytes) : std::to_string(v[k].number));
    }
    return out;
}

Registrar call("rpc-call", [](const Args& a) {
    const Procedure& row = Row(IntArg(a, 0));
    auto v = Values(row, a, 1);
    Value result;
    Status s = Client().Call(row.number, v, &result);
    return Outcome(row, s, v, result);
});

std::atomic<int> nextCall{1};
Registrar start("rpc-start", [](const Args& a) {
    const Procedure& row = Row(IntArg(a, 0));
    auto v = Values(row, a, 1);
    const int id = nextCall++;
    std::thread([id, &row, v]() mutable {
        Value result;
        Status s = Client().Call(row.number, v, &result);
        Notice("rpc-done " + std::to_string(id) + " " + Outcome(row, s, v, result));
    }).detach();
    return std::to_string(id);
});

struct Serving {
    TestService service;
    std::unique_ptr<RpcServer> server;
    platform::Thread thread;
};
Serving* serving = nullptr;

Registrar serve("rpc-serve", [](const Args& a) -> std::string {
    if (serving) throw Error("already serving");
    auto s = std::make_unique<Serving>();
    unsigned max = a.empty() ? 20 : static_cast<unsigned>(IntArg(a, 0));
    s->server = std::make_unique<RpcServer>(TestInterface(), s->service.Routines(), max);
    std::string why;
    if (!s->server->Bind(&why)) throw Error(why);
    RpcServer* server = s->server.get();
    s->thread.Start([server] {
        std::string w;
        server->Listen(&w);
        Notice("rpc-listen-ended");
    });
    serving = s.release();
    return {};
});

Serving& Served() {
    if (!serving) throw Error("not serving");
    return *serving;
}

Registrar stop("rpc-stop", [](const Args&) -> std::string {
    Serving& s = Served();
    s.server->StopListening();
    s.thread.Join(INFINITE);
    delete serving;
    serving = nullptr;
    return {};
});
Registrar entered("rpc-entered", [](const Args&) { return std::to_string(Served().service.Entered()); });
Registrar runs("rpc-runs", [](const Args&) { return std::to_string(Served().service.Runs()); });
Registrar release("rpc-release", [](const Args& a) -> std::string {
    if (a.empty())
        Served().service.ReleaseAll();
    else
        Served().service.Release(static_cast<unsigned>(IntArg(a, 0)));
    return {};
});

// A connection made by hand, without the client's check of the server.
int RawConnect() {
    std::string why;
    std::string dir = platform::RuntimeDirectory(&why);
    if (dir.empty()) {
        // Another user's peer is handed a directory it may not own; the name is all it needs.
        const char* d = std::getenv("TKV_RUNTIME_DIR");
        if (!d) throw Error(why);
        dir = d;
    }
    std::string path = dir + "/" + SocketFileName(TestInterface());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::string e = std::strerror(errno);
        if (fd >= 0) close(fd);
        throw Error("cannot connect to " + path + ": " + e);
    }
    return fd;
}

std::vector<int> halfOpen;  // kept open until the peer ends
Registrar half("rpc-half", [](const Args& a) -> std::string {
    const Procedure& row = Row(IntArg(a, 0));
    std::vector<std::uint8_t> req;
    std::string why;
    std::vector<Value> zero(row.params.size());
    for (std::size_t k = 0; k < row.params.size(); ++k)
        if (row.params[k].kind == Kind::Bytes) zero[k].bytes.assign(row.params[k].size, 0);
    if (!wire::EncodeRequest(wire::Table(TestInterface()), row.number, zero, &req, &why)) throw Error(why);
    int fd = RawConnect();
    if (send(fd, req.data(), req.size() / 2, MSG_NOSIGNAL) != static_cast<ssize_t>(req.size() / 2)) {
        close(fd);
        throw Error("short write");
    }
    halfOpen.push_back(fd);
    return std::to_string(req.size() / 2) + " of " + std::to_string(req.size());
});

Registrar raw("rpc-raw", [](const Args& a) -> std::string {
    auto bytes = Unhex(Arg(a, 0));
    int fd = RawConnect();
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::uint8_t reply[wire::kReplyHeaderSize];
    std::size_t have = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) {
            close(fd);
            throw Error("no answer");
        }
        ssize_t n = recv(fd, reply + have, sizeof reply - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        if (have == sizeof reply) break;
    }
    close(fd);
    std::uint32_t code = 0, length = 0;
    if (have < sizeof reply || !wire::ParseReplyHeader(reply, &code, &length)) return "eof";
    return "reply " + std::to_string(code);
});

}  // namespace
}  // namespace peer
