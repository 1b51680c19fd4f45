#include "ManagerProgram.h"

#include <QApplication>
#include <QWidget>

#include <Brannoc32.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "ClientCalls.h"
#include "ConfigDialogStandins.h"
#include "ConfigReadCalls.h"
#include "CoreTrace.h"
#include "EndedPrograms.h"
#include "FrameMessages.h"
#include "PendingRequests.h"
#include "SessionFields.h"
#include "ConfigurationRoutines.h"
#include "MainFrame.h"
#include "NvmCalls.h"
#include "LoopbackNvmCalls.h"
#include "FrameView.h"
#include "Forwarding.h"
#include "FrameRegistry.h"
#include "LoopbackTrayCalls.h"
#include "MachineConfigMgr.h"
#include "MessageDialogs.h"
#include "OperatorDialogs.h"
#include "TrayDialogs.h"
#include "Phases.h"
#include "PlatformParts.h"
#include "QtCommDialogs.h"
#include "ReplyRecords.h"
#include "ServiceResults.h"
#include "StackCalls.h"
#include "StackSeam.h"
#include "Standins.h"
#include "TrellanRpcInterface.h"
#include "TrellanStrings.h"
#include "platform/Mailbox.h"
#include "platform/Messages.h"
#include "platform/Rpc.h"
#include "platform/Win.h"

namespace trellan {
namespace {

// The program's answers to the forwarding family and to the fetch: the forwarder and the record
// table, each made after the server's routines and gone only after the server.
struct ForwardRoutine final : TrellanRoutines {
    Forwarder* forwarder = nullptr;
    bool Forward(const platform::rpc::Caller& caller, std::uint16_t procedure, const RequestArgs& args) override {
        return forwarder && forwarder->Forward(caller, procedure, args);
    }
};

struct FetchRoutine final : TrellanRoutines {
    ReplyRecordTable* table = nullptr;
    bool FetchReply(const platform::rpc::Caller& caller, ReplyRecord& out, std::uint32_t key) override {
        if (!table) {
            out.fill(0);
            return false;
        }
        return table->Fetch(
            ReplyRecordTable::Owner{static_cast<DWORD>(caller.pid > 0 ? caller.pid : 0), caller.startTime}, key, out);
    }
};

// The control rows' effects in the program: the session fields, posts to the frame, the Diag
// queue and the stack's calls, each on the calling RPC thread without the manager lock.
struct ProgramControl final : ControlTarget {
    CTrellan32App* app = nullptr;
    StackCalls* stack = nullptr;
    PendingRequestQueues* queues = nullptr;
    std::atomic<HWND>* frame = nullptr;

    HWND Frame() const { return frame ? frame->load() : 0; }
    std::int32_t ConnectionType() override {
        return app->Session().Read([](const SessionValues& v) { return v.connectionType; });
    }
    std::int32_t OpenSessionStatus() override {
        return app->Session().Read([](const SessionValues& v) { return v.openSessionStatus; });
    }
    void Reconnect(std::uint16_t sub, const std::string& text) override {
        if (!PostReconnect(Frame(), sub, text)) CoreTrace("control %u: reconnect post failed", unsigned(sub));
    }
    void FtpCommand(const orvelxdr::FtpCommand& c) override {
        KeptFtpCommand kept{c.boolValue, c.text ? c.text : "", c.text2 ? c.text2 : "", c.text3 ? c.text3 : "",
                            c.boolValue2};
        app->Session().Update([&](SessionValues& v) { v.ftpCommand = kept; });
        if (!PostFtpCommand(Frame(), kept)) CoreTrace("control 7: file-transfer post failed");
    }
    void PostUiCommand(WPARAM command) override { PostMessage(Frame(), WM_TRELLAN_UI_COMMAND, command, 0); }
    void PostRestartCommunications() override { PostMessage(Frame(), WM_TRELLAN_STARTUP, 3, 0); }
    // Detached, not removed: the answer of the call in flight then reaches nobody rather than
    // the younger requester.
    void DropOldestDiagRequest() override { queues->DetachOldestLive(kPendingDiag); }
    void RetryV1() override { ::RetryV1(); }
    void SetDatalinkPing(bool on) override { stack->SetDatalinkPing(on ? 1 : 0); }
    void SetSerialPort(bool open) override { stack->SetSerialPort(open ? 1 : 0); }
    void ResyncUIClient() override { ::ResyncUIClient(); }
    void AccessRuntime() override { ::AccessRuntime(); }
};

}  // namespace

// What the program owns besides the registry, the queues and the application, in order.
struct ManagerProgram::Parts {
    explicit Parts(StackCalls* given) : stack(given ? given : &realStack) {}
    RealStackCalls realStack;
    StackCalls* stack;
    std::unique_ptr<ServiceResults> results;
    // The two NVM dialogs; without the operator dialogs the frame's only ones. They keep a
    // reference to the model, which is made below.
    NvmManagerDialogs nvmDialogs{model};
    ManagerDialogs* dialogs = &nvmDialogs;
    ManagerRoutines routines;  // outlives the server, which the application owns
    ForwardRoutine forwardRoutine;
    MachineModel model;
    ReadingConfigStandin reading;
    TrayConfigStandin trays;
    TrayDialogSlot traySlot{trays};
    ReadingConfigDialog* readingDialog = &reading;
    std::unique_ptr<ConfigReadCalls> configCalls;  // made with the frame
    ProgramControl control;
    ConfigurationRoutines configuration{model, traySlot, control};
    // The operator dialogs, when the program shows them (else the stand-ins above answer).
    std::unique_ptr<LoopbackTrayCalls> trayCalls;
    std::shared_ptr<DialogCalls> dialogCalls;
    std::unique_ptr<OperatorDialogs> operatorDialogs;
    std::atomic<HWND> frame{0};
    FetchRoutine fetchRoutine;
    std::unique_ptr<LibraryClient> libraryClient;
    std::shared_ptr<void> exitEvent;  // held until the program goes
    CTrellan32App* app = nullptr;

    // The sweep of ended programs, twice a second from the start to the exit, on a thread of
    // its own (it reads /proc and may unregister with the machine: never on the GUI thread).
    std::unique_ptr<EndedPrograms> ended;
    std::mutex sweepLock;
    std::condition_variable sweepWake;
    bool sweepStop = false;
    std::thread sweeper;
    void StartSweeps() {
        if (!ended || sweeper.joinable()) return;
        sweepStop = false;
        try {
            sweeper = std::thread([this] {
                std::unique_lock<std::mutex> lock(sweepLock);
                while (!sweepWake.wait_for(lock, std::chrono::milliseconds(kSweepMs), [this] { return sweepStop; })) {
                    lock.unlock();
                    ended->Sweep();
                    platform::SweepEndedReceivers();  // and the sockets of its posts to ended threads
                    lock.lock();
                }
            });
        } catch (const std::exception& e) {  // no thread to be had: the manager runs without the sweep
            std::fprintf(stderr,
                         "Trellan32: the sweep of ended programs cannot start (%s): a program that ends without "
                         "ending its session stays counted\n",
                         e.what());
        }
    }
    void StopSweeps() {
        {
            std::lock_guard<std::mutex> g(sweepLock);
            sweepStop = true;
        }
        sweepWake.notify_all();
        if (sweeper.joinable()) sweeper.join();
    }
    static constexpr int kSweepMs = 500;

    // Where the frame's modeless machine dialogs sit: told of their end by the frame's window,
    // the first of each a child of the frame's widget.
    DialogPlace DialogPlaces() {
        return {[this] { return frame.load(); },
                [this]() -> QWidget* {
                    return app && app->Frame() ? dynamic_cast<QWidget*>(app->Frame()->View()) : nullptr;
                }};
    }
};

void BringForward(CTrellan32App& app) {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) w = QApplication::activePopupWidget();
    if (!w && app.Frame()) w = dynamic_cast<QWidget*>(app.Frame()->View());
    if (w) {
        w->raise();
        w->activateWindow();
    }
    PhaseLine("brought forward");
}

ManagerProgram::ManagerProgram(ProgramOptions options)
    : parts_(std::make_unique<Parts>(options.stack)),
      queues_(std::make_unique<PendingRequestQueues>()),
      records_(std::make_unique<ReplyRecordTable>()),
      stack_(parts_->stack) {
    Parts& p = *parts_;
    if (options.operatorDialogs) MakeOperatorDialogs();
    auto registry = std::make_unique<FrameRegistry>(options.ens ? *options.ens : BrannocEns(), *records_);
    FrameRegistry& frameRegistry = *registry;
    registry_ = std::move(registry);
    p.results =
        std::make_unique<ServiceResults>(*queues_, *records_, [this]() -> SessionFields& { return app_->Session(); });
    ClientCalls* client = options.client;
    if (!client) {
        p.libraryClient = std::make_unique<LibraryClient>();
        client = p.libraryClient.get();
    }
    std::unique_ptr<ServerHost> server = MakeTrellanServer(p.routines);
    p.routines.SetStopListening([host = server.get()] { host->StopListening(); });
    std::function<void()> onClosed =
        options.onClosed ? std::move(options.onClosed) : std::function<void()>([] { PostQuitMessage(0); });
    AppParts parts{*stack_,
                   *client,
                   *queues_,
                   *registry_,
                   *p.results,
                   options.dialogs ? *options.dialogs : *p.dialogs,
                   options.claim ? options.claim() : MakeClassClaim([this] {
                       if (app_) BringForward(*app_);
                   }),
                   std::move(server),
                   [&p] { p.exitEvent = SignalReportToolEvent(); },
                   [](DWORD ms) { Sleep(ms); },
                   nullptr,
                   [this, given = options.configCalls](HWND frame) { return MakeConfigMgr(frame, given); },
                   nullptr,
                   std::move(onClosed),
                   [](unsigned id) { return std::string(LoadString(id)); },
                   [] { return platform::MessageFromOtherProcess(); }};
    app_ = std::make_unique<CTrellan32App>(std::move(parts));
    forwarding_ = std::make_unique<ForwardingParts>(*app_, options.seam ? *options.seam : BrannocStack(), *queues_,
                                                    p.operatorDialogs ? &p.operatorDialogs->Warning() : nullptr);
    app_->SetIntrusivePath(&forwarding_->intrusive);
    p.routines.SetApp(app_.get());
    p.forwardRoutine.forwarder = &forwarding_->forwarder;
    p.fetchRoutine.table = records_.get();
    ManagerRoutines::Parts routines = options.routines;
    if (!routines.forwarding) routines.forwarding = &p.forwardRoutine;
    if (!routines.records) routines.records = &p.fetchRoutine;
    p.control.app = app_.get();
    p.app = app_.get();
    p.control.stack = stack_;
    p.control.queues = queues_.get();
    p.control.frame = &p.frame;
    if (!routines.configuration) routines.configuration = &p.configuration;
    if (!routines.registrations) routines.registrations = &frameRegistry.Routines();
    p.routines.SetParts(routines);
    p.ended =
        std::make_unique<EndedPrograms>(EndedPrograms::Parts{app_->Roster(), *records_, frameRegistry.Routines(), [&p] {
                                                                 platform::rpc::Caller self;
                                                                 self.pid = ::getpid();
                                                                 self.ownProcess = true;
                                                                 p.routines.CloseCall(self);
                                                             }});
    // The dialogs and the view need the frame; given here, made in InitInstance.
    app_->SetFactories(
        [this](HWND) -> std::unique_ptr<CommDialogs> { return MakeQtCommDialogs(*app_->Frame()); },
        [](CMainFrame& frame) -> std::unique_ptr<FrameView> { return std::make_unique<QtFrameView>(frame, RunAbout); });
}

ManagerProgram::~ManagerProgram() {
    parts_->StopSweeps();
    app_.reset();
    forwarding_.reset();
    records_.reset();
    queues_.reset();
    registry_.reset();
}

std::unique_ptr<ConfigMgrHandlers> ManagerProgram::MakeConfigMgr(HWND frame, ConfigReadCalls* calls) {
    Parts& p = *parts_;
    if (!calls) {
        p.configCalls = std::make_unique<LibraryConfigCalls>();
        calls = p.configCalls.get();
    }
    return std::make_unique<CMachineConfigMgr>(
        ConfigMgrParts{frame, *calls, p.model, *registry_, *queues_, *p.readingDialog, p.traySlot, *records_,
                       [this] { return app_->Session().Read([](const SessionValues& v) { return v.connectionType; }); },
                       [this] { return forwarding_->forwarder.TakeNvmRequester(); },
                       [](unsigned id) { return std::string(LoadString(id)); }, nullptr, nullptr,
                       [frame] { return MakeProgramNvmLoad(frame, kNvmGuardTimer); }});
}

ReadingConfigStandin& ManagerProgram::Reading() { return parts_->reading; }

void ManagerProgram::MakeOperatorDialogs() {
    Parts& p = *parts_;
    p.trayCalls = std::make_unique<LoopbackTrayCalls>();
    p.dialogCalls = MakeLoopbackDialogCalls();
    p.operatorDialogs = std::make_unique<OperatorDialogs>(*p.trayCalls, *p.dialogCalls, p.DialogPlaces(),
                                                          [this] { return app_ ? app_->Frame() : nullptr; });
    p.operatorDialogs->SetNvmDialogs(&p.nvmDialogs);
    p.dialogs = p.operatorDialogs.get();
    p.traySlot.Use(p.operatorDialogs->Trays());
    p.readingDialog = &p.operatorDialogs->Reading();
}

OperatorDialogs* ManagerProgram::Dialogs() { return parts_->operatorDialogs.get(); }
CReadingConfigDlg* ManagerProgram::ReadingDialog() {
    return parts_->operatorDialogs ? &parts_->operatorDialogs->Reading() : nullptr;
}

Forwarder& ManagerProgram::Forwarding() { return forwarding_->forwarder; }

namespace {

// What other processes post to the manager's windows and threads: the list is empty. Its clients
// reach it through the local RPC interface alone (their close call, pings, requests and
// registrations), the launcher only starts it, and a second copy asks the running one forward
// through the single-instance claim's socket; every message its windows and threads handle comes
// from the program itself. So every post of another process, to any window or thread (a WM_QUIT,
// a WM_CLOSE, a number whose lParam a window would read as a record), is dropped where it
// arrives, with the platform's trace line; the windows' own checks are a second line only. The
// loopback relay thread keeps the client library's filter. The program's own PostQuitMessage and
// posts are never affected.

}  // namespace

CTrellan32App::Start ManagerProgram::Start(const std::vector<std::string>& arguments, std::string* reason) {
    platform::SetProcessForeignPostFilter(&platform::RefuseAllForeignPosts);
    const CTrellan32App::Start start = app_->InitInstance(arguments, reason);
    if (start == CTrellan32App::Start::Run && app_->Frame()) {
        parts_->routines.SetFrame(app_->Frame()->handle());
        parts_->frame.store(app_->Frame()->handle());
        parts_->StartSweeps();
    }
    return start;
}

ManagerRoutines& ManagerProgram::Routines() { return parts_->routines; }

MachineModel& ManagerProgram::Model() { return parts_->model; }

int ManagerProgram::Finish() {
    // Nothing is released behind the exit's back: the stack goes in ExitInstance.
    parts_->StopSweeps();
    parts_->routines.SetFrame(0);
    parts_->frame.store(0);
    if (parts_->operatorDialogs) parts_->operatorDialogs->DestroyMachineDialogs();
    app_->DestroyFrame();
    const int code = app_->ExitInstance();
    platform::SetProcessForeignPostFilter(nullptr);
    PhaseLine("closing, exit code " + std::to_string(code));
    return code;
}

}  // namespace trellan
