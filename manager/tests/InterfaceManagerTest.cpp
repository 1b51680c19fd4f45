// The manager's own routines in the running program (the manager fixture, a silent stack), called
// by the test client from a process of its own: the stop of the server refused to it while pings
// answer, the client count, the close call, the leftover procedures, and the parts not given
// yet answering FALSE.
#include "ConfigurationInfo.h"
#include "ManagerFixture.h"
#include "PendingRequests.h"
#include "PeerProcess.h"
#include "TrellanStubs.h"
#include "Selvane32.h"
#include "Standins.h"
#include "FrameMessages.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace trellan {
namespace {

using test::ManagerFixture;
using test::SilentStack;
using testing_platform::PeerProcess;

class ManagerRoutinesTest : public ManagerFixture {
protected:
    // Started once its server answers; the silent stack never brings the link up. The wait does
    // not pump the GUI thread: the start-up phase there runs the Communications Status dialog
    // modally, and the routines under test need no GUI thread.
    bool StartSilent(ProgramOptions options) {
        return Start(std::move(options)) && WaitFor([this] { return Ping(); });
    }
    static bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 3000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool StartSilent() { return StartSilent(Options()); }
    // The stack outlives the fixture's teardown, which still calls it.
    static SilentStack& Stack() {
        static SilentStack stack;
        return stack;
    }
    static ProgramOptions Options() {
        ProgramOptions options;
        options.stack = &Stack();
        return options;
    }
    static std::unique_ptr<PeerProcess> StartClient() {
        auto client = std::make_unique<PeerProcess>(std::vector<std::string>{}, TKV_TEST_CLIENT);
        EXPECT_TRUE(client->Started());
        return client;
    }
};

TEST_F(ManagerRoutinesTest, AnotherProcessCannotStopTheServer) {
    ASSERT_TRUE(StartSilent());
    auto client = StartClient();
    EXPECT_EQ(client->Command("stop-server"), "ok 0 0");
    EXPECT_EQ(client->Command("ping"), "ok 0 1");
    EXPECT_EQ(client->Command("stop-server"), "ok 0 0");
    EXPECT_EQ(client->Command("ping"), "ok 0 1");
    EXPECT_TRUE(Ping());
}

TEST_F(ManagerRoutinesTest, TheOwnProcessStopsTheServersListening) {
    ASSERT_TRUE(StartSilent());
    platform::rpc::RpcClient own(TrellanRpcInterface());
    bool stopped = false;
    ASSERT_EQ(TrellanStopServer(own, &stopped), Status::Ok);
    EXPECT_TRUE(stopped);
    ASSERT_TRUE(WaitFor([] {
        platform::rpc::RpcClient probe(TrellanRpcInterface());
        bool answered = false;
        return TrellanPing(probe, &answered) == Status::NoServer;
    }));
    auto client = StartClient();
    EXPECT_EQ(client->Command("ping"), "ok " + std::to_string(static_cast<int>(Status::NoServer)) + " 0")
        << "a call that cannot reach the manager fails with a status";
}

TEST_F(ManagerRoutinesTest, TheClientCountAndTheLeftoverProcedures) {
    ASSERT_TRUE(StartSilent());
    auto client = StartClient();
    auto second = StartClient();
    // Add, add, remove, get; the count falls below 0 and stays there.
    EXPECT_EQ(client->Command("add-client"), "ok 0 1");
    EXPECT_EQ(second->Command("add-client"), "ok 0 2");
    EXPECT_EQ(client->Command("remove-client"), "ok 0 1");
    EXPECT_EQ(second->Command("client-count"), "ok 0 1");
    EXPECT_EQ(App().ClientCount(), 1);
    EXPECT_EQ(client->Command("remove-client"), "ok 0 0");
    EXPECT_EQ(client->Command("remove-client"), "ok 0 -1");
    EXPECT_EQ(client->Command("client-count"), "ok 0 -1");

    EXPECT_EQ(client->Command("text a text that means nothing"), "ok 0");
    EXPECT_EQ(client->Command("union 1 2 5 0102ff"), "ok 0 1") << "any buffer, decoded and ignored";
    EXPECT_EQ(client->Command("no-op ffff 3 4"), "ok 0 1 0");

    // Parts the program was not given: FALSE, a fetch zeroed; the ping is on the table. The
    // program's own forwarder, record table and configuration routines answer by default: an
    // unknown key is FALSE, the diagnostics service and the counters FALSE (the stack library,
    // never started here, refuses them), a query FALSE before any read, a control call TRUE.
    const std::string zeros(2 * kReplyRecordSize, '0');
    EXPECT_EQ(client->Command("fetch 17"), "ok 0 0 " + zeros);
    EXPECT_EQ(client->Command("query 1"), "ok 0 0 " + zeros);
    EXPECT_EQ(client->Command("control 4 01"), "ok 0 1 01" + zeros.substr(2));
    EXPECT_EQ(client->Command("forward 10 1 window 1200 relay"), "ok 0 0");
    EXPECT_EQ(client->Command("forward 11 0 window 1200 relay"), "ok 0 0") << "refused by the stack";
    EXPECT_EQ(client->Command("register 4 window 1200 relay"), "ok 0 1") << "the program's registry";
    EXPECT_EQ(client->Command("ping"), "ok 0 1");
    EXPECT_FALSE(Closed());
}

// Given parts answer what they are asked; the dispatch hands each its own procedures.
TEST_F(ManagerRoutinesTest, GivenPartsAnswerTheirProcedures) {
    struct Forwarding : TrellanRoutines {
        bool Forward(const platform::rpc::Caller&, std::uint16_t procedure, const RequestArgs& a) override {
            lastProcedure = procedure;
            lastSub = a.subOperation;
            return true;
        }
        std::atomic<int> lastProcedure{0}, lastSub{0};
    } forwarding;
    struct Records : TrellanRoutines {
        bool FetchReply(const platform::rpc::Caller&, ReplyRecord& out, std::uint32_t key) override {
            out.fill(0);
            return WriteReplyHeader(out, {key, 1200, kHeaderResult});
        }
    } records;
    ProgramOptions options = Options();
    options.routines.forwarding = &forwarding;
    options.routines.records = &records;
    ASSERT_TRUE(StartSilent(std::move(options)));
    auto client = StartClient();
    EXPECT_EQ(client->Command("forward 18 10 0 1200 relay"), "ok 0 1");
    EXPECT_EQ(forwarding.lastProcedure, 18);
    EXPECT_EQ(forwarding.lastSub, 10);
    const auto words = PeerProcess::Words(client->Command("fetch 77"));
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1], "1");
    EXPECT_EQ(words[2].substr(0, 6), "373700") << "window 77 in the header";
    EXPECT_EQ(client->Command("register 4 0 1200 relay"), "ok 0 1") << "the program's own registry";
    client.reset();
    Stop();  // before the parts go
}

// The configuration routines through the transport, against a model the test builds: no model,
// a model without platforms, the platforms of one answer; a refused redial number; the answers
// of the control rows that read the frame's fields.
TEST_F(ManagerRoutinesTest, ConfigurationQueriesAndControlThroughTheTransport) {
    ASSERT_TRUE(StartSilent());
    auto client = StartClient();
    const std::string zeros(2 * kReplyRecordSize, '0');
    auto padded = [&](const std::string& hex) { return hex + zeros.substr(hex.size()); };
    EXPECT_EQ(client->Command("query 8"), "ok 0 0 " + zeros) << "no model";
    Program().Model().Replace();
    EXPECT_EQ(client->Command("query 8"), "ok 0 0 " + zeros) << "no platforms yet";
    Program().Model().With([](CConfigurationInfo* m) {
        m->AddPlatform(0);
        m->AddPlatform(1);
        return 0;
    });
    EXPECT_EQ(client->Command("query 8"), "ok 0 1 " + padded("000000020000000000000001"));
    EXPECT_EQ(client->Command("query 23 05"), "ok 0 0 " + padded("05")) << "the array as it came";

    const std::int32_t linkBefore = App().Session().Read([](const SessionValues& v) { return v.linkState; });
    const std::string refused = "000000073535353b41544800";  // "555;ATH"
    EXPECT_EQ(client->Command("control 2 " + refused), "ok 0 0 " + padded(refused));
    EXPECT_EQ(App().Session().Read([](const SessionValues& v) { return v.linkState; }), linkBefore);
    EXPECT_EQ(client->Command("control 15"), "ok 0 1 " + padded("00000003")) << "no session opened";
    const std::int32_t type = App().Session().Read([](const SessionValues& v) { return v.connectionType; });
    char typeHex[9];
    std::snprintf(typeHex, sizeof typeHex, "%08x", static_cast<unsigned>(type));
    EXPECT_EQ(client->Command("control 0"), "ok 0 1 " + padded(typeHex)) << "the frame's connection type";

    // Two Diag requests waiting: the older is detached (its late answer reaches nobody), the
    // younger takes the next answer.
    PendingRequest older, younger;
    older.replyWindow = 1;
    younger.replyWindow = 2;
    Program().Queues().Add(kPendingDiag, older);
    Program().Queues().Add(kPendingDiag, younger);
    EXPECT_EQ(client->Command("control 4"), "ok 0 1 " + zeros);
    const auto diag = Program().Queues().Entries(kPendingDiag);
    ASSERT_EQ(diag.size(), 2u);
    EXPECT_TRUE(diag[0].detached);
    EXPECT_FALSE(diag[1].detached);
    client.reset();
    Stop();
}

// 32/5 from a client while the GUI thread waits in a loopback call (a forwarding export of the
// client library, held by the forwarding routine until the control call has returned): the
// control answers at once and does not touch the dialog; the frame closes it once, afterwards.
TEST_F(ManagerRoutinesTest, ClosingTheJobQueueWhileTheGuiThreadWaitsInALoopbackCall) {
    struct Holding : TrellanRoutines {
        bool Forward(const platform::rpc::Caller&, std::uint16_t, const RequestArgs&) override {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            return changed.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
        }
        bool WaitEntered() {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(30), [this] { return entered; });
        }
        void Release() {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false;
    } forwarding;
    struct Dialogs : ManagerDialogs {
        void CloseJobQueue() override { ++closes; }
        std::atomic<int> closes{0};
    } dialogs;
    ProgramOptions options = Options();
    options.routines.forwarding = &forwarding;
    options.dialogs = &dialogs;
    ASSERT_TRUE(StartSilent(std::move(options)));
    auto client = StartClient();
    std::string answer;
    int closesDuringTheCall = -1;
    std::thread driver([&] {
        if (forwarding.WaitEntered()) {
            answer = client->Command("control 5");
            closesDuringTheCall = dialogs.closes;
        }
        forwarding.Release();
    });
    EXPECT_EQ(::SMListPlatformIds(static_cast<std::uint32_t>(FrameHandle()), 1237), 1);
    driver.join();
    EXPECT_EQ(answer.substr(0, 7), "ok 0 1 ");
    EXPECT_EQ(closesDuringTheCall, 0) << "the dialog is the GUI thread's";
    // The frame's own handling of the posted command (the start-up phase still queued is left).
    MSG m;
    while (PeekMessage(&m, FrameHandle(), WM_TRELLAN_UI_COMMAND, WM_TRELLAN_UI_COMMAND, PM_REMOVE)) DispatchMessage(&m);
    EXPECT_EQ(dialogs.closes, 1);
    client.reset();
    Stop();
}

TEST_F(ManagerRoutinesTest, TheCloseCallClosesTheFrame) {
    ASSERT_TRUE(StartSilent());
    auto client = StartClient();
    EXPECT_EQ(client->Command("close-call"), "ok 0 1");
    EXPECT_TRUE(PumpUntil([this] { return Closed(); }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace trellan
