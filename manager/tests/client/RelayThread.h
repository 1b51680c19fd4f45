#pragma once
// The relay thread of a test client: a platform thread with a window and a message loop whose
// thread messages in the relay range go to relay(); the rest are dispatched. The ids are set,
// and the queue exists, before Start returns true, so they can be handed to the manager at once.
#include <functional>

#include "TrellanRelay.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Win.h"
#include "platform/Window.h"

namespace trellan::test {

inline bool StartRelayThread(platform::Thread& thread, HWND& window, DWORD& threadId,
                             std::function<void(const MSG&)> relay) {
    platform::Event ready(platform::Event::ResetMode::Manual);
    thread.Start([&ready, &window, &threadId, relay = std::move(relay)] {
        platform::Window own;
        window = own.handle();
        threadId = GetCurrentThreadId();
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);  // the queue exists before anyone is told the id
        ready.Set();
        while (GetMessage(&m, 0, 0, 0) > 0) {
            if (m.hwnd == 0 && m.message >= relay::WM_RELAY_DIAG_REPLY && m.message <= relay::WM_RELAY_NOTIFY)
                relay(m);
            else
                DispatchMessage(&m);
        }
    });
    return ready.Wait(20000) == 0;
}

}  // namespace trellan::test
