#pragma once
// The report tool's application: single instance by the frame's window class, the client
// library's start-up, the close-event thread (the interface manager sets the named event when it
// exits), the document and the main window; the shut-down. Constructed on the Qt GUI thread
// after the QApplication and the platform's Qt bridge.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Document.h"
#include "LorrimClient.h"
#include "LorrimWindows.h"
#include "PrintEngine.h"
#include "platform/SingleInstance.h"

namespace lorrim {

class CLorrim32App {
public:
    explicit CLorrim32App(LorrimClient& client);
    ~CLorrim32App();

    // The start: an exit code when the tool ends at once (a second copy, "/Embedding" or
    // "/Automation", no interface manager), none when the main window is shown.
    std::optional<int> InitInstance(const std::vector<std::string>& args);
    // The end: the session is ended unless the manager closed the tool; the event thread joined.
    int ExitInstance();

    MainWindow* Main() { return main_.get(); }
    CLorrin32Doc& Document() { return doc_; }
    CPrintEngine& Engine() { return engine_; }
    bool ClosedByManager() const { return closedByManager_; }

private:
    void BringForward();
    void EventThread();

    LorrimClient& client_;
    CPrintEngine engine_;
    CLorrin32Doc doc_;
    std::unique_ptr<platform::SingleInstance> instance_;
    std::unique_ptr<MainWindow> main_;
    std::thread eventThread_;
    std::atomic<bool> exiting_{false};
    std::atomic<bool> closedByManager_{false};
    std::atomic<HWND> frame_{0};
    bool started_ = false;
};

// The program: QApplication, the bridge, the message boxes, the application.
int RunLorrim(int argc, char** argv);

}  // namespace lorrim
