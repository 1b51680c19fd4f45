// The Stand Alone machine on a core window: its timers and posted actions come back through the
// window's thread, on the platform's virtual clock; boxes are shown from the window's queue.
#include "StandAloneMachine.h"

#include "BackToBack.h"
#include "Brannoc32.h"
#include "StackPieces.h"
#include "protocols/Packet.h"
#include "services/ServiceClients.h"
#include "services/StackGate.h"
#include "temp_dir.h"

#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"

#include <gtest/gtest.h>

namespace {

using namespace tkv::svc;
using namespace simtest;
using tkv::proto::kAddressLocalHost;
using tkv::proto::RpcClient;

// The core window: hands the simulator's messages to the machine, inside a stack entry.
class CoreWindow : public platform::Window {
public:
    // Messages that arrive while either pointer is null are ignored, so the window can exist
    // before SetUp attaches the machine and after TearDown detaches it. The result is 0 in every
    // case; only `handled` shows whether the machine took the message.
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (machine && stack) {
            ProtocolStack::Entry entry(*stack);
            if (machine->OnCoreMessage(message, wParam, lParam)) ++handled;
        }
        return 0;
    }
    sim::StandAloneMachine* machine = nullptr;
    ProtocolStack* stack = nullptr;
    int handled = 0;
};

class StandAloneMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Points csvPath at a directory under the suite root that these tests never create, which
        // gives the location-file test a path that fails to open.
        tkvtest::TempSuite::Write(suite.home() + "/tkvsetup32.ini",
                                  "[PATHSET]\ncsvPath=" + suite.root() + "/absent/\n");
        BindServiceClients(*s.stack, kAddressLocalHost);
        machine = std::make_unique<sim::StandAloneMachine>(
            *s.stack, api->c_DiagClient->failureOnly, core.handle(), [this] { return client.handle(); }, state);
        // The tasks are built on the machine's own host and simulator, so they must not be run
        // once the machine is gone.
        tasks = sim::CreateSimServerTasks(*s.stack, machine->host(), &machine->simulator());
        core.machine = machine.get();
        core.stack = s.stack.get();
        callbacks = std::make_unique<CallbackRecorder>(*s.stack);
    }
    // Takes the machine apart in reverse: the window lets go of it first, so a late message cannot
    // reach a destroyed object, then the tasks built on it go, then the machine itself.
    void TearDown() override {
        core.machine = nullptr;
        tasks.clear();
        machine.reset();
    }

    void Poll() { PollSimulated(*s.stack, tasks, *callbacks); }
    // Handles what is waiting in this thread's queue (posted actions, due timers, boxes).
    int Pump() {
        // Drains the queue without waiting. The limit of 1000 ends the loop even if handlers keep
        // posting new messages. The count includes dispatched messages that the machine did not
        // handle.
        int n = 0;
        MSG m;
        while (n < 1000 && PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
            DispatchMessage(&m);
            ++n;
        }
        return n;
    }
    // Routine 55 goes out through PerformActionV1 and any other number through
    // StartIntrusiveActionV1. The return value is only the export's own; the simulated service
    // acts on the command at the next Poll.
    int Command(uint32_t routine, uint32_t code, uint32_t subKind = 0) {
        types::DiagSessionCommandParams cmd{};
        cmd.diagCommandParams.diagCommandUnion.code = code;
        cmd.diagCommandParams.diagCommandUnion.arm.arm7 = {0, {0, 0}, {1, 3, 5}, subKind};
        return routine == 55 ? PerformActionV1(&cmd) : StartIntrusiveActionV1(&cmd);
    }

    // Declaration order matters from here on, since members are destroyed in reverse: the clock
    // outlives its scope, the stack outlives the RPC entry, both windows outlive the installed
    // API, and `state` outlives the machine that was given it.
    platform::VirtualClock clock;
    platform::ScopedClock useClock{clock};
    platform::RecordingMessageBoxes boxes;
    tkvtest::TempSuite suite;
    tkv::proto::test::StackUnderTest s{tkv::proto::test::PcOptions(), false};
    StackRpc rpc{*s.stack};
    CoreWindow core;
    Recorder client;
    InstalledApi api{rpc, core.handle(), client.handle()};
    sim::SimulatorProcessState state;
    std::unique_ptr<sim::StandAloneMachine> machine;
    std::vector<std::unique_ptr<sim::SimServerTask>> tasks;
    std::unique_ptr<CallbackRecorder> callbacks;
};

TEST_F(StandAloneMachineTest, StatusTimerRunsOnTheCoreWindowWhileSubscribed) {
    EXPECT_EQ(Command(55, 7, 1), 1);
    Poll();
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_EQ(client.received[0].message, 1049u);
    Pump();
    EXPECT_EQ(core.handled, 0);  // not due yet
    // 999 is one short of the period, so nothing is handled; the further step of 1 completes 1000
    // and gives the first tick.
    clock.Advance(999);
    Pump();
    EXPECT_EQ(core.handled, 0);
    clock.Advance(1);
    Pump();
    EXPECT_EQ(core.handled, 1);
    Poll();
    EXPECT_EQ(callbacks->routines, (std::vector<uint32_t>{292}));

    // Several periods behind still give one tick: the timer message is coalesced.
    clock.Advance(5000);
    Pump();
    EXPECT_EQ(core.handled, 2);

    // Sub-kind 8 ends what sub-kind 1 started: after the poll, three more periods pass and
    // `handled` stays at 2.
    EXPECT_EQ(Command(55, 7, 8), 1);
    Poll();
    clock.Advance(3000);
    Pump();
    EXPECT_EQ(core.handled, 2);
}

TEST_F(StandAloneMachineTest, PostedActionsRunWhenTheWindowsThreadReachesThem) {
    EXPECT_EQ(Command(56, 0), 1);
    Poll();
    EXPECT_TRUE(callbacks->routines.empty());
    // The poll only queued the two actions; each runs when its message is dispatched here, which
    // is why no call-back was recorded before.
    EXPECT_EQ(Pump(), 2);  // action 5, then action 3
    EXPECT_EQ(core.handled, 2);
    // One call-back in flight at a time: the second goes out when the first is answered.
    Poll();
    EXPECT_EQ(callbacks->routines, (std::vector<uint32_t>{292}));
    Poll();
    EXPECT_EQ(callbacks->routines, (std::vector<uint32_t>{292, 292}));
}

TEST_F(StandAloneMachineTest, MissingLocationFileBoxIsShownFromTheQueueNotInsideThePoll) {
    types::DiagSessionCommandParams cmd{};
    cmd.diagCommandParams.diagCommandUnion.code = 4;
    cmd.diagCommandParams.diagCommandUnion.arm.diagCmd3Params = {2, 2, {0, {0, 0}}, {0, 10}};
    EXPECT_EQ(PerformActionV1(&cmd), 1);
    Poll();
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_EQ(client.received.size(), 1u);
    // The poll delivered the command's result but only queued the box, so it appears once the
    // queue is pumped.
    Pump();
    auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Error Opening File\n" + suite.root() + "/absent/nvmx.csv");
    Poll();
    EXPECT_TRUE(callbacks->routines.empty());
}

TEST_F(StandAloneMachineTest, BoxStillQueuedWhenTheMachineGoesIsDropped) {
    machine->host().PostMessageBox("late", "");
    // Do not poll after this point, because the tasks still refer to the destroyed machine's host.
    // The second reset in TearDown then finds an empty pointer and does nothing.
    core.machine = nullptr;
    machine.reset();
    Pump();
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(StandAloneMachineTest, ModeChangeIsSentToTheClientWindowDuringTheCall) {
    orvelxdr::PMSystemModeParams mode{5, 6};
    // The record behind lParam is read while the message is being handled and kept as text, here
    // "5,6", so the later checks do not touch the pointer.
    client.read = [](UINT m, WPARAM, LPARAM l) -> std::string {
        if (m != sim::WM_TKV_SIM_MODE_CHANGE) return {};
        auto* p = reinterpret_cast<orvelxdr::PMSystemModeParams*>(l);
        return std::to_string(p->enumValue) + "," + std::to_string(p->enumValue2);
    };
    EXPECT_EQ(ESSPMChangeSystemModeV1(&mode), 1);
    Poll();
    // Two messages come from one call: the mode change first, since it is sent while the call is
    // being served, then the result 1042.
    ASSERT_EQ(client.received.size(), 2u);
    EXPECT_EQ(client.received[0].message, sim::WM_TKV_SIM_MODE_CHANGE);
    EXPECT_EQ(client.received[0].wParam, 0u);
    EXPECT_EQ(client.received[0].detail, "5,6");
    EXPECT_EQ(client.received[1].message, 1042u);
}

}  // namespace
