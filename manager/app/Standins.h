#pragma once
// The parts of the manager that the frame calls and that later work fills in: the subscription
// registry, the configuration manager, the result and failure handlers, and the operator
// dialogs. Each is here with the operations the frame calls; until
// it is filled in, each does nothing (and says so in its comment), so the frame's own paths
// run and can be tested against fakes of these interfaces.
#include <cstdint>
#include <string>

#include "PendingRequests.h"
#include "platform/Types.h"

namespace trellan {

class SubscriptionRegistry {
public:
    virtual ~SubscriptionRegistry() = default;
    // The link-status fan-out to the notify subscribers, before the frame's own handling.
    virtual void FanOutLinkStatus(WPARAM wParam, LPARAM lParam) { (void)wParam, (void)lParam; }
    // Drops every machine-event subscription (notify subscriptions stay).
    virtual void PurgeEventSubscriptions() {}
    // The link is down until the next link-established notice (a reconnect, a restart of
    // communications): a category-97 subscriber is no longer told at once.
    virtual void LinkDown() {}
    // WM_RELAY_EVENT 56 with a header-only record to the subscribers of category 97. True when
    // any subscriber was posted.
    virtual bool NotifyLinkEstablished() { return false; }
    // WM_RELAY_NOTIFY 78 to the subscribers of category 107. True when any was posted.
    virtual bool NotifyStackFailed() { return false; }
    // WM_RELAY_NOTIFY 78 to the subscribers of category 98 (the configuration read is done).
    // True when any was posted.
    virtual bool NotifyConfigurationRead() { return false; }
    // The machine's call-backs (1056 and 1083).
    virtual void OnMachineNotify(WPARAM wParam, LPARAM lParam) { (void)wParam, (void)lParam; }
    virtual void OnMachineEvent(WPARAM wParam, LPARAM lParam) { (void)wParam, (void)lParam; }
};

// What the frame hands the machine configuration manager (CMachineConfigMgr,
// MachineConfigMgr.h): the start-up read, its messages and its timers. This base reads nothing.
class ConfigMgrHandlers {
public:
    virtual ~ConfigMgrHandlers() = default;
    virtual void StartRead() {}
    // One of its reply messages (1136, 1224, 1225, 1227, 1237, 1238, 1242, 1243, 1245, 1246,
    // 1248, 1254) or timers (120, 130, 140, 150).
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        (void)message, (void)wParam, (void)lParam;
        return 0;
    }
    virtual void OnTimer(std::uintptr_t id) { (void)id; }
    // The NVM location load for a requester; false when there is none to run it.
    virtual bool LoadNvmLocations(HWND replyWindow, UINT replyMessage) {
        (void)replyWindow, (void)replyMessage;
        return false;
    }
    // The load's answers (1231, 1232, 1233) and its guard timer, as the frame receives them.
    virtual void OnNvmAnswer(UINT message) { (void)message; }
    virtual void OnNvmGuardTimer() {}
};

// The results and failures of the service calls, relayed to the oldest pending requester.
// Stand-in: drops them.
class ResultHandlers {
public:
    virtual ~ResultHandlers() = default;
    virtual void OnResult(UINT message, WPARAM kind, LPARAM record) { (void)message, (void)kind, (void)record; }
    virtual void OnCallFailed(WPARAM failureId, LPARAM how) { (void)failureId, (void)how; }
};

// The operator dialogs the frame opens. Stand-in: opens none.
class ManagerDialogs {
public:
    virtual ~ManagerDialogs() = default;
    virtual void ShowStatus() {}    // dialog 104, modeless, brought to the top
    virtual void CloseStatus() {}   // WM_CLOSE to it when there is one
    virtual void StatusClosed() {}  // it was destroyed (1228)
    virtual void ShowJobQueue() {}  // dialog 106, modeless, brought to the top
    virtual void CloseJobQueue() {}
    virtual void JobQueueClosed() {}   // 1229
    virtual void ShowTrays() {}        // Paper Tray Configuration, reading the trays
    virtual void CloseTrays() {}       // WM_CLOSE sent to it
    virtual void RunNvmApi() {}        // dialog 103, modal
    virtual void RunNvmReadWrite() {}  // dialog 122, modal
    virtual void ShowTimedMessage(const std::string& text, int ms) { (void)text, (void)ms; }
    virtual void ShowWarning(const std::string& text) { (void)text; }
    // The frame is closing inside a modal loop: the modal dialogs it runs end now.
    virtual void EndModalDialogs() {}
};

}  // namespace trellan
