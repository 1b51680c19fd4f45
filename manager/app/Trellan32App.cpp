#include "Trellan32App.h"

#include "Ambrel32.h"
#include "ClientCalls.h"
#include "FrameMessages.h"
#include "ManagerLock.h"
#include "Phases.h"
#include "StackCalls.h"
#include "Standins.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"

namespace trellan {

int StartupShowState(const std::string& windowSetting, const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == "CUSTOMER") return SW_HIDE;
    if (windowSetting == "MIN") return SW_MINIMIZE;
    if (windowSetting == "MAX") return SW_SHOWMAXIMIZED;
    if (windowSetting == "NORMAL") return SW_SHOWNORMAL;
    if (windowSetting == "HIDE") return SW_HIDE;
    return -1;
}

CTrellan32App::CTrellan32App(AppParts parts) : parts_(std::move(parts)) {}

CTrellan32App::~CTrellan32App() {
    DestroyFrame();
    if (serverThread_.Running()) {
        // Only when ExitInstance did not run: the server must not outlive its objects.
        if (parts_.server) parts_.server->StopListening();
        serverThread_.Join();
    }
}

CTrellan32App::Start CTrellan32App::InitInstance(const std::vector<std::string>& arguments, std::string* reason) {
    // 1 and 2: one running copy per user, by the frame's window class.
    std::string why;
    switch (parts_.claim ? parts_.claim->Claim(&why) : InstanceClaim::Result::Held) {
        case InstanceClaim::Result::Held: break;
        case InstanceClaim::Result::HeldElsewhere:
            PhaseLine("another copy is running; this one ends");
            return Start::SecondCopy;
        case InstanceClaim::Result::Failed:
            if (reason) *reason = "the window class " + std::string(kFrameClass) + " could not be claimed: " + why;
            return Start::Failed;
    }
    classRegistered_ = true;

    // 3 has nothing to do here. 4: the frame, its bars and view; the command line never names a
    // document, so nothing in it can fail the start.
    frame_ = std::make_unique<CMainFrame>(FrameParts{
        parts_.stack, parts_.client, parts_.queues, parts_.registry, parts_.results, parts_.dialogs, session_,
        parts_.makeCommDialogs, parts_.makeConfigMgr, parts_.onClosed, parts_.loadString, parts_.fromOtherProcess});
    frame_->Create();
    frame_->SetIntrusivePath(intrusive_);
    frameWindow_ = frame_->handle();
    if (parts_.makeView) {
        view_ = parts_.makeView(*frame_);
        frame_->SetView(view_.get());
    }
    if (parts_.claim) parts_.claim->SetWindow(frame_->handle());

    // 5
    if (view_) view_->Show(SW_SHOW);

    // 6
    if (!serverThread_.Start([this] { TrellanServerThread(); }))
        MessageBox(0, "Error creating TrellanServerThread thread", "", MB_OK);

    // 7
    char window[261] = {};
    GetTkvProfileString("OSTRAND", "Window", "MIN", window, sizeof window);
    const int show = StartupShowState(window, arguments);
    if (show >= 0 && view_) view_->Show(show);

    // 8
    frame_->SetApplication(this);

    // 9
    if (!parts_.client.RegisterToTrellanEx(TRUE)) {
        if (reason) *reason = "the manager's own server did not answer its ping";
        return Start::Failed;
    }

    // 10
    PostMessage(frame_->handle(), WM_TRELLAN_STARTUP, 1, 0);
    {
        ManagerLock::Hold hold;  // the server's threads read it under the lock from step 6 on
        diagSession_.reset();
    }
    return Start::Run;
}

void CTrellan32App::TrellanServerThread() {
    if (!parts_.server) return;
    std::string why;
    if (!parts_.server->Bind(&why)) {
        PhaseLine("server failed: " + why);
        return;
    }
    PhaseLine("server listening");
    parts_.server->Listen();
}

void CTrellan32App::DestroyFrame() {
    frameWindow_ = 0;
    if (frame_) frame_->SetView(nullptr);
    view_.reset();
    frame_.reset();
}

int CTrellan32App::ExitInstance() {
    // From here no program is counted: one that registers during the exit's pause would get
    // answers from nobody.
    roster_.BeginClosing();
    DestroyFrame();
    // 1: the report tool closes on this event.
    if (parts_.signalExitEvent) parts_.signalExitEvent();
    // 2
    if (parts_.sleep) parts_.sleep(1000);
    // 3 and 4
    if (parts_.server) parts_.server->StopListening();
    serverThread_.Join();
    // 5: no routine can call the stack from here on.
    parts_.stack.TerminateTKVCore();
    // 6
    diagSession_.reset();
    // 7
    if (classRegistered_ && parts_.claim) parts_.claim->Release();
    classRegistered_ = false;
    // 8
    return 0;
}

std::optional<std::int32_t> CTrellan32App::AddClient(const platform::ProcessIdentity& who) { return roster_.Add(who); }
std::int32_t CTrellan32App::RemoveClient(const platform::ProcessIdentity& who) { return roster_.Remove(who); }
std::int32_t CTrellan32App::ClientCount() const { return roster_.Count(); }

}  // namespace trellan
