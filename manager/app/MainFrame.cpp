/*
 * Runs the program's frame window: onMessage takes each message, Dispatch finds its handler in the
 * message map, and the handler acts or passes it to the part that owns it, such as the registry,
 * the dialogs or the configuration read. Start-up messages bring up the stack and, once the link
 * is established, start that read; OnCommStatus then follows the link through loss and return.
 * Modal dialogs let handlers nest, so a depth count puts off closing until the outermost handler
 * has returned. Create must run first, since it makes the configuration and communications parts.
 */
#include "MainFrame.h"

#include <cstdio>
#include <memory>
#include <string>

#include <platform/FailureNote.h>

#include "Ambrel32.h"
#include "ClientCalls.h"
#include "FrameMessages.h"
#include "IntrusivePath.h"
#include "ManagerLock.h"
#include "Phases.h"
#include "SessionFields.h"
#include "StackCalls.h"
#include "Standins.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Timer.h"

namespace trellan {
namespace {

// The default for NvmAdminLock. With neither setting present, access is 0 and the lock 219; they
// differ, and command 6 shows the illegal-access text instead of the NVM dialog.
constexpr int kAdminLockDefault = 219;
// ResyncAll takes the platforms in this order and not by number.
constexpr int kResyncOrder[] = {0, 2, 1};

constexpr unsigned kIllegalAccess = 87;

// These are the four timer ids declared with the configuration manager. An id added there must be
// added here too, or OnTimer drops its expiry.
bool IsConfigTimer(WPARAM id) { return id == 120 || id == 130 || id == 140 || id == 150; }

}  // namespace

// Zeroed before the stack is asked, so the old requests are gone even if the read reports a
// failure.
int DiagSessionState::ReadShutdownFaults() {
    lastShutdownRequest[0] = lastShutdownRequest[1] = 0;
    return stack_.DiagReadShutdownFaults();
}

// The text travels as a heap string owned by the message. unique_ptr keeps it until the post has
// succeeded, so a failed post frees it here. After a successful one either OnReconnect or, for a
// message still queued at the end, the destructor frees it.
BOOL PostReconnect(HWND frame, WPARAM kind, const std::string& redialText) {
    auto text = std::make_unique<std::string>(redialText);
    if (!PostMessage(frame, WM_TRELLAN_RECONNECT, kind, reinterpret_cast<LPARAM>(text.get()))) return FALSE;
    text.release();  // the handler frees it
    return TRUE;
}

// Ownership passes as in PostReconnect. The 2 in wParam matters: OnFtpCommand takes the copy for
// that value alone, and the destructor frees a queued one only when it sees it.
BOOL PostFtpCommand(HWND frame, const KeptFtpCommand& command) {
    auto copy = std::make_unique<KeptFtpCommand>(command);
    if (!PostMessage(frame, WM_TRELLAN_FTP_COMMAND, 2, reinterpret_cast<LPARAM>(copy.get()))) return FALSE;
    copy.release();  // the handler frees it
    return TRUE;
}

// Only takes over the parts; whatever needs the window's handle waits for Create.
CMainFrame::CMainFrame(FrameParts parts) : platform::Window(kFrameClass, kFrameCaption), parts_(std::move(parts)) {}

CMainFrame::~CMainFrame() {
    // The redial texts of reconnects still queued are ours to free.
    for (const MSG& m : Unregister()) {
        if (m.message == WM_TRELLAN_RECONNECT) delete reinterpret_cast<std::string*>(m.lParam);
        if (m.message == WM_TRELLAN_FTP_COMMAND && m.wParam == 2) delete reinterpret_cast<KeptFtpCommand*>(m.lParam);
    }
    // Both were made with this window's handle, so they go right after Unregister and not when
    // member order would destroy them.
    comm_.reset();
    config_.reset();
}

std::string CMainFrame::Text(unsigned id) const { return parts_.loadString ? parts_.loadString(id) : std::string(); }

// Needs a valid handle, which the stack and both makers are given.
void CMainFrame::Create() {
    // Only the value 1 turns this on, unlike a test for nonzero: a setting of 2 counts as off. The
    // same holds for DisableSysMenu.
    keepMin_ = GetTkvProfileInt("OSTRAND", "KeepMin", 1) == 1;
    disableSysMenu_ = GetTkvProfileInt("OSTRAND", "DisableSysMenu", 1) == 1;
    parts_.stack.SetClientWindowHandle(handle());
    if (parts_.makeConfigMgr) config_ = parts_.makeConfigMgr(handle());
    // Taken when there is no maker or it returned nothing, so config_ is non-null after Create.
    // comm_ has no such substitute and may stay null, which is why its users test it.
    if (!config_) config_ = std::make_unique<ConfigMgrHandlers>();
    if (parts_.makeCommDialogs) comm_ = parts_.makeCommDialogs(handle());
}

// ---------------------------------------------------------------------------------------------
// The message map: one row per message, in number order; the system's messages first.

const std::vector<CMainFrame::Row>& CMainFrame::MessageMap() {
    // Built at the first call and then shared. Dispatch takes the first row with a matching
    // number, so a second row for the same message would never be reached.
    static const std::vector<Row> rows = {
        {WM_CLOSE, &CMainFrame::OnClose},
        {WM_QUERYOPEN, &CMainFrame::OnQueryOpen},
        {WM_COMMAND, &CMainFrame::OnCommand},
        {WM_SYSCOMMAND, &CMainFrame::OnSysCommand},
        {WM_TIMER, &CMainFrame::OnTimer},
        {WM_TRELLAN_MODE_REPLY, &CMainFrame::Ignored},
        {WM_TKV_SIM_MODE_CHANGE, &CMainFrame::IgnoredOne},
        {WM_TKV_CALL_FAILED, &CMainFrame::OnCallFailed},
        {1042, &CMainFrame::OnResult},
        {1043, &CMainFrame::OnResult},
        {1044, &CMainFrame::OnResult},
        {1046, &CMainFrame::OnResult},
        {1047, &CMainFrame::OnResult},
        {1049, &CMainFrame::OnResult},
        {1050, &CMainFrame::OnResult},
        {1051, &CMainFrame::OnResult},
        {1052, &CMainFrame::OnResult},
        {1053, &CMainFrame::OnResult},
        {1054, &CMainFrame::OnResult},
        {1055, &CMainFrame::OnResult},
        {WM_TKV_MACHINE_NOTIFY, &CMainFrame::OnMachineNotify},
        {1057, &CMainFrame::OnResult},
        {1058, &CMainFrame::OnResult},
        {1059, &CMainFrame::OnResult},
        {1060, &CMainFrame::OnResult},
        {1061, &CMainFrame::OnResult},
        {WM_TKV_COMM_STATUS, &CMainFrame::OnCommStatus},
        {1063, &CMainFrame::OnResult},
        {1069, &CMainFrame::OnResult},
        {WM_TKV_MACHINE_EVENT, &CMainFrame::OnMachineEvent},
        {1116, &CMainFrame::IgnoredOne},
        {1119, &CMainFrame::IgnoredOne},
        {WM_TRELLAN_NVM_FTP_LOAD, &CMainFrame::OnConfigMessage},
        {WM_TRELLAN_UI_COMMAND, &CMainFrame::OnUiCommand},
        {WM_TRELLAN_CFG_ENGINE_VALUES, &CMainFrame::OnConfigMessage},
        {WM_TRELLAN_CFG_MODULE_VALUES, &CMainFrame::OnConfigMessage},
        {WM_TRELLAN_CFG_TAGS, &CMainFrame::OnConfigMessage},
        {WM_TRELLAN_STATUS_DLG_CLOSED, &CMainFrame::OnStatusDlgClosed},
        {WM_TRELLAN_JOBQ_DLG_CLOSED, &CMainFrame::OnJobQueueDlgClosed},
        {WM_TRELLAN_NVM_NOTIFY, &CMainFrame::IgnoredOne},
        {WM_TRELLAN_NVM_ENTERED, &CMainFrame::OnNvmAnswer},
        {WM_TRELLAN_NVM_MODULE_REPLY, &CMainFrame::OnNvmAnswer},
        {WM_TRELLAN_NVM_REPLY, &CMainFrame::OnNvmAnswer},
        {WM_TRELLAN_CLOSE_CALL, &CMainFrame::OnCloseCall},
        {WM_TRELLAN_STARTUP, &CMainFrame::OnStartup},
        {WM_TRELLAN_CFG_PLATFORMS, &CMainFrame::OnConfigMessage},
        {WM_TRELLAN_CFG_SERVICES, &CMainFrame::OnConfigMessage},
        {WM_TRELLAN_FTP_COMMAND, &CMainFrame::OnFtpCommand},
        {WM_TRELLAN_CFG_SYSTEM_VALUES, &CMainFrame::OnConfigMessage},
        {WM_TRELLAN_CFG_TRAYS_DONE, &CMainFrame::OnConfigMessage},
        {WM_TRELLAN_CLOSE_SESSION, &CMainFrame::OnCloseSession},
        {WM_TRELLAN_CFG_STATUS_LIST, &CMainFrame::OnConfigMessage},
        {WM_TRELLAN_CFG_TIMER, &CMainFrame::OnConfigMessage},
        {WM_TRELLAN_ENTER_INTRUSIVE, &CMainFrame::OnEnterIntrusive},
        {WM_TRELLAN_CFG_SW_VERSION, &CMainFrame::OnConfigMessage},
        {WM_TRELLAN_RECONNECT, &CMainFrame::OnReconnect},
        {WM_TRELLAN_MESSAGE_BOX, &CMainFrame::OnMessageBox},
        {WM_TRELLAN_NVM_LOAD, &CMainFrame::OnNvmLoad},
        {WM_TRELLAN_CFG_LAST_REPLY, &CMainFrame::Ignored},
        {WM_TRELLAN_CFG_IOT55, &CMainFrame::OnConfigMessage},
    };
    return rows;
}

// The menu commands: frame menu, view menu and application commands. Rows without a text have
// no menu item.
const std::vector<CMainFrame::Command>& CMainFrame::Commands() {
    // OnCommand runs the first row with a matching id, whether or not the row has a text. A row
    // with CmdNothing still counts as handled.
    static const std::vector<Command> rows = {
        {ID_CLOSE_CALL, "C&lose Call", &CMainFrame::CmdCloseCall},
        {ID_READ_CONFIG, "&Read Config Dlg", &CMainFrame::CmdReadConfig},
        {ID_VIEW_JOBQUEUE, "View Job&Queue", &CMainFrame::CmdViewJobQueue},
        {ID_VIEW_STATUS, "&View Status", &CMainFrame::CmdViewStatus},
        {ID_SEND_REQUESTS, "&Send Requests", &CMainFrame::CmdSendRequests},
        {ID_PING_ON, "Ping O&n", &CMainFrame::CmdPingOn},
        {ID_PING_OFF, "Ping O&ff", &CMainFrame::CmdPingOff},
        {ID_SHOW_CLIENTS, "Show Registered Clients", &CMainFrame::CmdNothing},
        {ID_SETUP_COMM, "Setup &Communications", &CMainFrame::CmdSetupComm},
        {ID_TRAYS, "&Trays", &CMainFrame::CmdTrays},
        {ID_NEW_API, "&New Api", &CMainFrame::CmdNewApi},
        {ID_DIAL, "&Dial Phone Number", &CMainFrame::CmdDial},
        {ID_DISCONNECT, "Disconnect Comm", &CMainFrame::CmdDisconnect},
        {ID_CONNECT, "Connect Comm", &CMainFrame::CmdConnect},
        {32771, nullptr, &CMainFrame::CmdNothing},
        {32772, nullptr, &CMainFrame::CmdNothing},
        {32775, nullptr, &CMainFrame::CmdNothing},
        {32776, nullptr, &CMainFrame::CmdNothing},
        {32815, nullptr, &CMainFrame::CmdNothing},
        {32816, nullptr, &CMainFrame::CmdNothing},
        {32817, nullptr, &CMainFrame::CmdNothing},
        {32821, nullptr, &CMainFrame::CmdNothing},
        {32823, nullptr, &CMainFrame::CmdNothing},
        {32824, nullptr, &CMainFrame::CmdNothing},
        {32825, nullptr, &CMainFrame::CmdNothing},
        {ID_FILE_NEW, "&New", &CMainFrame::CmdNothing},
        {ID_FILE_OPEN, "&Open...", &CMainFrame::CmdNothing},
        {ID_FILE_PRINT_SETUP, "P&rint Setup...", &CMainFrame::CmdPrintSetup},
        {ID_FILE_PRINT, "&Print...", &CMainFrame::CmdPrint},
        {ID_FILE_PRINT_DIRECT, nullptr, &CMainFrame::CmdPrint},
        {ID_FILE_PRINT_PREVIEW, "Print Pre&view", &CMainFrame::CmdPrintPreview},
        {ID_APP_ABOUT, "&About Trellan32...", &CMainFrame::CmdAbout},
    };
    return rows;
}

// The entry for all of the frame's messages. depth_ counts the calls in progress: a modal loop
// inside a handler brings further messages back in here, so it can be above 1.
LRESULT CMainFrame::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Several messages carry a pointer in lParam that the handler reads or frees. A pointer from
    // another process means nothing in this one, so such a message must not reach a handler.
    if (parts_.fromOtherProcess && parts_.fromOtherProcess()) {
        std::fprintf(stderr, "Trellan32: message %u posted from another process dropped\n", message);
        return 0;
    }
    if (closed_) return 0;
    ++depth_;
    const LRESULT result = Dispatch(message, wParam, lParam);
    --depth_;
    // An example: a dialog runs at depth 1 and WM_CLOSE arrives at depth 2, where OnClose only
    // sets the flag. The inner call returns, the dialog ends, the outer handler returns, and at
    // depth 0 the frame is closed. Closing earlier would do so under a handler still running.
    if (depth_ == 0 && closePending_) {
        closePending_ = false;
        CloseNow();
    }
    return result;
}

// A message without a row gets the window class's own handling.
LRESULT CMainFrame::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    for (const Row& row : MessageMap())
        if (row.message == message) return (this->*row.handler)(message, wParam, lParam);
    return platform::Window::onMessage(message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Closing

LRESULT CMainFrame::OnClose(UINT, WPARAM, LPARAM) {
    // A WM_CLOSE handled on its own has depth_ 1, counted by onMessage, so only a larger value
    // means that another handler is waiting below.
    if (depth_ > 1) {
        // Inside another handler (a modal loop): end the modal dialogs, close afterwards.
        closePending_ = true;
        // The status dialog is ended through comm_ and the others through dialogs. Their loops
        // have to return, or depth_ never gets back to 0 and the pending close is not carried out.
        if (comm_ && comm_->StatusWindowExists()) comm_->EndStatus(IDCANCEL);
        parts_.dialogs.EndModalDialogs();
        return 0;
    }
    CloseNow();
    return 0;
}

// Does its work once. closed_ is set before the view closes and the callback runs, so messages
// that these bring in are already dropped by onMessage.
void CMainFrame::CloseNow() {
    if (closed_) return;
    closed_ = true;
    KillTimer(handle(), kRestartTimer);
    if (view_) view_->CloseByProgram();
    if (parts_.onClosed) parts_.onClosed();
}

// Without a connection the frame can close straight away. Otherwise it goes through
// OnCloseSession, which ends the status dialog and closes the trays as well.
LRESULT CMainFrame::OnCloseCall(UINT, WPARAM, LPARAM) {
    if (parts_.stack.TKVConnectionType() == kNoConnection)
        PostMessage(handle(), WM_CLOSE, 0, 0);
    else
        PostMessage(handle(), WM_TRELLAN_CLOSE_SESSION, 0, 0);
    return 0;
}

LRESULT CMainFrame::OnCloseSession(UINT, WPARAM, LPARAM) {
    if (comm_ && comm_->StatusWindowExists()) comm_->EndStatus(IDCANCEL);
    // Only queued here, so the trays are closed on the next line before the close is handled.
    PostMessage(handle(), WM_CLOSE, 0, 0);
    parts_.dialogs.CloseTrays();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Window behaviour: KeepMin keeps a minimised frame minimised.

LRESULT CMainFrame::OnSysCommand(UINT, WPARAM wParam, LPARAM) {
    // The system uses the low four bits of a system command for itself, so they are masked off
    // before the comparison.
    const WPARAM command = wParam & 0xFFF0;
    // With KeepMin on, restore and close from the system menu are both swallowed. A WM_CLOSE
    // message does not pass through here and still closes the frame.
    if (keepMin_ && (command == SC_RESTORE || command == SC_CLOSE)) return 0;
    if (command == SC_CLOSE) return OnClose(WM_CLOSE, 0, 0);
    if (command == SC_RESTORE && view_) view_->Restore();
    if (command == SC_MINIMIZE && view_) view_->Minimize();
    return 0;
}

// FALSE tells the system not to open the minimised window.
LRESULT CMainFrame::OnQueryOpen(UINT, WPARAM, LPARAM) { return keepMin_ ? FALSE : TRUE; }

// ---------------------------------------------------------------------------------------------
// Start-up phases

LRESULT CMainFrame::OnStartup(UINT, WPARAM wParam, LPARAM) {
    // wParam is the phase: 1 starts the stack, 2 says that the link is established, 3 restarts the
    // communications. Other values do nothing.
    switch (wParam) {
        case 1: StartStack(); break;
        case 2: LinkEstablished(); break;
        case 3: RestartComms(); break;
        default: break;
    }
    return 0;
}

void CMainFrame::StartStack() {
    // The stack's libraries leave why a start failed (a port that did not open) in the note.
    platform::TakeFailureNote();
    // The note was emptied just before, so one found after a failure belongs to this call and not
    // to an earlier one.
    const int ready = parts_.stack.InitCoreDLL();
    parts_.session.Update([&](SessionValues& v) { v.coreReady = ready; });
    if (!ready) {
        const std::string why = platform::TakeFailureNote();
        PhaseLine(why.empty() ? std::string("stack failed to start") : "stack failed to start: " + why);
        // The frame closes itself only when NotifyStackFailed returns false; otherwise it stays
        // open without a stack.
        if (!parts_.registry.NotifyStackFailed()) PostMessage(handle(), WM_CLOSE, 0, 0);
        return;
    }
    parts_.stack.InitAmbrelDLL();
    const int type = parts_.stack.TKVConnectionType();
    // Set together in one update. tkvServiceId later decides whether a lost link is dialled again,
    // and any type other than Remote gets the local id. linkState starts as up, because
    // OnCommStatus acts on a loss only if the link was not already marked lost.
    parts_.session.Update([&](SessionValues& v) {
        v.connectionType = type;
        v.linkState = kLinkUp;
        v.tkvServiceId = type == kConnectionRemote ? kServiceIdRemote : kServiceIdLocal;
    });
    PhaseLine("stack started, connection type " + std::to_string(type));
    if (!comm_) return;
    comm_->CreateMonitor();
    // The dialog is told where to report before it runs, since RunStatusModal does not return
    // until the dialog has ended.
    comm_->SetEstablish(handle(), WM_TRELLAN_STARTUP);
    if (!comm_->StatusWindowExists()) RunStatusModal();
}

// Opens nothing once a close is pending or done: a new modal loop would keep depth_ above 0 and
// hold the close up.
void CMainFrame::RunStatusModal() {
    if (closePending_ || closed_ || !comm_) return;
    ManagerLock::AssertNotHeld("the Communications Status dialog");
    comm_->RunStatusModal();
}

// Runs at every establishment, not just the first. The subscribers are told and a new
// configuration read starts each time, while the diagnostic session state is made once and then
// kept.
void CMainFrame::LinkEstablished() {
    PhaseLine("link established");
    parts_.registry.NotifyLinkEstablished();
    if (owner_) {
        // The forwarding routines read it on the server's threads.
        auto made = std::make_unique<DiagSessionState>(handle(), parts_.stack);
        // The object is built before the lock is taken, so only the test and the move happen under
        // it. One that is not needed is freed after the lock is released, because made was
        // declared before hold.
        ManagerLock::Hold hold;
        if (!owner_->DiagSession()) owner_->DiagSession() = std::move(made);
    }
    if (config_) config_->StartRead();
}

// Takes the port down and leaves the rest to later messages: the posted loss goes through
// OnCommStatus like one reported by the driver, and the timer raises the port again after
// kRestartDelayMs.
void CMainFrame::RestartComms() {
    parts_.registry.LinkDown();
    parts_.stack.SetSerialPort(0);
    PostMessage(handle(), WM_TKV_COMM_STATUS, kCommDriverLink, kDriverLinkLost);
    SetTimer(handle(), kRestartTimer, kRestartDelayMs, nullptr);
}

LRESULT CMainFrame::OnTimer(UINT, WPARAM id, LPARAM) {
    if (id == kRestartTimer) {
        // Killed first, because a timer repeats and the port is to be raised once. The NVM guard
        // timer below is treated the same way.
        KillTimer(handle(), kRestartTimer);
        parts_.stack.SetSerialPort(1);
        // Stand Alone has no line whose ping would tell that the link is back: the simulator is
        // there again at once, so the link comes back as at start.
        if (parts_.stack.TKVConnectionType() == kConnectionStandAlone)
            PostMessage(handle(), WM_TKV_COMM_STATUS, kCommDriverLink, kDriverPing);
    } else if (id == kNvmGuardTimer) {
        KillTimer(handle(), kNvmGuardTimer);
        if (config_) config_->OnNvmGuardTimer();
    } else if (IsConfigTimer(id) && config_) {
        // The configuration manager stops its own timers, so none is killed here.
        config_->OnTimer(id);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Link status

void CMainFrame::ResyncAll() {
    for (int platform : kResyncOrder) parts_.stack.ResyncPlatform(platform);
}

// The registry passes the report on first, then one of three branches acts: link back starts
// establishing again, a loss clears what depended on the link, and a ping after a loss marks it
// up. Repeated reports change nothing, as a loss while already lost and a ping while up match no
// branch.
LRESULT CMainFrame::OnCommStatus(UINT, WPARAM wParam, LPARAM lParam) {
    parts_.registry.FanOutLinkStatus(wParam, lParam);
    // Taken once, so the branches compare with the state as this message found it.
    const SessionValues now = parts_.session.Snapshot();
    if (wParam == kCommLinkBack) {
        if (!comm_) return 0;
        // An open status dialog is used again and only starts establishing; with none open, the
        // report target is set and a new one runs.
        if (comm_->StatusWindowExists()) {
            comm_->StartEstablishing(handle(), WM_TRELLAN_STARTUP);
        } else {
            comm_->SetEstablish(handle(), WM_TRELLAN_STARTUP);
            RunStatusModal();
        }
    } else if (wParam == kCommDriverLink && lParam == kDriverLinkLost && now.linkState != kLinkLost) {
        // Must be set before the dialog runs: a ping handled inside its modal loop is recognised
        // as the link's return only if the state says lost.
        parts_.session.Update([](SessionValues& v) { v.linkState = kLinkLost; });
        PhaseLine("link lost");
        ResyncAll();
        parts_.queues.Clear(kPendingAll);
        parts_.registry.PurgeEventSubscriptions();
        if (!comm_) return 0;
        comm_->SetModeFailed();
        // A status dialog already on screen goes on in its own loop. No second one is opened, and
        // the dial below is left out too.
        if (comm_->StatusWindowExists()) return 0;
        RunStatusModal();
        // Dial only when the link did not come back while the dialog ran.
        const SessionValues after = parts_.session.Snapshot();
        // This needs the fresh snapshot, since messages handled in the dialog's loop may have
        // changed the state. A close asked for meanwhile also stops the dial. A result of 0 means
        // no connection, and the frame then closes.
        if (after.tkvServiceId == kServiceIdRemote && after.linkState == kLinkLost && !closePending_ &&
            parts_.stack.DialPhoneNumber("") == 0)
            PostMessage(handle(), WM_CLOSE, 0, 0);
    } else if (wParam == kCommDriverLink && lParam == kDriverPing && now.linkState == kLinkLost) {
        // The platforms are resynchronised before the session says up, so nobody who reads the
        // state sees the link up ahead of that.
        ResyncAll();
        parts_.session.Update([](SessionValues& v) { v.linkState = kLinkUp; });
        // Posted to the frame itself, so the registry fans it out as a report of its own before
        // the first branch above handles it.
        PostMessage(handle(), WM_TKV_COMM_STATUS, kCommLinkBack, 0);
    }
    return 0;
}

LRESULT CMainFrame::OnReconnect(UINT, WPARAM, LPARAM lParam) {
    // Takes over the string that PostReconnect released and frees it on every way out. A null
    // lParam gives an empty redial text.
    std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
    const std::string redial = text ? *text : std::string();
    // The state and the text change in one update, so no reader sees the loss with the previous
    // redial text.
    parts_.session.Update([&](SessionValues& v) {
        v.linkState = kLinkLost;
        v.redialText = redial;
    });
    ResyncAll();
    parts_.queues.Clear(kPendingAll);
    parts_.registry.LinkDown();
    if (comm_) comm_->SetModeFailed();
    // Only a Remote session dials, and it closes the frame when there is no connection. Any other
    // session stays marked lost until a driver ping reaches OnCommStatus.
    if (parts_.session.Read([](const SessionValues& v) { return v.tkvServiceId; }) == kServiceIdRemote &&
        parts_.stack.DialPhoneNumber(redial) == 0)
        PostMessage(handle(), WM_CLOSE, 0, 0);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Rows owned by other parts of the manager

LRESULT CMainFrame::Ignored(UINT, WPARAM, LPARAM) { return 0; }
LRESULT CMainFrame::IgnoredOne(UINT, WPARAM, LPARAM) { return 1; }

LRESULT CMainFrame::OnCallFailed(UINT, WPARAM failureId, LPARAM how) {
    parts_.results.OnCallFailed(failureId, how);
    return 0;
}

// Serves all the numbered result rows of the map, so the message number has to be passed along to
// tell them apart.
LRESULT CMainFrame::OnResult(UINT message, WPARAM kind, LPARAM record) {
    parts_.results.OnResult(message, kind, record);
    return 0;
}

LRESULT CMainFrame::OnMachineNotify(UINT, WPARAM wParam, LPARAM lParam) {
    parts_.registry.OnMachineNotify(wParam, lParam);
    return 0;
}

LRESULT CMainFrame::OnMachineEvent(UINT, WPARAM wParam, LPARAM lParam) {
    parts_.registry.OnMachineEvent(wParam, lParam);
    return 0;
}

// Before Create has run there is nothing to take the message, and it is answered with 0.
LRESULT CMainFrame::OnConfigMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return config_ ? config_->OnMessage(message, wParam, lParam) : 0;
}

LRESULT CMainFrame::OnEnterIntrusive(UINT, WPARAM wParam, LPARAM lParam) {
    if (intrusive_) intrusive_->OnEnterIntrusive(wParam, lParam);
    return 0;
}

LRESULT CMainFrame::OnStatusDlgClosed(UINT, WPARAM, LPARAM) {
    parts_.dialogs.StatusClosed();
    return 0;
}

LRESULT CMainFrame::OnJobQueueDlgClosed(UINT, WPARAM, LPARAM) {
    parts_.dialogs.JobQueueClosed();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Commands from the manager's routines and dialogs

LRESULT CMainFrame::OnUiCommand(UINT, WPARAM wParam, LPARAM) {
    // A dialog opened below may run a modal loop for as long as the user leaves it open. If the
    // manager lock were held, the server's threads that need it would wait all that time.
    ManagerLock::AssertNotHeld("a manager dialog");
    switch (wParam) {
        case 0: parts_.dialogs.ShowStatus(); break;
        case 1: parts_.dialogs.CloseStatus(); break;
        case 3: parts_.dialogs.ShowTrays(); break;
        case 4: parts_.dialogs.ShowJobQueue(); break;
        case 5: parts_.dialogs.CloseJobQueue(); break;
        case 6:
            // An operator switch in the user's own setup file, not access control.
            if (GetTkvProfileInt("NVM", "NvmAdminAxs", 0) == GetTkvProfileInt("NVM", "NvmAdminLock", kAdminLockDefault))
                parts_.dialogs.RunNvmReadWrite();
            else
                MessageBox(handle(), Text(kIllegalAccess).c_str(), kFrameCaption, MB_OK);
            break;
        default: break;
    }
    return 0;
}

LRESULT CMainFrame::OnFtpCommand(UINT, WPARAM wParam, LPARAM lParam) {
    // For any other value lParam is not taken as a pointer, so nothing is freed.
    if (wParam != 2) return 0;
    // The post's own copy when it carries one (a later command does not change it), else the
    // kept one.
    std::unique_ptr<KeptFtpCommand> own(reinterpret_cast<KeptFtpCommand*>(lParam));
    // Without a copy of its own the post refers to the command kept in the session. That may be
    // absent, and then nothing is called.
    const auto command = own ? std::optional<KeptFtpCommand>(*own)
                             : parts_.session.Read([](const SessionValues& v) { return v.ftpCommand; });
    if (command) parts_.stack.FtpClientCall(*command);
    return 0;
}

// Lets a step show a box without waiting for it: wParam holds the box's flags and lParam the
// string id, as OnSystemValues posts them for its installation notice.
LRESULT CMainFrame::OnMessageBox(UINT, WPARAM type, LPARAM id) {
    ManagerLock::AssertNotHeld("a message box");
    return MessageBox(handle(), Text(static_cast<unsigned>(id)).c_str(), kFrameCaption, static_cast<UINT>(type));
}

// The request names its own answer: wParam is the message to post and lParam the window that gets
// it.
LRESULT CMainFrame::OnNvmLoad(UINT, WPARAM replyMessage, LPARAM replyWindow) {
    ManagerLock::AssertNotHeld("the NVM location load");
    const HWND window = static_cast<HWND>(replyWindow);
    const UINT message = static_cast<UINT>(replyMessage);
    if (!config_ || !config_->LoadNvmLocations(window, message)) {
        // Nothing to load with: the requester still sees its load end.
        PhaseLine("NVM load: no location load in this frame");
        PostMessage(window, message, 100, 0);
    }
    return 0;
}

// Only the message number is passed on; whatever the answer carries in wParam and lParam is not.
LRESULT CMainFrame::OnNvmAnswer(UINT message, WPARAM, LPARAM) {
    if (config_) config_->OnNvmAnswer(message);
    return 0;
}

LRESULT CMainFrame::OnCommand(UINT, WPARAM wParam, LPARAM) {
    // The low word is the command id and the high word a notification code, which is cut off:
    // 0x00018003 gives 0x8003, which is 32771.
    const UINT id = static_cast<UINT>(wParam & 0xFFFF);
    for (const Command& c : Commands())
        if (c.id == id) {
            (this->*c.action)();
            return 0;
        }
    return 0;
}

// Posted, so the menu takes the same way out as a close call that arrives as a message.
void CMainFrame::CmdCloseCall() { PostMessage(handle(), WM_TRELLAN_CLOSE_CALL, 0, 0); }
void CMainFrame::CmdSendRequests() { parts_.stack.RunRpcTests(); }
void CMainFrame::CmdPingOn() { parts_.stack.SetDatalinkPing(1); }
void CMainFrame::CmdPingOff() { parts_.stack.SetDatalinkPing(0); }
void CMainFrame::CmdNothing() {}
void CMainFrame::CmdSetupComm() { parts_.stack.ShowCommConfigDlg(); }
void CMainFrame::CmdTrays() { parts_.dialogs.ShowTrays(); }
void CMainFrame::CmdNewApi() { parts_.dialogs.RunNvmApi(); }
// Starts the same read as an established link does. StartRead replaces the model, so what the
// previous read filled in is given up.
void CMainFrame::CmdReadConfig() {
    if (config_) config_->StartRead();
}
// Goes through OnUiCommand and not straight to the dialogs, so the menu gets the same lock check
// as a posted command. View Status does likewise.
void CMainFrame::CmdViewJobQueue() { OnUiCommand(WM_TRELLAN_UI_COMMAND, 4, 0); }
void CMainFrame::CmdViewStatus() { OnUiCommand(WM_TRELLAN_UI_COMMAND, 0, 0); }
void CMainFrame::CmdDial() {
    // A dial without a connection leaves a Local line as it was and reports a Remote one lost
    // (the driver's part); said here for whoever reads the program's trace.
    if (parts_.stack.DialPhoneNumber("") == 0) PhaseLine("dial: no connection");
}
// Unlike RestartComms, this touches only the port: no timer is set to raise it again, and no loss
// is posted from here.
void CMainFrame::CmdDisconnect() { parts_.stack.SetSerialPort(0); }
void CMainFrame::CmdConnect() { parts_.stack.SetSerialPort(1); }
// This and the other view commands do nothing while the frame has no view.
void CMainFrame::CmdPrint() {
    if (view_) view_->Print();
}
void CMainFrame::CmdPrintSetup() {
    if (view_) view_->PrintSetup();
}
void CMainFrame::CmdPrintPreview() {
    if (view_) view_->PrintPreview();
}
void CMainFrame::CmdAbout() {
    if (view_) view_->About();
}

// ---------------------------------------------------------------------------------------------
// The change of system mode, and what the communications dialogs ask of the frame

void CMainFrame::ChangeSystemMode(int mode, int platform) {
    // Platform 0 stands for the whole session. ChangeSystemMode(2, 0) stores 2 and sends it for
    // platforms 0, 1 and 2. ChangeSystemMode(2, 1) in a session whose mode is 5 stores nothing and
    // sends 5 for platform 1 alone.
    const SessionValues now = parts_.session.Snapshot();
    // A Remote session in mode 3 with a nonzero open status is left as it is; the caller gets no
    // sign that nothing was sent.
    if (now.openSessionStatus != 0 && now.systemMode == 3 && now.connectionType == kConnectionRemote) return;
    int platforms[3] = {0, 1, 2};
    int count = 3;
    int sent = mode;
    if (platform == 0) {
        parts_.session.Update([&](SessionValues& v) { v.systemMode = mode; });
    } else {
        platforms[0] = platform;
        count = 1;
        sent = now.systemMode;
    }
    // The frame's map ignores the reply message, so the stored mode is not taken back if the
    // machine refuses the change.
    parts_.client.SELVANEChangeSystemModeV1(handle(), WM_TRELLAN_MODE_REPLY, now.sessionId, now.tkvServiceId, platforms,
                                            count, sent);
}

int CMainFrame::CurrentSystemMode() const {
    return parts_.session.Read([](const SessionValues& v) { return v.systemMode; });
}

// From here to the end the calls are passed straight on and the frame keeps nothing of them.
// Answers to the sync and the registrations go to the window and message the caller names, not to
// the frame.
void CMainFrame::ClearQueue(int queue) { parts_.queues.Clear(queue); }
BOOL CMainFrame::DiagSync(HWND window, UINT message) { return parts_.client.SELVANEDiagSyncV1(window, message); }
BOOL CMainFrame::RegisterForNotify(HWND window, UINT message, int category) {
    return parts_.client.SELVANERegisterForNotify(window, message, category);
}
BOOL CMainFrame::RegisterForEvent(HWND window, UINT message, std::uint32_t eventId) {
    return parts_.client.SELVANERegisterForEvent(window, message, eventId);
}
int CMainFrame::IsPlatformInConfig(int platform) { return parts_.client.IsPlatformInConfig(platform); }
int CMainFrame::ResyncPlatform(int platform) { return parts_.stack.ResyncPlatform(platform); }
void CMainFrame::ShowTimedMessage(const std::string& text, int ms) { parts_.dialogs.ShowTimedMessage(text, ms); }

}  // namespace trellan
