#include "ManagerProgram.h"

#include <QApplication>
#include <QWidget>

#include "ClientCalls.h"
#include "FrameView.h"
#include "Phases.h"
#include "PlatformParts.h"
#include "QtCommDialogs.h"
#include "ReplyRecords.h"
#include "ServiceResults.h"
#include "StackCalls.h"
#include "Standins.h"
#include "TrellanRpcInterface.h"
#include "TrellanStrings.h"
#include "platform/Mailbox.h"
#include "platform/Messages.h"
#include "platform/Rpc.h"
#include "platform/Win.h"

namespace trellan {

// What the program owns besides the registry, the queues and the application, in order.
struct ManagerProgram::Parts {
    explicit Parts(StackCalls* given) : stack(given ? given : &realStack) {}
    RealStackCalls realStack;
    StackCalls* stack;
    std::unique_ptr<ServiceResults> results;
    ManagerDialogs dialogs;
    ManagerRoutines routines;  // outlives the server, which the application owns
    platform::rpc::RpcClient ownInterface{TrellanRpcInterface()};
    std::unique_ptr<DirectClient> directClient;
    std::shared_ptr<void> exitEvent;  // held until the program goes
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
      registry_(std::make_unique<SubscriptionRegistry>()),
      queues_(std::make_unique<PendingRequestQueues>()),
      records_(std::make_unique<ReplyRecordTable>()),
      stack_(parts_->stack) {
    Parts& p = *parts_;
    p.results = std::make_unique<ServiceResults>(*queues_, *records_,
                                                 [this]() -> SessionFields& { return app_->Session(); });
    ClientCalls* client = options.client;
    if (!client) {
        p.directClient = std::make_unique<DirectClient>(
            *stack_, [&p] { return PingTrellan(p.ownInterface); }, [&p] { p.ownInterface.Rebind(); });
        client = p.directClient.get();
    }
    p.routines.SetParts(options.routines);
    std::unique_ptr<ServerHost> server = MakeTrellanServer(p.routines);
    p.routines.SetStopListening([host = server.get()] { host->StopListening(); });
    std::function<void()> onClosed = options.onClosed ? std::move(options.onClosed)
                                                      : std::function<void()>([] { PostQuitMessage(0); });
    AppParts parts{*stack_, *client, *queues_, *registry_, *p.results, p.dialogs,
                   MakeClassClaim([this] {
                       if (app_) BringForward(*app_);
                   }),
                   std::move(server),
                   [&p] { p.exitEvent = SignalReportToolEvent(); },
                   [](DWORD ms) { Sleep(ms); },
                   nullptr,
                   nullptr,
                   nullptr,
                   std::move(onClosed),
                   [](unsigned id) { return std::string(LoadString(id)); },
                   [] { return platform::MessageFromOtherProcess(); }};
    app_ = std::make_unique<CTrellan32App>(std::move(parts));
    p.routines.SetApp(app_.get());
    // The dialogs and the view need the frame; given here, made in InitInstance.
    app_->SetFactories(
        [this](HWND) -> std::unique_ptr<CommDialogs> { return MakeQtCommDialogs(*app_->Frame()); },
        [](CMainFrame& frame) -> std::unique_ptr<FrameView> {
            return std::make_unique<QtFrameView>(frame, RunAbout);
        });
}

ManagerProgram::~ManagerProgram() {
    app_.reset();
    records_.reset();
    queues_.reset();
    registry_.reset();
}

CTrellan32App::Start ManagerProgram::Start(const std::vector<std::string>& arguments, std::string* reason) {
    const CTrellan32App::Start start = app_->InitInstance(arguments, reason);
    if (start == CTrellan32App::Start::Run && app_->Frame()) parts_->routines.SetFrame(app_->Frame()->handle());
    return start;
}

ManagerRoutines& ManagerProgram::Routines() { return parts_->routines; }

int ManagerProgram::Finish() {
    parts_->routines.SetFrame(0);
    app_->DestroyFrame();
    const int code = app_->ExitInstance();
    PhaseLine("closing, exit code " + std::to_string(code));
    return code;
}

}  // namespace trellan
