#pragma once
// The manager lock: the one leaf lock that guards what the RPC routines share with the GUI
// thread (the client count, the request queues, the subscriptions, the reply records, the
// configuration model and the session fields). It stands in for the critical section the
// Windows program kept for the same purpose.
//
// Its rule: it is held only for one access at a time, never while a window message is sent, an
// RPC call is made, the stack or the client library is called, or a dialog runs, so that a
// result sent to the frame during such a call can never wait on it. Code about to do one of
// those calls ManagerLock::AssertNotHeld(); debug builds abort when the calling thread holds it.
// It is a leaf: taking it again on the same thread is a fault (asserted too).
#include <mutex>

namespace trellan {

class ManagerLock {
public:
    static ManagerLock& Instance();

    // Holds the lock for the scope of one access.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

    static bool HeldByThisThread();
    // Called on entry to every send, RPC call, stack or client-library call and dialog.
    static void AssertNotHeld(const char* what);

private:
    std::mutex mutex_;
};

}  // namespace trellan
