/*
 * Starts, runs and ends the protocol stack for the single BrannocApp of the process. InitCoreDLL
 * builds a CoreRun, which owns the window, the driver, the stack, the service clients and two
 * threads. The clock thread steps the stack's time, the read thread polls the server tasks in the
 * slots, and the driver's messages come in through the hidden core window; each of the three takes
 * StackLock before it touches the stack. Boxes asked for under the lock are posted to the core
 * window. TerminateTKVCore ends the threads first, then the stack, then the driver.
 */
#include "core/CoreApp.h"

#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Mutex.h"
#include "platform/Process.h"
#include "platform/Timer.h"
#include "platform/profile.h"
#include "protocols/Rpc.h"
#include "protocols/Tftp.h"
#include "services/StackGate.h"
#include "trace/PlatformTraceLink.h"

#include "StandAloneMachine.h"

namespace tkv::core {

namespace {

// A box asked for while the stack lock was held, shown by the core window afterwards.
constexpr UINT kDeferredBox = 0x8000 + 1;
// Made with new by the sender and owned by the message once it is posted. The window deletes it
// after showing it, or in its destructor if it is still queued; when the post fails, the sender
// deletes it.
struct DeferredBox {
    std::string text;
    std::string caption;
};

// A transfer's yes/no question, asked by the core window without the lock; the answer goes
// back into the stack as an entry.
constexpr UINT kDeferredQuestion = 0x8000 + 2;
// Owned in the same way as DeferredBox. The answer is called under the stack lock and inside an
// Entry, and it is dropped without being called when the run has ended by then.
struct DeferredQuestion {
    std::string text;
    std::function<void(bool)> answer;
};

// In Stand Alone mode every client is created for this host, whatever host the service table
// names.
constexpr std::uint16_t kHostLocal = 127;
// Periods in milliseconds. This array, kTimerWanted and CoreRun::timerIds are all indexed by the
// timer kind, so they must keep the same order and length.
constexpr UINT kTimerPeriods[] = {100, 1000, 1000, 1000};
constexpr std::uintptr_t kTimerWanted[] = {kCoreTimerId, kSimStatusTimerId, kSimRoutineTimerId, kSimDataTimerId};

// The order in which the read thread runs the filled slots.
constexpr svc::Slot kReadOrder[] = {svc::Slot::Diag,
                                    svc::Slot::Tkv,
                                    svc::Slot::Mark,
                                    svc::Slot::EN,
                                    svc::Slot::SysManager,
                                    svc::Slot::QueueUtility,
                                    svc::Slot::CountersUtility,
                                    svc::Slot::ESSConfigUtility,
                                    svc::Slot::ESSFaultLog,
                                    svc::Slot::UI,
                                    svc::Slot::Scan,
                                    svc::Slot::Copy,
                                    svc::Slot::IP,
                                    svc::Slot::RDT,
                                    svc::Slot::CRUMgr,
                                    svc::Slot::FaultLog,
                                    svc::Slot::TripleA,
                                    svc::Slot::QMPlatformManager,
                                    svc::Slot::Reg,
                                    svc::Slot::VideoManager,
                                    svc::Slot::RDTMgr,
                                    svc::Slot::ESSCountersUtility,
                                    svc::Slot::ESSPlatformManager};

constexpr std::uint32_t kUiProgram = 0x20000038;

// Used when neither the hooks nor the engineering dialogs supply a reports dialog, so that
// ShowModal has an object to run on in each case.
RuntimeReports g_noRuntimeReports;

// What TFTP transfers show the engineer: boxes and questions through the core window, never
// with the stack lock held; status lines and counters in the "FTP Status monitor" when the
// engineering dialogs run on the core window's thread (each of its calls returns at once), else
// nowhere.
class CoreTftpUi : public tkv::proto::TftpUi {
public:
    // The monitor may be null: StatusDialogOpen then answers false, and the other status calls do
    // nothing.
    CoreTftpUi(HWND core, std::unique_ptr<tkv::proto::TftpUi> monitor) : core_(core), monitor_(std::move(monitor)) {}
    void ShowMessage(const std::string& text, const std::string& caption, bool) override {
        auto* box = new DeferredBox{text, caption};
        if (!PostMessage(core_, kDeferredBox, 0, reinterpret_cast<LPARAM>(box))) delete box;
    }
    void AskYesNo(const std::string& text, std::function<void(bool)> answer) override {
        auto* question = new DeferredQuestion{text, std::move(answer)};
        if (!PostMessage(core_, kDeferredQuestion, 0, reinterpret_cast<LPARAM>(question))) delete question;
    }
    bool StatusDialogOpen() override { return monitor_ && monitor_->StatusDialogOpen(); }
    void OpenStatusDialog() override {
        if (monitor_) monitor_->OpenStatusDialog();
    }
    void CloseStatusDialog() override {
        if (monitor_) monitor_->CloseStatusDialog();
    }
    void StatusLine(const std::string& text) override {
        if (monitor_) monitor_->StatusLine(text);
    }
    void Counters(const tkv::proto::FtpCounters& counters) override {
        if (monitor_) monitor_->Counters(counters);
    }

private:
    HWND core_;
    std::unique_ptr<tkv::proto::TftpUi> monitor_;
};

}  // namespace

// The hidden core window: the driver's notify window and the target of the stack's own posts.
class CoreFrameWnd : public platform::Window {
public:
    explicit CoreFrameWnd(BrannocApp& app) : platform::Window({}, kCoreWindowTitle), app_(app) {}
    // Boxes and questions still queued when the run ends are dropped with the window.
    ~CoreFrameWnd() override;
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    BrannocApp& app_;
};

// Status posts and sends to the client window, posts to the core window.
class CoreWindows : public tkv::proto::WindowSink {
public:
    CoreWindows(BrannocApp& app, HWND core) : app_(app), core_(core) {}
    void PostClientStatus(std::uintptr_t w, std::intptr_t l) override {
        // The client's handle is read for each message and not kept, so a window set later through
        // SetClientWindowHandle is used from the next message on. The core window stays the same
        // for the whole run, so its handle is stored.
        PostMessage(app_.ClientWindow(), svc::WM_TKV_COMM_STATUS, w, l);
    }
    void SendClientStatus(std::uintptr_t w, std::intptr_t l) override {
        svc::SendToWindow(app_.ClientWindow(), svc::WM_TKV_COMM_STATUS, w, l);
    }
    void PostCoreMessage(std::uint32_t m, std::uintptr_t w, std::intptr_t l) override { PostMessage(core_, m, w, l); }

private:
    BrannocApp& app_;
    HWND core_;
};

// One start of the stack with everything it owns. The service modules see it through CoreServices.
// A run that has ended is not used again; the next start builds a new one.
class CoreRun : public svc::CoreServices {
public:
    explicit CoreRun(BrannocApp& app) : app(app) {}

    // Valid only while the stack exists. TeardownStack withdraws this object with
    // SetRunningCore(nullptr) before it destroys the stack.
    tkv::proto::ProtocolStack& Stack() override { return *stack; }
    // Takes ownership of the task. One that is already in the slot is deleted, and null empties
    // the slot.
    void SetServerTask(svc::Slot slot, tkv::ServerTask* task) override { slots[static_cast<int>(slot)].reset(task); }
    HWND ClientWindow() override { return app.ClientWindow(); }
    // The caller takes over the returned task. Without a simulator, that is outside Stand Alone
    // mode, the result is null.
    tkv::ServerTask* CreateSimulatedTask(std::uint32_t program) override {
        return machine ? machine->CreateTask(program).release() : nullptr;
    }
    // The simulator's timers run as the core's timers (allocated ids on the core window).
    void StartSimTimer(std::uint32_t id);
    void StopSimTimer(std::uint32_t id);
    // The simulator's timer behind a WM_TIMER of the core window, or 0.
    std::uint32_t SimTimerOf(WPARAM timerId) const;

    void ClockThread();
    void ReadThread();
    // Takes down what the start built, with the lock held and both threads ended.
    void TeardownStack();

    BrannocApp& app;
    // The order of the members matters. The tracer is built on the link, the runtime on the
    // tracer, and the reference clock on the runtime and the tick clock. Members are destroyed in
    // reverse, so the clocks and the window outlive the driver and the stack that use them.
    tkv::PlatformTraceLink traceLink;
    tkv::Tracer tracer{traceLink};
    tkv::Runtime runtime{tracer};
    tkv::TickClock tick{tkv::kClockWrapMs};
    tkv::ReferenceClock rtc{runtime, "rtc", tick};
    std::unique_ptr<CoreFrameWnd> window;
    std::unique_ptr<CorbelDriver> driver;
    std::unique_ptr<CoreWindows> windows;
    std::unique_ptr<CoreTftpUi> tftpUi;
    std::unique_ptr<tkv::proto::DirectoryFiles> tftpFiles;
    std::unique_ptr<tkv::proto::ProtocolStack> stack;
    std::unique_ptr<svc::StackRpc> rpc;
    std::unique_ptr<svc::ServiceApi> api;
    // Stand Alone mode: the simulated services and the machine simulator. Its tasks sit in the
    // slots, so the read thread polls them with the others.
    std::unique_ptr<sim::StandAloneMachine> machine;
    std::array<std::unique_ptr<tkv::ServerTask>, static_cast<int>(svc::Slot::Count)> slots;
    // Atomic because the threads test these flags in their loops without holding the lock, while
    // the start and the end of a run set them from another thread.
    std::atomic<bool> clockRunning{false};
    std::atomic<bool> readRunning{false};
    platform::Thread clockThread;
    platform::Thread readThread;
    // The id that each timer kind really got, or 0 while that kind is not running.
    std::array<std::uintptr_t, 4> timerIds{};
    int connectionType = 3;
    // Becomes true only at the end of a complete start. Entry points such as ResyncPlatform and
    // StartTransfer treat a run without it as no run at all.
    bool started = false;
};

void SetCoreHooks(CoreHooks hooks) { BrannocApp::Instance().SetHooks(std::move(hooks)); }

BrannocApp& BrannocApp::Instance() {
    // Lives for the process; its run is torn down explicitly by TerminateTKVCore.
    static BrannocApp* app = new BrannocApp();
    return *app;
}

tkv::proto::ProtocolStack* BrannocApp::Stack() const { return run_ ? run_->stack.get() : nullptr; }

tkv::ServerTask* BrannocApp::SlotTask(svc::Slot slot) const {
    return run_ ? run_->slots[static_cast<int>(slot)].get() : nullptr;
}

HWND BrannocApp::CoreWindow() const { return run_ && run_->window ? run_->window->handle() : 0; }

// When the calling thread owns the stack lock, an open box would stop the clock and read threads
// for as long as it stays on screen. The text is then copied and posted to the core window, and
// the call returns at once. Without the lock, without a core window, or when the post fails, the
// box is shown here and the caller waits for it.
void BrannocApp::ShowBox(const char* text, const char* caption) {
    const HWND core = CoreWindow();
    if (core != 0 && svc::StackLock().OwnerThreadId() == GetCurrentThreadId()) {
        auto* box = new DeferredBox{text, caption};
        if (PostMessage(core, kDeferredBox, 0, reinterpret_cast<LPARAM>(box))) return;
        delete box;
    }
    MessageBox(0, text, caption, MB_OK);
}

// Returns 1 when the stack is running, including when it was already, and 0 when there is no
// connection or the threads could not be started. A start that returns 0 leaves no run behind, so
// it can be tried again.
int BrannocApp::InitCoreDLL() {
    {
        platform::MutexLock lock(svc::StackLock());
        if (run_ && run_->started) return 1;
    }
    // The run stays local until the driver has answered. Other threads keep seeing no run while a
    // connection dialog is open.
    auto run = std::make_unique<CoreRun>(*this);
    run->window = std::make_unique<CoreFrameWnd>(*this);
    // The window has to exist first, because the driver is given its handle for its notifications.
    const HWND core = run->window->handle();
    run->driver = hooks_.makeDriver ? hooks_.makeDriver() : LoadCorbelink();
    // The driver may show its connection dialogs: never with the lock held.
    int type = run->driver ? run->driver->InitializeCorbel(core) : 3;
    // An answer outside 0 to 2 counts as no connection: -1 and 5 both become 3. The function then
    // returns 0 and the local run is destroyed together with its window.
    if (type < 0 || type > 2) type = 3;
    connectionType_.store(type);
    if (type == 3) return 0;
    run->connectionType = type;
    const bool standAlone = type == 2;

    platform::MutexLock lock(svc::StackLock());
    CoreRun& r = *run;
    // The run is published before the rest of it is built, because StartTimer below looks for run_
    // and would do nothing without it. The lock is held from here to the end, so no other thread
    // sees the half-built run. The reference r is needed because the local pointer is empty after
    // the move.
    run_ = std::move(run);
    r.windows = std::make_unique<CoreWindows>(*this, core);
    tkv::proto::StackOptions options;
    options.ownAddress = type == 1 ? 4 : 3;
    options.tickCount = [] { return GetTickCount(); };
    r.tftpUi = std::make_unique<CoreTftpUi>(core, EngineeringDialogs ? EngineeringDialogs()->StatusMonitor() : nullptr);
    r.tftpFiles = std::make_unique<tkv::proto::DirectoryFiles>(tkv::proto::TransferDirectory());
    // In Stand Alone mode the stack gets no driver and sends nothing through it. The run still
    // owns the driver, which is needed for its dialogs and for the shutdown.
    r.stack = std::make_unique<tkv::proto::ProtocolStack>(r.runtime, r.rtc, standAlone ? nullptr : r.driver.get(),
                                                          *r.windows, options, r.tftpUi.get(), r.tftpFiles.get());
    r.stack->SetXid(0);
    // StartTimer takes the stack lock again while this function holds it, so the lock must let its
    // owner in a second time.
    StartTimer(kCoreTimer);
    r.rpc = std::make_unique<svc::StackRpc>(*r.stack);
    r.api = std::make_unique<svc::ServiceApi>(*r.rpc, core, ClientWindow());
    r.api->SetTkvServiceId(type == 1 ? svc::kTkvServiceIdRemote : svc::kTkvServiceIdLocal);

    r.clockRunning = true;
    r.readRunning = true;
    // The new threads may run at once, but they cannot touch the stack until this function gives
    // the lock back. If the clock thread does not start, the read thread is not tried.
    bool threads = !hooks_.failThreadCreation && r.clockThread.Start([&r] { r.ClockThread(); });
    threads = threads && r.readThread.Start([&r] { r.ReadThread(); });
    if (!threads) {
        // Undo the start completely, so a later start begins afresh with the driver shut down.
        r.clockRunning = false;
        r.readRunning = false;
        // A clock thread that did start may be waiting for the lock in its tick. Joining it with
        // the lock held would never end.
        svc::StackLock().Release();
        r.clockThread.Join();
        r.readThread.Join();
        svc::StackLock().Acquire();
        r.TeardownStack();
        // The run is taken out of run_ under the lock, so others see no run from here on. The
        // driver is then shut down without the lock, and the window goes last with the run.
        std::unique_ptr<CoreRun> failed = std::move(run_);
        svc::StackLock().Release();
        failed->driver->ShutdownCorbel();
        failed->driver->LibraryEnd();
        failed.reset();
        MessageBox(0, "Error creating READ thread", "", MB_OK);
        svc::StackLock().Acquire();  // the scope's lock gives it back
        return 0;
    }

    r.api->AimDiagClient(ClientWindow());

    svc::SetRunningCore(&r);
    {
        tkv::proto::ProtocolStack::Entry entry(*r.stack);
        svc::CreateTkvServerTask();
        svc::CreateRDTServerTask();
        if (standAlone) {
            // Created at the first Stand Alone start and handed to the machine of each later one,
            // so what it holds carries over from one run to the next.
            static sim::SimulatorProcessState simulatorState;  // lives as long as the process
            r.machine = std::make_unique<sim::StandAloneMachine>(
                *r.stack, r.api->c_DiagClient->failureOnly, r.window->handle(), [this] { return ClientWindow(); },
                simulatorState);
            r.machine->host().startTimer = [&r](std::uint32_t id) { r.StartSimTimer(id); };
            r.machine->host().stopTimer = [&r](std::uint32_t id) { r.StopSimTimer(id); };
            std::size_t count = 0;
            const svc::SimulatedService* simulated = svc::SimulatedServices(&count);
            for (std::size_t i = 0; i < count; ++i) simulated[i].create();
        }
        std::size_t count = 0;
        const svc::ServiceInfo* services = svc::ServiceTable(&count);
        for (std::size_t i = 0; i < count; ++i) {
            if (services[i].host < 0 && !standAlone) continue;  // the workstation's own program
            // The simulator's host has made the call-back program's client already.
            if (tkv::proto::RpcClient::Find(*r.stack, services[i].program)) continue;
            // A negative host gets past the test above only in Stand Alone mode, where the table's
            // host is not used, so it is never cast to an unsigned address.
            const auto host = static_cast<std::uint16_t>(standAlone ? kHostLocal : services[i].host);
            tkv::proto::RpcClient::ClntCreate(*r.stack, host, services[i].program, 1);
        }
    }
    r.stack->StartTftpServer();
    r.stack->SetStarted(true);
    r.started = true;
    svc::InstallServiceApi(r.api.get());
    return 1;
}

namespace {
// The core's timer kind of each simulator timer.
int SimTimerKind(std::uint32_t id) {
    // Ids that are not one of the three simulator timers give -1, which StartSimTimer and
    // StopSimTimer take as a request to ignore.
    switch (id) {
        case sim::kStatusTimer: return kSimStatusTimer;
        case sim::kRoutineTimer: return kSimRoutineTimer;
        case sim::kDataTimer: return kSimDataTimer;
        default: return -1;
    }
}
}  // namespace

void CoreRun::StartSimTimer(std::uint32_t id) {
    const int kind = SimTimerKind(id);
    if (kind >= 0) app.StartTimer(kind);
}

void CoreRun::StopSimTimer(std::uint32_t id) {
    const int kind = SimTimerKind(id);
    if (kind >= 0) app.StopTimer(kind);
}

// Compares with the ids really allocated, since a timer may have got a higher id than the wanted
// one. A stopped timer has the id 0 and matches nothing, so a WM_TIMER still queued after the stop
// has no effect.
std::uint32_t CoreRun::SimTimerOf(WPARAM timerId) const {
    for (std::uint32_t id : {sim::kStatusTimer, sim::kRoutineTimer, sim::kDataTimer}) {
        const std::uintptr_t allocated = timerIds[static_cast<std::size_t>(SimTimerKind(id))];
        if (allocated != 0 && allocated == timerId) return id;
    }
    return 0;
}

void CoreRun::ClockThread() {
    tkv::ClockThreadHooks hooks;
    hooks.sleepStep = app.hooks().clockSleep ? app.hooks().clockSleep : [] { Sleep(tkv::kClockStepMs); };
    hooks.tick = [this](tkv::TickClock&) {
        // The lock is taken for one tick at a time and not for the loop, so the read thread and
        // the window get their turn between ticks.
        platform::MutexLock lock(svc::StackLock());
        if (stack) stack->TickStep();
    };
    tkv::RunClockThread(tick, clockRunning, hooks);
}

void CoreRun::ReadThread() {
    const auto sleep = app.hooks().readSleep ? app.hooks().readSleep : [] { Sleep(100); };
    while (readRunning.load()) {
        sleep();
        // Waits ten seconds at most. After a time-out the loop starts again and tests readRunning,
        // so a lock held for long cannot keep the thread from noticing the end of the run.
        if (svc::StackLock().Acquire(10000) != WAIT_OBJECT_0) continue;
        // The flag may have been cleared while this thread waited for the lock. Without the second
        // test the tasks would run once more on a stack that TerminateTKVCore has already purged.
        if (!readRunning.load()) {
            svc::StackLock().Release();
            break;
        }
        if (stack) {
            tkv::proto::ProtocolStack::Entry entry(*stack);
            for (svc::Slot slot : kReadOrder) {
                if (tkv::ServerTask* task = slots[static_cast<int>(slot)].get()) task->Run();
            }
        }
        svc::StackLock().Release();
    }
}

// Goes from the outside in. The exports and the service modules lose their access first, so no new
// call can start. Clients, server bindings and tasks go next, while the stack they are registered
// with still exists. The stack follows, and last the objects it was given pointers to.
void CoreRun::TeardownStack() {
    svc::InstallServiceApi(nullptr);
    svc::SetRunningCore(nullptr);
    if (stack) {
        {
            tkv::proto::ProtocolStack::Entry entry(*stack);
            // Both tables are gone through completely whatever the mode, so this also passes over
            // programs for which the start made no client or server.
            std::size_t count = 0;
            const svc::ServiceInfo* services = svc::ServiceTable(&count);
            for (std::size_t i = 0; i < count; ++i) tkv::proto::RpcClient::ClntDestroy(*stack, services[i].program);
            tkv::proto::Rpc::ServerUnbind(*stack, svc::kTkvProgram);
            tkv::proto::Rpc::ServerUnbind(*stack, svc::kRdtProgram);
            std::size_t simulatedCount = 0;
            const svc::SimulatedService* simulated = svc::SimulatedServices(&simulatedCount);
            for (std::size_t i = 0; i < simulatedCount; ++i)
                tkv::proto::Rpc::ServerUnbind(*stack, simulated[i].program);
            for (auto& task : slots) task.reset();
        }
        for (std::size_t i = 0; i < timerIds.size(); ++i) {
            if (timerIds[i] && window) KillTimer(window->handle(), timerIds[i]);
            timerIds[i] = 0;
        }
        // The machine was built from the stack and from a handler of the api, the api from the rpc
        // entry, and that from the stack. Each of them has to go before what it refers to.
        machine.reset();
        api.reset();
        rpc.reset();
        stack.reset();
    }
    // Needed for a run that never got a stack. After the block above, the slots are already empty.
    for (auto& task : slots) task.reset();
    // The stack was given plain pointers to the files and the TFTP display and a reference to the
    // window sink, so these must not go before it.
    tftpFiles.reset();
    tftpUi.reset();
    windows.reset();
}

void BrannocApp::TerminateTKVCore() {
    // Ownership stays in run_ while the threads end, so messages handled during the joins still
    // find the run. Only this pointer is used outside the lock.
    CoreRun* r = nullptr;
    {
        platform::MutexLock lock(svc::StackLock());
        if (!run_) return;
        r = run_.get();
        if (r->stack) r->stack->Purge();
        // Both flags are cleared under the lock, but the lock is given back before the joins,
        // because the threads may need it to finish their current round.
        r->clockRunning = false;
        r->readRunning = false;
        svc::InstallServiceApi(nullptr);
    }
    // The threads end at their next round; joining serves messages sent to this thread meanwhile.
    r->clockThread.Join();
    r->readThread.Join();
    std::unique_ptr<CoreRun> ended;
    {
        platform::MutexLock lock(svc::StackLock());
        r->TeardownStack();
        // Once run_ is empty, CoreWindow, Stack and SlotTask answer with 0 or null. The driver is
        // shut down after the lock is released, because its calls may wait for its own threads.
        ended = std::move(run_);
    }
    ended->driver->ShutdownCorbel();
    ended->driver->LibraryEnd();
    ended.reset();             // the core window and the clocks go last
    connectionType_.store(3);  // no connection until the next start
}

void BrannocApp::SetClientWindowHandle(HWND window) {
    clientWindow_.store(window);
    svc::SetFailureWindow(window);
}

// Platform 0 means host 1, platform 1 means host 0, and platform 2 keeps its number; others are
// ignored. The result is 1 in every case, so it does not tell the caller whether anything was
// done.
int BrannocApp::ResyncPlatform(int platform) {
    std::uint16_t host = 0;
    switch (platform) {
        case 0: host = 1; break;
        case 1: host = 0; break;
        case 2: host = 2; break;
        default: return 1;
    }
    // The setup file is read before the lock is taken, so the threads do not wait for it. A
    // missing entry counts as 1. With 0 only the binding is forgotten, and the calls waiting for
    // the host are left in place.
    const bool clear = GetPrivateProfileInt("TKVCORE", "AllowRpcClear", 1, kSetupFile) != 0;
    platform::MutexLock lock(svc::StackLock());
    if (!run_ || !run_->started) return 1;
    tkv::proto::ProtocolStack::Entry entry(*run_->stack);
    tkv::proto::ForgetBinding(*run_->stack, host);
    if (clear) tkv::proto::FailPendingCalls(*run_->stack, host);
    return 1;
}

// Makes the UI program's client anew. The old client, the server binding and the task in the slot
// go first, so that the new ones do not meet a leftover for the same program. Only Stand Alone
// mode gets a server task again and uses the local host; otherwise the client goes to host 2.
void BrannocApp::ResyncUIClient() {
    platform::MutexLock lock(svc::StackLock());
    if (!run_ || !run_->started) return;
    CoreRun& r = *run_;
    tkv::proto::ProtocolStack::Entry entry(*r.stack);
    tkv::proto::RpcClient::ClntDestroy(*r.stack, kUiProgram);
    tkv::proto::Rpc::ServerUnbind(*r.stack, kUiProgram);
    r.slots[static_cast<int>(svc::Slot::UI)].reset();
    const bool standAlone = r.connectionType == 2;
    if (standAlone) svc::CreateUIServerTask();
    tkv::proto::RpcClient::ClntCreate(*r.stack, standAlone ? kHostLocal : 2, kUiProgram, 1);
}

namespace {
// The running driver, read under the lock; the call itself runs without it (it may wait for
// the driver's threads or show a dialog).
CorbelDriver* RunningDriver(BrannocApp& app) {
    platform::MutexLock lock(svc::StackLock());
    return app.Run() ? app.Run()->driver.get() : nullptr;
}
}  // namespace

// Drops the bindings of all three hosts before the port is opened or closed; depending on the
// setup file, the waiting calls fail as well. Without a running driver the result is 0, but the
// hosts have been handled by then.
int BrannocApp::SetSerialPort(int open) {
    ResyncPlatform(0);
    ResyncPlatform(2);
    ResyncPlatform(1);
    CorbelDriver* driver = RunningDriver(*this);
    return driver ? driver->SetSerialPortEx(open) : 0;
}

int BrannocApp::SetDatalinkPing(int flag) {
    CorbelDriver* driver = RunningDriver(*this);
    return driver ? driver->SetDatalinkPingEx(flag) : 0;
}

int BrannocApp::ShowCommConfigDlg() {
    CorbelDriver* driver = RunningDriver(*this);
    return driver ? driver->ShowCommConfig() : 0;
}

int BrannocApp::DialPhoneNumber(const char* number) {
    CorbelDriver* driver = RunningDriver(*this);
    return driver ? driver->DialPhoneNumberEx(number ? number : "") : 0;
}

// Despite its name it runs no test itself: it hands over to the driver's ShowAdvancedFeatures. The
// core window comes here for WM_TKV_APICOMMANDS with 2.
int BrannocApp::RunRpcTests() {
    CorbelDriver* driver = RunningDriver(*this);
    return driver ? driver->ShowAdvancedFeatures() : 0;
}

int BrannocApp::AccessRuntime() {
    HWND core = 0;
    {
        platform::MutexLock lock(svc::StackLock());
        core = CoreWindow();
    }
    // Posted instead of opened here, so the modal reports dialog runs on the core window's thread
    // and the caller returns at once.
    return PostMessage(core, WM_TKV_APICOMMANDS, 1, 0);
}

int BrannocApp::FtpClientCall(const void* command) {
    // A null command gives 1, the same value that StartTransfer returns when no run is started.
    if (command == nullptr) return 1;
    return StartTransfer(tkv::proto::TransferRecord::From(*static_cast<const orvelxdr::FtpCommand*>(command)));
}

int BrannocApp::StartTransfer(const tkv::proto::TransferRecord& record) {
    platform::MutexLock lock(svc::StackLock());
    if (!run_ || !run_->started) return 1;
    tkv::proto::ProtocolStack::Entry entry(*run_->stack);
    return tkv::proto::FtpClientCall(*run_->stack, record);
}

void BrannocApp::StopClientTransfer() {
    platform::MutexLock lock(svc::StackLock());
    if (!run_ || !run_->started) return;
    tkv::proto::ProtocolStack::Entry entry(*run_->stack);
    tkv::proto::StopClientTransfer(*run_->stack);
}

// Looks for a free id by trial: it sets a timer and, if that works, kills it again and returns the
// id, leaving the caller to set the real one. The search runs from the wanted id up to 32, so a
// wanted 30 allows three tries. When none succeeds, the result is 0 after a box, which is deferred
// if the caller holds the lock.
std::uintptr_t BrannocApp::AllocateTimerId(std::uintptr_t wanted, UINT periodMs) {
    const HWND core = CoreWindow();
    for (std::uintptr_t id = wanted; id <= 32; ++id) {
        if (SetTimer(core, id, periodMs, nullptr) != 0) {
            KillTimer(core, id);
            return id;
        }
    }
    ShowBox("Unable to create Timer, low on resources", "Timer Allocation Attempt");
    return 0;
}

// The argument is used directly as an index, so it must be one of the four timer kinds. When no id
// can be had, timerIds keeps its old entry and no timer is set.
void BrannocApp::StartTimer(int which) {
    platform::MutexLock lock(svc::StackLock());
    if (!run_ || !run_->window) return;
    const std::uintptr_t id = AllocateTimerId(kTimerWanted[which], kTimerPeriods[which]);
    if (id == 0) return;
    SetTimer(run_->window->handle(), id, kTimerPeriods[which], nullptr);
    run_->timerIds[which] = id;
}

void BrannocApp::StopTimer(int which) {
    platform::MutexLock lock(svc::StackLock());
    if (!run_ || !run_->window) return;
    // Stopping a timer that is not running does nothing, because its id is 0.
    if (run_->timerIds[which]) KillTimer(run_->window->handle(), run_->timerIds[which]);
    run_->timerIds[which] = 0;
}

LRESULT CoreFrameWnd::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // A wait below (the stack lock, a box) serves sent messages; one of them may end the run and
    // delete this window. After a wait the handler uses only the application and its locals.
    BrannocApp& app = app_;
    switch (message) {
        case WM_TIMER: {
            platform::MutexLock lock(svc::StackLock());
            CoreRun* run = app.Run();
            // A WM_TIMER that belongs to none of the simulator's timers, such as the core timer's,
            // gives 0 and ends here without further work.
            const std::uint32_t simTimer = run ? run->SimTimerOf(wParam) : 0;
            if (simTimer && run->machine && run->stack) {
                tkv::proto::ProtocolStack::Entry entry(*run->stack);
                run->machine->simulator().OnTimer(simTimer);
            }
            return 0;
        }
        case WM_COMMNOTIFY: return 0;
        case WM_DRIVER_STATUS:
        case WM_DRIVER_PACKET: {
            platform::MutexLock lock(svc::StackLock());
            CoreRun* run = app.Run();
            if (!run || !run->stack) return 0;
            return message == WM_DRIVER_PACKET ? run->stack->OnDriverPacket(wParam, lParam)
                                               : run->stack->OnDriverStatus(wParam, lParam);
        }
        case WM_TKV_SIM_COMMAND: {
            platform::MutexLock lock(svc::StackLock());
            CoreRun* run = app.Run();
            if (run && run->machine && run->stack) {
                tkv::proto::ProtocolStack::Entry entry(*run->stack);
                run->machine->OnCoreMessage(message, wParam, lParam);
            }
            return 0;
        }
        case TKV_COMM_MESSAGE: {
            // Dialling is handled before the lock is taken, because the driver may show a dialog
            // for it.
            if (wParam == 4) {
                app.DialPhoneNumber("");
                return 0;
            }
            platform::MutexLock lock(svc::StackLock());
            CoreRun* run = app.Run();
            if (!run) return 0;
            if (wParam == 2) {
                if (run->stack) run->stack->OnCommMessage(wParam, lParam);
            } else {
                run->tracer.TraceMessage("Unknown TKV_COMM_MESSAGE", kTraceNormal);
            }
            return 0;
        }
        case WM_TKV_APICOMMANDS: {
            if (wParam == 1) {
                // A reports window that is already open is found by its title, so a second command
                // does not open another one.
                if (FindWindow(nullptr, "Runtime Reports") == 0) {
                    // The dialog from the hooks comes first, then that of the engineering dialogs,
                    // then the empty fallback. No lock is held while it is open.
                    RuntimeReports* dialog = app.hooks().runtimeReports;
                    if (!dialog && EngineeringDialogs) dialog = EngineeringDialogs()->Reports();
                    (dialog ? dialog : &g_noRuntimeReports)->ShowModal();
                }
            } else if (wParam == 2) {
                app.RunRpcTests();
            } else {
                platform::MutexLock lock(svc::StackLock());
                if (CoreRun* run = app.Run()) run->tracer.TraceMessage("Unknown WM_TKV_APICOMMANDS", kTraceNormal);
            }
            return 0;
        }
        case kDeferredQuestion: {
            // Takes ownership at once, so the question is deleted on every way out of this case.
            std::unique_ptr<DeferredQuestion> question(reinterpret_cast<DeferredQuestion*>(lParam));
            if (!question) return 0;
            const bool yes = MessageBox(0, question->text.c_str(), "", MB_YESNO) == IDYES;
            // The box was open without the lock, and the run may have ended or been replaced
            // meanwhile. The run is therefore looked up again here and not before the question.
            platform::MutexLock lock(svc::StackLock());
            CoreRun* run = app.Run();
            if (run && run->stack) {
                tkv::proto::ProtocolStack::Entry entry(*run->stack);
                question->answer(yes);
            }
            return 0;
        }
        case kDeferredBox: {
            std::unique_ptr<DeferredBox> box(reinterpret_cast<DeferredBox*>(lParam));
            if (box) MessageBox(0, box->text.c_str(), box->caption.c_str(), MB_OK);
            return 0;
        }
        default: return platform::Window::onMessage(message, wParam, lParam);
    }
}

CoreFrameWnd::~CoreFrameWnd() {
    // Unregister hands back the messages still queued for this window. No handler will see them
    // any more, so the records behind their lParam have to be deleted here; other messages carry
    // nothing that is owned.
    for (const MSG& msg : Unregister()) {
        if (msg.message == kDeferredBox)
            delete reinterpret_cast<DeferredBox*>(msg.lParam);
        else if (msg.message == kDeferredQuestion)
            delete reinterpret_cast<DeferredQuestion*>(msg.lParam);
    }
}

// These functions give other modules the timers without the BrannocApp class. Before a start and
// after the end of a run, starting or stopping a timer does nothing.
void StartCoreTimer() { BrannocApp::Instance().StartTimer(kCoreTimer); }
void StopCoreTimer() { BrannocApp::Instance().StopTimer(kCoreTimer); }
void StartSimStatusTimer() { BrannocApp::Instance().StartTimer(kSimStatusTimer); }
void StopSimStatusTimer() { BrannocApp::Instance().StopTimer(kSimStatusTimer); }
void StartSimRoutineTimer() { BrannocApp::Instance().StartTimer(kSimRoutineTimer); }
void StopSimRoutineTimer() { BrannocApp::Instance().StopTimer(kSimRoutineTimer); }
void StartSimDataTimer() { BrannocApp::Instance().StartTimer(kSimDataTimer); }
void StopSimDataTimer() { BrannocApp::Instance().StopTimer(kSimDataTimer); }
std::uintptr_t AllocateTimerId(std::uintptr_t wanted, UINT periodMs) {
    return BrannocApp::Instance().AllocateTimerId(wanted, periodMs);
}

}  // namespace tkv::core
