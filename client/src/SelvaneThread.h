#pragma once
// SelvaneThread: the library's relay thread. The interface manager posts its relay messages to
// this thread; it fetches each record and hands it, decoded, to the window that asked.
//
// This is the start-up half only: a platform thread with its own queue (so posts from other
// processes reach it through the mailbox from the moment Start returns) whose loop passes window
// messages on and ends on WM_QUIT. The relay's dispatch fills in the thread messages.
#include <memory>

#include "platform/Messages.h"
#include "platform/Thread.h"
#include "platform/Types.h"

namespace selvane {

class SelvaneThread {
public:
    SelvaneThread() = default;
    ~SelvaneThread() { Stop(); }
    SelvaneThread(const SelvaneThread&) = delete;
    SelvaneThread& operator=(const SelvaneThread&) = delete;

    // Starts the thread; returns once its queue exists. false when it could not start.
    bool Start() {
        return thread_.Start([] {
            MSG msg{};
            while (GetMessage(&msg, 0, 0, 0) > 0)
                if (msg.hwnd) DispatchMessage(&msg);
        });
    }
    // The thread's id, 0 before Start.
    DWORD Id() const { return thread_.Id(); }
    // Ends the loop (WM_QUIT) and joins the thread. Does nothing when it never started.
    void Stop() {
        if (!thread_.Running()) return;
        PostThreadMessage(thread_.Id(), WM_QUIT, 0, 0);
        thread_.Join();
    }

private:
    platform::Thread thread_;
};

}  // namespace selvane
