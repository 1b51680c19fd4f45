// The stack's one lock and the service modules' view of the running stack. Every export takes
// the lock; the lock is a platform mutex, so a thread waiting for it still answers messages
// sent to its windows.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/Mutex.h"
#include "services/ServiceClients.h"

namespace tkv::svc {

// The process's stack lock. It lives as long as the process.
platform::Mutex& StackLock();

// The service modules of the running stack, or null before a start and after termination.
// Both are used with the lock held.
void InstallServiceApi(ServiceApi* api);
ServiceApi* InstalledServiceApi();

// The client window given to SetClientWindowHandle; failures of calls made while the stack is
// not running go there.
void SetFailureWindow(HWND window);
HWND FailureWindow();

// Runs one export: under the lock, with the stack's entry open. Without a running stack the
// call fails once to the client window (after the lock is given back) and the export gives 0.
template <class Body>
int RunExport(ServiceKey failureService, Body&& body) {
    platform::Mutex& lock = StackLock();
    lock.Acquire();
    ServiceApi* api = InstalledServiceApi();
    if (api == nullptr) {
        lock.Release();
        SendToWindow(FailureWindow(), WM_TKV_CALL_FAILED, Service(failureService).failureId, kFailedBeforeReturn);
        return 0;
    }
    api->rpc().Enter();
    const int result = std::forward<Body>(body)(*api);
    api->rpc().Leave();
    lock.Release();
    return result;
}

}  // namespace tkv::svc
