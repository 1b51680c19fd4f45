// Time-outs on the stack's clock, the queue of a program, ResyncPlatform, and the waits that
// must not deadlock: each test runs the clock and read threads one round at a time.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Brannoc32.h"
#include "CoreFixture.h"
#include "platform/Messages.h"
#include "platform/Mutex.h"
#include "protocols/Rpc.h"
#include "runtime/ServerTask.h"
#include "services/CallRows.h"
#include "services/ServiceClients.h"
#include "services/ServiceMessages.h"
#include "services/ServiceSlots.h"
#include "services/StackGate.h"

namespace tkv::core::test {
namespace {

// A server that keeps every call and never answers.
class SilentServer : public tkv::ServerTask {
public:
    explicit SilentServer(tkv::Runtime& runtime) : ServerTask(runtime, "Silent", 100, 65535, 1024) {}
    // Requests stay on the channel unread and no Reply is made, so a call to this server can end
    // only in a time-out or a clear.
    void Run() override {}
};

// Serves `program` at the local host with a server that never answers.
void ServeSilently(std::uint32_t program, void (*setter)(tkv::ServerTask*)) {
    // The lock spans all three steps, so no other thread that takes it meets the program bound to
    // the new task while the service's slot still holds the old one. Nothing here deletes the
    // task: setter passes it on to the slot.
    platform::MutexLock lock(svc::StackLock());
    auto& stack = *BrannocApp::Instance().Stack();
    auto* task = new SilentServer(stack.runtime());
    tkv::proto::Rpc::ServerBind(stack, program, &task->channel());
    setter(task);
}

// A server that answers every call with a ReturnStatus counting up from 0.
class CountingServer : public tkv::ServerTask {
public:
    CountingServer(tkv::proto::ProtocolStack& stack)
        : ServerTask(stack.runtime(), "Counting", 100, 65535, 1024), stack_(stack) {}
    void Run() override {
        while (tkv::Message* m = channel().Get()) {
            auto* request = static_cast<tkv::proto::RpcRequest*>(m);
            // The number is given out when a request is taken, so the statuses show the order of
            // serving: the first call gets 0, the fourth gets 3.
            svc::types::ReturnStatus status = next_++;
            tkv::proto::Rpc::Reply(stack_, request, &status, svc::types::XdrReturnStatus);
            delete request;
        }
    }

private:
    tkv::proto::ProtocolStack& stack_;
    std::uint32_t next_ = 0;
};

using Timing = CoreFixture;

TEST_F(Timing, CallsOnOneHandlerReportInCallOrderThroughTheStack) {
    ASSERT_EQ(Start(2), 1);
    {
        platform::MutexLock lock(svc::StackLock());
        auto& stack = *BrannocApp::Instance().Stack();
        // The simulated Copy service gives up its slot (and its binding) to the counting server.
        auto* task = new CountingServer(stack);
        svc::SetCopyServerTask(task);
        tkv::proto::Rpc::ServerBind(stack, 0x20000004, &task->channel());
    }
    std::vector<std::uint32_t> statuses;
    client.onReceive = [&](UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == svc::WM_TKV_COPY_RESULT && wParam == 7)
            statuses.push_back(*reinterpret_cast<const svc::types::ReturnStatus*>(lParam));
    };
    svc::types::JobMngParameters job{};
    char pin[] = "1";
    job.pinNumber = pin;
    // All four calls go out before the read gate is stepped, so they are outstanding together on
    // the one handler and a reordering could show.
    ASSERT_EQ(CopyDeleteJobV1(&job), 1);
    ASSERT_EQ(CopyPauseJobV1(&job), 1);
    ASSERT_EQ(CopyResumeJobV1(&job), 1);
    svc::types::DeleteDocumentParameters document{};
    document.pinNumber = pin;
    ASSERT_EQ(CopyDeleteDocumentV1(&document), 1);
    for (int i = 0; i < 10 && statuses.size() < 4; ++i) ASSERT_TRUE(readGate.Step());
    EXPECT_EQ(statuses, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(client.Of(svc::WM_TKV_CALL_FAILED).empty());
}

TEST_F(Timing, InStandAloneTheSimulatedServicesAnswerThroughTheExports) {
    ASSERT_EQ(Start(2), 1);
    std::vector<UINT> results;
    client.onReceive = [&](UINT message, WPARAM, LPARAM) {
        if (message == svc::WM_TKV_COPY_RESULT) results.push_back(message);
    };
    svc::types::JobMngParameters job{};
    char pin[] = "1";
    job.pinNumber = pin;
    ASSERT_EQ(CopyDeleteJobV1(&job), 1);
    ASSERT_EQ(CopyPauseJobV1(&job), 1);
    for (int i = 0; i < 10 && results.size() < 2; ++i) ASSERT_TRUE(readGate.Step());
    EXPECT_EQ(results.size(), 2u);
    EXPECT_TRUE(client.Of(svc::WM_TKV_CALL_FAILED).empty());
}

TEST_F(Timing, InStandAloneEveryServiceAnswersItsFirstCallThroughItsExport) {
    // Exports that report failures only or get no answer of their service.
    static const std::set<std::string> kNoAnswer = {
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
    ASSERT_EQ(Start(2), 1);
    std::size_t services = 0, calls = 0;
    const svc::ServiceInfo* table = svc::ServiceTable(&services);
    const svc::CallRow* rows = svc::CallTable(&calls);
    std::vector<UINT> results;
    // Call-backs (events and notifications the simulator raises) are not results.
    client.onReceive = [&](UINT message, WPARAM, LPARAM) {
        if (message != svc::WM_TKV_MACHINE_NOTIFY && message != svc::WM_TKV_MACHINE_EVENT) results.push_back(message);
    };
    for (std::size_t s = 0; s < services; ++s) {
        const svc::ServiceInfo& info = table[s];
        if (info.host < 0 || info.resultMessage == 0) continue;
        SCOPED_TRACE(info.key);
        bool called = false;
        for (std::size_t i = 0; i < calls && !called; ++i) {
            const svc::CallRow& row = rows[i];
            // A row counts only if it belongs to this very table entry, has a routine of zero or
            // more, is not excepted above, and has a client named after the service key with
            // Client appended: a key X takes only rows of XClient.
            if (&svc::Service(row.service) != &info || row.routine < 0 || kNoAnswer.count(row.name) ||
                std::string(row.client) != std::string(info.key) + "Client")
                continue;
            SCOPED_TRACE(row.name);
            results.clear();
            // A zeroed record of the row's size serves as the argument. Rows of size 0 still get 8
            // bytes, because data() of an empty vector may be null.
            std::vector<std::uint8_t> argument(row.argumentSize ? row.argumentSize : 8, 0);
            if (row.invoke(argument.data()) != 1) continue;  // refused before it left
            called = true;
            for (int step = 0; step < 10 && results.empty(); ++step) ASSERT_TRUE(readGate.Step());
            // Must stop the test here, as front() on an empty vector is undefined.
            ASSERT_FALSE(results.empty());
            EXPECT_EQ(results.front(), info.resultMessage);
        }
        EXPECT_TRUE(called);
    }
}

TEST_F(Timing, CallsTimeOutAfterTheirHandlersTime) {
    struct Case {
        const char* name;
        std::uint32_t program;
        void (*setter)(tkv::ServerTask*);
        std::function<int()> call;
        // The wParam of the failure message, which equals the number of the service's result
        // message: 1060 for Copy.
        WPARAM failureId;
        int steps;  // 100 ms steps
    } cases[] = {
        {"QM LOA", 0x20000029, svc::SetQMPlatformManagerServerTask,
         [] {
             svc::types::AttributeSeq none{};
             return QMPlatformManagerLOAValuesV1(&none);
         },
         1050, 100},
        {"Copy", 0x20000004, svc::SetCopyServerTask, [] { return CopyPingV1(); }, 1060, 150},
        {"UI LOA", 0x20000038, svc::SetUIServerTask,
         [] {
             svc::types::AttributeSeq none{};
             return UIClientServiceLOAValuesV1(&none);
         },
         1053, 200},
    };
    ASSERT_EQ(Start(2), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServeSilently(c.program, c.setter);
        client.received.clear();
        ASSERT_EQ(c.call(), 1);
        auto failed = [&] {
            for (const auto& r : client.Of(svc::WM_TKV_CALL_FAILED))
                if (r.wParam == c.failureId) return true;
            return false;
        };
        // Runs to one step short of the limit: for Copy 149 steps, or 14.9 s, after which no
        // failure may have come.
        for (int i = 0; i < c.steps - 1; ++i) ASSERT_TRUE(clockGate.Step());
        EXPECT_FALSE(failed()) << "failed early";
        // Up to two more rounds are allowed, as the failure may fall on the last of the counted
        // steps or on the one after it.
        for (int i = 0; i < 2 && !failed(); ++i) {
            // The user-interface thread enters the stack while the clock thread completes the
            // time-out: its wait for the lock answers the failure sent to its window.
            ASSERT_TRUE(clockGate.Permit());
            // Permit has only let the clock thread's round begin, and AwaitRound collects it
            // below, so these calls can compete with that round for the lock.
            for (int k = 0; k < 20; ++k) ResyncPlatform(1);
            ASSERT_TRUE(clockGate.AwaitRound());
        }
        ASSERT_TRUE(failed());
        auto failures = client.Of(svc::WM_TKV_CALL_FAILED);
        // One failure in all: neither the further round nor the ResyncPlatform calls may report
        // the same call again.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].lParam, svc::kFailedAfterSend);
    }
}

TEST_F(Timing, The26thWaitingCallIsRefused) {
    ASSERT_EQ(Start(0), 1);
    svc::types::JobMngParameters job{};
    char pin[] = "1";
    job.pinNumber = pin;
    // The lookup is never answered: the first call waits for it with the next 24.
    for (int i = 0; i < 25; ++i) ASSERT_EQ(CopyDeleteJobV1(&job), 1) << i;
    EXPECT_TRUE(client.Of(svc::WM_TKV_CALL_FAILED).empty());
    // The queue is full, so the call returns 0, and its failure is already at the window by then:
    // no gate is stepped before the next line reads it.
    EXPECT_EQ(CopyDeleteJobV1(&job), 0);
    auto failures = client.Of(svc::WM_TKV_CALL_FAILED);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].wParam, 1060u);
    // This mark tells a refusal inside the export apart from the kFailedAfterSend of a time-out.
    EXPECT_EQ(failures[0].lParam, svc::kFailedBeforeReturn);
}

// Host 1 has the calls that fail with 1042 and host 0 those that fail with 1060. A permitted
// resync fails just the three calls of the named host; with AllowRpcClear=0, or for hosts 2 and 7,
// none fails.
TEST_F(Timing, ResyncPlatformClearsTheWaitingCallsOfOneHostWhenAllowed) {
    struct Case {
        const char* setup;
        int platform;
        std::size_t essFailures;
        std::size_t copyFailures;
    } cases[] = {
        {"", 1, 3, 0},
        {"[TKVCORE]\nAllowRpcClear=1\n", 0, 0, 3},
        {"[TKVCORE]\nAllowRpcClear=0\n", 1, 0, 0},
        {"[TKVCORE]\nAllowRpcClear=0\n", 0, 0, 0},
        {"", 2, 0, 0},
        {"", 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setup) + " platform " + std::to_string(c.platform));
        // Each case starts and stops its own stack: the setup is written first so that Start finds
        // it, and Stop at the end leaves no waiting call for the next case.
        WriteSetup(c.setup);
        ASSERT_EQ(Start(0), 1);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(ESSPMWatchDogPingV1(), 1);
            ASSERT_EQ(CopyPingV1(), 1);
        }
        client.received.clear();
        EXPECT_EQ(ResyncPlatform(c.platform), 1);
        std::size_t ess = 0, copy = 0;
        for (const auto& r : client.Of(svc::WM_TKV_CALL_FAILED)) {
            if (r.wParam == 1042) ++ess;
            if (r.wParam == 1060) ++copy;
        }
        EXPECT_EQ(ess, c.essFailures);
        EXPECT_EQ(copy, c.copyFailures);
        Stop();
    }
}

// A window on a thread of its own whose handler enters the stack: the manager's RPC thread.
class ForeignWindowThread {
public:
    // The window is made inside the thread so that its messages are handled there. The constructor
    // yields until the handle is published, so handle() is usable as soon as the object exists;
    // the callback is copied into the thread.
    explicit ForeignWindowThread(std::function<void()> onMessage) {
        thread_ = std::thread([this, onMessage] {
            struct W : platform::Window {
                std::function<void()> action;
                LRESULT onMessage(UINT m, WPARAM, LPARAM) override {
                    if (m == WM_USER + 1) action();
                    return 1;
                }
            } window;
            window.action = onMessage;
            handle_.store(window.handle());
            MSG msg;
            while (GetMessage(&msg, 0, 0, 0) > 0) DispatchMessage(&msg);
        });
        while (handle_.load() == 0) std::this_thread::yield();
    }
    ~ForeignWindowThread() {
        // GetMessage returns 0 for WM_QUIT, which ends the loop; joining without it would wait for
        // ever.
        PostMessage(handle_.load(), WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND handle() const { return handle_.load(); }

private:
    std::atomic<HWND> handle_{0};
    std::thread thread_;
};

class IgnoreReply : public tkv::proto::NoResultReplyHandler {
public:
    void Complete(std::uint32_t, std::uint32_t) override {}
};

using Deadlocks = CoreFixture;

// Three threads wait in a ring: this one in SendMessage to the RPC thread, that one for the stack
// lock, and the read thread, which holds the lock, for this thread's window to take the
// notification. The ring opens only because a waiting SendMessage still serves messages sent to
// its own thread.
TEST_F(Deadlocks, ACallBackOnTheReadThreadWhileTheUserInterfaceThreadIsInASend) {
    ASSERT_EQ(Start(2), 1);
    IgnoreReply ignore;
    svc::types::SystemModeChangedParams mode{3, 4};
    {
        // The machine's call-back: routine 27 to the workstation's own program.
        platform::MutexLock lock(svc::StackLock());
        auto& stack = *BrannocApp::Instance().Stack();
        tkv::proto::ProtocolStack::Entry entry(stack);
        tkv::proto::RpcCall(stack, svc::kTkvProgram, 1, 27, &mode, svc::types::XdrSystemModeChangedParams, &ignore);
    }
    std::atomic<bool> entered{false};
    ForeignWindowThread rpcThread([&] {
        ResyncPlatform(1);  // waits for the lock the read thread holds
        entered = true;
    });
    ASSERT_TRUE(readGate.Permit());
    EXPECT_EQ(SendMessage(rpcThread.handle(), WM_USER + 1, 0, 0), 1);
    ASSERT_TRUE(readGate.AwaitRound());
    EXPECT_TRUE(entered.load());
    auto notes = client.Of(svc::WM_TKV_MACHINE_NOTIFY);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].wParam, 57u);
}

// The serial-port call waits for the driver's read thread, and that thread waits for the core
// window to take its packet, which happens while this thread pumps. A lock kept across the
// driver's call that the packet's handler also needs would hang all three.
TEST_F(Deadlocks, SetSerialPortWhileTheDriversReadThreadIsInsideAPacket) {
    ASSERT_EQ(Start(0), 1);
    const HWND core = BrannocApp::Instance().CoreWindow();
    std::uint8_t frame[12] = {};
    std::thread driverRead([&] { SendMessage(core, WM_DRIVER_PACKET, sizeof frame, reinterpret_cast<LPARAM>(frame)); });
    std::atomic<bool> inside{false};
    std::atomic<bool> done{false};
    driver.onSetSerialPort = [&] {
        inside = true;
        driverRead.join();  // the driver stops its read thread
    };
    std::thread rpcThread([&] {
        EXPECT_EQ(SetSerialPort(0), 7);
        done = true;
    });
    // The read thread is inside its send to the core window while SetSerialPortEx waits for it.
    while (!inside.load()) std::this_thread::yield();
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    rpcThread.join();
}

}  // namespace
}  // namespace tkv::core::test
