// The failure marks over the real RPC client: the service modules bound to one stack of a
// back-to-back pair, the Copy program answered (or held) by a server on the other. A waiting call
// failed while a call of its program that reports a result is in flight is marked 3, so that the
// receiver keeps that call's entry for its own answer.
#include <gtest/gtest.h>

#include "Brannoc32.h"
#include "RpcFixture.h"
#include "ServiceFixture.h"
#include "services/ServiceRpc.h"

namespace tkv::svc::test {
namespace {

using proto::test::BackToBack;
using proto::test::TestServer;

class FailureMarks : public ::testing::Test {
protected:
    FailureMarks() : server(*b2b.machine.stack, Service(ServiceKey::Copy).program), rpc(*b2b.pc.stack) {
        proto::RpcClient::ClntCreate(*b2b.pc.stack, proto::kAddressIot, Service(ServiceKey::Copy).program, 1);
        api = std::make_unique<ServiceApi>(rpc, window.handle(), window.handle());
        platform::MutexLock lock(StackLock());
        InstallServiceApi(api.get());
        SetFailureWindow(window.handle());
    }
    ~FailureMarks() override {
        {
            platform::MutexLock lock(StackLock());
            InstallServiceApi(nullptr);
        }
        SetFailureWindow(0);
        api.reset();
    }
    // The program's calls go out at once from here on (its port is known).
    void Bind() {
        ASSERT_EQ(CopyPingV1(), 1);
        b2b.Pump();
        ASSERT_EQ(window.received.size(), 1u);
        window.received.clear();
    }
    std::vector<LPARAM> Marks() const {
        std::vector<LPARAM> marks;
        for (const Received& r : window.received)
            if (r.message == WM_TKV_CALL_FAILED) marks.push_back(r.lParam);
        return marks;
    }

    BackToBack b2b;
    TestServer server;
    StackRpc rpc;
    RecordingWindow window;
    std::unique_ptr<ServiceApi> api;
};

TEST_F(FailureMarks, WaitingCallsFailedBehindAResultCallInFlightAreMarked3) {
    Bind();
    server.hold = true;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(CopyPingV1(), 1);
    b2b.Pump();
    ASSERT_EQ(server.held.size(), 1u) << "one call in flight, two waiting";
    proto::FailPendingCalls(*b2b.pc.stack, proto::kAddressIot);  // what ResyncPlatform does
    EXPECT_EQ(Marks(), (std::vector<LPARAM>{kFailedAheadOfInFlight, kFailedAheadOfInFlight}));
    for (const Received& r : window.received) EXPECT_EQ(r.wParam, 1060u);
    server.hold = false;
    server.AnswerHeld();
    b2b.Pump();
    ASSERT_EQ(window.received.size(), 3u);
    EXPECT_EQ(window.received[2].message, WM_TKV_COPY_RESULT) << "the call in flight answers last";
    EXPECT_EQ(window.received[2].wParam, kPingKind);
}

TEST_F(FailureMarks, ASilentCallInFlightLeavesTheWaitingFailuresMarked0) {
    Bind();
    server.hold = true;
    types::ListJobsParameters list{};
    ASSERT_EQ(CopyListJobsV1(&list), 1);  // sends nothing on success
    ASSERT_EQ(CopyPingV1(), 1);
    ASSERT_EQ(CopyPingV1(), 1);
    b2b.Pump();
    proto::FailPendingCalls(*b2b.pc.stack, proto::kAddressIot);
    EXPECT_EQ(Marks(), (std::vector<LPARAM>{kFailedAfterSend, kFailedAfterSend}));
}

TEST_F(FailureMarks, AFullQueueRefusesOnlyTheExportsOwnCallWith2) {
    Bind();
    server.hold = true;
    for (int i = 0; i < 26; ++i) ASSERT_EQ(CopyPingV1(), 1);  // one in flight, 25 waiting
    b2b.Pump();
    EXPECT_EQ(CopyPingV1(), 0);
    EXPECT_EQ(Marks(), (std::vector<LPARAM>{kFailedBeforeReturn}));
}

}  // namespace
}  // namespace tkv::svc::test
