// The process clock and the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "Helpers.h"

using namespace testing_platform;
using platform::Event;
using platform::Thread;
using platform::VirtualClock;

namespace {

class ClockTest : public ::testing::Test {
protected:
    Watchdog watchdog;
};

TEST_F(ClockTest, TickCountReadsTheInstalledClockAndWrapsAt32Bits) {
    const DWORD before = GetTickCount();
    {
        VirtualClock clock(0xFFFFFF00u);
        platform::ScopedClock installed(clock);
        EXPECT_TRUE(platform::CurrentClock().IsVirtual());
        EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
        clock.Advance(0x180);
        EXPECT_EQ(GetTickCount(), 0x80u);
        EXPECT_EQ(clock.NowMs(), 0x100000080ull);
    }
    EXPECT_FALSE(platform::CurrentClock().IsVirtual());
    EXPECT_GE(GetTickCount() - before, 0u);
    EXPECT_LT(GetTickCount() - before, 600000u) << "the system clock is back";
}

// A thread's wait of timeoutMs on the virtual clock, driven by the test in steps.
DWORD WaitInVirtualTime(VirtualClock& clock, DWORD timeoutMs, std::uint64_t step, std::uint64_t* waited) {
    Event never(Event::ResetMode::Manual);
    Gate done;
    DWORD result = 0;
    Thread t([&] {
        const std::uint64_t start = clock.NowMs();
        result = never.Wait(timeoutMs);
        *waited = clock.NowMs() - start;
        done.Open();
    });
    // Advances until the waiter returns; the watchdog bounds it if it never does.
    do clock.Advance(step);
    while (!done.WaitOpen(std::chrono::milliseconds(1)));
    EXPECT_EQ(t.Join(20000), WAIT_OBJECT_0);  // it is ending: bounded by the watchdog under virtual time
    return result;
}

TEST_F(ClockTest, WaitTimeOutsRunOnTheVirtualClock) {
    VirtualClock clock;
    platform::ScopedClock installed(clock);
    std::uint64_t waited = 0;
    EXPECT_EQ(WaitInVirtualTime(clock, 10000, 500, &waited), WAIT_TIMEOUT);
    EXPECT_GE(waited, 10000u) << "never before its virtual time";
}

TEST_F(ClockTest, SleepBlocksUntilVirtualTimeHasAdvancedEnough) {
    VirtualClock clock;
    platform::ScopedClock installed(clock);
    Gate awake;
    std::uint64_t before = 0, after = 0;
    Thread t([&] {
        before = clock.NowMs();
        Sleep(500);
        after = clock.NowMs();
        awake.Open();
    });
    int steps = 0;
    do clock.Advance(100), ++steps;
    while (!awake.WaitOpen(std::chrono::milliseconds(1)));
    EXPECT_EQ(t.Join(20000), WAIT_OBJECT_0);  // it is ending: bounded by the watchdog
    EXPECT_GE(after - before, 500u) << "never before its virtual time";
    EXPECT_GE(steps, 5);
}

TEST_F(ClockTest, InstallingAClockCarriesAWaitsRemainingTimeOver) {
    // A wait started on the system clock with a long time-out finishes on the virtual clock.
    Event started(Event::ResetMode::Manual);
    Gate done;
    DWORD result = 0;
    VirtualClock clock;
    Thread t([&] {
        started.Set();
        Event never(Event::ResetMode::Manual);
        result = never.Wait(600000);
        done.Open();
    });
    ASSERT_EQ(started.Wait(20000), WAIT_OBJECT_0);
    platform::ScopedClock installed(clock);
    do clock.Advance(50000);
    while (!done.WaitOpen(std::chrono::milliseconds(1)));
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_EQ(t.Join(20000), WAIT_OBJECT_0);  // it is ending: bounded by the watchdog under virtual time
}

TEST_F(ClockTest, AClockReplacedWhileThreadsWaitOnItIsReadNoMore) {
    // Threads wait with time-outs and read the tick count while clocks are installed, replaced
    // and freed at once, as a fixture does at its end; a read of a freed clock shows under the
    // sanitizers.
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Thread>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(std::make_unique<Thread>([&] {
            Event never(Event::ResetMode::Manual);
            while (!stop.load()) {
                never.Wait(2);
                (void)GetTickCount();
            }
        }));
    for (int round = 0; round < 300; ++round) {
        auto clock = std::make_unique<VirtualClock>(static_cast<std::uint64_t>(round));
        platform::InstallClock(clock.get());
        clock->Advance(1);
        platform::InstallClock(nullptr);
        clock.reset();
    }
    stop = true;
    for (auto& t : readers) EXPECT_EQ(t->Join(20000), WAIT_OBJECT_0);
    EXPECT_FALSE(platform::CurrentClock().IsVirtual());
}

}  // namespace
