// Trellan32, the interface manager: the composition root. It wires the stack, the in-process
// client, the stand-ins and the Qt face together, runs InitInstance, Qt's loop as the message
// loop and ExitInstance, and destroys the program-wide objects in the reverse of their order.
#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ClientCalls.h"
#include "CloseSignals.h"
#include "FrameMessages.h"
#include "FrameView.h"
#include "Phases.h"
#include "PlatformParts.h"
#include "QtCommDialogs.h"
#include "StackCalls.h"
#include "Standins.h"
#include "Trellan32App.h"
#include "TrellanRpcInterface.h"
#include "TrellanStrings.h"
#include "platform/Mailbox.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Rpc.h"
#include "platform/RuntimeDir.h"
#include "platform/qt/QtBridge.h"
#include "platform/qt/QtMessageBox.h"

using namespace trellan;

namespace {

// Every box is written to standard error as well, so a headless run stopped by one says why.
void TraceMessageBoxes() {
    platform::MessageBoxHandler shown = platform::SetMessageBoxHandler({});
    platform::SetMessageBoxHandler(
        [shown](HWND owner, const std::string& text, const std::string& caption, UINT type) {
            PhaseLine("message box: " + caption + ": " + text);
            return shown ? shown(owner, text, caption, type) : platform::MessageBoxDefaultAnswer(type);
        });
}

// A second start asked this copy forward: the last active modal or pop-up window, else the
// frame, comes to the front without being restored.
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

}  // namespace

int main(int argc, char** argv) {
    // The command line as the program received it, before Qt takes its own options.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    QApplication qapp(argc, argv);
    platform::qt::InstallQtBridge();
    platform::qt::InstallQtMessageBoxHandler();
    TraceMessageBoxes();

    std::string why;
    if (platform::RuntimeDirectory(&why).empty()) {
        std::fprintf(stderr, "Trellan32: %s\n", why.c_str());
        return 1;
    }

    // The program-wide objects, in order.
    auto registry = std::make_unique<SubscriptionRegistry>();
    auto queues = std::make_unique<PendingRequestQueues>();
    RealStackCalls stack;
    ResultHandlers results;
    ManagerDialogs dialogs;
    platform::rpc::RpcClient ownInterface(TrellanRpcInterface());
    DirectClient client(stack, [&] { return PingTrellan(ownInterface); },
                        [&] { ownInterface.Rebind(); });
    std::shared_ptr<void> exitEvent;
    CTrellan32App* appPointer = nullptr;

    AppParts parts{stack, client, *queues, *registry, results, dialogs,
                   MakeClassClaim([&] {
                       if (appPointer) BringForward(*appPointer);
                   }),
                   MakeTrellanServer(),
                   [&] { exitEvent = SignalReportToolEvent(); },
                   [](DWORD ms) { Sleep(ms); },
                   nullptr,
                   nullptr,
                   nullptr,
                   [] { PostQuitMessage(0); },
                   [](unsigned id) { return std::string(LoadString(id)); },
                   [] { return platform::MessageFromOtherProcess(); }};
    auto app = std::make_unique<CTrellan32App>(std::move(parts));
    appPointer = app.get();
    // The dialogs and the view need the frame; given here, made in InitInstance.
    app->SetFactories(
        [&](HWND) -> std::unique_ptr<CommDialogs> { return MakeQtCommDialogs(*app->Frame()); },
        [&](CMainFrame& frame) -> std::unique_ptr<FrameView> {
            return std::make_unique<QtFrameView>(frame, RunAbout);
        });

    CloseSignals closeSignals([&](int) {
        if (app->Frame()) PostMessage(app->Frame()->handle(), WM_TRELLAN_CLOSE_CALL, 0, 0);
    });

    int code = 0;
    switch (app->InitInstance(arguments, &why)) {
    case CTrellan32App::Start::SecondCopy:
        code = 0;
        break;
    case CTrellan32App::Start::Failed:
        std::fprintf(stderr, "Trellan32: the start failed: %s\n", why.c_str());
        code = 1;
        break;
    case CTrellan32App::Start::Run:
        qapp.exec();
        app->DestroyFrame();
        code = app->ExitInstance();
        PhaseLine("closing, exit code " + std::to_string(code));
        break;
    }
    appPointer = nullptr;
    app.reset();
    queues.reset();
    registry.reset();
    return code;
}
