#pragma once
// Internal state of the window manager: per-thread queues and the window registry.
//
// Lock order: registry lock, then a queue's lock. Handlers are always called with no lock held.
#include <poll.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/Mailbox.h"
#include "platform/Types.h"
#include "platform/Wait.h"
#include "platform/Window.h"

namespace platform::detail {

class ThreadQueue;

// A message sent from one thread to a window of another, waiting to be handled.
struct SentCall {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<ThreadQueue> sender;
    LRESULT result = 0;
    std::atomic<bool> done{false};
    std::atomic<bool> senderSpinning{false};  // the sender looks at done without sleeping
};

// A posted message as queued: the MSG the receiver gets, and the process it came from through
// the mailbox (0 for a post of this process).
struct QueuedMsg : MSG {
    QueuedMsg() = default;
    QueuedMsg(const MSG& m, DWORD from = 0) : MSG(m), fromProcess(from) {}
    DWORD fromProcess = 0;
};

struct TimerEntry {
    HWND hwnd;
    std::uintptr_t id;
    std::uint64_t intervalMs;
    std::uint64_t dueMs;
};

// A queue's wake-up descriptors (its eventfd, and the epoll set an outside loop polls), made
// with the queue or ahead of it. None (-1) when they could not be had.
struct QueueFds {
    int efd = -1;
    int pollFd = -1;
    bool Made() const { return efd >= 0; }
};
// Makes them unless *fds holds some already; false (errno set, nothing left open) when the
// system gives none (out of descriptors).
bool MakeQueueFds(QueueFds* fds);
void CloseQueueFds(QueueFds* fds);

// How often a wait of a thread whose queue has no wake-up looks again for what it waits for.
inline constexpr int kNoWakeUpPollMs = 10;

class ThreadQueue {
public:
    // fds: its wake-up, taken over (closed with the queue); none gives a queue that nothing can
    // wake, whose waits look again every kNoWakeUpPollMs instead.
    ThreadQueue(DWORD tid, QueueFds fds);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // Signals the wake-up; once only until the thread reads it (a wake-up already set is not set
    // again, so a burst of posts costs one write).
    void Wake();
    // Wakes the thread for something just queued for it, unless the caller is that thread and
    // its loop is this platform's: GetMessage and PeekMessage look at the queue before they
    // wait, so a post to one's own queue needs no wake-up. A queue that an outside loop drains
    // (the Qt bridge) is woken still: that loop looks only when woken.
    void Notify();
    void ClearWake();  // reads the wake-up only
    // For an outside loop whose descriptor (pollFd) is readable: reads what is set, the wake-up
    // and the mailbox socket, each only when it is, so that neither is read in vain.
    void DrainWake();
    // What GetMessage polls: the wake-up and the thread's mailbox socket (fd -1, which poll
    // skips, while it has none), each on its own so that poll says which is set and neither is
    // read in vain. DrainReady takes what such a poll found set.
    void WaitFds(pollfd* two) const;
    void DrainReady(const pollfd* two);
    // Whether PeekMessage should read the mailbox socket although the queue has something for
    // it: some time has passed since it was last read or looked at (so that a loop that only
    // peeks, with its own posts never running out, still takes other processes' posts).
    bool InboxLookDue() const;
    // True when something is queued that a wait drained the wake-up for (sent, posted, quit).
    bool HasWorkLocked() const { return !sent.empty() || !posted.empty() || quit; }
    bool HasWakeUp() const { return efd >= 0; }

    const DWORD tid;
    const int efd;  // the wake-up: written by whatever has something for the thread; -1: none
    // What an outside event loop polls (POLLIN): an epoll set of efd and, once the process has a
    // mailbox, the thread's own mailbox socket (inbox), through which other processes' posts to
    // the thread come straight to it. DrainWake reads both.
    const int pollFd;
    std::atomic<int> inbox{-1};
    std::atomic<bool> wakeSet{false};  // the wake-up is written and not yet read

    // The thread's own looks at its mailbox socket (read and written by the thread only): a wait
    // has looked at it (polled it, and read it if it was readable) since PeekMessage last found
    // nothing for its caller; and when it was last read or looked at (a coarse clock, ms).
    bool inboxLooked = false;
    std::uint64_t inboxLookMs = 0;

    // Set once an event loop watches efd (the Qt bridge): every wait that drained it signals it
    // again at its end, so that loop re-reads the queue and its timers.
    std::atomic<bool> externalLoop{false};

    std::mutex lock;
    bool alive = true;
    std::deque<std::shared_ptr<SentCall>> sent;
    std::deque<QueuedMsg> posted;
    std::vector<TimerEntry> timers;
    bool quit = false;
    int quitCode = 0;

    // What the thread does with posts from other processes (null: the process's choice).
    std::atomic<ForeignPostFilter> foreignFilter{nullptr};
};

// The calling thread's queue, created on first use. A thread whose queue cannot have its
// wake-up (out of descriptors) gets one without (said, bounded), which works, only slower: its
// waits look again every kNoWakeUpPollMs. Running out never ends a thread or the process here.
ThreadQueue& CurrentQueue();
// Makes the calling thread's queue now, on the wake-up made ahead in *madeAhead when it holds one
// (taken: left empty). false when the queue has no wake-up (see CurrentQueue): platform::Thread
// then ends the thread at once.
bool StartCurrentQueue(QueueFds* madeAhead);
std::shared_ptr<ThreadQueue> CurrentQueueShared();
std::shared_ptr<ThreadQueue> FindQueue(DWORD tid);
// Ends the calling thread's queue: it is marked dead, pending sends complete with 0, posts and
// timers are dropped. Runs at thread exit; platform::Thread calls it before reporting its end.
void EndCurrentThreadQueue();
void WakeAllQueues();

// One reading of the installed clock, taken so that the clock cannot be replaced meanwhile; a
// new epoch means another clock was installed since an earlier reading.
struct ClockReading {
    std::uint64_t nowMs;
    std::uint64_t epoch;
    bool isVirtual;
};
ClockReading ReadClock();

void Complete(SentCall& call, LRESULT result);
// Handles every message sent to the thread's windows that is queued now or arrives meanwhile.
void ServeSent(ThreadQueue& q);
// How long the thread's queue may sleep before its next timer is due, in ms as poll takes it:
// -1 when no timer is due (or a virtual clock wakes it), kNoWakeUpPollMs at most without a
// wake-up.
int TimerPollMs(ThreadQueue& q);
// The message sent from another thread whose handler this thread runs (the innermost), or null:
// the one ReplyMessage answers.
SentCall*& ServingCall();
// Sets ServingCall() for a scope and puts the previous value back at its end.
class ServingScope {
public:
    explicit ServingScope(SentCall* call) : previous_(std::exchange(ServingCall(), call)) {}
    ~ServingScope() { ServingCall() = previous_; }
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;

private:
    SentCall* previous_;
};
// Re-signals the wake-up when a wait drained it while work is still queued.
void RearmIfWork(ThreadQueue& q);

// The serving wait with an optional extra condition (checked like a handle, after the handles).
// serve=false makes it a plain wait (Sleep).
DWORD WaitCore(std::span<Waitable* const> handles, std::span<WaitFd> fds, DWORD timeoutMs, bool serve,
               bool (*ready)(void*), void* readyArg);

// Queues a post as PostMessage / PostThreadMessage do, marked with the process it came from
// (0: this one). false when the window or thread is not a live one of this process.
bool QueuePostToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD fromProcess);
bool QueuePostToThread(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam, DWORD fromProcess);

// A post that came from another process, queued as above unless the receiving thread refuses
// posts from other processes (its filter, else the process's) or already holds the most posts a
// thread's queue takes.
enum class ForeignPost { Queued, NoTarget, Refused, Full };
inline constexpr std::size_t kPostedLimit = 10000;
// self: the queue of the calling thread, which needs no wake-up for what it queues itself.
ForeignPost QueueForeignPost(HWND hwnd, DWORD tid, UINT message, WPARAM wParam, LPARAM lParam, DWORD fromProcess,
                             const ThreadQueue* self = nullptr);
// A coarse monotonic clock in ms, cheap enough to read on every PeekMessage.
std::uint64_t CoarseNowMs();
// Every live queue of the process.
std::vector<std::shared_ptr<ThreadQueue>> AllQueues();

// The process whose mailbox delivered the message the calling thread took last (0: local);
// set by GetMessage and PeekMessage, cleared around the handling of sent and direct calls.
DWORD& CurrentMessageSender();
// Sets CurrentMessageSender() for a scope and puts the previous value back at its end.
class SenderScope {
public:
    explicit SenderScope(DWORD sender) : previous_(CurrentMessageSender()) { CurrentMessageSender() = sender; }
    ~SenderScope() { CurrentMessageSender() = previous_; }
    SenderScope(const SenderScope&) = delete;
    SenderScope& operator=(const SenderScope&) = delete;

private:
    DWORD previous_;
};

// The runtime directory the environment names now, as named (not checked, nothing made): cheap,
// to see whether another one is in force (RuntimeDir.cpp).
std::string NamedRuntimeDirectory();

// ---- mailbox (Mailbox.cpp; the posts to other processes, Outbox.cpp) ----
// Starts this process's mailbox and its reading thread, in the runtime directory in force: a
// later call does nothing unless that directory has changed (the mailbox then moves there), or
// the mailbox could not be made (tried again, at most once a second). Every queue gets its own
// mailbox socket from then on (OpenInbox).
void StartMailbox();
bool MailboxStarted();
// Gives a queue its own mailbox socket, once, when the process has a mailbox.
void OpenInbox(ThreadQueue& q);
// Moves what waits in the queue's own mailbox socket into the queue; on the queue's thread.
// Notes the time of the read (inboxLookMs).
void DrainInbox(ThreadQueue& q);
// Closes and removes the queue's own mailbox socket (its thread ends).
void CloseInbox(ThreadQueue& q);
// A post to a window of another process (the pid in its handle), or to a thread that is not one
// of this process's queues, through the receiving process's mailbox. It never waits: true when
// the datagram went, or waits in this process's outgoing queue while the receiver's mailbox is
// full; false when that process, thread or mailbox is gone, or too many posts already wait for
// that receiver (or for its process).
bool MailboxPostToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool MailboxPostToThread(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam);
// Whether path still names the file (or folder) open on fd: not one removed and made again.
bool NamesOpenFile(const std::string& path, int fd);
// Keeps a descriptor on the mailbox folder (the runtime directory in force), opened now unless
// the one held is that folder already: StartMailbox keeps it, and so does a post before it looks
// up a thread's process, while descriptors are to be had.
void KeepMailboxFolder();
// The process of thread tid among the mailboxes of the folder held, read through its kept
// descriptor (no new one): first the processes whose mailbox for a thread tid names (the
// thread's own), then those of the process mailboxes, each asked of the kernel with inGroup, so
// that a file left by a process that has gone, or by another life of its pid, never decides.
// 0 when none has it, or no descriptor is held on the folder in force.
DWORD MailboxProcessOfThread(DWORD tid, bool (*inGroup)(DWORD pid, DWORD tid));
// The failure the process queries' test hook puts in place of every descriptor they and the
// mailbox folder would open (Process.cpp); 0: none.
int InjectedQueryFailure();

// ---- window registry ----
inline constexpr unsigned kSlotBits = 10;
inline constexpr unsigned kSlots = 1u << kSlotBits;

struct WindowEntry {
    HWND handle = 0;  // 0: free
    Window* window = nullptr;
    std::shared_ptr<ThreadQueue> owner;
    std::string className;
    std::string title;
    std::map<std::string, std::intptr_t> props;
    std::uint64_t seq = 0;
};

class Registry {
public:
    Registry();
    std::mutex lock;
    std::array<WindowEntry, kSlots> slots;
    std::deque<unsigned> freeSlots;  // FIFO: a freed slot is reused last
    std::uint64_t nextSeq = 1;

    // The live entry for hwnd, or null. Call with lock held.
    WindowEntry* Find(HWND hwnd);
};
Registry& Windows();

HWND RegisterWindow(Window* w, const std::string& className, const std::string& title);
// Unregisters hwnd if it still names `window` (null: any window), completing its pending sends
// with 0 and dropping its timers. Its queued posts are moved to `posts` when given, else dropped.
void UnregisterWindow(HWND hwnd, const Window* window, std::vector<MSG>* posts = nullptr);

}  // namespace platform::detail
