// Start-up and termination of the stack against a fake driver; the bindings; the set-up calls.
#include <map>

#include "Brannoc32.h"
#include "CoreFixture.h"
#include "platform/Messages.h"
#include "platform/Mutex.h"
#include "protocols/Rpc.h"
#include "services/ServiceMessages.h"
#include "services/ServiceSlots.h"
#include "services/StackGate.h"

namespace tkv::core::test {
namespace {

using Strings = std::vector<std::string>;

// The hosts of the RPC clients, by program.
std::map<std::uint32_t, std::vector<std::uint16_t>> ClientHosts() {
    // The lock covers both the stack lookup and the walk over its clients. The map holds copies,
    // so callers can compare two results after the lock is gone.
    platform::MutexLock lock(svc::StackLock());
    std::map<std::uint32_t, std::vector<std::uint16_t>> hosts;
    // Without a stack the map stays empty. A program with two clients gets two hosts in its
    // vector, so comparing against a one-element vector also proves that the program has a single
    // client.
    if (auto* stack = BrannocApp::Instance().Stack())
        for (auto* client : stack->clients()) hosts[client->program()].push_back(client->host());
    return hosts;
}

using Startup = CoreFixture;

// Type 3 stands for no connection, before a start as well as after a termination.
TEST_F(Startup, ASecondStartAnswers1AndCreatesNothing) {
    EXPECT_EQ(TKVConnectionType(), 3) << "before any start";
    ASSERT_EQ(Start(0), 1);
    const HWND core = BrannocApp::Instance().CoreWindow();
    EXPECT_NE(core, 0u);
    EXPECT_EQ(driver.notifyWindow, core);
    // This start asks for type 2 while type 0 is running. It still answers 1, but the window, the
    // type and the single InitializeCorbel below show that the running stack is kept and the new
    // type ignored.
    EXPECT_EQ(Start(2), 1);
    EXPECT_EQ(BrannocApp::Instance().CoreWindow(), core);
    EXPECT_EQ(TKVConnectionType(), 0);
    EXPECT_EQ(driver.Calls(), Strings{"InitializeCorbel"});
}

// A start with type 3 is refused quietly: the answer is 0, no message box appears and nothing
// stays behind that would block a later start.
TEST_F(Startup, NoConnectionStartsNothing) {
    EXPECT_EQ(Start(3), 0);
    EXPECT_EQ(TKVConnectionType(), 3);
    EXPECT_EQ(BrannocApp::Instance().Stack(), nullptr);
    EXPECT_TRUE(boxes.Boxes().empty());
    // With no stack the call is refused, and the client window gets exactly one failure message
    // for it.
    EXPECT_EQ(DiagSyncV1(), 0);
    auto failures = client.Of(svc::WM_TKV_CALL_FAILED);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].lParam, svc::kFailedBeforeReturn);
    // A later start tries again.
    EXPECT_EQ(Start(0), 1);
    EXPECT_EQ(TKVConnectionType(), 0);
}

// The driver was never initialised here, so neither the first nor the repeated termination may
// send it a shutdown.
TEST_F(Startup, TerminationWithoutAStartDoesNothing) {
    TerminateTKVCore();
    TerminateTKVCore();
    EXPECT_TRUE(driver.Calls().empty());
}

TEST_F(Startup, TerminationShutsTheDriverDownLastAndLaterCallsFailOnce) {
    ASSERT_EQ(Start(0), 1);
    // The gates are opened before the termination because TerminateTKVCore runs on this thread:
    // once it is called, the test could no longer open a gate that it may be waiting for.
    clockGate.Open();
    readGate.Open();
    TerminateTKVCore();
    // The whole call list is compared, so a swapped, repeated or extra driver call fails the test
    // too.
    EXPECT_EQ(driver.Calls(), (Strings{"InitializeCorbel", "ShutdownCorbel", "LibraryEnd"}));
    EXPECT_EQ(BrannocApp::Instance().Stack(), nullptr);
    EXPECT_EQ(TKVConnectionType(), 3);
    EXPECT_EQ(CopyPingV1(), 0);
    auto failures = client.Of(svc::WM_TKV_CALL_FAILED);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].wParam, 1060u);
}

// The driver is already initialised when thread creation fails, so the failed start has to undo
// that itself. The driver sees the same three calls as in a full start and termination.
TEST_F(Startup, AThreadThatCannotBeCreatedEndsTheStartAndTheDriver) {
    hooks.failThreadCreation = true;
    SetCoreHooks(hooks);
    EXPECT_EQ(Start(0), 0);
    auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Error creating READ thread");
    EXPECT_EQ(shown[0].caption, "");
    EXPECT_EQ(driver.Calls(), (Strings{"InitializeCorbel", "ShutdownCorbel", "LibraryEnd"}));
    EXPECT_EQ(BrannocApp::Instance().Stack(), nullptr);
    // Each change to the hooks is followed by SetCoreHooks before the start that should see it.
    // That start then succeeds, so the failed one left nothing behind.
    hooks.failThreadCreation = false;
    SetCoreHooks(hooks);
    EXPECT_EQ(Start(0), 1);
}

// Types 0 and 1 spread the programs over hosts 1, 0 and 2. Type 2 puts each of them on host 127
// and adds a client for kTkvProgram.
TEST_F(Startup, TheBindingsFollowTheConnectionType) {
    struct Case {
        int type;
        std::uint16_t iot, ess, ui;
        bool tkvClient;
    } cases[] = {{0, 1, 0, 2, false}, {1, 1, 0, 2, false}, {2, 127, 127, 127, true}};
    const std::uint32_t essPrograms[] = {0x20000017, 0x20000011, 0x20000043, 0x20000005};
    const std::uint32_t iotPrograms[] = {0x20000008, 0x20000002, 0x20000016, 0x20000012, 0x20000034, 0x20000032,
                                         0x20000036, 0x20000004, 0x20000033, 0x20000039, 0x20000015, 0x20000010,
                                         0x20000029, 0x20000003, 0x20000037, 0x20000042};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(Start(c.type), 1);
        auto hosts = ClientHosts();
        // Indexing inserts an empty vector for an absent program, which still differs from the
        // expected single host, so an absent client fails here.
        for (std::uint32_t p : iotPrograms) EXPECT_EQ(hosts[p], std::vector<std::uint16_t>{c.iot}) << std::hex << p;
        for (std::uint32_t p : essPrograms) EXPECT_EQ(hosts[p], std::vector<std::uint16_t>{c.ess}) << std::hex << p;
        EXPECT_EQ(hosts[0x20000038], std::vector<std::uint16_t>{c.ui});
        // count is used because indexing would insert the key and raise the size checked below
        // from 21 to 22. The indexed check that follows runs only when the client is expected.
        EXPECT_EQ(hosts.count(svc::kTkvProgram) != 0, c.tkvClient);
        if (c.tkvClient) {
            EXPECT_EQ(hosts[svc::kTkvProgram], std::vector<std::uint16_t>{127}) << "one client";
        }
        // 16 IOT programs, 4 ESS programs and the UI program make 21; the kTkvProgram client makes
        // 22 in type 2.
        EXPECT_EQ(hosts.size(), c.tkvClient ? 22u : 21u);
        {
            // The inner block releases the lock before Stop() runs.
            platform::MutexLock lock(svc::StackLock());
            EXPECT_NE(BrannocApp::Instance().SlotTask(svc::Slot::Tkv), nullptr);
            EXPECT_NE(BrannocApp::Instance().SlotTask(svc::Slot::RDT), nullptr);
        }
        // Without this stop the next Start would answer 1 and keep the previous type, so the next
        // case would check the wrong bindings.
        Stop();
    }
}

// Type 0 has no client for kTkvProgram, so the call is refused at once with failure id 0 and no
// notification follows.
TEST_F(Startup, TheWorkstationsOwnServiceAnswersOnlyInStandAlone) {
    ASSERT_EQ(Start(0), 1);
    EXPECT_EQ(TKVGetSWVersionV1(), 0);
    auto failures = client.Of(svc::WM_TKV_CALL_FAILED);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].wParam, 0u);
    EXPECT_EQ(failures[0].lParam, svc::kFailedBeforeReturn);
    EXPECT_TRUE(client.Of(svc::WM_TKV_MACHINE_NOTIFY).empty());
}

TEST_F(Startup, InStandAloneTheCallBackServerAnswersAtTheLocalHost) {
    ASSERT_EQ(Start(2), 1);
    std::vector<std::uint32_t> versionUnits;
    client.onReceive = [&](UINT message, WPARAM wParam, LPARAM lParam) {
        // The version is copied out while the message is being handled, so the test doesn't depend
        // on the record behind lParam afterwards.
        if (message == svc::WM_TKV_MACHINE_NOTIFY && wParam == 8) {
            auto* v = reinterpret_cast<const svc::types::SWVersion*>(lParam);
            versionUnits = {v->major, v->minor, v->release, v->build};
        }
    };
    EXPECT_EQ(TKVGetSWVersionV1(), 1);
    // The reader advances one step at a time, three at most, and the loop ends as soon as the
    // notification is there.
    for (int i = 0; i < 3 && client.Of(svc::WM_TKV_MACHINE_NOTIFY).empty(); ++i) ASSERT_TRUE(readGate.Step());
    auto notes = client.Of(svc::WM_TKV_MACHINE_NOTIFY);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].wParam, 8u);
    // versionUnits starts empty, so four zeros prove that the handler ran and read a record.
    EXPECT_EQ(versionUnits, (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_TRUE(client.Of(svc::WM_TKV_CALL_FAILED).empty());
}

TEST_F(Startup, RemoteConnectionsRegisterWithServiceId34) {
    struct Case {
        int type;
        std::uint32_t id;
    } cases[] = {{1, 34}, {0, 18}, {2, 18}};
    for (const Case& c : cases) {
        ASSERT_EQ(Start(c.type), 1);
        // The record starts zeroed, so the id compared below must have been written into it by the
        // call: 34 for type 1, 18 for types 0 and 2.
        svc::types::UnregSrvObjAttChngEventParams record{};
        ENSUnregForSrvObjAttChngEventV1(&record);
        EXPECT_EQ(record.serviceId, c.id) << c.type;
        Stop();
    }
}

// The return values differ from call to call, 5, 6 and 7 among them, so an export that answered a
// fixed 1 would be caught.
TEST_F(Startup, SetUpCallsReachTheDriver) {
    ASSERT_EQ(Start(0), 1);
    EXPECT_EQ(SetDatalinkPing(1), 1);
    EXPECT_EQ(ShowCommConfigDlg(), 5);
    EXPECT_EQ(DialPhoneNumber("0123"), 1);
    EXPECT_EQ(RunRpcTests(), 6);
    EXPECT_EQ(SetSerialPort(1), 7);
    EXPECT_EQ(SetupDlg(), 1);
    // The core window dials with an empty number on TKV_COMM_MESSAGE 4.
    SendMessage(BrannocApp::Instance().CoreWindow(), TKV_COMM_MESSAGE, 4, 0);
    // SetupDlg adds no entry to this list, and RunRpcTests shows up as ShowAdvancedFeatures. The
    // last entry, with nothing after the space, comes from the window message.
    EXPECT_EQ(driver.Calls(), (Strings{"InitializeCorbel", "SetDatalinkPingEx 1", "ShowCommConfig", "Dial 0123",
                                       "ShowAdvancedFeatures", "SetSerialPortEx 1", "Dial "}));
}

TEST_F(Startup, TheProfileStringComesFromTheSetupFile) {
    WriteSetup("[TKVCORE]\nCancelCommDlg = 1\n");
    char buffer[16] = {};
    // Section and key match regardless of case, and the spaces around the equals sign are not part
    // of the value. The result counts characters without the terminator.
    EXPECT_EQ(GetTkvProfileString("tkvcore", "cancelcommdlg", "x", buffer, sizeof buffer), 1u);
    EXPECT_STREQ(buffer, "1");
    // A size of 3 leaves room for two characters and the terminator, so "dflt" is cut to "df" and
    // the result is 2.
    EXPECT_EQ(GetTkvProfileString("TKVCORE", "Missing", "dflt", buffer, 3), 2u);
    EXPECT_STREQ(buffer, "df");
}

// Counts the requests to show the reports instead of opening a modal window, which would block the
// test.
class CountingReports : public RuntimeReports {
public:
    void ShowModal() override { ++shown; }
    int shown = 0;
};

TEST_F(Startup, AccessRuntimeShowsTheReportsOnceAtATime) {
    CountingReports reports;
    hooks.runtimeReports = &reports;
    SetCoreHooks(hooks);
    ASSERT_EQ(Start(0), 1);
    EXPECT_NE(AccessRuntime(), 0);
    EXPECT_NE(AccessRuntime(), 0);
    // AccessRuntime only queues the request, so the count reaches 2 after messages have been
    // pumped.
    ASSERT_TRUE(PumpUntil([&] { return reports.shown == 2; }));
    // A window with this title makes the reports count as already open; it lives until the end of
    // the test.
    platform::Window open({}, "Runtime Reports");
    EXPECT_NE(AccessRuntime(), 0);
    // Posts to one thread arrive in order: once this marker is handled, so is the request.
    ASSERT_TRUE(PostMessage(client.handle(), WM_USER + 77, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return !client.Of(WM_USER + 77).empty(); }));
    // The third call's non-zero answer only says that the request was taken. Read before the
    // marker arrived, a count of 2 could just mean that the request was still queued.
    EXPECT_EQ(reports.shown, 2);
}

}  // namespace
}  // namespace tkv::core::test

namespace tkv::core::test {
namespace {

TEST_F(Startup, SimulatedServicesFillTheirSlotsOnlyInStandAlone) {
    for (int type : {0, 2}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(Start(type), 1);
        std::size_t count = 0;
        // The test walks the table itself, so a service added there is checked without a change
        // here.
        const svc::SimulatedService* simulated = svc::SimulatedServices(&count);
        {
            platform::MutexLock lock(svc::StackLock());
            for (std::size_t i = 0; i < count; ++i) {
                SCOPED_TRACE(simulated[i].task);
                // In type 0 the slot must be empty both before and after the creator runs, so a
                // creator has to check the connection type itself.
                EXPECT_EQ(BrannocApp::Instance().SlotTask(simulated[i].slot) != nullptr, type == 2);
                simulated[i].create();  // a creator called again replaces its task, or makes none
                EXPECT_EQ(BrannocApp::Instance().SlotTask(simulated[i].slot) != nullptr, type == 2);
            }
        }
        Stop();
    }
}

TEST_F(Startup, ARecreatedSimulatedServiceAnswersAgain) {
    ASSERT_EQ(Start(2), 1);
    {
        platform::MutexLock lock(svc::StackLock());
        svc::SetCopyServerTask(nullptr);  // its binding goes with it
        svc::CreateCopyServerTask();
    }
    ASSERT_EQ(CopyPingV1(), 1);
    // The 1 from CopyPingV1 only says that the call was taken; the result message proves that the
    // new server answered it.
    for (int i = 0; i < 5 && client.Of(svc::WM_TKV_COPY_RESULT).empty(); ++i) ASSERT_TRUE(readGate.Step());
    EXPECT_EQ(client.Of(svc::WM_TKV_COPY_RESULT).size(), 1u);
    EXPECT_TRUE(client.Of(svc::WM_TKV_CALL_FAILED).empty());
}

TEST_F(Startup, ResyncUIClientRebuildsOnlyTheUIProgramsClient) {
    struct Case {
        int type;
        std::uint16_t host;
    } cases[] = {{0, 2}, {2, 127}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(Start(c.type), 1);
        // This leaves a call waiting in the UI client, so the waiting() check below can tell a
        // rebuilt client from the old one.
        ASSERT_EQ(UIClientGetSWVersionV1(), 1);  // waits for its port lookup
        const auto before = ClientHosts();
        ResyncUIClient();
        const auto after = ClientHosts();
        // at() throws for an absent program, where indexing would add it and disturb the size
        // comparison.
        EXPECT_EQ(after.at(0x20000038), std::vector<std::uint16_t>{c.host});
        EXPECT_EQ(after.size(), before.size());
        {
            platform::MutexLock lock(svc::StackLock());
            // This loop variable hides the fixture's client window of the same name.
            for (auto* client : BrannocApp::Instance().Stack()->clients()) {
                if (client->program() == 0x20000038) {
                    EXPECT_EQ(client->waiting(), 0u);
                }
            }
        }
        Stop();
    }
}

}  // namespace
}  // namespace tkv::core::test
