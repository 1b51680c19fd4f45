// TrellanRpcInterface on the wire: every procedure through the client stubs, the real transport
// and the server dispatch, against routines that record what reached them; requests that do not
// fit the table refused before any routine runs; the caller checks from a second process (the
// test client); twenty calls from another process held inside a routine while a call of the own
// process still completes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Helpers.h"
#include "PeerProcess.h"
#include "TrellanDispatch.h"
#include "TrellanRpcInterface.h"
#include "TrellanStubs.h"
#include "platform/RpcWire.h"
#include "platform/RuntimeDir.h"
#include "platform/Win.h"

namespace trellan {
namespace {

using platform::rpc::Caller;
using testing_platform::PeerProcess;
using testing_platform::Watchdog;

// What one routine received.
struct Received {
    // The routines with one fixed row store their own constant here, while Register and Forward
    // store the number the dispatch passed them, so a row handed to the wrong routine shows up as
    // a wrong number.
    std::uint16_t procedure = 0;
    pid_t pid = 0;
    bool own = false;
    RequestArgs args;  // args.buffer is not kept; see buffer
    // A copy of the kXdrBufferSize bytes the routine was given. It stays empty when the request
    // has no buffer, as with procedure 7.
    std::vector<std::uint8_t> buffer;
    std::string text;
    std::int32_t long1 = 0, long2 = 0;
    std::uint32_t key = 0;
    // The in-out record as it arrived, copied before the routine turns its first byte over.
    ReplyRecord record{};
};

// Records every call and answers with values a test can tell apart: registrations and forwards
// TRUE for even procedure numbers; 31 turns the record's first byte over, 32 does too and
// answers FALSE; 33 hands out a record naming the key; the count calls 7, -3 and 42.
class RecordingRoutines : public TrellanRoutines {
public:
    // Hands out a copy made under the lock, so a test can walk it while transport threads are
    // still adding calls.
    std::vector<Received> Calls() {
        std::lock_guard g(lock_);
        return calls_;
    }
    // Forwards from other processes wait inside the routine until Release.
    void HoldForeignForwards() {
        // Has to be set before the calls are sent: Forward looks at the flag once on entry, so a
        // call that has already passed that point is not held.
        std::lock_guard g(lock_);
        hold_ = true;
    }
    // Clears the flag under the lock and then wakes every waiter. A forward that arrives later
    // finds the flag down and does not wait. The fixture's destructor calls this too, and with
    // nothing held it has no effect.
    void Release() {
        {
            std::lock_guard g(lock_);
            hold_ = false;
        }
        cv_.notify_all();
    }
    // Counts the forwards that have entered the hold. The number does not fall after Release, so
    // it tells how many were held so far, not how many are waiting now.
    int Held() {
        std::lock_guard g(lock_);
        return held_;
    }

    void TakeText(const Caller& c, const std::string& text) override {
        Received r = From(c, kTrellanTakeText);
        r.text = text;
        Add(r);
    }
    bool StopServer(const Caller& c) override {
        Add(From(c, kTrellanStopServer));
        return true;
    }
    bool TakeRpcUnion(const Caller& c, std::int32_t l1, std::int32_t l2, const std::uint8_t* buffer,
                      std::uint16_t sub) override {
        Received r = From(c, kTrellanTakeRpcUnion);
        r.long1 = l1, r.long2 = l2;
        // Copies a full kXdrBufferSize bytes without a null check, so the dispatch must pass a
        // whole buffer here, unlike the requests that go through WithArgs.
        r.buffer.assign(buffer, buffer + kXdrBufferSize);
        // Stored in the args field that the registrations and forwards use as well, so tests read
        // the sub-operation from one place.
        r.args.subOperation = sub;
        Add(r);
        return true;
    }
    bool NoOperation(const Caller& c, const std::uint8_t* buffer, std::int32_t l1, std::int32_t l2,
                     std::int32_t* out) override {
        Received r = From(c, kTrellanNoOperation);
        r.long1 = l1, r.long2 = l2;
        r.buffer.assign(buffer, buffer + kXdrBufferSize);
        Add(r);
        *out = 0;
        return true;
    }
    bool Register(const Caller& c, std::uint16_t procedure, const RequestArgs& a) override {
        Add(WithArgs(c, procedure, a));
        // The parity answer lets a test foresee the result from the procedure number alone: 4
        // gives TRUE, 7 gives FALSE.
        return procedure % 2 == 0;
    }
    bool Forward(const Caller& c, std::uint16_t procedure, const RequestArgs& a) override {
        // Recorded before any waiting, so held calls already count in Calls(). Add takes lock_
        // itself and the mutex is not recursive, so this must be finished before the lock on the
        // next line is taken.
        Add(WithArgs(c, procedure, a));
        std::unique_lock l(lock_);
        // Calls of the manager's own process pass straight through even while the hold is on; the
        // pool test depends on that.
        if (hold_ && !c.ownProcess) {
            ++held_;
            cv_.notify_all();
            // Waiting gives lock_ up, so further forwards can enter the hold and Held, Calls and
            // Release can still take the lock. The predicate keeps a wake-up meant for something
            // else from letting the call go early.
            cv_.wait(l, [this] { return !hold_; });
        }
        return procedure % 2 == 0;
    }
    bool QueryConfiguration(const Caller& c, ReplyRecord& record, std::uint16_t sub) override {
        Received r = From(c, kTrellanQueryConfiguration);
        // The copy must come before the byte is turned over below, or the test would see the
        // answer instead of what was sent.
        r.record = record;
        r.args.subOperation = sub;
        Add(r);
        // XOR with 0xFF makes the change visible for any starting value: 0x0F becomes 0xF0, and a
        // second pass brings 0x0F back.
        record[0] ^= 0xFF;
        return true;
    }
    bool Control(const Caller& c, ReplyRecord& record, std::uint16_t sub) override {
        Received r = From(c, kTrellanControl);
        r.record = record;
        r.args.subOperation = sub;
        Add(r);
        record[0] ^= 0xFF;
        // FALSE together with a changed record shows that the record travels back to the caller
        // even when the result is FALSE.
        return false;
    }
    bool FetchReply(const Caller& c, ReplyRecord& out, std::uint32_t key) override {
        Received r = From(c, kTrellanFetchReply);
        r.key = key;
        // Recorded before the key is judged, so a refused fetch with key 0 counts as a call as
        // well.
        Add(r);
        out.fill(0);
        if (key == 0) return false;
        // The key goes into the header's window field, so the caller can tell from the record
        // which key reached the routine: key 1234 comes back as window 1234.
        WriteReplyHeader(out, {key, 65535, kHeaderResult});
        // A mark in the very last byte shows that the record came back at full length and not just
        // its header.
        out[kReplyRecordSize - 1] = 0x5A;
        return true;
    }
    // The three count routines give different answers, so a mix-up between their rows shows, and
    // the negative one shows that the sign survives the wire.
    std::int32_t AddClient(const Caller& c) override { return Count(c, kTrellanAddClient, 7); }
    std::int32_t RemoveClient(const Caller& c) override { return Count(c, kTrellanRemoveClient, -3); }
    bool CloseCall(const Caller& c) override {
        Add(From(c, kTrellanCloseCall));
        return false;
    }
    std::int32_t GetClientCount(const Caller& c) override { return Count(c, kTrellanGetClientCount, 42); }
    bool Ping(const Caller& c) override {
        Add(From(c, kTrellanPing));
        return true;
    }

private:
    static Received From(const Caller& c, std::uint16_t procedure) {
        Received r;
        r.procedure = procedure;
        r.pid = c.pid;
        r.own = c.ownProcess;
        return r;
    }
    // For the calls that come with RequestArgs. The buffer's bytes are copied out and the pointer
    // is then cleared, so a stored entry does not point into memory that belongs to the request.
    static Received WithArgs(const Caller& c, std::uint16_t procedure, const RequestArgs& a) {
        Received r = From(c, procedure);
        r.args = a;
        if (a.buffer) r.buffer.assign(a.buffer, a.buffer + kXdrBufferSize);
        r.args.buffer = nullptr;
        return r;
    }
    std::int32_t Count(const Caller& c, std::uint16_t procedure, std::int32_t answer) {
        Add(From(c, procedure));
        return answer;
    }
    // Calls come in on several transport threads at once, so the list grows under the lock. The
    // caller must not hold lock_ already.
    void Add(const Received& r) {
        std::lock_guard g(lock_);
        calls_.push_back(r);
    }

    // Guards calls_, hold_ and held_. The condition variable below waits on this same mutex, so a
    // change of hold_ cannot slip in between a waiter's check and its sleep.
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Received> calls_;
    bool hold_ = false;
    int held_ = 0;
};

// Standard error into a file while the object lives, so a test reads the trace lines.
class StderrFile {
public:
    StderrFile() : path_(platform::RuntimeFileName("test", "stderr")) {
        // Text still buffered belongs to the old standard error and has to leave before descriptor
        // 2 is pointed at the file.
        std::fflush(stderr);
        saved_ = ::dup(2);
        // Truncated on opening, so lines left by an earlier object with the same path are not read
        // as this one's. Once descriptor 2 refers to the file, this extra descriptor is closed.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrFile() {
        // Flushed while descriptor 2 is still the file, so the last captured lines end up there
        // and not on the restored stream.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        // Runs after the restore, so the captured text of a failed test appears on the real
        // standard error instead of going back into the file.
        if (::testing::Test::HasFailure()) std::fprintf(stderr, "--- standard error:\n%s\n", Text().c_str());
    }
    // Can be called while the capture is still running: it flushes and then reads the file from
    // its start through a stream of its own, leaving the writing position alone.
    std::string Text() const {
        std::fflush(stderr);
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
    int saved_ = -1;
};

// The dispatch served by the real transport in this process, on a thread of its own.
class WireFixture : public ::testing::Test {
protected:
    // The 20 is the number of calls from other processes that may run at once; the pool test fills
    // exactly that many and sees the 21st wait.
    WireFixture() : server_(TrellanRpcInterface(), TrellanDispatch(routines_), 20) {
        std::string why;
        // Bound here and not on the listener thread, so a failure is known before the test body
        // starts. Tests check bound_ first, since a constructor cannot end the test with an
        // ASSERT.
        bound_ = server_.Bind(&why);
        EXPECT_TRUE(bound_) << why;
        if (bound_) listener_.Start([this] { server_.Listen(); });
    }
    ~WireFixture() override {
        // Must come first: if a test stops at a failed ASSERT while forwards are held, these
        // routines would otherwise still be waiting when the server is asked to stop. The listener
        // thread is joined last, and only if it was started.
        routines_.Release();
        server_.StopListening();
        if (bound_) listener_.Join(20000);
    }

    // The test client as the second process.
    static std::unique_ptr<PeerProcess> StartClient() {
        // A separate program, so its calls arrive with a pid other than the test's and with
        // ownProcess false, which is what brings the caller checks and the foreign pool into play.
        auto client = std::make_unique<PeerProcess>(std::vector<std::string>{}, TKV_TEST_CLIENT);
        EXPECT_TRUE(client->Started());
        return client;
    }

    // A request written on a connection of its own: the reply's code, or -1 when the server
    // closed without one.
    static long RawRequest(const std::vector<std::uint8_t>& bytes) {
        // Goes around the client stubs, which refuse bad arguments before sending, and writes to
        // the server's own socket in the runtime directory.
        const std::string path =
            platform::RuntimeDirectory() + "/" + platform::rpc::SocketFileName(TrellanRpcInterface());
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ADD_FAILURE() << "cannot connect to " << path;
            if (fd >= 0) ::close(fd);
            // Kept apart from -1, so a failed connection cannot pass for a server that closed
            // without a reply.
            return -2;
        }
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        std::uint8_t reply[platform::rpc::wire::kReplyHeaderSize];
        std::size_t have = 0;
        // A stream socket may hand over the header in pieces, so bytes are gathered until it is
        // whole. A wait of 20 seconds with nothing to read, an error or a closed connection ends
        // the loop, and a header cut short becomes -1 below.
        while (have < sizeof reply) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) break;
            const ssize_t n = ::recv(fd, reply + have, sizeof reply - have, 0);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (have < sizeof reply) return -1;
        std::uint32_t code = 0, length = 0;
        if (!platform::rpc::wire::ParseReplyHeader(reply, &code, &length)) return -1;
        return code;
    }

    // A well-formed request of a procedure with every parameter zero.
    static std::vector<std::uint8_t> ZeroRequest(std::uint16_t procedure) {
        // Builds the request from the table's own row, so its lengths follow the interface
        // definition instead of being repeated here.
        const platform::rpc::wire::Table table(TrellanRpcInterface());
        // The row is used without a check, so the number must be in the table. That is why the
        // request for procedure 39 is made from a ping and patched afterwards.
        const auto* row = table.Find(procedure);
        std::vector<platform::rpc::Value> values(row->procedure->params.size());
        for (std::size_t k = 0; k < values.size(); ++k) {
            const auto& p = row->procedure->params[k];
            // A bytes parameter has a fixed size and must be filled to it. Strings get one
            // character; the numeric kinds stay as a new Value holds them.
            if (p.kind == platform::rpc::Kind::Bytes) values[k].bytes.assign(p.size, 0);
            if (p.kind == platform::rpc::Kind::String) values[k].text = "x";
        }
        std::vector<std::uint8_t> out;
        std::string why;
        EXPECT_TRUE(platform::rpc::wire::EncodeRequest(table, procedure, values, &out, &why)) << why;
        return out;
    }

    // Members are destroyed in reverse order, so being first lets the watchdog span the server's
    // whole life, its teardown included.
    Watchdog watchdog_{std::chrono::seconds(100)};
    // Declared before server_, whose dispatch is built on it, so the routines exist before the
    // server does and outlast it.
    RecordingRoutines routines_;
    platform::rpc::RpcServer server_;
    platform::Thread listener_;
    bool bound_ = false;
};

// Byte i is seed + 7i, cut to eight bits: seed 2 gives 2, 9, 16, and at i = 37 the sum 261 wraps
// to 5. As 7 is odd, the values repeat only after 256 bytes, so a shift by a few bytes shows, and
// two different seeds differ at every position.
std::vector<std::uint8_t> Pattern(std::uint8_t seed) {
    std::vector<std::uint8_t> b(kXdrBufferSize);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// The table itself, row by row: the shapes the transport checks requests against.
TEST(TrellanTable, RowsMatchTheInterfaceDefinition) {
    const auto& iface = TrellanRpcInterface();
    EXPECT_EQ(iface.uuid, "6238dc00-af17-11cd-b799-00aa003cd575");
    EXPECT_EQ(iface.versionMajor, 1);
    EXPECT_EQ(iface.versionMinor, 0);
    // An ASSERT, because the loop further down indexes procedures by position and must not run
    // past a shorter table.
    ASSERT_EQ(iface.procedures.size(), kTrellanProcedureCount);
    std::string why;
    EXPECT_TRUE(platform::rpc::wire::Table(iface).Valid(&why)) << why;

    // Per row: kind letters in wire order (L long, S small, E enum16, B buffer 1024, R record
    // 1047 in-out, O record out, o long out, T text), then the result.
    struct Shape {
        std::uint16_t number;
        const char* name;
        const char* params;
        platform::rpc::Kind result;
    };
    using K = platform::rpc::Kind;
    std::vector<Shape> expected{
        {0, "TrellanTakeText", "T", K::None},
        {1, "TrellanStopServer", "", K::Small},
        {2, "TrellanTakeRpcUnion", "LLBE", K::Small},
        {3, "TrellanNoOperation", "BLLo", K::Small},
        {4, "TrellanRegisterForEvent", "LLBL", K::Small},
        {5, "TrellanUnregisterForEvent", "LLBL", K::Small},
        {6, "TrellanRegisterForEventV1", "LLBL", K::Small},
        {7, "TrellanNotifyRegistration", "LLESL", K::Small},
        {8, "TrellanRegisterForServiceEvent", "LLBL", K::Small},
        {9, "TrellanEventRegistrationV1", "LLBESL", K::Small},
    };
    // A name's place in this array gives its number: index 0 is procedure 10 and index 18,
    // TrellanLoadNvmValues, is procedure 28. Swapping two names therefore changes the expected
    // table.
    const char* forwards[] = {"TrellanForwardDiagCall",
                              "TrellanForwardCountersCall",
                              "TrellanForwardEssConfigCall",
                              "TrellanForwardEssFaultLogCall",
                              "TrellanForwardEssCountersCall",
                              "TrellanForwardSysManagerCall",
                              "TrellanForwardMarkCall",
                              "TrellanForwardScanCall",
                              "TrellanForwardCopyCall",
                              "TrellanForwardIPCall",
                              "TrellanForwardUICall",
                              "TrellanForwardFaultLogCall",
                              "TrellanForwardTripleACall",
                              "TrellanForwardQMPlatformManagerCall",
                              "TrellanForwardVideoManagerCall",
                              "TrellanForwardRegCall",
                              "TrellanForwardQueueCall",
                              "TrellanForwardCRUMgrCall",
                              "TrellanLoadNvmValues",
                              "TrellanForwardMFPrintCall",
                              "TrellanForwardESSPlatformManagerCall"};
    // The 21 numbers from 10 to 30 share one shape: window, message, buffer, sub-operation, relay
    // thread.
    for (std::uint16_t n = 10; n <= 30; ++n) expected.push_back({n, forwards[n - 10], "LLBEL", K::Small});
    for (const Shape& s : std::vector<Shape>{{31, "TrellanQueryConfiguration", "RE", K::Small},
                                             {32, "TrellanControl", "RE", K::Small},
                                             {33, "TrellanFetchReply", "OL", K::Small},
                                             {34, "TrellanAddClient", "", K::Long},
                                             {35, "TrellanRemoveClient", "", K::Long},
                                             {36, "TrellanCloseCall", "", K::Small},
                                             {37, "TrellanGetClientCount", "", K::Long},
                                             {38, "TrellanPing", "", K::Small}})
        expected.push_back(s);

    using D = platform::rpc::Dir;
    // Rows are compared by position, so the table must be in order of number, without gaps.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& row = iface.procedures[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(row.number, expected[i].number);
        EXPECT_STREQ(row.name, expected[i].name);
        EXPECT_EQ(row.result, expected[i].result);
        // Rebuilds the row's letters from the real parameters. For procedure 3 a 1024-byte input,
        // two longs and an output long give "BLLo". A bytes parameter of another size adds no
        // letter, so the string comes out short and the comparison fails.
        std::string shape;
        for (const auto& p : row.params) {
            if (p.kind == K::Long) shape += p.dir == D::Out ? 'o' : 'L';
            if (p.kind == K::Small) shape += 'S';
            if (p.kind == K::Enum16) shape += 'E';
            if (p.kind == K::String) shape += 'T';
            if (p.kind == K::Bytes && p.size == 1024 && p.dir == D::In) shape += 'B';
            if (p.kind == K::Bytes && p.size == 1047) shape += p.dir == D::InOut ? 'R' : p.dir == D::Out ? 'O' : '?';
        }
        EXPECT_EQ(shape, expected[i].params);
    }
}

// Every procedure from the manager's own process (the caller checks pass it): each routine gets
// its arguments in order and intact, and the caller gets the outputs and results back.
TEST_F(WireFixture, EveryProcedureCarriesItsArgumentsAndAnswers) {
    ASSERT_TRUE(bound_);
    RpcClient client(TrellanRpcInterface());
    bool result = false;
    std::int32_t number = 0;

    // With its NUL this is 4096 bytes, the longest text that passes; the next test shows 4097
    // refused.
    ASSERT_EQ(TrellanTakeText(client, std::string(4095, 'q')), Status::Ok);
    // The recording routine just notes the call and answers TRUE, so the server keeps listening
    // and the calls after this one still get through.
    ASSERT_EQ(TrellanStopServer(client, &result), Status::Ok);
    EXPECT_TRUE(result);
    const auto b2 = Pattern(2);
    // The ends of the ranges: the largest signed 32-bit value and 32767, the largest sub-operation
    // the wire takes.
    ASSERT_EQ(TrellanTakeRpcUnion(client, -5, 2147483647, b2.data(), 32767, &result), Status::Ok);
    EXPECT_TRUE(result);
    const auto b3 = Pattern(3);
    // Set to something other than the answer, so the 0 checked below must have come from the call.
    number = -1;
    ASSERT_EQ(TrellanNoOperation(client, b3.data(), 11, -12, &number, &result), Status::Ok);
    EXPECT_TRUE(result);
    EXPECT_EQ(number, 0);

    // The registrations and the forwarding family, with unsigned values at their ends.
    struct Request {
        std::uint16_t procedure;
        std::uint32_t window, message, relay;
        std::uint16_t sub;
        std::uint8_t flag;
    };
    std::vector<Request> requests;
    // For n = 10 this gives window 4294967295, message 65535, relay 4000000010, sub-operation
    // 10000 and flag 0. The relay values lie above the signed range, so a signed conversion that
    // lost something would show, and each procedure gets values of its own.
    for (std::uint16_t n = 4; n <= 30; ++n)
        requests.push_back({n, n == 10 ? 4294967295u : 1000u + n, n == 10 ? 65535u : n, 4000000000u + n,
                            static_cast<std::uint16_t>(n * 1000 % 32768), static_cast<std::uint8_t>(n % 2)});
    for (const Request& q : requests) {
        SCOPED_TRACE(q.procedure);
        const auto b = Pattern(static_cast<std::uint8_t>(q.procedure));
        Status s = Status::Failed;
        result = q.procedure % 2 != 0;  // the opposite of the answer to come
        // Procedures 4 to 10, 28 and 30 go through their named stubs; 11 to 27 and 29 take the
        // general forwarder with the number as an argument.
        switch (q.procedure) {
            case 4: s = TrellanRegisterForEvent(client, q.window, q.message, b.data(), q.relay, &result); break;
            case 5: s = TrellanUnregisterForEvent(client, q.window, q.message, b.data(), q.relay, &result); break;
            case 6: s = TrellanRegisterForEventV1(client, q.window, q.message, b.data(), q.relay, &result); break;
            case 7: s = TrellanNotifyRegistration(client, q.window, q.message, q.sub, q.flag, q.relay, &result); break;
            case 8: s = TrellanRegisterForServiceEvent(client, q.window, q.message, b.data(), q.relay, &result); break;
            case 9:
                s = TrellanEventRegistrationV1(client, q.window, q.message, b.data(), q.sub, q.flag, q.relay, &result);
                break;
            case 10: s = TrellanForwardDiagCall(client, q.window, q.message, b.data(), q.sub, q.relay, &result); break;
            case 28: s = TrellanLoadNvmValues(client, q.window, q.message, b.data(), q.sub, q.relay, &result); break;
            case 30:
                s = TrellanForwardESSPlatformManagerCall(client, q.window, q.message, b.data(), q.sub, q.relay,
                                                         &result);
                break;
            default:
                s = TrellanForwardCall(client, q.procedure, q.window, q.message, b.data(), q.sub, q.relay, &result);
        }
        ASSERT_EQ(s, Status::Ok);
        EXPECT_EQ(result, q.procedure % 2 == 0);
    }

    ReplyRecord record{};
    record[0] = 0x0F;
    record[1046] = 0x77;
    // The same record goes through both calls: the query turns its first byte from 0x0F to 0xF0,
    // and the control call receives that and turns it back. The last byte, 0x77, must come through
    // untouched.
    ASSERT_EQ(TrellanQueryConfiguration(client, record, 31, &result), Status::Ok);
    EXPECT_TRUE(result);
    EXPECT_EQ(record[0], 0xF0);
    EXPECT_EQ(record[1046], 0x77);
    ASSERT_EQ(TrellanControl(client, record, 4, &result), Status::Ok);
    EXPECT_FALSE(result);
    EXPECT_EQ(record[0], 0x0F);

    ReplyRecord fetched{};
    ASSERT_EQ(TrellanFetchReply(client, fetched, 4294967295u, &result), Status::Ok);
    EXPECT_TRUE(result);
    EXPECT_EQ(ReadReplyHeader(fetched)->replyWindow, 4294967295u);
    EXPECT_EQ(fetched[kReplyRecordSize - 1], 0x5A);
    ASSERT_EQ(TrellanAddClient(client, &number), Status::Ok);
    EXPECT_EQ(number, 7);
    ASSERT_EQ(TrellanRemoveClient(client, &number), Status::Ok);
    EXPECT_EQ(number, -3);
    // Preset to TRUE, because this routine answers FALSE and an output left unwritten would
    // otherwise look right.
    result = true;
    ASSERT_EQ(TrellanCloseCall(client, &result), Status::Ok);
    EXPECT_FALSE(result);
    ASSERT_EQ(TrellanGetClientCount(client, &number), Status::Ok);
    EXPECT_EQ(number, 42);
    ASSERT_EQ(TrellanPing(client, &result), Status::Ok);
    EXPECT_TRUE(result);

    // What reached the routines, in call order.
    const auto calls = routines_.Calls();
    // Four calls, then 27 for procedures 4 to 30, then eight more. They were made in ascending
    // order of number, so calls[n] is procedure n, and the checks below index by it.
    ASSERT_EQ(calls.size(), 39u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].procedure, i) << "call " << i;
        EXPECT_TRUE(calls[i].own);
        EXPECT_EQ(calls[i].pid, ::getpid());
    }
    EXPECT_EQ(calls[0].text, std::string(4095, 'q'));
    EXPECT_EQ(calls[2].long1, -5);
    EXPECT_EQ(calls[2].long2, 2147483647);
    EXPECT_EQ(calls[2].buffer, b2);
    EXPECT_EQ(calls[2].args.subOperation, 32767);
    EXPECT_EQ(calls[3].long1, 11);
    EXPECT_EQ(calls[3].long2, -12);
    EXPECT_EQ(calls[3].buffer, b3);
    for (const Request& q : requests) {
        SCOPED_TRACE(q.procedure);
        const Received& r = calls[q.procedure];
        EXPECT_EQ(r.args.replyWindow, q.window);
        EXPECT_EQ(r.args.replyMessage, q.message);
        EXPECT_EQ(r.args.relayThread, q.relay);
        // Procedures 4, 5, 6 and 8 carry no sub-operation, so the routine must see 0 there
        // whatever the request list holds.
        const bool hasSub = q.procedure == 7 || q.procedure >= 9;
        EXPECT_EQ(r.args.subOperation, hasSub ? q.sub : 0);
        EXPECT_EQ(r.args.flag, (q.procedure == 7 || q.procedure == 9) ? q.flag : 0);
        if (q.procedure == 7)
            EXPECT_TRUE(r.buffer.empty()) << "the notify registration carries no buffer";
        else
            EXPECT_EQ(r.buffer, Pattern(static_cast<std::uint8_t>(q.procedure)));
    }
    EXPECT_EQ(calls[31].record[0], 0x0F);
    EXPECT_EQ(calls[31].record[1046], 0x77);
    EXPECT_EQ(calls[31].args.subOperation, 31);
    // The control call saw 0xF0, the value the query had sent back, which shows the changed record
    // really returned to the client and went out again.
    EXPECT_EQ(calls[32].record[0], 0xF0);
    EXPECT_EQ(calls[32].args.subOperation, 4);
    EXPECT_EQ(calls[33].key, 4294967295u);

    // Filled with a value other than zero first, so the zeros checked afterwards must have been
    // written by the fetch. The call itself ends with Status::Ok: a FALSE result is an answer, not
    // a failed call.
    fetched.fill(0x33);
    ASSERT_EQ(TrellanFetchReply(client, fetched, 0, &result), Status::Ok);
    EXPECT_FALSE(result);
    EXPECT_EQ(fetched, ReplyRecord{}) << "a refused fetch answers a zeroed array";
}

// Requests that do not fit their row: the transport refuses them and no routine runs. The stubs
// refuse what they cannot send; raw requests show the server refusing the rest.
TEST_F(WireFixture, RequestsThatDoNotFitTheTableRunNoRoutine) {
    ASSERT_TRUE(bound_);
    using platform::rpc::wire::Code;
    RpcClient client(TrellanRpcInterface());
    bool result = true;
    // The sub-operation is what is refused here, 40000 being above 32767. The null buffer is
    // accepted, as the own process's forward in the pool test shows.
    EXPECT_EQ(TrellanForwardDiagCall(client, 0, 0, nullptr, 40000, 0, &result), Status::BadArguments);
    EXPECT_EQ(TrellanTakeText(client, std::string(4096, 'x')), Status::BadArguments) << "4097 bytes with its NUL";

    auto subOperation40000 = ZeroRequest(kTrellanForwardDiagCall);
    // The sub-operation follows two longs and the 1024-byte buffer, so it starts 1032 bytes into
    // the body. 40000 is 0x9C40, written low byte first as 0x40, 0x9C.
    const std::size_t subAt = platform::rpc::wire::kRequestHeaderSize + 4 + 4 + 1024;
    subOperation40000[subAt] = 40000 & 0xFF;
    subOperation40000[subAt + 1] = 40000 >> 8;

    // Changes the length field, the header's last four bytes, and the real size by the same
    // amount. The request then agrees with itself, so the server has to refuse it for not fitting
    // the row and is not left waiting for a missing byte.
    auto withBodyLength = [](std::vector<std::uint8_t> request, long delta) {
        const std::size_t at = platform::rpc::wire::kRequestHeaderSize - 4;
        std::uint32_t length = 0;
        std::memcpy(&length, request.data() + at, 4);
        length = static_cast<std::uint32_t>(length + delta);
        std::memcpy(request.data() + at, &length, 4);
        request.resize(static_cast<std::size_t>(static_cast<long>(request.size()) + delta));
        return request;
    };
    auto procedure39 = ZeroRequest(kTrellanPing);
    // The table ends at 38, so 39 is the first unknown number. A ping has no parameters, which
    // leaves the number as the one thing wrong.
    procedure39[platform::rpc::wire::kRequestHeaderSize - 6] = 39;

    // Procedure 0 with 4096 characters and the NUL: one byte over the limit.
    auto longText = ZeroRequest(kTrellanTakeText);
    longText.resize(platform::rpc::wire::kRequestHeaderSize);
    // The count includes the NUL, and the body adds the four bytes of the count itself: 4 + 4097 =
    // 4101.
    const std::uint32_t count = 4097, body = 4 + count;
    std::memcpy(longText.data() + platform::rpc::wire::kRequestHeaderSize - 4, &body, 4);
    longText.insert(longText.end(), reinterpret_cast<const std::uint8_t*>(&count),
                    reinterpret_cast<const std::uint8_t*>(&count) + 4);
    longText.insert(longText.end(), 4096, 'x');
    longText.push_back(0);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
        Code refusal;
    };
    const std::vector<Case> cases{
        {"sub-operation 40000", subOperation40000, Code::Enum16Range},
        {"a request one byte short", withBodyLength(ZeroRequest(kTrellanForwardCopyCall), -1), Code::BadLength},
        {"a request one byte long", withBodyLength(ZeroRequest(kTrellanForwardCopyCall), 1), Code::BadLength},
        {"a fetch one byte short", withBodyLength(ZeroRequest(kTrellanFetchReply), -1), Code::BadLength},
        {"procedure 39", procedure39, Code::UnknownProcedure},
        {"a text of 4097 bytes", longText, Code::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long code = RawRequest(c.request);
        // The long text may be refused for its size or as a bad string, and either code is
        // accepted; the other cases must give exactly the code listed.
        if (c.refusal == Code::TooLarge)
            EXPECT_TRUE(code == static_cast<long>(Code::TooLarge) || code == static_cast<long>(Code::BadString))
                << code;
        else
            EXPECT_EQ(code, static_cast<long>(c.refusal));
    }
    EXPECT_TRUE(routines_.Calls().empty()) << "no routine ran";
    // The well-formed request of the same shape runs.
    EXPECT_EQ(RawRequest(ZeroRequest(kTrellanForwardCopyCall)), static_cast<long>(Code::Ok));
    // Shows that the raw path itself works, so the refusals above came from the changes made to
    // the requests. The relay thread is 0 here and still passes, because the request comes from
    // the manager's own process.
    EXPECT_EQ(routines_.Calls().size(), 1u);
}

// The caller checks, from a second process: a relay thread or window of another process, or a
// reply message above 65535, get FALSE and reach no routine, with a trace line each; the
// client's own thread and window, and message 65535, pass and arrive intact.
TEST_F(WireFixture, RequestsNamingAnotherProcessesRequesterAreRefused) {
    ASSERT_TRUE(bound_);
    // Set up before the first request: the server runs in this process, so its refusal lines go to
    // this process's standard error.
    StderrFile err;
    auto client = StartClient();
    const std::string tid = PeerProcess::Words(client->Command("tid")).at(0);
    const std::string window = PeerProcess::Words(client->Command("window")).at(0);
    const std::string pid = PeerProcess::Words(client->Command("pid")).at(0);
    // Has to live until the loops are done, so that its handle keeps naming a window of this
    // process, which is foreign to the client.
    testing_platform::FnWindow mine(nullptr);
    const std::string myThread = std::to_string(GetCurrentThreadId());
    const std::string myWindow = std::to_string(mine.handle());

    // Each request shape: a command for (window, message, relay).
    struct Shape {
        std::uint16_t procedure;
        std::function<std::string(const std::string&, const std::string&, const std::string&)> command;
    };
    // The commands put the same three values into differently shaped requests. The even procedures
    // answer TRUE when they run; 7 and 9 answer FALSE.
    const std::vector<Shape> shapes{
        {4, [](auto& w, auto& m, auto& r) { return "register 4 " + w + " " + m + " " + r + " a5c3e1f7"; }},
        {7, [](auto& w, auto& m, auto& r) { return "notify " + w + " " + m + " 97 1 " + r; }},
        {9, [](auto& w, auto& m, auto& r) { return "register-v1 " + w + " " + m + " 3 0 " + r + " a5c3e1f7"; }},
        {10, [](auto& w, auto& m, auto& r) { return "forward 10 3 " + w + " " + m + " " + r + " a5c3e1f7"; }},
        {28, [](auto& w, auto& m, auto& r) { return "forward 28 1 " + w + " " + m + " " + r; }},
        {30, [](auto& w, auto& m, auto& r) { return "forward 30 14 " + w + " " + m + " " + r; }},
    };
    struct Requester {
        const char* what;
        std::string window, message, relay;
        bool passes;
    };
    const std::vector<Requester> requesters{
        {"another process's relay thread", window, "1200", myThread, false},
        {"another process's window", myWindow, "1200", tid, false},
        {"no relay thread", window, "1200", "0", false},
        {"reply message 70000", window, "70000", tid, false},
        {"reply message 65536", "0", "65536", tid, false},
        {"its own window and thread, message 65535", window, "65535", tid, true},
        {"no window", "0", "1201", tid, true},
    };
    std::size_t passed = 0;
    for (const Shape& s : shapes) {
        for (const Requester& q : requesters) {
            SCOPED_TRACE(std::to_string(s.procedure) + ": " + q.what);
            // For 7 and 9 a request that passes also reads "ok 0 0", just like a refused one, so
            // for them the count of recorded calls below is what tells the two apart.
            const std::string expected = q.passes && s.procedure % 2 == 0 ? "ok 0 1" : "ok 0 0";
            EXPECT_EQ(client->Command(s.command(q.window, q.message, q.relay)), expected);
            if (!q.passes) continue;
            const auto calls = routines_.Calls();
            // The count goes up by one per passing request. A refused request that reached a
            // routine after all would make the total too high here.
            ASSERT_EQ(calls.size(), ++passed) << "only the passing requests reached a routine";
            const Received& r = calls.back();
            EXPECT_EQ(r.procedure, s.procedure);
            EXPECT_EQ(std::to_string(r.pid), pid);
            EXPECT_FALSE(r.own);
            EXPECT_EQ(std::to_string(r.args.replyWindow), q.window);
            EXPECT_EQ(std::to_string(r.args.replyMessage), q.message);
            EXPECT_EQ(std::to_string(r.args.relayThread), q.relay);
        }
    }
    EXPECT_EQ(routines_.Calls().size(), 2 * shapes.size());
    const std::string text = err.Text();
    EXPECT_NE(text.find("procedure 10 sub-operation 3 refused: relay thread " + myThread), std::string::npos) << text;
    EXPECT_NE(text.find("procedure 30 sub-operation 14 refused: reply window " + myWindow), std::string::npos);
    EXPECT_NE(text.find("procedure 7 sub-operation 97 refused: reply message 70000 above 65535"), std::string::npos);
    EXPECT_EQ(text.find("a5c3"), std::string::npos) << "no buffer contents in a trace line";
}

// Twenty calls from another process held inside a routine fill the foreign pool; a call of the
// manager's own process still runs beside them, and the held calls complete once let go.
TEST_F(WireFixture, TwentyHeldForeignCallsLeaveRoomForTheOwnProcess) {
    ASSERT_TRUE(bound_);
    // Must come before the client starts its calls, or the first forwards could run through
    // without being held.
    routines_.HoldForeignForwards();
    auto client = StartClient();
    ASSERT_EQ(client->Command("bg 21 forward 18 2 0 1200 relay"), "ok");
    Watchdog inner{std::chrono::seconds(60)};
    // Waits up to 2000 times 10 ms, about 20 seconds, for both signs: twenty calls inside the
    // routine and one more waiting at the server. Checking the first alone could be too early to
    // see the 21st.
    for (int i = 0; i < 2000 && (routines_.Held() < 20 || server_.CurrentActivity().foreignWaiting < 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(routines_.Held(), 20);
    EXPECT_EQ(server_.CurrentActivity().foreignRunning, 20u);
    EXPECT_EQ(server_.CurrentActivity().foreignWaiting, 1u) << "the 21st waits for the pool";

    // The own process's forward and ping run while the pool is full.
    RpcClient own(TrellanRpcInterface());
    bool result = false;
    EXPECT_EQ(TrellanForwardCopyCall(own, 0, 1200, nullptr, 2, GetCurrentThreadId(), &result), Status::Ok);
    EXPECT_TRUE(result);
    EXPECT_EQ(TrellanPing(own, &result), Status::Ok);
    EXPECT_TRUE(result);
    // Still 20: the own forward was not held, and the 21st foreign call has not got in.
    EXPECT_EQ(routines_.Held(), 20);

    // The 21st call gets a place once one of the twenty ends, and finds the hold already lifted,
    // so one Release is enough for all of them.
    routines_.Release();
    for (int i = 0; i < 21; ++i) {
        std::string line;
        ASSERT_TRUE(client->WaitNotice("bg ", &line)) << "call " << i;
        EXPECT_NE(line.find(" ok 0 1"), std::string::npos) << line;
    }
    EXPECT_EQ(routines_.Calls().size(), 23u) << "21 forwards, the own forward and the ping";
}

// The test client's relay thread: a relay message posted to it is fetched with its key, and the
// payload decoded with the kind's coder and reported.
TEST_F(WireFixture, TheTestClientFetchesAndReportsEachRelayMessage) {
    ASSERT_TRUE(bound_);
    auto client = StartClient();
    const DWORD tid = static_cast<DWORD>(std::stoul(PeerProcess::Words(client->Command("tid")).at(0)));
    // The last parameter is the key. The client fetches with 1234, the recording routine writes it
    // into the header, and it returns in the report as window=1234 with message=65535.
    ASSERT_TRUE(PostThreadMessage(tid, relay::WM_RELAY_SCAN_REPLY, 7, 1234));
    std::string line;
    ASSERT_TRUE(client->WaitNotice("relay 1033 7 1234", &line));
    // The recording fetch hands out a header only: a ReturnStatus of zeros decodes from it.
    EXPECT_NE(line.find("fetched=0/1 window=1234 message=65535 header=99 type=ReturnStatus decoded=1"),
              std::string::npos)
        << line;
    // Key 0 is the one the recording routine refuses with a zeroed record, so the report shows
    // zeros in the header fields and no type.
    ASSERT_TRUE(PostThreadMessage(tid, 1044, 0, 0));
    ASSERT_TRUE(client->WaitNotice("relay 1044 0 0", &line));
    EXPECT_NE(line.find("fetched=0/0 window=0 message=0 header=0 type=none"), std::string::npos) << line;
    const auto calls = routines_.Calls();
    // Both fetches reached the routine, the refused one included.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].key, 1234u);
    EXPECT_FALSE(calls[0].own);
}

}  // namespace
}  // namespace trellan
