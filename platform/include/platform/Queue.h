#pragma once
// Hooks for an event loop that drives the calling thread's queue itself (the Qt bridge): watch
// the descriptor, and on each wake-up read it and take messages with PeekMessage(PM_REMOVE).
#include "platform/Export.h"
#include "platform/Types.h"

namespace platform {

// The calling thread's wake-up eventfd (non-blocking). It becomes readable whenever something
// arrives for the thread; a reader must then drain the queue, since it is not signalled again for
// what was already there. From this call on, every wait of the thread that reads the descriptor
// (serving waits, GetMessage, Sleep) signals it again as it returns, so the loop re-reads the
// queue and its timers afterwards.
PLATFORM_API int QueueWakeFd();
// Once the descriptor is readable: takes what made it so (the wake-up read down to zero, posts
// of other processes read from the thread's mailbox into its queue), reading only what is set.
PLATFORM_API void DrainQueueWake();
// Signals the wake-up descriptor (e.g. to come back for messages left after a bounded drain).
PLATFORM_API void WakeQueue();
// Milliseconds until the calling thread's next timer is due (0: due now); INFINITE when it has
// no timer, or when the clock is virtual (advancing it signals the descriptor).
PLATFORM_API DWORD QueueTimerTimeout();

namespace testhook {
// Test hook only: the wake-ups the calling thread has written to threads' queues (its own
// included).
PLATFORM_API unsigned long long WakeUpWrites();
// Test hook only: the next n threads' queues find no wake-up to be had (EMFILE), as at the
// open-file limit.
PLATFORM_API void FailQueueWakeUps(int n);
}  // namespace testhook

}  // namespace platform
