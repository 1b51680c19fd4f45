// Trellan32, the interface manager: the runtime directory and the claim of the frame's window
// class, then the QApplication and the Qt bridge, the program-wide objects (ManagerProgram),
// InitInstance, Qt's loop as the message loop and ExitInstance; the objects are destroyed in the
// reverse of their order. The claim comes first so that a copy that finds one running (every
// program's first InitSystem starts one) hands over and ends before it has made anything.
#include <QApplication>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FrameMessages.h"
#include "MainFrame.h"
#include "ManagerProgram.h"
#include "Phases.h"
#include "PlatformParts.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/RuntimeDir.h"
#include "platform/qt/CloseSignals.h"
#include "platform/qt/QtBridge.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/WindowLayering.h"

using namespace trellan;

namespace {

QtMessageHandler g_qtMessages = nullptr;
std::atomic<bool> g_startingQt{false};

InstanceClaim* g_claim = nullptr;

// Qt's own messages, as Qt writes them; a fatal one while the QApplication is being made (no
// display, or no platform plugin that starts) is followed by the line that says what to set, and
// the program ends with exit status 1 there and then, its claim given up, instead of Qt's abort.
void QtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && g_startingQt) {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        std::fprintf(stderr,
                     "Trellan32: it needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen to run "
                     "without one\n");
        std::fflush(stderr);
        if (g_claim) g_claim->Release();
        ::_exit(1);
    }
    if (g_qtMessages)
        g_qtMessages(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

}  // namespace

int main(int argc, char** argv) {
    // The command line as the program received it, before Qt takes its own options.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string why;
    if (platform::RuntimeDirectory(&why).empty()) {
        std::fprintf(stderr, "Trellan32: %s\n", why.c_str());
        return 1;
    }
    // One running copy per user (InitInstance's first step, taken here before anything is made):
    // a second copy asks the running one forward and ends. The request is carried out by the
    // running copy's GUI thread once its loop runs.
    std::function<void()> bringForward;
    std::unique_ptr<InstanceClaim> claim = MakeClassClaim([&bringForward] {
        if (bringForward) bringForward();
    });
    switch (claim->Claim(&why)) {
        case InstanceClaim::Result::Held: break;
        case InstanceClaim::Result::HeldElsewhere: PhaseLine("another copy is running; this one ends"); return 0;
        case InstanceClaim::Result::Failed:
            std::fprintf(stderr, "Trellan32: the start failed: the window class %s could not be claimed: %s\n",
                         kFrameClass, why.c_str());
            return 1;
    }
    g_claim = claim.get();

    g_qtMessages = qInstallMessageHandler(QtMessages);
    g_startingQt = true;
    QApplication qapp(argc, argv);
    g_startingQt = false;
    // The loop ends only by the frame's close path. Run hidden ("CUSTOMER"), the manager would
    // otherwise end when its last visible window, the Communications Status dialog, closes once
    // the link is up.
    qapp.setQuitOnLastWindowClosed(false);
    platform::qt::InstallQtBridge();
    platform::qt::InstallQtMessageBoxHandler();
    platform::qt::InstallWindowLayering();
    platform::TraceMessageBoxes("Trellan32");

    // The program-wide objects, in order; destroyed in reverse when program goes.
    ProgramOptions options;
    options.operatorDialogs = true;
    options.claim = [&claim] { return std::move(claim); };
    g_claim = nullptr;  // the program's from here
    ManagerProgram program(std::move(options));
    bringForward = [&program] { BringForward(program.App()); };
    platform::qt::CloseSignals closeSignals([&](int) {
        if (CMainFrame* frame = program.App().Frame()) PostMessage(frame->handle(), WM_TRELLAN_CLOSE_CALL, 0, 0);
    });

    switch (program.Start(arguments, &why)) {
        case CTrellan32App::Start::SecondCopy: return 0;
        case CTrellan32App::Start::Failed:
            std::fprintf(stderr, "Trellan32: the start failed: %s\n", why.c_str());
            return 1;
        case CTrellan32App::Start::Run: break;
    }
    qapp.exec();
    return program.Finish();
}
