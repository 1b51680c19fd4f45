// The workstation's stack against a stack that plays the machine, joined by the fake line of
// the protocol tests: the service calls travel as frames, the simulated services answer as the
// machine's programs, and the simulator's call-backs come back to the workstation's call-back
// program at address 3.
#include "MachinePeer.h"

#include "BackToBack.h"
#include "Brannoc32.h"
#include "StackPieces.h"
#include "protocols/Packet.h"
#include "services/ServiceClients.h"
#include "services/StackGate.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace tkv::svc;
using namespace simtest;
using tkv::proto::RpcClient;
using tkv::proto::test::BackToBack;

class MachinePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        tkvtest::TempSuite::Write(suite.home() + "/tkvsetup32.ini", "[SIMCFG]\n");
        // The machine's stack has one address: every program is reached there.
        BindServiceClients(*b.pc.stack, tkv::proto::kAddressIot);
        callbacks = std::make_unique<CallbackRecorder>(*b.pc.stack);
    }
    // Carries frames, polls the machine's tasks and the workstation's call-back program, until
    // the client window has `messages` messages or the rounds run out.
    bool RunUntil(const std::function<bool()>& done, int rounds = 50) {
        for (int i = 0; i < rounds; ++i) {
            b.Pump();
            peer.Poll();
            b.Pump();
            {
                ProtocolStack::Entry entry(*b.pc.stack);
                callbacks->Run();
            }
            b.Pump();
            if (done()) return true;
        }
        return done();
    }
    bool Messages(size_t n) {
        return RunUntil([&] { return client.received.size() >= n; });
    }

    tkvtest::TempSuite suite;
    BackToBack b;
    sim::SimulatorProcessState state;
    sim::MachinePeer peer{*b.machine.stack, tkv::proto::kAddressPc, state, [] { return 0u; }};
    StackRpc rpc{*b.pc.stack};
    Recorder core, client;
    InstalledApi api{rpc, core.handle(), client.handle()};
    std::unique_ptr<CallbackRecorder> callbacks;
};

TEST_F(MachinePeerTest, CallsAreAnsweredOverTheLineAsInStandAlone) {
    client.read = [](UINT m, WPARAM w, LPARAM l) -> std::string {
        if (m == 1049 && w == 0) return *reinterpret_cast<char**>(l);
        if (m == 1043 && w == 2) {
            auto* seq = reinterpret_cast<orvelxdr::MarkTrayAVPSeq*>(l);
            return std::to_string(seq->items[3].attributeId) + "=" + std::to_string(seq->items[3].arm.u8Value);
        }
        return {};
    };
    EXPECT_EQ(DiagSyncV1(), 1);
    ASSERT_TRUE(Messages(1));
    EXPECT_EQ(client.received[0].message, 1049u);
    EXPECT_EQ(client.received[0].detail, "Simulation");

    orvelxdr::MarkTrayLOAParameters tray{{{0, 1}, 3}, {}};
    EXPECT_EQ(MarkTrayLOAValues(&tray), 1);
    ASSERT_TRUE(Messages(2));
    EXPECT_EQ(client.received[1].message, 1043u);
    EXPECT_EQ(client.received[1].detail, "126=78");
    EXPECT_GT(b.carried, 0);
}

TEST_F(MachinePeerTest, CallBacksReachTheWorkstationsCallBackProgram) {
    std::vector<orvelxdr::CounterId> ids = {{4, {1, 1}, 1}};
    orvelxdr::CounterReq req{4, {1, ids.data()}};
    EXPECT_EQ(GetCounterV1(&req), 1);
    ASSERT_TRUE(Messages(1));
    EXPECT_EQ(client.received[0].message, 1058u);
    ASSERT_TRUE(RunUntil([&] { return !callbacks->routines.empty(); }));
    EXPECT_EQ(callbacks->routines, (std::vector<uint32_t>{15}));

    // A subscription ticks on the peer's own loop.
    types::DiagSessionCommandParams cmd{};
    cmd.diagCommandParams.diagCommandUnion.code = 7;
    cmd.diagCommandParams.diagCommandUnion.arm.arm7 = {0, {0, 0}, {1, 3, 5}, 1};
    EXPECT_EQ(PerformActionV1(&cmd), 1);
    ASSERT_TRUE(Messages(2));
    callbacks->routines.clear();
    peer.Advance(1000);
    ASSERT_TRUE(RunUntil([&] { return !callbacks->routines.empty(); }));
    EXPECT_EQ(callbacks->routines, (std::vector<uint32_t>{292}));
    EXPECT_EQ(peer.CallbackFailures(), 0);
}

TEST_F(MachinePeerTest, SilentLineFailsTheCallAndTheNextCallWorksWhenItComesBack) {
    b.policy = [](const BackToBack::WireFrame&) { return BackToBack::Fate::Vanish; };
    EXPECT_EQ(DiagSyncV1(), 1);
    // The port lookup and its retries give up first (a bounded number of 100 ms steps).
    int steps = 0;
    for (; steps < 1000 && client.received.empty(); ++steps) {
        RunUntil([] { return false; }, 1);
        b.Step();
    }
    ASSERT_EQ(client.received.size(), 1u) << "after " << steps << " steps";
    EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);
    EXPECT_GE(steps, 150);

    b.policy = nullptr;
    EXPECT_EQ(DiagSyncV1(), 1);
    bool answered = false;
    for (int i = 0; i < 200 && !answered; ++i) {
        answered = RunUntil([&] { return client.received.size() >= 2; }, 1);
        if (!answered) b.Step();
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(client.received[1].message, 1049u);
}

}  // namespace
