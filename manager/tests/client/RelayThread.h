#pragma once
// The relay thread of a test client: a platform thread with a window and a message loop whose
// thread messages in the relay range go to relay(); the rest are dispatched. The ids are set,
// and the queue exists, before Start returns true, so they can be handed to the manager at once.
// Messages that reach the window (from any process) go to onWindow when one is given, with
// whether they were posted (taken from the queue) or sent.
#include <functional>

#include "TrellanRelay.h"
#include "platform/Event.h"
#include "platform/Mailbox.h"
#include "platform/Thread.h"
#include "platform/Win.h"
#include "platform/Window.h"

namespace trellan::test {

class ReportingWindow final : public platform::Window {
public:
    explicit ReportingWindow(std::function<void(UINT, WPARAM, LPARAM, bool)> report) : report_(std::move(report)) {}
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (report_) report_(message, wParam, lParam, dispatching_);
        return 0;
    }
    // A message taken from the queue is being dispatched (a sent one arrives outside this).
    void Dispatch(const MSG& m) {
        dispatching_ = m.hwnd == handle();
        DispatchMessage(&m);
        dispatching_ = false;
    }

private:
    std::function<void(UINT, WPARAM, LPARAM, bool)> report_;
    bool dispatching_ = false;
};

inline bool StartRelayThread(platform::Thread& thread, HWND& window, DWORD& threadId,
                             std::function<void(const MSG&)> relay,
                             std::function<void(UINT, WPARAM, LPARAM, bool)> onWindow = nullptr) {
    platform::Event ready(platform::Event::ResetMode::Manual);
    thread.Start([&ready, &window, &threadId, relay = std::move(relay), onWindow = std::move(onWindow)] {
        // A stand-in for a program's relay thread and window: it takes whatever other processes
        // post to it, so the tests see what the manager posted (and what it should not have).
        platform::SetThreadForeignPostFilter([](const MSG&, DWORD) { return true; });
        ReportingWindow own(onWindow);
        window = own.handle();
        threadId = GetCurrentThreadId();
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);  // the queue exists before anyone is told the id
        ready.Set();
        while (GetMessage(&m, 0, 0, 0) > 0) {
            if (m.hwnd == 0 && m.message >= relay::WM_RELAY_DIAG_REPLY && m.message <= relay::WM_RELAY_NOTIFY)
                relay(m);
            else
                own.Dispatch(m);
        }
    });
    return ready.Wait(20000) == 0;
}

}  // namespace trellan::test
