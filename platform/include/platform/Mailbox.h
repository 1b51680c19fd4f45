#pragma once
// Mailboxes: PostMessage and PostThreadMessage to another process.
//
// On Windows a post reaches any window or thread of the desktop. Here each process has a mailbox,
// a Unix datagram socket in the runtime directory named after its pid, read by a thread the
// process starts when it first creates a window or a platform::Thread; from then on every thread
// with a queue has a mailbox of its own too (named after its pid and thread id), which its own
// waits poll beside its wake-up. A post to a thread of another process (its process read from
// /proc) travels as one datagram straight to that thread's mailbox (its process's when it has
// none); a post to a window of another process (its pid is in the handle) to the process's
// mailbox, whose thread hands it on. Either way it is queued as a local post is: same FIFO, same
// MSG. Posts to a window and posts to its thread travel apart, each kind in its order.
//
// The rule it keeps: a post to another process never waits on the receiver. It returns at once:
// TRUE when the datagram went, or waits in this process's outgoing queue for that receiver
// (its mailbox being full: the receiver is stopped, or behind), from which a thread of the
// platform sends it, in order, as soon as there is room; FALSE when the process or thread is
// gone, has no mailbox, or already has 10,000 posts of this process waiting for it (a receiver
// is a thread, or for posts to windows a process's mailbox; said once per receiver until its
// queue has drained), or when 100,000 wait for the threads of its process together. Posts of one
// sending thread to one receiver arrive in the order made, whichever way they went. A receiver
// that does not read costs only its own posts: posts to the other threads of its process go at
// once. What this process keeps for a receiver (a connected socket) goes once the receiver's
// thread or process has ended. Only datagrams of this user are accepted. SendMessage does not
// cross processes: to another process's window it returns 0 at once.
//
// On the receiving side the process's mailbox thread reads on whatever the threads it delivers to
// do, and a thread's own mailbox is read when a wait of that thread finds it readable (GetMessage,
// or the outside loop that drains the thread's queue), and by PeekMessage when the queue has
// nothing else for its caller (and, while the queue never runs dry, every few milliseconds), so
// that a message within the process costs no read that finds nothing. A thread that does not take
// its messages holds at most 10,000 posts, and what other processes post to it beyond that is
// dropped with a trace line (bounded, as every trace line that another process can cause at any
// rate, and what is held back is summed up within a second or so, whichever mailbox dropped it).
// A thread that does not wait at all leaves its own mailbox full: its senders keep the posts for
// it, as for a stopped process.
#include "platform/Export.h"
#include "platform/Types.h"

#include <cstddef>

namespace platform {

// True while the calling thread handles (or its GetMessage/PeekMessage has just returned) a
// message that came from another process through the mailbox; false for local posts, timers,
// WM_QUIT, and inside the handling of sent messages and direct calls.
PLATFORM_API bool MessageFromOtherProcess();
// The process that posted that message; 0 when it is local.
PLATFORM_API DWORD MessageSenderProcess();

// The process a window handle names (its high bits), whether or not the window exists; 0 for 0.
PLATFORM_API DWORD ProcessOfWindow(HWND hwnd);
// The process the thread with that id belongs to (from /proc); 0 when no such thread runs (the
// rule of platform/Process.h's queries holds: only the kernel's "no such process" is 0). Where
// /proc cannot be read (out of descriptors), the kernel is asked without a descriptor which
// process has it: among the mailboxes of the runtime directory (read through a descriptor kept
// on it since this process's mailbox started, or its first post to a thread of another), the
// thread's own first, then the processes'; failing those, among the 32768 ids handed out before
// its own (every id, where pid_max is no larger). A thread found by neither is 0 (said in a
// bounded trace line), so a lookup costs milliseconds whatever pid_max is.
// To check a thread against a process already known, ThreadBelongsToProcess (platform/Process.h)
// asks the kernel without reading /proc.
PLATFORM_API DWORD ProcessOfThread(DWORD threadId);

// PostThreadMessage to a thread of a process known as it started (its pid and start time,
// platform/ProcessIdentity.h): the post is made only while threadId is a thread of that very
// process, never of a later one that has its pid now, and costs no /proc read where it can
// be told without: the process is read once per connection to the thread's mailbox, after the
// connect (a connected socket reaches the one mailbox it reached, which goes with its thread),
// so only the first post, and the first after that thread's mailbox changed, read it. FALSE as
// for PostThreadMessage, and when the process is no longer that one. A process of this one's
// pid is this process: the post is local.
struct ProcessIdentity;
PLATFORM_API BOOL PostThreadMessageOf(const ProcessIdentity& process, DWORD threadId, UINT message, WPARAM wParam,
                                      LPARAM lParam);

// What other processes may post is an allow-list, one per program: a post that its filter does
// not take is dropped where it arrives, with a bounded trace line, before GetMessage, PeekMessage
// or a window's handler could see it (so a WM_QUIT from another process ends no loop). A program
// that names no list takes no post from another process at all. The thread's own PostQuitMessage,
// and every post of its own process, are never affected. The filter answers whether to take one
// post (the message as it would be queued: hwnd 0 for a thread message) from the process
// fromProcess; it runs on the mailbox's thread with the receiving queue locked, so it only looks
// at its arguments (and at state of its own guarded by no lock a queue holder takes). A list
// never takes a message whose parameters carry a pointer or a handle to memory.
using ForeignPostFilter = bool (*)(const MSG& msg, DWORD fromProcess);
// The filter that takes none (the default's behaviour, to name it explicitly).
PLATFORM_API bool RefuseAllForeignPosts(const MSG& msg, DWORD fromProcess);
// The calling thread's filter, for its thread messages and for posts to its windows; null: the
// process's filter applies.
PLATFORM_API void SetThreadForeignPostFilter(ForeignPostFilter filter);
// The filter of every thread of this process that has none of its own; null (the default): no
// post from another process is taken.
PLATFORM_API void SetProcessForeignPostFilter(ForeignPostFilter filter);
// As SetProcessForeignPostFilter, only when the process has no filter yet: for a library that
// brings the list of its host program's posts (the client library's) and must not replace a
// list the program named itself. True when it was set (or already was this one).
PLATFORM_API bool SetProcessForeignPostFilterIfNone(ForeignPostFilter filter);

// Closes the outgoing-post sockets of receivers (threads, or processes for window posts) that
// have ended, at once; posts sweep them only as their table grows. Returns how many went.
PLATFORM_API std::size_t SweepEndedReceivers();

namespace testhook {
// Test hook only: the mailbox of this process reads nothing for ms milliseconds from now (the
// datagram that wakes its reader waits with the rest), so tests can fill it.
PLATFORM_API void PauseMailbox(DWORD ms);
// Test hook only: the reads of its own mailbox socket that the calling thread has made.
PLATFORM_API unsigned long long OwnMailboxReads();
}  // namespace testhook

}  // namespace platform
