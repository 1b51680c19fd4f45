// Window timers on the virtual clock.
#include <gtest/gtest.h>

#include "Helpers.h"

using namespace testing_platform;
using platform::Event;
using platform::Thread;
using platform::VirtualClock;

namespace {

constexpr UINT kPost = WM_USER + 1;

// Time moves only when a test calls Advance. The member order matters: the clock is built before
// it is installed and the window comes last, so at teardown the window goes first, while the clock
// is still in place.
class TimerTest : public ::testing::Test {
protected:
    Watchdog watchdog;
    VirtualClock clock{1000};
    platform::ScopedClock installed{clock};
    FnWindow w{nullptr};

    // Everything the calling thread would retrieve now, in order.
    std::vector<MSG> Drain() {
        // PeekMessage with no window given takes messages for every window of this thread and
        // returns false instead of blocking when none is left.
        std::vector<MSG> got;
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) got.push_back(m);
        return got;
    }
};

TEST_F(TimerTest, ElapsedIntervalsGiveOneWmTimer) {
    ASSERT_EQ(SetTimer(w.handle(), 7, 100, nullptr), 7u);
    EXPECT_TRUE(Drain().empty());
    clock.Advance(99);
    EXPECT_TRUE(Drain().empty());
    // The clock is now 99 + 251 = 350 ms past SetTimer, yet the missed intervals collapse into one
    // message.
    clock.Advance(251);  // three and a half intervals
    auto got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hwnd, w.handle());
    EXPECT_EQ(got[0].message, WM_TIMER);
    EXPECT_EQ(got[0].wParam, 7u);
    // The next one counts from the retrieval at 350, so it is due at 450. On a fixed grid it would
    // be due at 400 and already show up at 449.
    clock.Advance(99);
    EXPECT_TRUE(Drain().empty()) << "the next one is an interval after the last one taken";
    clock.Advance(1);
    EXPECT_EQ(Drain().size(), 1u);
}

TEST_F(TimerTest, WmTimerComesAfterOtherPostedMessages) {
    SetTimer(w.handle(), 1, 10, nullptr);
    clock.Advance(10);
    // Both posts are made after the timer is due, and still come out ahead of it.
    PostMessage(w.handle(), kPost, 1, 0);
    PostMessage(w.handle(), kPost, 2, 0);
    auto got = Drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].wParam, 1u);
    EXPECT_EQ(got[1].wParam, 2u);
    EXPECT_EQ(got[2].message, WM_TIMER);
}

TEST_F(TimerTest, TimersOfSeveralIdsAndWindowsEachFire) {
    FnWindow other(nullptr);
    SetTimer(w.handle(), 1, 50, nullptr);
    SetTimer(w.handle(), 2, 30, nullptr);
    SetTimer(other.handle(), 1, 40, nullptr);
    // The timers fall due at 30, 40 and 50 ms and come in that order, not in the order they were
    // set. Id 1 is used on both windows, so a timer is known by window and id together.
    clock.Advance(60);
    auto got = Drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].wParam, 2u) << "the one due first comes first";
    EXPECT_EQ(got[1].hwnd, other.handle());
    EXPECT_EQ(got[2].wParam, 1u);
    EXPECT_EQ(got[2].hwnd, w.handle());
}

TEST_F(TimerTest, KillTimerAndRestart) {
    SetTimer(w.handle(), 3, 100, nullptr);
    clock.Advance(100);
    EXPECT_TRUE(KillTimer(w.handle(), 3));
    EXPECT_TRUE(Drain().empty()) << "a due WM_TIMER is not delivered after KillTimer";
    EXPECT_FALSE(KillTimer(w.handle(), 3));

    SetTimer(w.handle(), 4, 100, nullptr);
    clock.Advance(90);
    SetTimer(w.handle(), 4, 100, nullptr);  // restarts the interval
    // Restarted at 90 ms, the timer is due at 190 instead of 100; the clock stands at 180 here,
    // and the last 10 ms make it fire.
    clock.Advance(90);
    EXPECT_TRUE(Drain().empty());
    clock.Advance(10);
    EXPECT_EQ(Drain().size(), 1u);
}

TEST_F(TimerTest, BadArgumentsAreRefused) {
    EXPECT_EQ(SetTimer(0, 1, 100, nullptr), 0u);
    EXPECT_EQ(SetTimer(w.handle(), 0, 100, nullptr), 0u);
    testing::internal::CaptureStderr();
    // A timer procedure is not supported: the call returns 0 and writes something to standard
    // error.
    EXPECT_EQ(SetTimer(w.handle(), 1, 100, [](HWND, UINT, std::uintptr_t, DWORD) {}), 0u);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_FALSE(KillTimer(0, 1));
}

TEST_F(TimerTest, SetFromAnotherThreadWakesTheOwnerInGetMessage) {
    // The owner pumps with GetMessage; the timer is set by main, and virtual time wakes it.
    Event fired(Event::ResetMode::Manual);
    std::atomic<DWORD> handledOn{0};
    WindowThread owner([&](UINT m, WPARAM id, LPARAM) -> LRESULT {
        if (m == WM_TIMER && id == 9) {
            // Stored before the event is set, so the test thread reads the final value after its
            // wait.
            handledOn = GetCurrentThreadId();
            fired.Set();
        }
        return 0;
    });
    ASSERT_EQ(SetTimer(owner.hwnd(), 9, 15000, nullptr), 9u);
    clock.Advance(15000);
    ASSERT_EQ(fired.Wait(20000), WAIT_OBJECT_0);
    EXPECT_EQ(handledOn.load(), owner.tid());
    EXPECT_TRUE(KillTimer(owner.hwnd(), 9));
}

TEST_F(TimerTest, SetFromAnotherThreadGoesToTheWindowsThread) {
    Thread setter([&] { EXPECT_EQ(SetTimer(w.handle(), 5, 20, nullptr), 5u); });
    // Joined before the clock moves, so the timer is already set when the 20 ms pass. It also
    // outlives the thread that set it.
    ASSERT_EQ(setter.Join(20000), WAIT_OBJECT_0);
    clock.Advance(20);
    auto got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wParam, 5u);
}

TEST_F(TimerTest, DestroyingTheWindowStopsItsTimers) {
    auto temp = std::make_unique<FnWindow>(nullptr);
    SetTimer(temp->handle(), 1, 10, nullptr);
    // The handle is saved first because the window object is gone after the reset; KillTimer then
    // finds no timer left under it.
    const HWND h = temp->handle();
    temp.reset();
    clock.Advance(10);
    EXPECT_TRUE(Drain().empty());
    EXPECT_FALSE(KillTimer(h, 1));
}

}  // namespace
