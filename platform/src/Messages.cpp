// SendMessage, posting, retrieval and window timers.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <utility>

#include "Core.h"
#include "platform/Clock.h"
#include "platform/Mailbox.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/Timer.h"

namespace platform::detail {
namespace {

bool InRange(UINT message, UINT minMsg, UINT maxMsg) {
    return (minMsg == 0 && maxMsg == 0) || (minMsg <= message && message <= maxMsg);
}

bool Matches(HWND msgHwnd, UINT message, HWND filter, UINT minMsg, UINT maxMsg) {
    return (filter == 0 || msgHwnd == filter) && InRange(message, minMsg, maxMsg);
}

// Takes (or reads) the next message in Windows order: posted ones, then the quit request, then
// a timer that is due. Sent messages were handled by the caller before.
bool PeekQueued(ThreadQueue& q, MSG* msg, HWND filter, UINT minMsg, UINT maxMsg, bool remove) {
    std::lock_guard g(q.lock);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!Matches(it->hwnd, it->message, filter, minMsg, maxMsg)) continue;
        *msg = *it;
        CurrentMessageSender() = it->fromProcess;
        if (remove) q.posted.erase(it);
        return true;
    }
    if (q.quit && InRange(WM_QUIT, minMsg, maxMsg)) {
        *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount()};
        CurrentMessageSender() = 0;
        if (remove) q.quit = false;
        return true;
    }
    if (q.timers.empty() || !InRange(WM_TIMER, minMsg, maxMsg)) return false;
    const std::uint64_t now = CurrentClock().NowMs();
    TimerEntry* due = nullptr;
    for (auto& t : q.timers) {
        if (t.dueMs > now || (filter != 0 && t.hwnd != filter)) continue;
        if (!due || t.dueMs < due->dueMs) due = &t;
    }
    if (!due) return false;
    *msg = MSG{due->hwnd, WM_TIMER, due->id, 0, static_cast<DWORD>(now)};
    CurrentMessageSender() = 0;
    if (remove) due->dueMs = now + due->intervalMs;  // intervals missed meanwhile give no extra WM_TIMER
    return true;
}

bool SendDone(void* call) { return static_cast<SentCall*>(call)->done.load(std::memory_order_acquire); }

// A send between two running threads is often answered within microseconds: the sender that
// looks for the answer that long before it sleeps takes it awake, and the receiver then writes
// no wake-up (Complete), two system calls and a sleep fewer a round trip. Not on one processor,
// where the looking would only hold the receiver off.
constexpr auto kSpinForAnswer = std::chrono::microseconds(50);

bool SpinForAnswers() {
    static const bool worthwhile = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    return worthwhile;
}

void SpinForAnswer(SentCall& call, const ThreadQueue& self) {
    const auto until = std::chrono::steady_clock::now() + kSpinForAnswer;
    // Anything else that wakes this thread (a message sent to it) ends the looking, so that it
    // is served at once.
    while (!call.done.load(std::memory_order_acquire) && !self.wakeSet.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    // From here the receiver wakes this thread; what it answered before is seen by the wait.
    call.senderSpinning.store(false, std::memory_order_seq_cst);
}

}  // namespace

int TimerPollMs(ThreadQueue& q) {
    if (!q.HasWakeUp()) return kNoWakeUpPollMs;  // nothing would wake it: it looks again
    Clock& clock = CurrentClock();
    if (clock.IsVirtual()) return -1;  // advancing the clock wakes the queue
    std::uint64_t next = UINT64_MAX;
    {
        std::lock_guard g(q.lock);
        for (auto& t : q.timers) next = std::min(next, t.dueMs);
    }
    if (next == UINT64_MAX) return -1;
    std::uint64_t now = clock.NowMs();
    return next <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(next - now, INT_MAX));
}

DWORD& CurrentMessageSender() {
    thread_local DWORD sender = 0;
    return sender;
}

bool QueuePostToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD fromProcess) {
    std::shared_ptr<ThreadQueue> owner;
    {
        Registry& reg = Windows();
        std::lock_guard g(reg.lock);
        WindowEntry* e = reg.Find(hwnd);
        if (!e) return false;
        owner = e->owner;
        std::lock_guard q(owner->lock);
        if (!owner->alive) return false;
        owner->posted.push_back(QueuedMsg(MSG{hwnd, message, wParam, lParam, GetTickCount()}, fromProcess));
    }
    owner->Notify();
    return true;
}

namespace {
std::atomic<ForeignPostFilter> processForeignFilter{nullptr};

// Call with the queue's lock held.
ForeignPost AddForeignLocked(ThreadQueue& q, const MSG& m, DWORD fromProcess) {
    if (!q.alive) return ForeignPost::NoTarget;
    ForeignPostFilter filter = q.foreignFilter.load(std::memory_order_acquire);
    if (!filter) filter = processForeignFilter.load(std::memory_order_acquire);
    // A program that names no list takes nothing from other processes.
    if (!filter || !filter(m, fromProcess)) return ForeignPost::Refused;
    if (q.posted.size() >= kPostedLimit) return ForeignPost::Full;
    q.posted.push_back(QueuedMsg(m, fromProcess));
    return ForeignPost::Queued;
}
}  // namespace

ForeignPost QueueForeignPost(HWND hwnd, DWORD tid, UINT message, WPARAM wParam, LPARAM lParam, DWORD fromProcess,
                             const ThreadQueue* self) {
    const MSG m{hwnd, message, wParam, lParam, GetTickCount()};
    std::shared_ptr<ThreadQueue> q;
    ForeignPost r;
    if (hwnd) {
        Registry& reg = Windows();
        std::lock_guard g(reg.lock);
        WindowEntry* e = reg.Find(hwnd);
        if (!e) return ForeignPost::NoTarget;
        q = e->owner;
        std::lock_guard l(q->lock);
        r = AddForeignLocked(*q, m, fromProcess);
    } else {
        q = FindQueue(tid);
        if (!q) return ForeignPost::NoTarget;
        std::lock_guard l(q->lock);
        r = AddForeignLocked(*q, m, fromProcess);
    }
    if (r == ForeignPost::Queued && q.get() != self) q->Wake();
    return r;
}

bool QueuePostToThread(DWORD tid, UINT message, WPARAM wParam, LPARAM lParam, DWORD fromProcess) {
    std::shared_ptr<ThreadQueue> q = FindQueue(tid);
    if (!q) return false;
    {
        std::lock_guard g(q->lock);
        if (!q->alive) return false;
        q->posted.push_back(QueuedMsg(MSG{0, message, wParam, lParam, GetTickCount()}, fromProcess));
    }
    q->Notify();
    return true;
}

}  // namespace platform::detail

namespace platform {

bool RefuseAllForeignPosts(const MSG&, DWORD) { return false; }

void SetThreadForeignPostFilter(ForeignPostFilter filter) {
    detail::CurrentQueue().foreignFilter.store(filter, std::memory_order_release);
}

void SetProcessForeignPostFilter(ForeignPostFilter filter) {
    detail::processForeignFilter.store(filter, std::memory_order_release);
}

bool SetProcessForeignPostFilterIfNone(ForeignPostFilter filter) {
    ForeignPostFilter none = nullptr;
    return detail::processForeignFilter.compare_exchange_strong(none, filter, std::memory_order_acq_rel) ||
           none == filter;
}

}  // namespace platform

using namespace platform::detail;

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Handles of other processes (high bits) fail in Registry::Find: sends do not cross processes.
    std::shared_ptr<ThreadQueue> self = CurrentQueueShared();
    std::shared_ptr<SentCall> call;
    std::shared_ptr<ThreadQueue> owner;
    platform::Window* direct = nullptr;
    {
        Registry& reg = Windows();
        std::lock_guard g(reg.lock);
        WindowEntry* e = reg.Find(hwnd);
        if (!e) return 0;
        if (e->owner == self) {
            direct = e->window;
        } else {
            owner = e->owner;
            std::lock_guard q(owner->lock);
            if (!owner->alive) return 0;
            call = std::make_shared<SentCall>();
            call->hwnd = hwnd;
            call->message = message;
            call->wParam = wParam;
            call->lParam = lParam;
            call->sender = self;
            call->senderSpinning.store(SpinForAnswers(), std::memory_order_relaxed);
            owner->sent.push_back(call);
        }
    }
    if (direct) {
        SenderScope local(0);
        ServingScope serving(nullptr);  // a call within the thread: nobody waits for ReplyMessage
        return direct->onMessage(message, wParam, lParam);
    }
    owner->Wake();
    if (call->senderSpinning.load(std::memory_order_relaxed)) SpinForAnswer(*call, *self);
    WaitCore({}, {}, INFINITE, true, SendDone, call.get());
    return call->result;
}

BOOL ReplyMessage(LRESULT result) {
    SentCall* call = ServingCall();
    if (!call || call->done.load(std::memory_order_relaxed)) return FALSE;
    Complete(*call, result);
    return TRUE;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const DWORD pid = platform::ProcessOfWindow(hwnd);
    if (pid != 0 && pid != GetCurrentProcessId()) return MailboxPostToWindow(hwnd, message, wParam, lParam);
    return QueuePostToWindow(hwnd, message, wParam, lParam, 0) ? TRUE : FALSE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    if (QueuePostToThread(threadId, message, wParam, lParam, 0)) return TRUE;
    return MailboxPostToThread(threadId, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg) {
    if (!msg) return -1;
    ThreadQueue& q = CurrentQueue();
    // Look first, then sleep: the wake-up is set after every change to the queue, so it is drained
    // only when poll finds it set, and a message already queued costs no system call to take.
    for (;;) {
        ServeSent(q);
        if (PeekQueued(q, msg, hwnd, minMsg, maxMsg, true)) {
            RearmIfWork(q);
            return msg->message == WM_QUIT ? 0 : 1;
        }
        pollfd p[2];
        q.WaitFds(p);
        if (poll(p, 2, TimerPollMs(q)) < 0) {
            if (errno == EINTR) continue;
            std::perror("platform: GetMessage: poll");
            return -1;
        }
        q.DrainReady(p);
    }
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT removeMsg) {
    if (!msg) return FALSE;
    ThreadQueue& q = CurrentQueue();
    ServeSent(q);
    const bool remove = (removeMsg & PM_REMOVE) != 0;
    // Posts of other processes that came straight to this thread count as arrived. Their socket
    // is read when the queue has nothing for the caller, unless a wait of this thread has just
    // looked at it, and besides once in a while (InboxLookDue): a message within the process
    // costs no system call that finds nothing.
    const bool inbox = q.inbox.load(std::memory_order_acquire) >= 0;
    bool read = false;
    if (inbox && q.InboxLookDue()) {
        DrainInbox(q);
        read = true;
    }
    if (PeekQueued(q, msg, hwnd, minMsg, maxMsg, remove)) return TRUE;
    if (!inbox || std::exchange(q.inboxLooked, false) || read) return FALSE;
    DrainInbox(q);
    return PeekQueued(q, msg, hwnd, minMsg, maxMsg, remove) ? TRUE : FALSE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg) return 0;
    platform::Window* w = nullptr;
    {
        ThreadQueue& self = CurrentQueue();
        Registry& reg = Windows();
        std::lock_guard g(reg.lock);
        WindowEntry* e = reg.Find(msg->hwnd);
        if (!e || e->owner.get() != &self) return 0;
        w = e->window;
    }
    // The handler may run a loop of its own; what it took there is not what it was given.
    SenderScope keep(CurrentMessageSender());
    return w->onMessage(msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
    ThreadQueue& q = CurrentQueue();
    {
        std::lock_guard g(q.lock);
        q.quit = true;
        q.quitCode = exitCode;
    }
    q.Notify();
}

std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapseMs, TIMERPROC proc) {
    if (proc) {
        std::fprintf(stderr, "platform: SetTimer: timer callbacks are not supported (window %#x, id %zu)\n", hwnd,
                     static_cast<std::size_t>(id));
        return 0;
    }
    if (id == 0) return 0;
    const std::uint64_t interval = elapseMs ? elapseMs : 10;
    std::shared_ptr<ThreadQueue> owner;
    {
        Registry& reg = Windows();
        std::lock_guard g(reg.lock);
        WindowEntry* e = reg.Find(hwnd);
        if (!e) return 0;
        owner = e->owner;
        std::lock_guard q(owner->lock);
        if (!owner->alive) return 0;
        const std::uint64_t due = platform::CurrentClock().NowMs() + interval;
        auto it = std::find_if(owner->timers.begin(), owner->timers.end(),
                               [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
        if (it != owner->timers.end()) {
            it->intervalMs = interval;
            it->dueMs = due;
        } else {
            owner->timers.push_back(TimerEntry{hwnd, id, interval, due});
        }
    }
    owner->Notify();  // its wait may need a shorter time-out now
    return id;
}

BOOL KillTimer(HWND hwnd, std::uintptr_t id) {
    Registry& reg = Windows();
    std::lock_guard g(reg.lock);
    WindowEntry* e = reg.Find(hwnd);
    if (!e) return FALSE;
    std::lock_guard q(e->owner->lock);
    auto n = std::erase_if(e->owner->timers, [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
    return n ? TRUE : FALSE;
}
