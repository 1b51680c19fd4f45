#pragma once
// Mailboxes: PostMessage and PostThreadMessage to another process.
//
// On Windows a post reaches any window or thread of the desktop. Here each process has a mailbox,
// a Unix datagram socket in the runtime directory named after its pid, read by a thread the
// process starts when it first creates a window or a platform::Thread. A post to a window of
// another process (its pid is in the handle) or to a thread of another process (its process read
// from /proc) travels as one datagram and is queued there as a local post is: same FIFO, same MSG.
//
// The rule it keeps: a post either arrives or fails, never both and never "busy". FALSE means the
// process or thread is gone, or has no mailbox; a full mailbox makes the sender wait (serving sent
// messages) and fail only when the receiver stays full for 5 s. Posts of one sending thread arrive
// in the order made, except that a post made by a handler that runs while the thread waits for
// room may overtake the one waiting. Only datagrams of this user are accepted. SendMessage does
// not cross processes: to another process's window it returns 0 at once.
#include "platform/Export.h"
#include "platform/Types.h"

namespace platform {

// True while the calling thread handles (or its GetMessage/PeekMessage has just returned) a
// message that came from another process through the mailbox; false for local posts, timers,
// WM_QUIT, and inside the handling of sent messages and direct calls.
PLATFORM_API bool MessageFromOtherProcess();
// The process that posted that message; 0 when it is local.
PLATFORM_API DWORD MessageSenderProcess();

// The process a window handle names (its high bits), whether or not the window exists; 0 for 0.
PLATFORM_API DWORD ProcessOfWindow(HWND hwnd);
// The process the thread with that id belongs to (from /proc); 0 when no such thread runs.
PLATFORM_API DWORD ProcessOfThread(DWORD threadId);

namespace testhook {
// Test hook only: the mailbox of this process reads nothing for ms milliseconds from now (the
// datagram that wakes its reader waits with the rest), so tests can fill it.
PLATFORM_API void PauseMailbox(DWORD ms);
}  // namespace testhook

}  // namespace platform
