// Trellan32, the interface manager: the QApplication and the Qt bridge, the runtime directory,
// the program-wide objects (ManagerProgram), InitInstance, Qt's loop as the message loop and
// ExitInstance; the objects are destroyed in the reverse of their order.
#include <QApplication>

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

int main(int argc, char** argv) {
    // The command line as the program received it, before Qt takes its own options.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    QApplication qapp(argc, argv);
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
