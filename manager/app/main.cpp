// Trellan32, the interface manager: the QApplication and the Qt bridge, the runtime directory,
// the program-wide objects (ManagerProgram), InitInstance, Qt's loop as the message loop and
// ExitInstance; the objects are destroyed in the reverse of their order.
#include <QApplication>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "FrameMessages.h"
#include "ManagerProgram.h"
#include "Phases.h"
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

// Qt's own messages, as Qt writes them; a fatal one while the QApplication is being made (no
// display, or no platform plugin that starts) is followed by the line that says what to set.
void QtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_qtMessages)
        g_qtMessages(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    if (type == QtFatalMsg && g_startingQt)
        std::fprintf(stderr,
                     "Trellan32: it needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen to run "
                     "without one\n");
}

}  // namespace

int main(int argc, char** argv) {
    // The command line as the program received it, before Qt takes its own options.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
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

    std::string why;
    if (platform::RuntimeDirectory(&why).empty()) {
        std::fprintf(stderr, "Trellan32: %s\n", why.c_str());
        return 1;
    }

    // The program-wide objects, in order; destroyed in reverse when program goes.
    ProgramOptions options;
    options.operatorDialogs = true;
    ManagerProgram program(std::move(options));
    platform::qt::CloseSignals closeSignals([&](int) {
        if (CMainFrame* frame = program.App().Frame())
            PostMessage(frame->handle(), WM_TRELLAN_CLOSE_CALL, 0, 0);
    });

    switch (program.Start(arguments, &why)) {
    case CTrellan32App::Start::SecondCopy:
        return 0;
    case CTrellan32App::Start::Failed:
        std::fprintf(stderr, "Trellan32: the start failed: %s\n", why.c_str());
        return 1;
    case CTrellan32App::Start::Run:
        break;
    }
    qapp.exec();
    return program.Finish();
}
