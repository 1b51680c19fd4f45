// The simulated services inside a running protocol stack, every client bound to the local
// host: exports go out through the real RPC clients and the local turn-around, the tasks answer
// when polled, and the client's handlers send the result messages. The simulator's call-backs
// travel the same road to a recording server on the workstation's call-back program.
#include "SimServerTask.h"

#include "Brannoc32.h"
#include "protocols/Packet.h"
#include "services/ServiceClients.h"
#include "services/StackGate.h"
#include "temp_dir.h"
#include "BackToBack.h"
#include "StackPieces.h"

#include "platform/Window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tkv::svc;
using tkv::proto::kAddressLocalHost;
using tkv::proto::ProtocolStack;
using tkv::proto::RpcClient;
using tkv::proto::RpcRequest;
using namespace simtest;

class StandAloneStack : public ::testing::Test {
protected:
    void SetUp() override {
        tkvtest::TempSuite::Write(suite.home() + "/tkvsetup32.ini", "[SIMCFG]\n");
        // Stand Alone: every service program's client is bound to the local host.
        BindServiceClients(*s.stack, kAddressLocalHost);
        host = std::make_unique<sim::StackSimHost>(*s.stack, kAddressLocalHost, api->c_DiagClient->failureOnly);
        host->postCommand = [this](uint32_t a, intptr_t v) { posted.push_back({a, v}); };
        simulator = std::make_unique<sim::MachineSimulator>(*host, state, [] { return 0u; });
        tasks = sim::CreateSimServerTasks(*s.stack, *host, simulator.get());
        callbacks = std::make_unique<CallbackRecorder>(*s.stack);
    }
    void Poll() { PollSimulated(*s.stack, tasks, *callbacks); }

    tkvtest::TempSuite suite;
    tkv::proto::test::StackUnderTest s{tkv::proto::test::PcOptions(), false};
    StackRpc rpc{*s.stack};
    Recorder core, client;
    InstalledApi api{rpc, core.handle(), client.handle()};
    std::unique_ptr<sim::StackSimHost> host;
    sim::SimulatorProcessState state;
    std::unique_ptr<sim::MachineSimulator> simulator;
    std::vector<std::unique_ptr<sim::SimServerTask>> tasks;
    std::unique_ptr<CallbackRecorder> callbacks;
    std::vector<std::pair<uint32_t, intptr_t>> posted;
};

TEST_F(StandAloneStack, OneCallPerServiceIsAnsweredAfterTheExportReturned) {
    using namespace orvelxdr;
    client.read = [](UINT m, WPARAM w, LPARAM l) -> std::string {
        if (m == 1049 && w == 0) return *reinterpret_cast<char**>(l);
        if (m == 1069 && w == 2) {
            auto* ids = reinterpret_cast<PlatformIdList*>(l);
            return std::to_string(ids->count) + ":" + std::to_string(ids->items[0]) + "," +
                   std::to_string(ids->items[1]);
        }
        if (m == 1043 && w == 2) {
            auto* seq = reinterpret_cast<MarkTrayAVPSeq*>(l);
            return std::to_string(seq->items[3].attributeId) + "=" + std::to_string(seq->items[3].arm.u8Value);
        }
        if (m == 1051 && w == 1)
            return "status " + std::to_string(reinterpret_cast<TripleAAccountReturn*>(l)->enumValue);
        if (m == 1059 && w == 0) return "logged " + std::to_string(reinterpret_cast<EssLogParams*>(l)->u32Value);
        return {};
    };
    MarkTrayLOAParameters tray{{{0, 1}, 3}, {}};
    char pin[] = "7392";
    char* pinArg = pin;
    AttributeSeq none{};
    EssConfigGetSimpleObjectParams simple{0, 7};
    ListJobsParameters jobs{};
    CounterTypeRequest counters{};
    std::vector<CounterId> ids = {{4, {1, 1}, 1}};
    CounterReq counterReq{4, {1, ids.data()}};
    FaultLogParams faultLog{};
    CRUMgrLOAParameters cru{};
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        UINT message;
        WPARAM kind;
        std::string detail;
    } cases[] = {
        {"DiagSyncV1", [] { return DiagSyncV1(); }, 1049, 0, "Simulation"},
        {"SMListPlatformIdsV1", [] { return SMListPlatformIdsV1(); }, 1069, 2, "2:0,1"},
        {"MarkTrayLOAValues", [&] { return MarkTrayLOAValues(&tray); }, 1043, 2, "126=78"},
        {"TripleAGetAccountV1", [&] { return TripleAGetAccountV1(&pinArg); }, 1051, 1, "status 0"},
        {"EssGetTotalLoggedV1", [] { return EssGetTotalLoggedV1(); }, 1059, 0, "logged 2"},
        {"ESSPlatformManagerGetSWVersionV1", [] { return ESSPlatformManagerGetSWVersionV1(); }, 1042, 1, ""},
        {"QMPlatformManagerGetSWVersionV1", [] { return QMPlatformManagerGetSWVersionV1(); }, 1050, 1, ""},
        {"CopyServiceLOAValuesV1", [&] { return CopyServiceLOAValuesV1(&none); }, 1060, 0, ""},
        {"ScanServiceLOAValuesV1", [&] { return ScanServiceLOAValuesV1(&none); }, 1061, 0, ""},
        {"IPServiceLOAValuesV1", [&] { return IPServiceLOAValuesV1(&none); }, 1055, 0, ""},
        {"UIClientGetSWVersionV1", [] { return UIClientGetSWVersionV1(); }, 1053, 1, ""},
        {"VideoManagerServiceLOAValuesV1", [&] { return VideoManagerServiceLOAValuesV1(&none); }, 1046, 0, ""},
        {"ListJobsV1", [&] { return ListJobsV1(&jobs); }, 1063, 0, ""},
        {"EssConfigGetSimpleObjectV1", [&] { return EssConfigGetSimpleObjectV1(&simple); }, 1057, 6, ""},
        {"GetCounterV1", [&] { return GetCounterV1(&counterReq); }, 1058, 0, ""},
        {"GetESSCounterListV1", [&] { return GetESSCounterListV1(&counters); }, 1044, 0, ""},
        {"FaultLogListFaultsV1", [&] { return FaultLogListFaultsV1(&faultLog); }, 1052, 0, ""},
        {"RegListAllSEV1", [] { return RegListAllSEV1(); }, 1047, 3, ""},
        {"CRUMgrLOAValuesV1", [&] { return CRUMgrLOAValuesV1(&cru); }, 1054, 9, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.received.clear();
        EXPECT_EQ(c.call(), 1);
        EXPECT_TRUE(client.received.empty()) << "answered before the poll";
        Poll();
        ASSERT_EQ(client.received.size(), 1u);
        EXPECT_EQ(client.received[0].message, c.message);
        EXPECT_EQ(client.received[0].wParam, c.kind);
        if (!c.detail.empty()) {
            EXPECT_EQ(client.received[0].detail, c.detail);
        }
        Poll();
        EXPECT_EQ(client.received.size(), 1u);
    }
}

TEST_F(StandAloneStack, UnlistedRoutineAndVersionTwoFailOnTheClientSide) {
    client.received.clear();
    EXPECT_EQ(MarkResume(), 1);
    Poll();
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);
    EXPECT_EQ(client.received[0].wParam, 1048u);

    // A version-2 client of the Diag program: the empty answer, which its handler cannot decode.
    RpcClient::ClntDestroy(*s.stack, 0x20000008);
    RpcClient::ClntCreate(*s.stack, kAddressLocalHost, 0x20000008, 2);
    client.received.clear();
    {
        platform::MutexLock lock(StackLock());
        ProtocolStack::Entry entry(*s.stack);
        tkv::proto::RpcCall(*s.stack, 0x20000008, 2, 1, nullptr, orvelxdr::XdrVoid, &api->c_DiagClient->sync);
    }
    Poll();
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);
    EXPECT_EQ(client.received[0].wParam, 0u);
}

TEST_F(StandAloneStack, CallBacksFollowTheirResults) {
    // Counters: the result, then the counter report; the call-back program is polled after Diag
    // and before the others, so the report caused by a Counters answer is read on the next poll.
    std::vector<orvelxdr::CounterId> ids = {{4, {1, 1}, 1}, {4, {1, 1}, 2}, {4, {1, 1}, 3}};
    orvelxdr::CounterReq req{4, {3, ids.data()}};
    EXPECT_EQ(GetCounterV1(&req), 1);
    Poll();
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_EQ(client.received[0].message, 1058u);
    EXPECT_TRUE(callbacks->routines.empty());
    Poll();
    EXPECT_EQ(callbacks->routines, (std::vector<uint32_t>{15}));

    // Diag: its call-backs are read in the same poll, after its result.
    callbacks->routines.clear();
    client.received.clear();
    types::DiagSessionCommandParams cmd{};
    cmd.diagCommandParams.diagCommandUnion.code = 34;
    EXPECT_EQ(PerformActionV1(&cmd), 1);
    Poll();
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_EQ(client.received[0].message, 1049u);
    EXPECT_EQ(client.received[0].wParam, 1u);
    EXPECT_EQ(callbacks->routines, (std::vector<uint32_t>{292}));
    // The call-back's answer completes the failure-only handler: no message.
    EXPECT_EQ(client.received.size(), 1u);

    // A posted action reaches the host, not the window.
    cmd.diagCommandParams.diagCommandUnion.code = 1;
    EXPECT_EQ(PerformActionV1(&cmd), 1);
    Poll();
    EXPECT_EQ(posted, (std::vector<std::pair<uint32_t, intptr_t>>{{1, 1}}));
}

TEST_F(StandAloneStack, CallBackThatCannotBeEncodedFailsToTheClientWindow) {
    std::vector<orvelxdr::CounterId> ids(31, orvelxdr::CounterId{4, {1, 1}, 1});
    orvelxdr::CounterReq req{4, {31, ids.data()}};
    EXPECT_EQ(GetCounterV1(&req), 1);
    Poll();
    // The action runs before the answer is sent, and the failure is reported at once.
    ASSERT_EQ(client.received.size(), 2u);
    EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);
    EXPECT_EQ(client.received[0].wParam, 0u);
    EXPECT_EQ(client.received[1].message, 1058u);
    Poll();
    EXPECT_TRUE(callbacks->routines.empty());
}

TEST_F(StandAloneStack, TruncatedArgumentGetsTheEmptyAnswerAndNoAction) {
    // Routine 55 with only the session key: the simulated service cannot decode it.
    uint32_t sessionKey = 5;
    {
        platform::MutexLock lock(StackLock());
        ProtocolStack::Entry entry(*s.stack);
        tkv::proto::RpcCall(*s.stack, 0x20000008, 1, 55, &sessionKey, orvelxdr::XdrLongNatural,
                            &api->c_DiagClient->request);
    }
    Poll();
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);
    EXPECT_TRUE(posted.empty());
    Poll();
    EXPECT_TRUE(callbacks->routines.empty());
    // The service still answers the next call.
    EXPECT_EQ(DiagSyncV1(), 1);
    Poll();
    ASSERT_EQ(client.received.size(), 2u);
    EXPECT_EQ(client.received[1].message, 1049u);
}

}  // namespace
