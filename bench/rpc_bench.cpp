// A local RPC null call on the test interface against a bare Unix stream socket ping-pong of the
// same request and reply sizes over an established connection, both within this process: the
// server's threads answer the first, one plain thread the second.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "Ratio.h"
#include "RpcTestInterface.h"
#include "platform/Rpc.h"
#include "platform/RpcWire.h"
#include "platform/Thread.h"

namespace {

using namespace platform::rpc;
using testing_platform::rpc_test::kNull;
using testing_platform::rpc_test::TestInterface;
using testing_platform::rpc_test::TestService;

// The null call's sizes on the wire: a header-only request and a header-only reply.
constexpr std::size_t kRequestSize = wire::kRequestHeaderSize;
constexpr std::size_t kReplySize = wire::kReplyHeaderSize;

bool ReadAll(int fd, std::uint8_t* p, std::size_t n) {
    while (n) {
        ssize_t r = read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The test interface served in a runtime directory of the bench's own.
class Served {
public:
    static Served& Get() {
        static Served s;
        return s;
    }
    RpcClient client{TestInterface()};
    bool ok = false;

private:
    Served() {
        char tmpl[] = "/tmp/tkv-rpcbench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        setenv("TKV_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
        server_ = std::make_unique<RpcServer>(TestInterface(), service_.Routines());
        std::string why;
        if (!server_->Bind(&why)) {
            std::fprintf(stderr, "rpc bench: %s\n", why.c_str());
            return;
        }
        thread_.Start([this] { server_->Listen(); });
        ok = true;
    }
    ~Served() {
        if (ok) {
            server_->StopListening();
            thread_.Join(INFINITE);
        }
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string dir_;
    TestService service_;
    std::unique_ptr<RpcServer> server_;
    platform::Thread thread_;
};

void BM_RpcNullCall(benchmark::State& state) {
    Served& s = Served::Get();
    if (!s.ok) {
        state.SkipWithError("no server");
        return;
    }
    std::vector<Value> none;
    for (auto _ : state) {
        if (s.client.Call(kNull, none) != Status::Ok) {
            state.SkipWithError("call failed");
            break;
        }
    }
}

void BM_UnixStreamPingPong(benchmark::State& state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo([fd = sv[1]] {
        std::uint8_t request[kRequestSize], reply[kReplySize] = {};
        while (ReadAll(fd, request, sizeof request) && WriteAll(fd, reply, sizeof reply)) {
        }
    });
    std::uint8_t request[kRequestSize] = {}, reply[kReplySize];
    for (auto _ : state) {
        if (!WriteAll(sv[0], request, sizeof request) || !ReadAll(sv[0], reply, sizeof reply)) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    shutdown(sv[0], SHUT_RDWR);
    echo.join();
    close(sv[0]);
    close(sv[1]);
}

BENCHMARK(BM_UnixStreamPingPong)->UseRealTime();
BENCHMARK(BM_RpcNullCall)->UseRealTime();

const int registered = tkv_bench::RegisterRatio("local RPC null call / Unix stream socket ping-pong", "BM_RpcNullCall",
                                                "BM_UnixStreamPingPong", 2.0);

}  // namespace
