#pragma once
// The serving wait: the one primitive every blocking call of this layer goes through.
//
// WaitServing blocks until one of the handles is signalled or one of the file descriptors is
// ready, or the time-out (on the platform clock) passes. Meanwhile it handles the messages SENT
// to the calling thread's windows (posted ones stay queued), so a thread blocked here still
// answers SendMessage from other threads, and two threads sending to each other both complete.
//
// Each thread's queue has an eventfd that is signalled whenever something arrives for that
// thread (a send, a post, a timer change, a handle it waits on changing state, the virtual clock
// advancing; not what the thread queues for itself, which its next look at the queue finds, unless
// an outside loop drives its queue); the wait polls that eventfd together with the caller's file descriptors, and with
// the descriptor of each handle whose state lives outside the process (a named event). Posts of
// other processes to the thread stay in its own mailbox socket meanwhile, for its next
// GetMessage or PeekMessage: they do not wake the wait.
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>

#include "platform/Export.h"
#include "platform/Types.h"

namespace platform {

class WaitList;

// Something a thread can wait for: a mutex, an event, a thread's end.
class PLATFORM_API Waitable {
public:
    Waitable();
    virtual ~Waitable();
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

    // Takes the object when it is signalled (a mutex is acquired, an auto-reset event reset)
    // and returns true; false when not signalled. Called by waits; must not block.
    virtual bool TryConsume() = 0;

    // A descriptor the serving wait polls for POLLIN beside the thread's wake-up, for an object
    // whose state lives outside the process (a named event's FIFO). Readiness only makes the
    // wait call TryConsume again. -1 (the default): the object wakes its waiters itself.
    virtual int PollFd() const { return -1; }

protected:
    // Guards the wait list; subclasses keep their own state under it too, so that a waiter that
    // sees the object signalled cannot finish (and destroy it) while NotifyWaitersLocked runs.
    std::mutex& StateLock();
    // Wakes every thread waiting on the object. Call with StateLock() held, after the object may
    // have become signalled.
    void NotifyWaitersLocked();

private:
    friend struct WaitAccess;
    std::unique_ptr<WaitList> waiters_;
};

struct WaitFd {
    int fd = -1;
    short events = 0;   // poll(2) events, e.g. POLLIN
    short revents = 0;  // set by WaitServing for the descriptor that ended the wait
};

// Returns WAIT_OBJECT_0 + i for handles[i] (the first signalled, which it consumed),
// WAIT_OBJECT_0 + handles.size() + j for fds[j] (revents set), WAIT_TIMEOUT, or WAIT_FAILED for a
// null handle or a descriptor poll refuses. timeoutMs 0 checks once; INFINITE never times out.
PLATFORM_API DWORD WaitServing(std::span<Waitable* const> handles, std::span<WaitFd> fds, DWORD timeoutMs);
PLATFORM_API DWORD WaitServing(std::span<Waitable* const> handles, DWORD timeoutMs);
PLATFORM_API DWORD WaitServing(Waitable& handle, DWORD timeoutMs);

}  // namespace platform
