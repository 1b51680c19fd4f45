#include "Forwarding.h"

#include "FrameMessages.h"
#include "MainFrame.h"
#include "SessionFields.h"
#include "Trellan32App.h"

namespace trellan {

static_assert(kEnterIntrusiveMessage == WM_TRELLAN_ENTER_INTRUSIVE);
static_assert(kNvmFtpLoadMessage == WM_TRELLAN_NVM_FTP_LOAD);
static_assert(kMessageBoxMessage == WM_TRELLAN_MESSAGE_BOX);

ForwardSession AppForwardHost::ReadSession(const std::function<void(const ForwardSession&)>& underLock) {
    return app_.Session().Read([&](const SessionValues& v) {
        ForwardSession s;
        s.coreReady = v.coreReady;
        s.tkvServiceId = v.tkvServiceId;
        s.sessionId = v.sessionId;
        s.openSessionStatus = v.openSessionStatus;
        s.systemMode = v.systemMode;
        s.diagSession = app_.DiagSession() != nullptr;  // made under the lock too
        if (underLock) underLock(s);
        return s;
    });
}

HWND AppForwardHost::Frame() { return app_.FrameWindow(); }

std::int32_t AppForwardHost::ReadShutdownFaults() {
    // The state lives until the application ends once made; its call is made without the lock.
    DiagSessionState* state = app_.Session().Read([&](const SessionValues&) { return app_.DiagSession().get(); });
    return state ? state->ReadShutdownFaults() : 0;
}

}  // namespace trellan
