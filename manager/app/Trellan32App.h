#pragma once
// CTrellan32App: the interface manager's application object. InitInstance claims the window
// class, creates the frame and its view, starts TrellanServerThread, sets the show state and
// pings its own server before it posts the first start-up phase; ExitInstance signals the
// report tool's named event, stops and joins the server, and terminates the stack.
//
// What it talks to outside the process (the class claim, the RPC server, the named event) sits
// behind small interfaces so that tests can record the order of the exit steps. A refused start
// (a second copy, a failed step) runs no ExitInstance step.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EndedPrograms.h"
#include "MainFrame.h"
#include "SessionFields.h"
#include "platform/Thread.h"

namespace trellan {

// The claim of the frame's window class (one running copy per user).
class InstanceClaim {
public:
    enum class Result { Held, HeldElsewhere, Failed };
    virtual ~InstanceClaim() = default;
    virtual Result Claim(std::string* reason) = 0;  // HeldElsewhere: the holder was asked forward
    virtual void SetWindow(HWND window) = 0;
    virtual void Release() = 0;
};

// The server of TrellanRpcInterface that TrellanServerThread runs.
class ServerHost {
public:
    virtual ~ServerHost() = default;
    virtual bool Bind(std::string* reason) = 0;
    virtual void Listen() = 0;         // until StopListening
    virtual void StopListening() = 0;  // from any thread, also before Listen
};

struct AppParts {
    StackCalls& stack;
    ClientCalls& client;
    PendingRequestQueues& queues;
    SubscriptionRegistry& registry;
    ResultHandlers& results;
    ManagerDialogs& dialogs;
    std::unique_ptr<InstanceClaim> claim;
    std::unique_ptr<ServerHost> server;
    std::function<void()> signalExitEvent;  // set "QMV7182Lorrimer32BitEvent"
    std::function<void(DWORD)> sleep;       // the one-second pause of the exit
    std::function<std::unique_ptr<CommDialogs>(HWND frame)> makeCommDialogs;
    std::function<std::unique_ptr<ConfigMgrHandlers>(HWND frame)> makeConfigMgr;
    // The frame's view (none in tests that need none).
    std::function<std::unique_ptr<FrameView>(CMainFrame& frame)> makeView;
    // The frame has closed: the message loop is to end (the program posts WM_QUIT).
    std::function<void()> onClosed;
    std::function<std::string(unsigned id)> loadString;
    std::function<bool()> fromOtherProcess;
};

// The show state of step 7: from OSTRAND Window, hidden when the command line is exactly
// "CUSTOMER"; -1 for a value that leaves the window as SW_SHOW showed it.
int StartupShowState(const std::string& windowSetting, const std::vector<std::string>& arguments);

class CTrellan32App : public FrameOwner {
public:
    enum class Start { Run, SecondCopy, Failed };

    explicit CTrellan32App(AppParts parts);
    ~CTrellan32App() override;

    // arguments: the command line after the program name, before Qt took its options.
    Start InitInstance(const std::vector<std::string>& arguments, std::string* reason = nullptr);
    int ExitInstance();
    // The makers of the communications dialogs and of the view, when they need the application.
    void SetFactories(std::function<std::unique_ptr<CommDialogs>(HWND frame)> makeCommDialogs,
                      std::function<std::unique_ptr<FrameView>(CMainFrame& frame)> makeView) {
        parts_.makeCommDialogs = std::move(makeCommDialogs);
        parts_.makeView = std::move(makeView);
    }
    // The frame's handler of the held intrusive calls, given to the frame when it is made.
    void SetIntrusivePath(IntrusivePath* path) { intrusive_ = path; }
    // Destroys the frame and its view (after the message loop); the session fields stay.
    void DestroyFrame();

    CMainFrame* Frame() const { return frame_.get(); }
    // The frame's window, for the server's threads (0 before the frame and after it).
    HWND FrameWindow() const { return frameWindow_.load(); }
    SessionFields& Session() { return session_; }
    std::unique_ptr<DiagSessionState>& DiagSession() override { return diagSession_; }
    DWORD ServerThreadId() const { return serverThread_.Id(); }

    // The client count of TrellanAddClient, TrellanRemoveClient and TrellanGetClientCount, kept
    // by the program that changed it (an ended program's share is released by the sweep of
    // ended programs). While the manager closes an addition counts nothing and gives nothing.
    std::optional<std::int32_t> AddClient(const platform::ProcessIdentity& who = {});
    std::int32_t RemoveClient(const platform::ProcessIdentity& who = {});
    std::int32_t ClientCount() const;
    ClientRoster& Roster() { return roster_; }

private:
    void TrellanServerThread();

    AppParts parts_;
    SessionFields session_;  // before the frame, after the server thread
    ClientRoster roster_;
    std::unique_ptr<DiagSessionState> diagSession_;
    std::unique_ptr<CMainFrame> frame_;
    std::atomic<HWND> frameWindow_{0};
    IntrusivePath* intrusive_ = nullptr;
    std::unique_ptr<FrameView> view_;
    platform::Thread serverThread_;
    bool classRegistered_ = false;
};

}  // namespace trellan
