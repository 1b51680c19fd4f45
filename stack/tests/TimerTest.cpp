// The reference clock and its timers on a manually stepped tick clock, the clock-thread loop,
// and two clocks side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <platform/Clock.h>

#include "runtime/Clock.h"
#include "runtime/ReferenceClock.h"
#include "tests/TestSupport.h"

namespace tkv::test {
namespace {

using Log = std::vector<std::string>;

// Records "<timer>@<counter>" when a timer's Expired event reaches it.
class ExpiryTask : public ReactiveTask {
public:
    ExpiryTask(Runtime& runtime, const Clock& clock, Log& log)
        : ReactiveTask(runtime, "expiry", 0), clock_(clock), log_(log) {}
    ~ExpiryTask() override { Stop(); }

    void Watch(Timer& timer) {
        timers_.push_back(&timer);
        Attach(timer.Expired(), static_cast<int>(timers_.size() - 1));
        Start();
    }
    int React(int index, int) override {
        Timer* timer = timers_[static_cast<size_t>(index)];
        log_.push_back(timer->name() + "@" + std::to_string(clock_.Now()));
        if (onExpired) {
            auto action = onExpired;
            action(*timer);
        }
        return 0;
    }
    std::function<void(Timer&)> onExpired;

private:
    const Clock& clock_;
    Log& log_;
    std::vector<Timer*> timers_;
};

class TimerTest : public ::testing::Test, protected RuntimeFixture {
protected:
    // One step of the clock thread, without the sleep.
    void Step() {
        clock.Advance();
        clock.Tick();
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) Step();
    }
    std::unique_ptr<Timer> MakeTimer(const std::string& name) {
        auto timer = std::make_unique<Timer>(name, rtc);
        watcher.Watch(*timer);
        return timer;
    }

    TickClock clock;
    ReferenceClock rtc{runtime, "rtc", clock};
    Log log;
    ExpiryTask watcher{runtime, clock, log};
};

// Where the counter stands when a timer started at `start` with `duration` expires, and after
// how many steps. Durations of 20000 ms and more expire too.
struct ExpiryCase {
    std::uint32_t start;
    std::uint32_t duration;
    std::uint32_t expiresAt;
    int steps;
};

class TimerExpiryTest : public TimerTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(TimerExpiryTest, ExpiresAtTheFirstStepAtWhichTheDurationHasPassed) {
    const ExpiryCase& c = GetParam();
    clock.Set(c.start);
    auto timer = MakeTimer("t");
    timer->Start(c.duration);
    EXPECT_EQ(timer->start(), c.start);
    int steps = 0;
    while (log.empty() && steps < 1000) {
        Step();
        ++steps;
    }
    EXPECT_EQ(log, (Log{"t@" + std::to_string(c.expiresAt)}));
    EXPECT_EQ(steps, c.steps);
    EXPECT_FALSE(timer->running());
    Steps(400);  // a timer runs once
    EXPECT_EQ(log.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerExpiryTest,
                         ::testing::Values(ExpiryCase{19900, 15000, 14900, 150}, ExpiryCase{19900, 100, 0, 1},
                                           ExpiryCase{0, 100, 100, 1}, ExpiryCase{0, 1, 100, 1},
                                           ExpiryCase{500, 250, 800, 3}, ExpiryCase{0, 19900, 19900, 199},
                                           ExpiryCase{0, 20000, 0, 200}, ExpiryCase{19900, 20000, 19900, 200},
                                           ExpiryCase{300, 45050, 5400, 451}),
                         [](const auto& info) {
                             return "From" + std::to_string(info.param.start) + "For" +
                                    std::to_string(info.param.duration);
                         });

TEST_F(TimerTest, TimersDueTogetherExpireOnConsecutiveStepsInStartOrder) {
    auto first = MakeTimer("first"), second = MakeTimer("second"), third = MakeTimer("third");
    first->Start(500);  // due at 500
    Step();
    second->Start(400);  // due at 500
    Step();
    third->Start(300);  // due at 500
    Steps(2);
    EXPECT_TRUE(log.empty());
    Step();
    EXPECT_EQ(log, (Log{"first@500"}));
    Steps(2);
    EXPECT_EQ(log, (Log{"first@500", "second@600", "third@700"}));
}

TEST_F(TimerTest, RestartMovesTheTimerToTheTailAndMeasuresFromTheNewStart) {
    auto moved = MakeTimer("moved"), other = MakeTimer("other");
    moved->Start(300);
    other->Start(400);
    Steps(2);
    moved->Start(200);  // now due at 400, after "other" in the list
    EXPECT_EQ(moved->start(), 200u);
    Steps(1);
    EXPECT_TRUE(log.empty());  // 300: the first start no longer counts
    Steps(1);
    EXPECT_EQ(log, (Log{"other@400"}));
    Steps(1);
    EXPECT_EQ(log, (Log{"other@400", "moved@500"}));
}

TEST_F(TimerTest, StartWithZeroStopsWithoutFiring) {
    auto timer = MakeTimer("t");
    timer->Start(200);
    Step();
    timer->Start(0);
    EXPECT_FALSE(timer->running());
    Steps(5);
    timer->Start(100);
    timer->Stop();
    Steps(5);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(rtc.HasTimers());
}

TEST_F(TimerTest, TimerRestartedInItsReactionGoesToTheTail) {
    auto ping = MakeTimer("ping"), other = MakeTimer("other");
    ping->Start(100);
    other->Start(200);
    int restarts = 0;
    watcher.onExpired = [&](Timer& timer) {
        if (&timer == ping.get() && restarts++ == 0) timer.Start(100);
    };
    Steps(3);
    EXPECT_EQ(log, (Log{"ping@100", "other@200", "ping@300"}));
}

TEST_F(TimerTest, TimerDeletedInItsOwnReactionIsNotTouchedAgain) {
    auto doomed = MakeTimer("doomed"), later = MakeTimer("later");
    doomed->Start(100);
    later->Start(100);
    // The watcher is attached to both; deleting the timer destroys the event being fired, and
    // with it the watcher's trigger.
    watcher.onExpired = [&](Timer& timer) {
        if (&timer == doomed.get()) doomed.reset();
    };
    Step();
    EXPECT_EQ(log, (Log{"doomed@100"}));
    Step();
    EXPECT_EQ(log, (Log{"doomed@100", "later@200"}));
    EXPECT_EQ(link.Texts(), (Log{"Destructing an event that has active triggers: Expired"}));
}

TEST_F(TimerTest, TaskDeletedInItsTimerReactionLeavesTheTimerSafe) {
    auto timer = std::make_unique<Timer>("t", rtc);
    auto task = std::make_unique<ExpiryTask>(runtime, clock, log);
    task->Watch(*timer);
    task->onExpired = [&](Timer&) { task.reset(); };
    timer->Start(100);
    Step();
    EXPECT_EQ(task, nullptr);
    timer->Start(100);  // no trigger left on its event
    Step();
    EXPECT_EQ(log, (Log{"t@100"}));
}

TEST(ReferenceClockLifetime, DestroyingWithRunningTimersTracesAndDeletesThem) {
    RuntimeFixture f;
    TickClock clock;
    Log log;
    ExpiryTask watcher(f.runtime, clock, log);
    {
        auto rtc = std::make_unique<ReferenceClock>(f.runtime, "rtc", clock);
        auto* left = new Timer("left running", *rtc);  // owned by the clock from here
        watcher.Watch(*left);
        left->Start(500);
        Timer stopped("stopped", *rtc);
        rtc.reset();
    }
    EXPECT_EQ(f.link.Texts(), (Log{"Reference clock destructing with timers on it: rtc",
                                   "Destructing an event that has active triggers: Expired"}));
    clock.Advance();
    clock.Tick();  // the clock no longer has an owner to step
    EXPECT_TRUE(log.empty());
}

TEST(ClockThreadLoop, StepsAdvanceTheCounterWrapAndTickEachTime) {
    RuntimeFixture f;
    TickClock clock;
    ReferenceClock rtc(f.runtime, "rtc", clock);
    std::atomic<bool> running{true};
    int sleeps = 0, ticks = 0;
    ClockThreadHooks hooks;
    hooks.sleepStep = [&] {
        if (++sleeps == 250) running = false;  // this step still counts, then the loop ends
    };
    hooks.tick = [&](TickClock& c) {
        ++ticks;
        c.Tick();
    };
    RunClockThread(clock, running, hooks);
    EXPECT_EQ(sleeps, 250);
    EXPECT_EQ(ticks, 250);
    EXPECT_EQ(clock.Now(), 5000u);  // 25000 ms, wrapped once
    EXPECT_EQ(clock.Unwrapped(), 25000u);
}

TEST(ClockThreadLoop, StoppedFlagRunsNoStep) {
    TickClock clock;
    std::atomic<bool> running{false};
    int sleeps = 0;
    RunClockThread(clock, running, {[&] { ++sleeps; }, nullptr});
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(clock.Now(), 0u);
}

// The loop on a thread of its own, sleeping on the platform clock, which the test replaces with
// a virtual one and moves by hand; the tick is serialised with the test thread's Start by one
// mutex, as the stack's lock does. Every wait is bounded.
TEST(ClockThreadLoop, TimerStartedFromAnotherThreadExpiresOnTheVirtualClock) {
    platform::VirtualClock virtualTime;
    platform::ScopedClock useVirtualTime(virtualTime);
    RuntimeFixture f;
    TickClock clock;
    ReferenceClock rtc(f.runtime, "rtc", clock);
    std::mutex entry;
    Log log;
    ExpiryTask watcher(f.runtime, clock, log);
    Timer timer("rpc", rtc);
    std::atomic<bool> running{true};
    std::atomic<bool> expired{false};
    {
        std::lock_guard lock(entry);
        watcher.Watch(timer);
        watcher.onExpired = [&](Timer&) { expired = true; };
        timer.Start(1500);
    }
    ClockThreadHooks hooks;  // sleeps with the platform's Sleep
    hooks.tick = [&](TickClock& c) {
        std::lock_guard lock(entry);
        c.Tick();
    };
    std::thread clockThread([&] { RunClockThread(clock, running, hooks); });
    // Virtual time moves on until the clock thread has ended, so its last sleep always returns.
    std::atomic<bool> stopTime{false};
    std::thread timeMover([&] {
        while (!stopTime) {
            virtualTime.Advance(kClockStepMs);
            std::this_thread::yield();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!expired && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    running = false;
    clockThread.join();
    stopTime = true;
    timeMover.join();
    ASSERT_TRUE(expired.load()) << "the timer never expired";
    std::lock_guard lock(entry);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(timer.running());
    EXPECT_GE(clock.Unwrapped(), 1500u);  // not before 15 steps of the clock thread
}

TEST(TwoClocks, CountersAndTimerListsAreSeparate) {
    RuntimeFixture stackSide, driverSide;
    TickClock stackClock, driverClock;
    ReferenceClock stackRtc(stackSide.runtime, "rtc", stackClock);
    ReferenceClock driverRtc(driverSide.runtime, "rtc", driverClock);
    Log log;
    ExpiryTask stackWatcher(stackSide.runtime, stackClock, log);
    ExpiryTask driverWatcher(driverSide.runtime, driverClock, log);
    Timer stackTimer("stack", stackRtc), driverTimer("driver", driverRtc);
    stackWatcher.Watch(stackTimer);
    driverWatcher.Watch(driverTimer);
    stackTimer.Start(300);
    driverTimer.Start(100);
    for (int i = 0; i < 3; ++i) {
        stackClock.Advance();
        stackClock.Tick();
    }
    EXPECT_EQ(stackClock.Now(), 300u);
    EXPECT_EQ(driverClock.Now(), 0u);
    EXPECT_EQ(log, (Log{"stack@300"}));
    EXPECT_TRUE(driverTimer.running());
    driverClock.Advance();
    driverClock.Tick();
    EXPECT_EQ(log, (Log{"stack@300", "driver@100"}));
}

}  // namespace
}  // namespace tkv::test
