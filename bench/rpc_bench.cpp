// A local RPC null call on the test interface against its floor: the same request and reply
// bytes over the same kind of socket (a Unix stream connection to a socket file in the runtime
// directory), one round trip each, answered by one plain thread that reads the request whole and
// writes the reply. Both within this process, measured in alternation (a thread's wake-up bounds
// both): the ratio is the median of the per-pair ratios.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Ratio.h"
#include "RpcTestInterface.h"
#include "platform/Rpc.h"
#include "platform/RpcWire.h"
#include "platform/RuntimeDir.h"
#include "platform/Thread.h"

namespace {

using namespace platform::rpc;
using testing_platform::rpc_test::kNull;
using testing_platform::rpc_test::TestInterface;
using testing_platform::rpc_test::TestService;

constexpr int kCallsPerTurn = 50;
constexpr int kPairs = 200;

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

// The test interface served in this process's runtime directory.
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
    }
    TestService service_;
    std::unique_ptr<RpcServer> server_;
    platform::Thread thread_;
};

// The floor: a listening socket beside the server's, one connection, an echo thread that reads
// the null call's request and answers its reply.
class Floor {
public:
    Floor() {
        const wire::Table table{TestInterface()};
        std::string why;
        if (!wire::EncodeRequest(table, kNull, {}, &request_, &why) ||
            !wire::EncodeReply(table, kNull, {}, Value{}, &reply_, &why)) {
            std::fprintf(stderr, "rpc bench: %s\n", why.c_str());
            return;
        }
        const std::string file = platform::RuntimeDirectory() + "/rpc-bench-floor";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, file.c_str(), sizeof addr.sun_path - 1);
        unlink(file.c_str());
        const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listening < 0 || bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listening, 1) != 0) {
            if (listening >= 0) close(listening);
            return;
        }
        client_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client_ >= 0 && connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            served_ = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        close(listening);
        unlink(file.c_str());
        if (served_ < 0) return;
        echo_ = std::thread([this] {
            std::vector<std::uint8_t> in(request_.size());
            while (ReadAll(served_, in.data(), in.size()) && WriteAll(served_, reply_.data(), reply_.size())) {
            }
        });
        ok = true;
    }
    ~Floor() {
        if (client_ >= 0) shutdown(client_, SHUT_RDWR);
        if (echo_.joinable()) echo_.join();
        if (client_ >= 0) close(client_);
        if (served_ >= 0) close(served_);
    }
    bool RoundTrip() {
        std::uint8_t in[64];
        return reply_.size() <= sizeof in && WriteAll(client_, request_.data(), request_.size()) &&
               ReadAll(client_, in, reply_.size());
    }
    bool ok = false;

private:
    std::vector<std::uint8_t> request_, reply_;
    int client_ = -1, served_ = -1;
    std::thread echo_;
};

void BM_RpcNullCallVsFloor(benchmark::State& state) {
    Served& s = Served::Get();
    if (!s.ok) return state.SkipWithError("no server");
    Floor floor;
    if (!floor.ok) return state.SkipWithError("no floor socket");
    std::vector<Value> none;
    tkv_bench::Interleaved(
        state, kCallsPerTurn,
        [&](int n, std::string* why) {
            for (int i = 0; i < n; ++i)
                if (s.client.Call(kNull, none) != Status::Ok) return *why = "call failed", false;
            return true;
        },
        [&](int n, std::string* why) {
            for (int i = 0; i < n; ++i)
                if (!floor.RoundTrip()) return *why = "floor round trip failed", false;
            return true;
        });
}

BENCHMARK(BM_RpcNullCallVsFloor)->UseManualTime()->Iterations(kPairs);

const int registered = tkv_bench::RegisterPairedRatio(
    "local RPC null call / the same bytes over a Unix stream socket, one round trip", "BM_RpcNullCallVsFloor", 2.0);

}  // namespace
