#include "services/StackGate.h"

#include <atomic>

namespace tkv::svc {

namespace {
ServiceApi* g_api = nullptr;
std::atomic<HWND> g_failureWindow{0};
}  // namespace

platform::Mutex& StackLock() {
    // Never destroyed: threads of a stack that is shutting down may still reach it at exit.
    static platform::Mutex* lock = new platform::Mutex();
    return *lock;
}

void InstallServiceApi(ServiceApi* api) { g_api = api; }
ServiceApi* InstalledServiceApi() { return g_api; }
void SetFailureWindow(HWND window) { g_failureWindow.store(window); }
HWND FailureWindow() { return g_failureWindow.load(); }

}  // namespace tkv::svc
