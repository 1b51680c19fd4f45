// The local RPC transport on the test interface: values of every kind, refused requests and
// arguments, a missing, dead or live server, the pools, nesting and sends during a call, clients
// and servers dying half-way, stopping, and peers of another user.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Helpers.h"
#include "PeerProcess.h"
#include "PrivateDirs.h"
#include "RpcTestInterface.h"
#include "TestProcesses.h"
#include "platform/Rpc.h"
#include "platform/RpcWire.h"

namespace testing_platform {
namespace {

using namespace platform::rpc;
using namespace rpc_test;
namespace wire = platform::rpc::wire;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

std::int64_t AsLong(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
std::int64_t AsSmall(std::int64_t v) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(v)); }

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return b;
}

// The values of a kKinds call (out ones zero).
std::vector<Value> Kinds(std::int64_t l, std::int64_t s, std::int64_t e, std::string first, std::int64_t lio,
                         std::int64_t sio, std::int64_t eio, std::string second, unsigned seed = 1) {
    std::vector<Value> v(14);
    v[0].number = l;
    v[1].number = s;
    v[2].number = e;
    v[3].bytes = Pattern(kXdrSize, seed);
    v[4].text = std::move(first);
    v[5].number = lio;
    v[6].number = sio;
    v[7].number = eio;
    v[8].bytes = Pattern(kRecordSize, seed + 1);
    v[12].bytes.assign(kRecordSize, 0);
    v[13].text = std::move(second);
    return v;
}

std::string Hex(const std::vector<std::uint8_t>& b) {
    std::string s;
    char x[3];
    for (auto c : b) {
        std::snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
}

// A request written by hand on a connection of its own, and what came back.
struct RawOutcome {
    bool replied = false;
    std::uint32_t code = 0;
    bool closed = false;  // the server closed the connection after it
};

class Rpc : public PrivateDirsTest {
protected:
    void SetUp() override {
        PrivateDirsTest::SetUp();
        ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
        client_ = std::make_unique<RpcClient>(TestInterface());
    }
    void TearDown() override {
        StopServer();
        client_.reset();
        PrivateDirsTest::TearDown();
    }

    void StartServer(unsigned maxForeign = 20) {
        service_ = std::make_unique<TestService>();
        server_ = std::make_unique<RpcServer>(TestInterface(), service_->Routines(), maxForeign);
        std::string why;
        ASSERT_TRUE(server_->Bind(&why)) << why;
        listener_.Start([this] {
            std::string w;
            listened_ = server_->Listen(&w);
        });
    }
    void StopServer() {
        if (!server_) return;
        if (service_) service_->ReleaseAll();
        server_->StopListening();
        listener_.Join(INFINITE);
        server_.reset();
        service_.reset();
    }
    std::vector<std::string> PeerEnv() const { return {"TKV_RUNTIME_DIR=" + runtime_, "TKV_HOME=" + home_}; }
    std::string SocketPath() const { return runtime_ + "/" + SocketFileName(TestInterface()); }

    Status Call(std::uint16_t proc, Value* result = nullptr) {
        std::vector<Value> none;
        return client_->Call(proc, none, result);
    }

    // Writes bytes on a connection of its own and reads the reply: a refusal to its end (the
    // server closing), an Ok one to the end of its body.
    RawOutcome Raw(const std::vector<std::uint8_t>& bytes) {
        RawOutcome out;
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", SocketPath().c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return out;
        }
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        std::vector<std::uint8_t> got;
        std::size_t want = wire::kReplyHeaderSize;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) break;
            std::uint8_t buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                // A reset when the server closed with the rest of the bytes unread.
                out.closed = n == 0 || errno == ECONNRESET;
                break;
            }
            got.insert(got.end(), buf, buf + n);
            std::uint32_t length = 0;
            if (got.size() >= wire::kReplyHeaderSize && !out.replied) {
                out.replied = wire::ParseReplyHeader(got, &out.code, &length);
                if (!out.replied) break;
                want += length;
            }
            if (out.replied && out.code == 0 && got.size() >= want) break;
        }
        close(fd);
        return out;
    }

    std::unique_ptr<TestService> service_;
    std::unique_ptr<RpcServer> server_;
    platform::Thread listener_;
    bool listened_ = false;
    std::unique_ptr<RpcClient> client_;
};

TEST_F(Rpc, EveryKindRoundTripsFromThisProcessAndAnother) {
    StartServer();
    struct Case {
        const char* name;
        std::int64_t l, s, e, lio, sio, eio;
        std::string first, second;
        Status status;
    };
    const std::vector<Case> cases = {
        {"zeros and empty strings", 0, 0, 0, 0, 0, 0, "", "", Status::Ok},
        {"a window handle of 4294967295, the smallest values", 4294967295LL, -128, 0, -2147483648LL, -128, 0, "x",
         std::string(kStringMax - 1, 's'), Status::Ok},
        {"the largest values, unsigned bits, in-outs wrapping", 2147483647, 255, kEnum16Max, 2147483647, 127, 32766,
         std::string(kStringMax - 1, 'f'), "y", Status::Ok},
        {"an in-out enum16 the routine takes to 32768", 5, 6, 7, 8, 9, kEnum16Max, "a", "b", Status::Failed},
    };
    unsigned seed = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = Kinds(c.l, c.s, c.e, c.first, c.lio, c.sio, c.eio, c.second, seed += 5);
        const auto sent = v;
        Value result{-1, {}, {}};
        ASSERT_EQ(client_->Call(kKinds, v, &result), c.status);
        if (c.status != Status::Ok) {
            EXPECT_EQ(v[5].number, sent[5].number);  // nothing written back
            EXPECT_EQ(result.number, -1);
            continue;
        }
        auto seen = service_->LastKinds();
        ASSERT_EQ(seen.size(), 14u);
        EXPECT_EQ(seen[0].number, AsLong(c.l));
        EXPECT_EQ(seen[1].number, AsSmall(c.s));
        EXPECT_EQ(seen[3].bytes, sent[3].bytes);
        EXPECT_EQ(seen[4].text, c.first);
        EXPECT_EQ(seen[13].text, c.second);
        EXPECT_EQ(seen[12].bytes, std::vector<std::uint8_t>(kRecordSize, 0));  // an out array arrives zero
        EXPECT_EQ(v[9].number, AsLong(c.l));
        EXPECT_EQ(static_cast<std::uint32_t>(v[9].number), static_cast<std::uint32_t>(c.l));
        EXPECT_EQ(v[10].number, AsSmall(c.s));
        EXPECT_EQ(v[11].number, c.e);
        EXPECT_EQ(v[5].number, AsLong(AsLong(c.lio) + 1));
        EXPECT_EQ(v[6].number, AsSmall(AsSmall(c.sio) + 1));
        EXPECT_EQ(v[7].number, c.eio + 1);
        auto reversed = sent[8].bytes;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(v[8].bytes, reversed);
        auto echoed = sent[3].bytes;
        echoed.resize(kRecordSize, 0xA5);
        EXPECT_EQ(v[12].bytes, echoed);
        EXPECT_EQ(result.number, static_cast<std::int64_t>(c.first.size() * 10000 + c.second.size()));
    }
    EXPECT_EQ(service_->LastCaller().pid, getpid());
    EXPECT_TRUE(service_->LastCaller().ownProcess);

    // The null procedure; a routine that throws fails its call, and the connection goes on.
    EXPECT_EQ(Call(kNull), Status::Ok);
    EXPECT_EQ(Call(kThrow), Status::Failed);
    EXPECT_EQ(Call(kNull), Status::Ok);

    // From another process: the caller is named, a handle's 32 bits come back.
    PeerProcess peer(PeerEnv());
    ASSERT_TRUE(peer.Started());
    auto w = PeerProcess::Words(peer.Command("rpc-call 1 4294967295 -1 32767 0a0b0c first 10 20 30 ffee second"));
    ASSERT_EQ(w.size(), 10u);
    EXPECT_EQ(w[0], "0");      // Status::Ok
    EXPECT_EQ(w[1], "50006");  // the strings' lengths
    EXPECT_EQ(w[2], "11");     // in-out long plus one
    EXPECT_EQ(w[4], "31");
    EXPECT_EQ(w[5].substr(w[5].size() - 6), "00eeff");  // the record reversed
    EXPECT_EQ(w[6], "-1");                              // the handle's bits, read signed
    EXPECT_EQ(w[7], "-1");
    EXPECT_EQ(w[8], "32767");
    EXPECT_EQ(w[9].substr(0, 8), "0a0b0c00");
    EXPECT_EQ(service_->LastCaller().pid, peer.Pid());
    EXPECT_EQ(service_->LastCaller().uid, geteuid());
    EXPECT_FALSE(service_->LastCaller().ownProcess);
}

TEST_F(Rpc, ArgumentsThatDoNotFitTheRowAreNeverSent) {
    StartServer();
    struct Case {
        const char* name;
        std::function<void(std::vector<Value>&)> spoil;
        std::uint16_t proc = kKinds;
    };
    const std::vector<Case> cases = {
        {"enum16 of 32768", [](auto& v) { v[2].number = 32768; }},
        {"enum16 below 0", [](auto& v) { v[7].number = -1; }},
        {"long of 2^32", [](auto& v) { v[0].number = 4294967296LL; }},
        {"long below -2^31", [](auto& v) { v[5].number = -2147483649LL; }},
        {"small of 256", [](auto& v) { v[1].number = 256; }},
        {"small below -128", [](auto& v) { v[6].number = -129; }},
        {"a byte array one short", [](auto& v) { v[3].bytes.pop_back(); }},
        {"a byte array one long", [](auto& v) { v[8].bytes.push_back(0); }},
        {"a string with a NUL inside", [](auto& v) { v[4].text = std::string("a\0b", 3); }},
        {"a string of 4097 bytes with its terminator", [](auto& v) { v[13].text.assign(kStringMax, 'z'); }},
        {"a value missing", [](auto& v) { v.pop_back(); }},
        {"a procedure the interface has not", [](auto&) {}, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = Kinds(1, 2, 3, "a", 4, 5, 6, "b");
        c.spoil(v);
        EXPECT_EQ(client_->Call(c.proc, v), Status::BadArguments);
    }
    Value runs;
    ASSERT_EQ(Call(kCount, &runs), Status::Ok);
    EXPECT_EQ(runs.number, 0);
}

TEST_F(Rpc, MalformedRequestsAreRefusedBeforeAnyRoutineRuns) {
    StartServer();
    const wire::Table table(TestInterface());
    std::vector<std::uint8_t> kinds, block, null;
    auto kv = Kinds(1, 2, 3, "abc", 4, 5, 6, "xy");
    ASSERT_TRUE(wire::EncodeRequest(table, kKinds, kv, &kinds));
    std::vector<Value> tag(1);
    ASSERT_TRUE(wire::EncodeRequest(table, kBlock, tag, &block));
    ASSERT_TRUE(wire::EncodeRequest(table, kNull, {}, &null));
    auto put32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // Kinds' body: long at 30, small 34, enum16 35, 1024 bytes 37, the first string's count at 1061
    // and its "abc\0" at 1065.
    constexpr std::size_t kEnum = 35, kFirstCount = 1061, kFirstChars = 1065;
    using Code = wire::Code;
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* base;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        Code code;
    };
    const std::vector<Case> cases = {
        {"bad magic", &null, [](auto& b) { b[0] ^= 0xFF; }, Code::BadMagic},
        {"another interface", &null, [](auto& b) { b[4] ^= 1; }, Code::OtherInterface},
        {"another major version", &null, [](auto& b) { b[20] += 1; }, Code::OtherVersion},
        {"another minor version", &null, [](auto& b) { b[22] += 1; }, Code::OtherVersion},
        {"an unknown procedure", &null, [](auto& b) { b[24] = 99; }, Code::UnknownProcedure},
        {"a body one byte short", &block,
         [&](auto& b) {
             put32(b, 26, 3);
             b.pop_back();
         },
         Code::BadLength},
        {"a body one byte long", &block,
         [&](auto& b) {
             put32(b, 26, 5);
             b.push_back(0);
         },
         Code::BadLength},
        {"a body on a procedure without parameters", &null,
         [&](auto& b) {
             put32(b, 26, 1);
             b.push_back(0);
         },
         Code::BadLength},
        {"string counts not adding up to the body", &kinds,
         [&](auto& b) {
             put32(b, 26, static_cast<std::uint32_t>(b.size() - 30 + 1));
             b.push_back(0);
         },
         Code::BadLength},
        {"an enum16 of 32768", &kinds,
         [&](auto& b) {
             b[kEnum] = 0x00;
             b[kEnum + 1] = 0x80;
         },
         Code::Enum16Range},
        {"an enum16 of 65535", &kinds,
         [&](auto& b) {
             b[kEnum] = 0xFF;
             b[kEnum + 1] = 0xFF;
         },
         Code::Enum16Range},
        {"a string without its terminator", &kinds, [&](auto& b) { b[kFirstChars + 3] = 'd'; }, Code::BadString},
        {"a string with a NUL inside", &kinds, [&](auto& b) { b[kFirstChars + 1] = 0; }, Code::BadString},
        {"a string of no bytes", &kinds, [&](auto& b) { put32(b, kFirstCount, 0); }, Code::BadString},
        {"a string of 4097 bytes", &kinds, [&](auto& b) { put32(b, kFirstCount, kStringMax + 1); }, Code::BadString},
        {"a length of 4 GB, no body sent", &null, [&](auto& b) { put32(b, 26, 0xFFFFFFFF); }, Code::TooLarge},
        {"a length above the largest request, no body sent", &kinds,
         [&](auto& b) {
             put32(b, 26, static_cast<std::uint32_t>(table.LargestBody() + 1));
             b.resize(30);
         },
         Code::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = *c.base;
        c.spoil(bytes);
        RawOutcome r = Raw(bytes);
        EXPECT_TRUE(r.replied);
        EXPECT_EQ(r.code, static_cast<std::uint32_t>(c.code)) << wire::CodeText(static_cast<Code>(r.code));
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(service_->Runs(), 0u);
    }
    // The same requests unspoilt run, and the server goes on serving.
    EXPECT_EQ(Raw(kinds).code, 0u);
    EXPECT_EQ(service_->Runs(), 1u);
    EXPECT_EQ(Call(kNull), Status::Ok);
}

TEST_F(Rpc, NoServerADeadOneAndOneGoneDuringTheCallFailAtOnce) {
    // No socket at all; then a socket nothing listens on.
    EXPECT_EQ(Call(kNull), Status::NoServer);
    {
        std::string why;
        ASSERT_FALSE(platform::RuntimeDirectory(&why).empty()) << why;
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", SocketPath().c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    EXPECT_EQ(Call(kNull), Status::NoServer);

    // A server in another process, killed while a call of ours runs in it.
    PeerProcess peer(PeerEnv());
    ASSERT_TRUE(peer.Started());
    ASSERT_EQ(peer.Command("rpc-serve"), "ok");  // replaces the stale socket
    ASSERT_EQ(Call(kNull), Status::Ok);
    Status during = Status::Ok;
    platform::Thread caller([&] {
        std::vector<Value> tag(1);
        tag[0].number = 7;
        during = client_->Call(kBlock, tag);
    });
    ASSERT_TRUE(WaitUntil([&] { return peer.Command("rpc-entered") == "ok 1"; }));
    peer.Kill();
    // Reaped, it has closed every descriptor: until then its listening socket may still take a
    // connection, or our kept one a request, that the end of the process then drops.
    ASSERT_NE(peer.Wait(), -1);
    ASSERT_EQ(caller.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(during, Status::ConnectionLost);
    EXPECT_EQ(Call(kNull), Status::NoServer);  // its socket is left, dead

    // A new server replaces the dead one's socket; a kept connection to a stopped server is
    // replaced on the next call; Rebind forgets them.
    StartServer();
    EXPECT_EQ(Call(kNull), Status::Ok);
    StopServer();
    StartServer();
    EXPECT_EQ(Call(kNull), Status::Ok);
    client_->Rebind();
    EXPECT_EQ(Call(kNull), Status::Ok);
    EXPECT_TRUE(WaitUntil([&] { return server_->CurrentActivity().connections == 1; }));
}

// Threads that each make one call and end, one after another: the process's connections, and
// the server's, stay as they were.
TEST_F(Rpc, ThreadsThatEachCallOnceAndEndLeaveNoConnectionBehind) {
    StartServer();
    ASSERT_EQ(Call(kNull), Status::Ok);
    ASSERT_TRUE(WaitUntil([&] { return server_->CurrentActivity().connections == 1; }));
    const int before = OpenDescriptors();
    for (int i = 0; i < 200; ++i) {
        Status status = Status::BadReply;
        platform::Thread t;
        ASSERT_TRUE(t.Start([&] { status = Call(kNull); }));
        ASSERT_EQ(t.Join(20000), WAIT_OBJECT_0);
        ASSERT_EQ(status, Status::Ok) << i;
    }
    EXPECT_EQ(server_->CurrentActivity().connections, 1u);
    EXPECT_EQ(OpenDescriptors(), before);
}

int ThreadsOf(const std::string& process);
int ThreadsOfThisProcess() { return ThreadsOf("self"); }

int ThreadsOf(const std::string& process) {
    int n = 0;
    if (DIR* d = opendir(("/proc/" + process + "/task").c_str())) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A burst of calls at once has a serving thread each; once they are idle, those threads end
// (and with them their queues' descriptors), and the one left still serves, a burst again too.
TEST_F(Rpc, ServingThreadsThatABurstStartedEndOnceIdle) {
    StartServer();
    ASSERT_EQ(Call(kNull), Status::Ok);
    const int before = ThreadsOfThisProcess();
    for (int round = 0; round < 2; ++round) {
        constexpr int kBurst = 6;
        std::vector<std::unique_ptr<platform::Thread>> callers;
        std::vector<Status> statuses(kBurst, Status::BadReply);
        for (int i = 0; i < kBurst; ++i) {
            callers.push_back(std::make_unique<platform::Thread>());
            ASSERT_TRUE(callers.back()->Start([&, i] {
                std::vector<Value> tag(1);
                tag[0].number = i + 1;
                statuses[i] = client_->Call(kBlock, tag);
            }));
        }
        ASSERT_TRUE(WaitUntil([&] { return service_->Entered() == static_cast<unsigned>(kBurst * (round + 1)); }));
        EXPECT_GT(ThreadsOfThisProcess(), before + kBurst) << "the callers, and serving threads for the burst";
        service_->Release(kBurst);
        for (auto& c : callers) ASSERT_EQ(c->Join(20000), WAIT_OBJECT_0);
        for (Status st : statuses) EXPECT_EQ(st, Status::Ok);
        callers.clear();
        EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() <= before; }))
            << ThreadsOfThisProcess() << " threads, " << before << " before the burst";
        ASSERT_EQ(Call(kNull), Status::Ok) << "round " << round;
    }
}

// A server at its open-file limit (a low limit, and connections held open to it) goes on
// accepting: a connection beyond the limit is closed at once, so its call fails at once, and
// once descriptors are free again calls are served, though no connection has closed.
TEST_F(Rpc, AServerAtItsDescriptorLimitRefusesTheSurplusAtOnceAndRecoversByItself) {
    PeerProcess peer(PeerEnv());
    ASSERT_TRUE(peer.Started());
    ASSERT_EQ(peer.Command("rpc-serve"), "ok");
    ASSERT_EQ(Call(kNull), Status::Ok);  // a kept connection, accepted before the limit
    const pid_t pid = peer.Pid();
    const int limit = testing_platform::DescriptorsOf(pid) + 2;
    ASSERT_TRUE(testing_platform::LimitDescriptors(pid, static_cast<rlim_t>(limit)));
    std::vector<int> held;
    struct Closer {
        std::vector<int>& fds;
        ~Closer() {
            for (int fd : fds) close(fd);
        }
    } closer{held};
    for (int i = 0; i < 6; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", SocketPath().c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        held.push_back(fd);
    }
    ASSERT_TRUE(WaitUntil([&] { return testing_platform::DescriptorsOf(pid) >= limit; }));

    // Beyond the limit: a new connection's call fails at once (not at its time-out); the kept
    // one still serves.
    std::vector<Value> none;
    EXPECT_EQ(RpcClient(TestInterface()).Call(kNull, none, nullptr, 10000), Status::ConnectionLost);
    EXPECT_EQ(Call(kNull), Status::Ok);

    // Room again, no connection closed: a new connection is served at once.
    ASSERT_TRUE(testing_platform::LimitDescriptors(pid, 4096));
    EXPECT_EQ(RpcClient(TestInterface()).Call(kNull, none, nullptr, 10000), Status::Ok);
}

// A server held at its open-file limit past its serving threads' idle time stays up: each call
// on the connections it has is answered, or refused at once (Failed, the connection kept) when
// no thread could be started to wait for the sockets while it ran; once the running call is done
// the next are answered, and new connections once descriptors are free.
TEST_F(Rpc, AtItsDescriptorLimitPastTheIdleTimeEachCallIsAnsweredOrRefusedAtOnce) {
    PeerProcess peer(PeerEnv());
    ASSERT_TRUE(peer.Started());
    ASSERT_EQ(peer.Command("rpc-serve"), "ok");
    ASSERT_EQ(Call(kNull), Status::Ok);
    const pid_t pid = peer.Pid();
    const int threadsIdle = ThreadsOf(std::to_string(pid));
    // Connections this process keeps: three calls at once, each then given back.
    const auto blockOnThread = [&](platform::Thread& t, int tag, Status* status, Value* result) {
        return t.Start([this, tag, status, result] {
            std::vector<Value> v(1);
            v[0].number = tag;
            *status = client_->Call(kBlock, v, result);
        });
    };
    {
        platform::Thread callers[3];
        Status statuses[3];
        Value results[3];
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(blockOnThread(callers[i], i + 1, &statuses[i], &results[i]));
        ASSERT_TRUE(WaitUntil([&] { return peer.Command("rpc-entered") == "ok 3"; }));
        ASSERT_EQ(peer.Command("rpc-release 3"), "ok");
        for (auto& c : callers) ASSERT_EQ(c.Join(20000), WAIT_OBJECT_0);
        for (Status st : statuses) ASSERT_EQ(st, Status::Ok);
    }
    // The burst's threads retire; then not one descriptor more.
    ASSERT_TRUE(WaitUntil([&] { return ThreadsOf(std::to_string(pid)) <= threadsIdle; }));
    ASSERT_TRUE(testing_platform::LimitDescriptors(pid, testing_platform::FirstFreeDescriptor(pid)));
    std::this_thread::sleep_for(2500ms);  // past the serving threads' idle time

    // Calls that run on, one more at a time, until the server cannot start a thread to wait for
    // the sockets beside them: that call is refused at once, and so is a call beside them.
    constexpr int kMostBlocked = 6;
    platform::Thread blocked[kMostBlocked];
    Status statuses[kMostBlocked];
    Value results[kMostBlocked];
    int started = 0, running = 0;
    bool refused = false;
    while (!refused && started < kMostBlocked) {
        statuses[started] = Status::BadReply;
        platform::Thread& t = blocked[started];
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(blockOnThread(t, 10 + started, &statuses[started], &results[started]));
        const std::string entered = "ok " + std::to_string(3 + running + 1);
        ASSERT_TRUE(WaitUntil([&] { return peer.Command("rpc-entered") == entered || !t.Running(); }));
        if (!t.Running()) {
            EXPECT_EQ(statuses[started], Status::Failed) << StatusText(statuses[started]);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "not at once";
            refused = true;
        } else {
            ++running;
        }
        ++started;
    }
    EXPECT_TRUE(refused) << running << " calls ran at once: the limit was not reached";
    EXPECT_GT(running, 0) << "the queue made ahead took no call";
    std::vector<Value> nothing;
    const auto start = std::chrono::steady_clock::now();
    const Status beside = client_->Call(kNull, nothing, nullptr, 20000);
    EXPECT_TRUE(beside == Status::Ok || beside == Status::Failed) << StatusText(beside);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "not at once";
    ASSERT_EQ(peer.Command("rpc-release"), "ok");
    for (int i = 0; i < started; ++i) {
        ASSERT_EQ(blocked[i].Join(20000), WAIT_OBJECT_0);
        if (statuses[i] == Status::Ok) {
            EXPECT_EQ(results[i].number, 10 + i);
        }
    }
    // The calls done, the threads that ran them wait for the sockets: calls are answered again.
    EXPECT_EQ(Call(kNull), Status::Ok);
    EXPECT_EQ(Call(kNull), Status::Ok);

    ASSERT_TRUE(testing_platform::LimitDescriptors(pid, 4096));
    std::vector<Value> none;
    EXPECT_EQ(RpcClient(TestInterface()).Call(kNull, none, nullptr, 10000), Status::Ok);
    EXPECT_EQ(peer.Command("rpc-runs").rfind("ok ", 0), 0u) << "the server's process lives";
}

TEST_F(Rpc, ALiveServersSocketIsNotReplaced) {
    PeerProcess peer(PeerEnv());
    ASSERT_TRUE(peer.Started());
    ASSERT_EQ(peer.Command("rpc-serve"), "ok");
    TestService service;
    RpcServer second(TestInterface(), service.Routines());
    std::string why;
    EXPECT_FALSE(second.Bind(&why));
    EXPECT_NE(why.find("already listening on " + SocketPath()), std::string::npos) << why;
    EXPECT_EQ(Call(kNull), Status::Ok);  // the first still serves
    EXPECT_EQ(peer.Command("rpc-runs"), "ok 1");
    ASSERT_EQ(peer.Command("rpc-stop"), "ok");
    struct stat st {};
    EXPECT_NE(lstat(SocketPath().c_str(), &st), 0);  // removed when Listen returned

    // Neither is a file of another kind under the socket's name.
    std::ofstream(SocketPath()) << "not a socket";
    EXPECT_FALSE(second.Bind(&why));
    EXPECT_NE(why.find("is not a socket"), std::string::npos) << why;
    EXPECT_EQ(lstat(SocketPath().c_str(), &st), 0);

    // A table the transport cannot carry, or a routine missing, is refused at Bind.
    Interface bad = TestInterface();
    bad.procedures[0].params.push_back({"out string", Kind::String, Dir::Out});
    EXPECT_FALSE(RpcServer(bad, service.Routines()).Bind(&why));
    EXPECT_NE(why.find("[in] only"), std::string::npos) << why;
    auto routines = service.Routines();
    routines.erase(kCount);
    EXPECT_FALSE(RpcServer(TestInterface(), routines).Bind(&why));
    EXPECT_NE(why.find("has no routine"), std::string::npos) << why;
}

TEST_F(Rpc, TwentyForeignCallsRunTheRestWaitAndOwnCallsNeverWait) {
    StartServer();
    PeerProcess peer(PeerEnv());
    ASSERT_TRUE(peer.Started());
    for (int i = 1; i <= 21; ++i) ASSERT_EQ(peer.Command("rpc-start 2 " + std::to_string(i)).rfind("ok ", 0), 0u);
    ASSERT_TRUE(WaitUntil([&] {
        auto a = server_->CurrentActivity();
        return a.foreignRunning == 20 && a.foreignWaiting == 1;
    }));
    // A routine that calls its own server completes meanwhile: its call and the nested one are
    // the own process's.
    Value nested;
    ASSERT_EQ(Call(kCallBack, &nested), Status::Ok);
    EXPECT_EQ(nested.number, static_cast<std::int64_t>(Status::Ok));
    EXPECT_EQ(service_->Entered(), 20u);
    EXPECT_EQ(server_->CurrentActivity().foreignWaiting, 1u);

    // A freed place goes to the waiting call; then all finish.
    service_->Release(1);
    ASSERT_TRUE(WaitUntil([&] { return service_->Entered() == 21; }));
    service_->ReleaseAll();
    for (int i = 0; i < 21; ++i) {
        std::string line;
        ASSERT_TRUE(peer.WaitNotice("rpc-done", &line));
        EXPECT_EQ(line.substr(line.find(' ', 9) + 1, 2), "0 ") << line;
    }
    // The server counts a call finished once its reply is out, so just after the client has it.
    EXPECT_TRUE(WaitUntil([&] { return server_->CurrentActivity().foreignRunning == 0; }))
        << server_->CurrentActivity().foreignRunning;
}

TEST_F(Rpc, WaitingCallsRunInArrivalOrder) {
    StartServer(1);
    PeerProcess peer(PeerEnv());
    ASSERT_TRUE(peer.Started());
    for (unsigned i = 1; i <= 4; ++i) {
        ASSERT_EQ(peer.Command("rpc-start 2 " + std::to_string(i)).rfind("ok ", 0), 0u);
        ASSERT_TRUE(WaitUntil([&] {
            auto a = server_->CurrentActivity();
            return a.foreignRunning + a.foreignWaiting == i;
        }));
    }
    for (unsigned i = 1; i <= 4; ++i) {
        ASSERT_TRUE(WaitUntil([&] { return service_->Entered() == i; }));
        service_->Release(1);
    }
    EXPECT_EQ(service_->EnteredTags(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(peer.WaitNotice("rpc-done"));
}

TEST_F(Rpc, ARoutineSendingToTheCallersWindowCompletes) {
    StartServer();
    FnWindow window(
        [](UINT m, WPARAM w, LPARAM) -> LRESULT { return m == WM_USER + 5 ? static_cast<LRESULT>(w) + 1 : 0; });
    std::vector<Value> v(3);
    v[0].number = window.handle();
    v[1].number = WM_USER + 5;
    v[2].number = 41;
    Value result;
    ASSERT_EQ(client_->Call(kSendToWindow, v, &result), Status::Ok);
    EXPECT_EQ(result.number, 42);
}

TEST_F(Rpc, ACallMadeWhileTheSameThreadsCallWaitsHasAConnectionOfItsOwn) {
    StartServer();
    ASSERT_EQ(Call(kNull), Status::Ok);  // the thread's connection is kept from here on
    // The routine sends to the caller's window; served while the call waits, the handler calls
    // the same server from the same thread. On the waiting call's connection its request would
    // queue behind that call, which waits for the handler.
    Status nested = Status::BadReply;
    FnWindow window([&](UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m != WM_USER + 6) return 0;
        Value count;
        std::vector<Value> none;
        nested = client_->Call(kCount, none, &count, 10000);
        return static_cast<LRESULT>(count.number);
    });
    std::vector<Value> v(3);
    v[0].number = window.handle();
    v[1].number = WM_USER + 6;
    Value result;
    ASSERT_EQ(client_->Call(kSendToWindow, v, &result, 10000), Status::Ok);
    EXPECT_EQ(nested, Status::Ok);
    EXPECT_EQ(result.number, 2) << "the nested call counts the kNull and the kSendToWindow runs";
    // The nested call's connection is closed; the outer one's is kept and carries the next call.
    EXPECT_TRUE(WaitUntil([&] { return server_->CurrentActivity().connections == 1; }));
    EXPECT_EQ(Call(kNull), Status::Ok);
    EXPECT_EQ(server_->CurrentActivity().connections, 1u);
}

TEST_F(Rpc, ACallsTimeOutDropsItsConnection) {
    StartServer();
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    Status status = Status::Ok;
    platform::Thread caller([&] {
        std::vector<Value> tag(1);
        status = client_->Call(kBlock, tag, nullptr, 1000);
    });
    ASSERT_TRUE(WaitUntil([&] { return service_->Entered() == 1; }));
    clock.Advance(1000);
    ASSERT_EQ(caller.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(status, Status::TimedOut);
    service_->ReleaseAll();  // its late reply goes to a closed connection
    ASSERT_TRUE(WaitUntil([&] { return server_->CurrentActivity().connections == 0; }));
    EXPECT_EQ(Call(kNull), Status::Ok);
}

TEST_F(Rpc, AClientDyingHalfWayTiesUpNothing) {
    StartServer();
    // Warm up: a connection of this process and a worker of each pool exist from here on.
    ASSERT_EQ(Call(kNull), Status::Ok);
    {
        PeerProcess warm(PeerEnv());
        ASSERT_EQ(PeerProcess::Words(warm.Command("rpc-call 0")), (std::vector<std::string>{"0", "0"}));
    }
    ASSERT_TRUE(WaitUntil([&] {
        auto a = server_->CurrentActivity();
        return a.connections == 1 && a.foreignRunning == 0 && a.ownRunning == 0;
    }));
    const int baseline = OpenDescriptors();

    struct Case {
        const char* name;
        const char* command;
        bool ran;  // the routine started before the client died
    };
    const std::vector<Case> cases = {
        {"in mid-call", "rpc-start 2 9", true},
        {"in mid-request", "rpc-half 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned runs = service_->Runs();
        {
            PeerProcess peer(PeerEnv());
            ASSERT_TRUE(peer.Started());
            ASSERT_EQ(peer.Command(c.command).rfind("ok", 0), 0u);
            if (c.ran)
                ASSERT_TRUE(WaitUntil([&] { return server_->CurrentActivity().foreignRunning == 1; }));
            else
                ASSERT_TRUE(WaitUntil([&] { return server_->CurrentActivity().connections == 2; }));
            peer.Kill();
            peer.Wait();
        }
        if (c.ran) service_->Release(1);  // its reply goes to nobody
        ASSERT_TRUE(WaitUntil([&] {
            auto a = server_->CurrentActivity();
            return a.connections == 1 && a.foreignRunning == 0 && a.foreignWaiting == 0 && a.ownRunning == 0;
        }));
        EXPECT_EQ(service_->Runs(), runs + (c.ran ? 1 : 0));
        EXPECT_EQ(OpenDescriptors(), baseline);
        EXPECT_EQ(Call(kNull), Status::Ok);
    }
}

TEST_F(Rpc, StopListeningRefusesWaitingAndNewCallsAndLetsRunningOnesFinish) {
    StartServer(2);
    PeerProcess peer(PeerEnv());
    ASSERT_TRUE(peer.Started());
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(peer.Command("rpc-start 2 " + std::to_string(i)).rfind("ok ", 0), 0u);
    ASSERT_TRUE(WaitUntil([&] {
        auto a = server_->CurrentActivity();
        return a.foreignRunning == 2 && a.foreignWaiting == 1;
    }));
    server_->StopListening();
    std::string line;
    ASSERT_TRUE(peer.WaitNotice("rpc-done", &line));
    EXPECT_NE(line.find(" " + std::to_string(static_cast<int>(Status::ServerStopping)) + " 0"), std::string::npos)
        << line;
    EXPECT_EQ(PeerProcess::Words(peer.Command("rpc-call 0"))[0], std::to_string(static_cast<int>(Status::NoServer)));
    EXPECT_EQ(listener_.Join(0), WAIT_TIMEOUT);  // two calls still run
    service_->ReleaseAll();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(peer.WaitNotice("rpc-done", &line));
        EXPECT_EQ(line.substr(line.find(' ', 9) + 1, 2), "0 ") << line;
    }
    ASSERT_EQ(listener_.Join(20000), WAIT_OBJECT_0);
    EXPECT_TRUE(listened_);
    struct stat st {};
    EXPECT_NE(lstat(SocketPath().c_str(), &st), 0);
}

TEST_F(Rpc, APeerOfAnotherUserIsRefusedBothWays) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to start a peer as another user";
    const uid_t nobody = 65534;
    StartServer();
    // The other user reaches the socket through a directory of its own: a link to it, with this
    // user's directory opened to passing through for the length of the test.
    const std::string theirs = root_ + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), nobody, nobody), 0);
    ASSERT_EQ(symlink(SocketPath().c_str(), (theirs + "/" + SocketFileName(TestInterface())).c_str()), 0);
    ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
    ASSERT_EQ(chmod(runtime_.c_str(), 0711), 0);
    ASSERT_EQ(chmod(SocketPath().c_str(), 0777), 0);
    // The peer starts as this user and then becomes the other one (TKV_PEER_USER), so it runs
    // wherever the build lies. It runs here from a folder the other user cannot enter, as a
    // build under a private home folder is.
    const std::string hidden = root_ + "/private";
    ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0);
    const std::string program = hidden + "/platform_peer";
    std::error_code copied;
    ASSERT_TRUE(std::filesystem::copy_file(TKV_PLATFORM_PEER, program, copied)) << copied.message();

    PeerProcess peer({"TKV_RUNTIME_DIR=" + theirs, "TKV_HOME=" + theirs, "TKV_PEER_USER=65534:65534"}, program);
    ASSERT_TRUE(peer.Started());
    auto w = PeerProcess::Words(peer.Command("rpc-call 0"));
    ASSERT_FALSE(w.empty()) << "the peer did not answer as another user: " << peer.LastError();
    EXPECT_EQ(w[0], std::to_string(static_cast<int>(Status::WrongPeer)));  // the client's check
    std::vector<std::uint8_t> null;
    ASSERT_TRUE(wire::EncodeRequest(wire::Table(TestInterface()), kNull, {}, &null));
    EXPECT_EQ(peer.Command("rpc-raw " + Hex(null)), "ok eof");  // the server's check
    EXPECT_EQ(service_->Runs(), 0u);

    ASSERT_EQ(chmod(runtime_.c_str(), 0700), 0);
    EXPECT_EQ(Call(kNull), Status::Ok);
}

}  // namespace
}  // namespace testing_platform
