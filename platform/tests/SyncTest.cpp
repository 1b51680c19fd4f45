// The serving wait, mutexes, events and threads.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Helpers.h"
#include "platform/Queue.h"

using namespace testing_platform;
using platform::Event;
using platform::Mutex;
using platform::Thread;
using platform::Waitable;
using platform::WaitFd;

namespace {

// The window procedures below answer this message with wParam + 1, so a reply of 42 to 41 shows
// that the procedure really ran.
constexpr UINT kPing = WM_USER + 1;

// The watchdog member spans each test body, SetUp to teardown, because the waits here are the very
// thing that could hang.
class SyncTest : public ::testing::Test {
protected:
    Watchdog watchdog;
};

// What a window-owning thread blocks on while another thread sends to its window.
enum class BlockedOn { Mutex, Event, Join, Fd };

// Runs the one test body once per kind of wait, so all four are held to the same rule: a blocked
// thread still runs its window procedure for sends.
class BlockedThreadTest : public SyncTest, public ::testing::WithParamInterface<BlockedOn> {};

TEST_P(BlockedThreadTest, StillAnswersASend) {
    Mutex mutex;
    Event event(Event::ResetMode::Manual);
    Event releaseJoined(Event::ResetMode::Manual);
    const int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(efd, 0);
    // Taken here before the owner thread exists, so that its Acquire in the Mutex case has to
    // block until this thread releases.
    ASSERT_EQ(mutex.Acquire(0), WAIT_OBJECT_0);

    Event ready(Event::ResetMode::Manual);
    HWND h = 0;
    // Differs from WAIT_OBJECT_0, so a run that never stored a wait result fails the last check.
    DWORD waitResult = 12345;
    // The window is made inside the thread because sends to it are answered by the thread that
    // created it, and that is the thread about to block.
    Thread owner([&] {
        FnWindow w([](UINT m, WPARAM x, LPARAM) -> LRESULT { return m == kPing ? static_cast<LRESULT>(x) + 1 : 0; });
        h = w.handle();
        // Must follow the write to h: the test thread reads h only after this event, which is what
        // orders the two.
        ready.Set();
        switch (GetParam()) {
            case BlockedOn::Mutex:
                waitResult = mutex.Acquire(30000);
                if (waitResult == WAIT_OBJECT_0) mutex.Release();
                break;
            case BlockedOn::Event: waitResult = event.Wait(30000); break;
            case BlockedOn::Join: {
                // The inner thread stays alive until releaseJoined is set, so the owner's Join has
                // something to block on.
                Thread joined([&] { releaseJoined.Wait(30000); });
                waitResult = joined.Join(30000);
                break;
            }
            case BlockedOn::Fd: {
                WaitFd fd{efd, POLLIN, 0};
                // With no handles passed, the descriptor is the first thing waited for and is
                // reported as index 0.
                waitResult = platform::WaitServing({}, std::span<WaitFd>(&fd, 1), 30000);
                break;
            }
        }
    });
    ASSERT_EQ(ready.Wait(20000), WAIT_OBJECT_0);
    // Answered only once the owner is inside its wait; before that the send just waits.
    EXPECT_EQ(SendMessage(h, kPing, 41, 0), 42);
    // A second send shows that the wait went back to serving after the first one instead of ending
    // or going deaf.
    EXPECT_EQ(SendMessage(h, kPing, 1, 0), 2);

    // All four releases are made whatever the parameter is; only the one the owner blocks on
    // matters. The mutex has to be released on this thread, which holds it.
    mutex.Release();
    event.Set();
    releaseJoined.Set();
    std::uint64_t one = 1;
    // An eventfd takes 8-byte counter values; a non-zero counter makes it readable, which raises
    // POLLIN in the owner's wait.
    ASSERT_EQ(write(efd, &one, sizeof one), 8);
    // The join comes before waitResult is read and before efd is closed, since the owner uses
    // both.
    ASSERT_EQ(owner.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(waitResult, GetParam() == BlockedOn::Fd ? WAIT_OBJECT_0 + 0 : WAIT_OBJECT_0);
    close(efd);
}

INSTANTIATE_TEST_SUITE_P(Wait, BlockedThreadTest,
                         ::testing::Values(BlockedOn::Mutex, BlockedOn::Event, BlockedOn::Join, BlockedOn::Fd),
                         [](const auto& info) {
                             switch (info.param) {
                                 case BlockedOn::Mutex: return std::string("Mutex");
                                 case BlockedOn::Event: return std::string("Event");
                                 case BlockedOn::Join: return std::string("Join");
                                 default: return std::string("Fd");
                             }
                         });

// Handles and descriptors share one index range in the result: handles first in array order, then
// descriptors.
TEST_F(SyncTest, WaitServingReportsWhichHandleOrDescriptorFired) {
    Event a(Event::ResetMode::Manual), b(Event::ResetMode::Manual);
    Waitable* both[] = {&a, &b};
    EXPECT_EQ(platform::WaitServing(both, 0), WAIT_TIMEOUT);
    b.Set();
    EXPECT_EQ(platform::WaitServing(both, 0), WAIT_OBJECT_0 + 1);
    a.Set();
    EXPECT_EQ(platform::WaitServing(both, 0), WAIT_OBJECT_0) << "the first signalled handle wins";

    const int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    WaitFd fds[] = {{efd, POLLIN, 0}};
    // Manual-reset events stay set after a wait, so both are cleared here; otherwise a handle
    // would be reported in place of the descriptor.
    a.Reset();
    b.Reset();
    EXPECT_EQ(platform::WaitServing(both, fds, 0), WAIT_TIMEOUT);
    std::uint64_t one = 1;
    ASSERT_EQ(write(efd, &one, sizeof one), 8);
    // The two handles take indexes 0 and 1, so the first descriptor is index 2.
    EXPECT_EQ(platform::WaitServing(both, fds, 0), WAIT_OBJECT_0 + 2);
    EXPECT_TRUE(fds[0].revents & POLLIN);
    close(efd);

    WaitFd bad[] = {{efd, POLLIN, 0}};  // closed now
    // A closed descriptor has to give WAIT_FAILED, not WAIT_TIMEOUT after the full 1000 ms.
    // Nothing may open a descriptor between the close and this wait, or the number would be valid
    // again.
    EXPECT_EQ(platform::WaitServing({}, bad, 1000), WAIT_FAILED);
    Waitable* null[] = {nullptr};
    EXPECT_EQ(platform::WaitServing(null, 0), WAIT_FAILED);
}

TEST_F(SyncTest, WaitServingLeavesPostedMessagesQueued) {
    FnWindow w(nullptr);
    PostMessage(w.handle(), kPing, 5, 0);
    Event e(Event::ResetMode::Manual);
    // A wait answers sends but must not take posts: the message queued before it is still there
    // for PeekMessage afterwards, with its wParam of 5.
    EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 5u);
}

TEST_F(SyncTest, MutexIsRecursiveTimedAndOwned) {
    Mutex m;
    ASSERT_EQ(m.Acquire(0), WAIT_OBJECT_0);
    ASSERT_EQ(m.Acquire(0), WAIT_OBJECT_0);
    EXPECT_EQ(m.OwnerThreadId(), GetCurrentThreadId());

    // Tries the mutex from a fresh thread, because on this thread the recursive Acquire would
    // simply succeed. A thread that gets it gives it back; one that does not also checks that a
    // release by a non-owner is refused.
    auto tryFromOther = [&](DWORD timeout) {
        DWORD r = 0;
        // Starts as TRUE so that the check below passes only if Release really returned false.
        BOOL released = TRUE;
        Thread t([&] {
            r = m.Acquire(timeout);
            if (r == WAIT_OBJECT_0)
                m.Release();
            else
                released = m.Release();  // not the owner
        });
        EXPECT_EQ(t.Join(20000), WAIT_OBJECT_0);
        if (r != WAIT_OBJECT_0) {
            EXPECT_FALSE(released);
        }
        return r;
    };
    EXPECT_EQ(tryFromOther(20), WAIT_TIMEOUT);
    // Two acquires need two releases: the count goes from 2 to 1 here and others still time out;
    // the next release brings it to 0 and clears the owner.
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(tryFromOther(20), WAIT_TIMEOUT) << "still held once";
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(m.OwnerThreadId(), 0u);
    EXPECT_FALSE(m.Release()) << "not held any more";
    EXPECT_EQ(tryFromOther(20000), WAIT_OBJECT_0);
}

TEST_F(SyncTest, MutexWaiterGetsItWhenTheOwnerReleases) {
    Mutex m;
    ASSERT_EQ(m.Acquire(0), WAIT_OBJECT_0);
    Event waiting(Event::ResetMode::Manual);
    DWORD owner = 0;
    Thread t([&] {
        // Set just before Acquire, so the release may come before or during the wait; the waiter
        // must get the mutex either way.
        waiting.Set();
        ASSERT_EQ(m.Acquire(30000), WAIT_OBJECT_0);
        owner = m.OwnerThreadId();
        m.Release();
    });
    ASSERT_EQ(waiting.Wait(20000), WAIT_OBJECT_0);
    m.Release();
    ASSERT_EQ(t.Join(20000), WAIT_OBJECT_0);
    // The id is compared after the join, so Id() has to keep its value once the thread has ended.
    EXPECT_EQ(owner, t.Id());
}

TEST_F(SyncTest, AutoResetReleasesOneWaitManualResetStaysSet) {
    Event autoEv(Event::ResetMode::Auto), manual(Event::ResetMode::Manual);
    autoEv.Set();
    manual.Set();
    // This wait consumes the set state, which is why the next one times out; the manual event
    // passes both of its waits.
    EXPECT_EQ(autoEv.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(autoEv.Wait(0), WAIT_TIMEOUT);
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    manual.Reset();
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);
    // The second constructor argument gives the initial state, so no Set is needed.
    EXPECT_TRUE(Event(Event::ResetMode::Auto, true).IsSet());
}

TEST_F(SyncTest, OneSetReleasesEveryManualWaiterButOneAutoWaiter) {
    for (auto mode : {Event::ResetMode::Manual, Event::ResetMode::Auto}) {
        Event ev(mode);
        std::atomic<int> released{0};
        std::vector<std::unique_ptr<Event>> reached;  // reached[n]: n + 1 waiters are through
        for (int i = 0; i < 3; ++i) reached.push_back(std::make_unique<Event>(Event::ResetMode::Manual));
        std::vector<std::unique_ptr<Thread>> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.push_back(std::make_unique<Thread>([&] {
                ASSERT_EQ(ev.Wait(30000), WAIT_OBJECT_0);
                // The atomic increment hands out 1, 2 and 3 once each, so every waiter sets its
                // own event: the first through sets reached[0], the last reached[2].
                reached[++released - 1]->Set();
            }));
        // No need to wait until the threads are blocked: the event stays set until a wait takes it
        // or, for manual reset, until Reset.
        ev.Set();
        if (mode == Event::ResetMode::Manual) {
            // Only the third waiter sets reached[2], so this one wait proves that all three got
            // through on a single Set.
            EXPECT_EQ(reached[2]->Wait(20000), WAIT_OBJECT_0);
            EXPECT_TRUE(ev.IsSet());
        } else {
            for (int n = 0; n < 3; ++n) {
                ASSERT_EQ(reached[n]->Wait(20000), WAIT_OBJECT_0);
                EXPECT_EQ(released.load(), n + 1) << "one Set, one waiter through";
                // Set again only after the previous waiter is known to be through, since two Sets
                // with no wait between them count as one. With the first Set above, that makes
                // three for three waiters.
                if (n < 2) ev.Set();
            }
            EXPECT_FALSE(ev.IsSet());
        }
        for (auto& w : waiters) EXPECT_EQ(w->Join(20000), WAIT_OBJECT_0);
    }
}

TEST_F(SyncTest, ThreadIdIsTheKernelIdAndJoinTimesOut) {
    Event stop(Event::ResetMode::Manual);
    DWORD inside = 0;
    Thread t([&] {
        inside = static_cast<DWORD>(gettid());
        stop.Wait(30000);
    });
    EXPECT_NE(t.Id(), 0u);
    EXPECT_NE(t.Id(), GetCurrentThreadId());
    EXPECT_TRUE(t.Running());
    // A join that times out leaves the thread joinable, so the later Join still succeeds.
    EXPECT_EQ(t.Join(0), WAIT_TIMEOUT);
    EXPECT_FALSE(t.Start([] {})) << "already running";
    stop.Set();
    EXPECT_EQ(t.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(inside, t.Id()) << "the kernel's thread id";
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(t.Join(0), WAIT_FAILED) << "already joined";

    // A thread object that was never started has nothing to join, and fails at once like one
    // already joined.
    Thread never;
    EXPECT_EQ(never.Join(0), WAIT_FAILED);
}

TEST_F(SyncTest, AnExceptionEndsOnlyItsThread) {
    // Capturing starts before the thread does, so that its report of the exception cannot be
    // missed.
    testing::internal::CaptureStderr();
    Thread t([] { throw std::runtime_error("broken body"); });
    // The join reports an ordinary end, so the exception shows only in the text on standard error.
    EXPECT_EQ(t.Join(20000), WAIT_OBJECT_0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("broken body"), std::string::npos);
    EXPECT_TRUE(t.Start([] {})) << "the object can run another thread once joined";
    EXPECT_EQ(t.Join(20000), WAIT_OBJECT_0);
}

// Out of descriptors (injected): a platform thread whose queue cannot have its wake-up is not
// started, its body never runs, and its starter goes on; another thread without one still waits,
// answers sends and takes posts, only looking again every few ms instead of being woken.
TEST_F(SyncTest, WithoutAWakeUpAPlatformThreadIsNotStartedAndAnotherThreadStillWorks) {
    MSG m;
    PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);  // this thread's queue, made with its wake-up
    // Fails one wake-up only. This thread's queue must already exist, or it could use up the
    // failure meant for the thread started below.
    platform::testhook::FailQueueWakeUps(1);
    bool ran = false;
    Thread refused;
    EXPECT_FALSE(refused.Start([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(refused.Running());
    EXPECT_EQ(refused.Join(0), WAIT_FAILED);
    Thread next;
    EXPECT_TRUE(next.Start([] {})) << "the next thread has its wake-up";
    EXPECT_EQ(next.Join(20000), WAIT_OBJECT_0);

    // Armed again for the next queue made, which is that of the std::thread below.
    platform::testhook::FailQueueWakeUps(1);
    Event ready(Event::ResetMode::Manual), go(Event::ResetMode::Manual), ended(Event::ResetMode::Manual);
    HWND h = 0;
    DWORD waited = 12345;
    DWORD noWakeUpLook = 0;
    int posts = 0;
    std::thread other([&] {  // not a platform thread: its queue is made at its first use
        FnWindow w([&](UINT msg, WPARAM x, LPARAM) -> LRESULT {
            if (msg == kPing) return static_cast<LRESULT>(x) + 1;
            // The third post ends the message loop: PostQuitMessage makes GetMessage return 0.
            if (msg == kPing + 1 && ++posts == 3) PostQuitMessage(0);
            return 0;
        });
        h = w.handle();
        // Its queue really has no wake-up: with no timer set, its loop would look again every
        // few ms rather than sleep (INFINITE).
        noWakeUpLook = platform::QueueTimerTimeout();
        ready.Set();
        waited = go.Wait(30000);
        MSG got;
        while (GetMessage(&got, 0, 0, 0) > 0) DispatchMessage(&got);
        ended.Set();
    });
    ASSERT_EQ(ready.Wait(20000), WAIT_OBJECT_0);
    EXPECT_EQ(SendMessage(h, kPing, 41, 0), 42) << "answered in its wait";
    go.Set();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(PostMessage(h, kPing + 1, 0, 0));
    // The result is kept and checked only after the join, because a std::thread destroyed while
    // joinable terminates the process.
    const DWORD end = ended.Wait(20000);
    other.join();
    EXPECT_EQ(end, WAIT_OBJECT_0);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(posts, 3);
    // The queue looks again every 10 ms when it has no wake-up.
    EXPECT_EQ(noWakeUpLook, 10u);
}

}  // namespace

namespace {

// Static destructors and exit handlers run after the main thread's thread_local objects are
// gone; a join there must still be woken.
TEST(ThreadAtExitTest, JoinFromAnExitHandlerCompletes) {
    // In this style the child runs the test binary afresh up to this test, instead of going on
    // from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);  // a hang ends the child by SIGALRM instead of blocking the test
            static Thread* pump = new Thread([] {
                MSG m;
                while (GetMessage(&m, 0, 0, 0) > 0) DispatchMessage(&m);
            });
            std::atexit([] {
                // Takes the lowest free descriptor: the wake-up one if it had been closed.
                if (eventfd(0, EFD_CLOEXEC) < 0) std::_Exit(2);
                PostThreadMessage(pump->Id(), WM_QUIT, 0, 0);
                // Exit code 0 means the join completed, 1 that it failed, and 2 above that no
                // descriptor was to be had. _Exit is used because exit must not be called again
                // from an exit handler.
                std::_Exit(pump->Join(INFINITE) == WAIT_OBJECT_0 ? 0 : 1);
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
