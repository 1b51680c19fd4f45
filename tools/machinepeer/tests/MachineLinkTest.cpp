// The service PC's stack in Local mode against the simulated machine over a real
// pseudo-terminal pair: the serial driver on the slave, the machine's end of the datalink and
// its stack on the master. Service calls are answered as in Stand Alone mode, the simulator's
// call-backs reach the workstation's call-back program, and the line recovers after the machine
// goes silent. The workstation's stack runs on the test's thread on a clock the test steps;
// every wait is bounded.
#include "MachineLink.h"
#include "PeerCommands.h"

#include "BackToBack.h"
#include "Brannoc32.h"
#include "Corbelink.h"
#include "StackPieces.h"
#include "services/CallRows.h"
#include "services/ServiceClients.h"
#include "services/StackGate.h"
#include "tests/LineFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

using namespace std::chrono_literals;
using namespace tkv::svc;
using namespace simtest;
using tkv::proto::RpcClient;
using tkv::proto::test::StackUnderTest;

class MachineLinkTest : public corbel::test::LineTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(machine.ok());
        suite.WriteSetup({{"TKVCORE", {{"CancelCommDlg", "1"}, {"ConnectionType", "0"}}},
                          {"COMPORTS", {{"COM1", machine.slavePath()}}},
                          {"SIMCFG", {}}});
        ASSERT_EQ(InitializeCorbel(ui->hwnd()), 0);
        // Each client at its own host, as outside Stand Alone: the machine answers for all three.
        std::size_t count = 0;
        const ServiceInfo* services = ServiceTable(&count);
        for (std::size_t i = 0; i < count; ++i)
            if (services[i].program != sim::TKV_PROGRAM && services[i].host >= 0)
                RpcClient::ClntCreate(*pc.stack, static_cast<std::uint16_t>(services[i].host), services[i].program, 1);
        callbacks = std::make_unique<CallbackRecorder>(*pc.stack);
    }
    // One round on the workstation: its frames to the driver, the driver's packets and statuses
    // to its stack, the call-back program, and one step of its clock when `step`.
    void Round(bool step) {
        while (!pc.driver.frames.empty()) {
            auto frame = std::move(pc.driver.frames.front());
            pc.driver.frames.pop_front();
            TXEltPacket(frame.bytes.data(), static_cast<int32_t>(frame.bytes.size()), frame.id);
        }
        const auto packets = ui->Packets();
        for (; packetsSeen < packets.size(); ++packetsSeen)
            pc.stack->OnDriverPacket(packets[packetsSeen].size(),
                                     reinterpret_cast<std::intptr_t>(packets[packetsSeen].data()));
        const auto statuses = ui->Statuses();
        for (; statusesSeen < statuses.size(); ++statusesSeen)
            pc.stack->OnDriverStatus(statuses[statusesSeen].first, statuses[statusesSeen].second);
        pc.DeliverCoreMessages();
        {
            ProtocolStack::Entry entry(*pc.stack);
            callbacks->Run();
        }
        if (step) pc.Step();
    }
    // Rounds until done holds, with the workstation's clock stepped every `stepEvery` rounds of
    // 5 ms each; bounded by real time.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s, int stepEvery = 20) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (int i = 1; std::chrono::steady_clock::now() < deadline; ++i) {
            Round(i % stepEvery == 0);
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }
    bool Messages(std::size_t n) {
        return RunUntil([&] { return client.received.size() >= n; });
    }

    sim::SimulatorProcessState state;
    tkvpeer::MachineLink machine{state, {}, tkv::proto::kAddressPc, [] { return 0u; }};
    StackUnderTest pc{tkv::proto::test::PcOptions()};
    StackRpc rpc{*pc.stack};
    Recorder core, client;
    InstalledApi api{rpc, core.handle(), client.handle()};
    std::unique_ptr<CallbackRecorder> callbacks;
    std::size_t packetsSeen = 0, statusesSeen = 0;
};

TEST_F(MachineLinkTest, CallsAreAnsweredAndCallBacksArrive) {
    client.read = [](UINT m, WPARAM w, LPARAM l) -> std::string {
        if (m == 1049 && w == 0) return *reinterpret_cast<char**>(l);
        return {};
    };
    EXPECT_EQ(DiagSyncV1(), 1);
    ASSERT_TRUE(Messages(1));
    EXPECT_EQ(client.received[0].message, 1049u);
    EXPECT_EQ(client.received[0].detail, "Simulation");

    std::vector<orvelxdr::CounterId> ids = {{4, {1, 1}, 1}};
    orvelxdr::CounterReq req{4, {1, ids.data()}};
    EXPECT_EQ(GetCounterV1(&req), 1);
    ASSERT_TRUE(Messages(2));
    EXPECT_EQ(client.received[1].message, 1058u);
    ASSERT_TRUE(RunUntil([&] { return !callbacks->routines.empty(); }));
    EXPECT_EQ(callbacks->routines, (std::vector<uint32_t>{15}));
    EXPECT_GT(machine.FramesUp(), 0);
    EXPECT_EQ(machine.line().Stats().protocolErrors, 0);
    int failures = -1;
    machine.WithPeer([&](sim::MachinePeer& peer) { failures = peer.CallbackFailures(); });
    EXPECT_EQ(failures, 0);
}

// The console's machine reports reach the workstation's call-back program as the call-backs
// they name, each accepted (decoded) there; a line without its machine refuses them.
TEST_F(MachineLinkTest, ConsoleReportsArriveAsTheirCallBacks) {
    EXPECT_EQ(DiagSyncV1(), 1);  // the link up first
    ASSERT_TRUE(Messages(1));
    struct Case {
        const char* command;
        std::uint32_t routine;
    } cases[] = {{"platform-down 0", 405}, {"platform-up 2", 401}, {"jobs 2", 29}, {"jobs 0", 29}};
    std::vector<std::uint32_t> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const tkvpeer::CommandResult r = tkvpeer::RunPeerCommand(machine, c.command);
        EXPECT_TRUE(r.ok) << r.reply;
        expected.push_back(c.routine);
        ASSERT_TRUE(RunUntil([&] { return callbacks->routines.size() >= expected.size(); }));
    }
    EXPECT_EQ(callbacks->routines, expected);
    int failures = -1;
    machine.WithPeer([&](sim::MachinePeer& peer) { failures = peer.CallbackFailures(); });
    EXPECT_EQ(failures, 0);
    for (const char* refused : {"jobs 5", "platform-down", "platform-up x"})
        EXPECT_FALSE(tkvpeer::RunPeerCommand(machine, refused).ok) << refused;
    EXPECT_FALSE(tkvpeer::RunPeerCommand(machine.line(), "jobs 1").ok);
}

// The console's record of the requests the machine's services received: per service and
// routine, how many and the last one's argument as it came over the line.
TEST_F(MachineLinkTest, TheConsoleTellsTheRequestsTheServicesReceived) {
    EXPECT_EQ(tkvpeer::RunPeerCommand(machine, "calls CountersUtility 2").reply, "calls CountersUtility 2: 0");
    std::vector<orvelxdr::CounterId> ids = {{4, {1, 2}, 7}};
    orvelxdr::CounterReq req{4, {1, ids.data()}};
    EXPECT_EQ(GetCounterV1(&req), 1);
    ASSERT_TRUE(Messages(1));
    EXPECT_EQ(DiagSyncV1(), 1);
    ASSERT_TRUE(Messages(2));
    struct Case {
        const char* command;
        const char* reply;
    } cases[] = {
        {"calls CountersUtility 2",
         "calls CountersUtility 2: 1, last 000000040000000100000004000000010000000200000007"},
        {"calls Diag 1", "calls Diag 1: 1, last (no argument)"},
        {"calls Diag 2", "calls Diag 2: 0"},
        {"calls Nothing 2", "calls Nothing 2: 0"},
    };
    for (const Case& c : cases) {
        const tkvpeer::CommandResult r = tkvpeer::RunPeerCommand(machine, c.command);
        EXPECT_TRUE(r.ok) << c.command;
        EXPECT_EQ(r.reply, c.reply) << c.command;
    }
    for (const char* refused : {"calls Diag", "calls Diag x", "calls"})
        EXPECT_FALSE(tkvpeer::RunPeerCommand(machine, refused).ok) << refused;
    EXPECT_FALSE(tkvpeer::RunPeerCommand(machine.line(), "calls Diag 1").ok);
}

// Exports whose success sends nothing, and routines the simulated services do not list.
const std::set<std::string> kNoAnswer = {
    "DiagCreateLogV1",
    "DiagEssVideoPathTransferV1",
    "RetryV1",
    "SMPowerSaverCompletedV1",
    "CopyListJobsV1",
    "MarkCapabilityDefaultsLOAValuesV1",
    "SMListBasicServiceJobsV1",
    "UIClientPingV1",
    "DiagResetCounterGroupV1",
    "EssConfigSearchNextV1",
    "MarkResume",
    "ScanServiceResumeV1",
};

TEST_F(MachineLinkTest, EveryServiceAnswersACallAtItsOwnHost) {
    std::size_t services = 0, calls = 0;
    const ServiceInfo* table = ServiceTable(&services);
    const CallRow* rows = CallTable(&calls);
    std::set<int> hosts;
    for (std::size_t s = 0; s < services; ++s) {
        const ServiceInfo& info = table[s];
        if (info.host < 0 || info.resultMessage == 0) continue;
        SCOPED_TRACE(info.key);
        // The first export of the service that its own client sends, that takes a zeroed argument
        // and that gets an answer.
        bool called = false;
        for (std::size_t i = 0; i < calls && !called; ++i) {
            const CallRow& row = rows[i];
            if (&Service(row.service) != &info || row.routine < 0 || kNoAnswer.count(row.name) ||
                std::string(row.client) != std::string(info.key) + "Client")
                continue;
            SCOPED_TRACE(row.name);
            const std::size_t before = client.received.size();
            std::vector<uint8_t> argument(row.argumentSize ? row.argumentSize : 8, 0);
            if (row.invoke(argument.data()) != 1) {
                client.received.resize(before);  // refused before it left
                continue;
            }
            called = true;
            ASSERT_TRUE(RunUntil([&] { return client.received.size() > before; }));
            EXPECT_EQ(client.received.back().message, info.resultMessage);
        }
        ASSERT_TRUE(called);
        hosts.insert(info.host);
    }
    EXPECT_EQ(hosts, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(machine.line().Stats().protocolErrors, 0);
}

TEST_F(MachineLinkTest, SilentMachineFailsTheCallAndALaterCallIsAnswered) {
    machine.line().SetSilent(true);
    EXPECT_EQ(DiagSyncV1(), 1);
    // The workstation's clock runs fast here, so its retries give up well before the line's.
    ASSERT_TRUE(RunUntil([&] { return !client.received.empty(); }, 30s, 1));
    EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);

    machine.line().SetSilent(false);
    // On real time again. Calls go on until one is answered: the first may meet the line still
    // recovering.
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        const std::size_t before = client.received.size();
        EXPECT_EQ(DiagSyncV1(), 1);
        ASSERT_TRUE(RunUntil([&] { return client.received.size() > before; }, 30s));
        answered = client.received.back().message == 1049u;
    }
    EXPECT_TRUE(answered);
}

}  // namespace
