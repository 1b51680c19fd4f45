#pragma once
// CMainFrame: the interface manager's main frame, the window the stack delivers every result,
// failure, event and link message to, and to which the manager's own routines and dialogs post
// their commands. It is a platform::Window of class OneTrellan32Class (caption "Trellan32");
// what the engineer sees of it is a FrameView (the Qt main window in the program, a fake in
// tests).
//
// Its message map and menu commands are tables (MainFrame.cpp); rows that other parts of the
// manager own call those parts' interfaces (Standins.h). Two rules it keeps:
// - It acts on no message posted from another process: no flow posts to it from outside and
//   many of its messages carry pointers. Such posts are traced and dropped.
// - A WM_CLOSE that arrives while one of its handlers runs (a modal dialog inside a handler, the
//   driver's dialogs inside InitCoreDLL) ends the Communications Status dialog and is carried
//   out when the outermost handler has returned.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SessionFields.h"
#include "TrellanRpcInterface.h"
#include "platform/Window.h"

namespace trellan {

class StackCalls;
class ClientCalls;
class PendingRequestQueues;
class SubscriptionRegistry;
class ConfigMgrHandlers;
class ResultHandlers;
class ManagerDialogs;
class SessionFields;
class IntrusivePath;

inline constexpr const char* kFrameClass = kManagerWindowClass;
inline constexpr char kFrameCaption[] = "Trellan32";

// What the engineer sees of the frame.
class FrameView {
public:
    virtual ~FrameView() = default;
    virtual void Show(int showState) = 0;  // SW_* values
    virtual void Restore() = 0;
    virtual void Minimize() = 0;
    // Closes the window on the program's own behalf (passes KeepMin).
    virtual void CloseByProgram() = 0;
    virtual void Print() {}
    virtual void PrintPreview() {}
    virtual void PrintSetup() {}
    virtual void About() {}
};

// The Communications Status (123) and Comm Monitor (125) dialogs, as the frame uses them.
class CommDialogs {
public:
    virtual ~CommDialogs() = default;
    virtual void SetEstablish(HWND target, UINT message) = 0;
    virtual void StartEstablishing(HWND target, UINT message) = 0;
    virtual void SetModeFailed() = 0;
    virtual int RunStatusModal() = 0;
    virtual bool StatusWindowExists() = 0;
    virtual void EndStatus(int result) = 0;
    virtual void CreateMonitor() = 0;  // modeless and hidden
};

// The small state of the diagnostics session, made at the first link establishment.
class DiagSessionState {
public:
    DiagSessionState(HWND frame, StackCalls& stack) : frame_(frame), stack_(stack) {}
    HWND Frame() const { return frame_; }
    // Asks the machine for the shutdown faults ({0, 0}); the answer reaches the oldest Diag
    // requester as a Diag result of kind 6.
    int ReadShutdownFaults();

    std::int32_t state[4] = {0, 0, 0, 0};
    std::int32_t lastShutdownRequest[2] = {0, 0};

private:
    HWND frame_;
    StackCalls& stack_;
};

// What the frame keeps of the application: the DiagSessionState it owns.
class FrameOwner {
public:
    virtual ~FrameOwner() = default;
    virtual std::unique_ptr<DiagSessionState>& DiagSession() = 0;
};

struct FrameParts {
    StackCalls& stack;
    ClientCalls& client;
    PendingRequestQueues& queues;
    SubscriptionRegistry& registry;
    ResultHandlers& results;
    ManagerDialogs& dialogs;
    SessionFields& session;
    // Made once the frame has its handle.
    std::function<std::unique_ptr<CommDialogs>(HWND frame)> makeCommDialogs;
    std::function<std::unique_ptr<ConfigMgrHandlers>(HWND frame)> makeConfigMgr;
    // Called once when the frame has closed: the message loop is to end.
    std::function<void()> onClosed;
    // The program's string table (resource number to text).
    std::function<std::string(unsigned id)> loadString;
    // True while a message posted from another process is being dispatched.
    std::function<bool()> fromOtherProcess;
};

// Posts WM_TRELLAN_RECONNECT with a copy of the redial text that the frame's handler frees.
BOOL PostReconnect(HWND frame, WPARAM kind, const std::string& redialText);
// WM_TRELLAN_FTP_COMMAND 2 with an owned copy of the command, which the handler frees.
BOOL PostFtpCommand(HWND frame, const KeptFtpCommand& command);

class CMainFrame : public platform::Window {
public:
    explicit CMainFrame(FrameParts parts);
    ~CMainFrame() override;

    // Creation after the window exists: reads the frame's settings, hands the window to the
    // stack and makes the configuration manager and the communications dialogs.
    void Create();
    void SetView(FrameView* view) { view_ = view; }
    FrameView* View() const { return view_; }
    void SetApplication(FrameOwner* owner) { owner_ = owner; }
    // The handler of WM_TRELLAN_ENTER_INTRUSIVE (none: the message is ignored).
    void SetIntrusivePath(IntrusivePath* path) { intrusive_ = path; }

    bool KeepMin() const { return keepMin_; }
    bool DisableSysMenu() const { return disableSysMenu_; }
    bool Closed() const { return closed_; }
    CommDialogs* Comm() const { return comm_.get(); }
    ConfigMgrHandlers* ConfigMgr() const { return config_.get(); }

    // The change of the machine's system mode (platform 0: every platform, mode becomes the
    // frame's; a platform: that one, in the current mode).
    void ChangeSystemMode(int mode, int platform);
    int CurrentSystemMode() const;

    // The operations the communications dialogs ask of the frame.
    void ClearQueue(int queue);
    BOOL DiagSync(HWND window, UINT message);
    BOOL RegisterForNotify(HWND window, UINT message, int category);
    BOOL RegisterForEvent(HWND window, UINT message, std::uint32_t eventId);
    int IsPlatformInConfig(int platform);
    int ResyncPlatform(int platform);
    void ShowTimedMessage(const std::string& text, int ms);

    struct Command {
        UINT id;
        const char* text;  // nullptr: no menu item
        void (CMainFrame::*action)();
    };
    // The menu commands, frame's, view's and application's, in one table.
    static const std::vector<Command>& Commands();

    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct Row {
        UINT message;
        LRESULT (CMainFrame::*handler)(UINT message, WPARAM wParam, LPARAM lParam);
    };
    static const std::vector<Row>& MessageMap();
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    std::string Text(unsigned id) const;
    void CloseNow();
    void RunStatusModal();

    LRESULT OnClose(UINT, WPARAM, LPARAM);
    LRESULT OnTimer(UINT, WPARAM, LPARAM);
    LRESULT OnSysCommand(UINT, WPARAM, LPARAM);
    LRESULT OnQueryOpen(UINT, WPARAM, LPARAM);
    LRESULT OnCommand(UINT, WPARAM, LPARAM);
    LRESULT Ignored(UINT, WPARAM, LPARAM);
    LRESULT IgnoredOne(UINT, WPARAM, LPARAM);
    LRESULT OnCallFailed(UINT, WPARAM, LPARAM);
    LRESULT OnResult(UINT, WPARAM, LPARAM);
    LRESULT OnMachineNotify(UINT, WPARAM, LPARAM);
    LRESULT OnMachineEvent(UINT, WPARAM, LPARAM);
    LRESULT OnCommStatus(UINT, WPARAM, LPARAM);
    LRESULT OnConfigMessage(UINT, WPARAM, LPARAM);
    LRESULT OnUiCommand(UINT, WPARAM, LPARAM);
    LRESULT OnStatusDlgClosed(UINT, WPARAM, LPARAM);
    LRESULT OnJobQueueDlgClosed(UINT, WPARAM, LPARAM);
    LRESULT OnCloseCall(UINT, WPARAM, LPARAM);
    LRESULT OnStartup(UINT, WPARAM, LPARAM);
    LRESULT OnFtpCommand(UINT, WPARAM, LPARAM);
    LRESULT OnCloseSession(UINT, WPARAM, LPARAM);
    LRESULT OnEnterIntrusive(UINT, WPARAM, LPARAM);
    LRESULT OnReconnect(UINT, WPARAM, LPARAM);
    LRESULT OnMessageBox(UINT, WPARAM, LPARAM);
    LRESULT OnNvmLoad(UINT, WPARAM, LPARAM);
    LRESULT OnNvmAnswer(UINT, WPARAM, LPARAM);

    void StartStack();
    void LinkEstablished();
    void RestartComms();
    void ResyncAll();

    void CmdCloseCall();
    void CmdSendRequests();
    void CmdPingOn();
    void CmdPingOff();
    void CmdNothing();
    void CmdSetupComm();
    void CmdTrays();
    void CmdNewApi();
    void CmdReadConfig();
    void CmdViewJobQueue();
    void CmdViewStatus();
    void CmdDial();
    void CmdDisconnect();
    void CmdConnect();
    void CmdPrint();
    void CmdPrintSetup();
    void CmdPrintPreview();
    void CmdAbout();

    FrameParts parts_;
    FrameView* view_ = nullptr;
    FrameOwner* owner_ = nullptr;
    IntrusivePath* intrusive_ = nullptr;
    std::unique_ptr<CommDialogs> comm_;
    std::unique_ptr<ConfigMgrHandlers> config_;
    bool keepMin_ = true;
    bool disableSysMenu_ = true;
    int depth_ = 0;  // frame handlers running (nested through modal loops)
    bool closePending_ = false;
    bool closed_ = false;
};

}  // namespace trellan
