// Time sources of a reference clock, and the loop of the thread that steps them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace tkv {

class ReferenceClock;

inline constexpr std::uint32_t kClockStepMs = 100;    // one step of the clock thread
inline constexpr std::uint32_t kClockWrapMs = 20000;  // the counter's wrap period

class Clock {
public:
    explicit Clock(std::uint32_t wrapPeriod) : wrapPeriod_(wrapPeriod) {}
    virtual ~Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // The counter in ms, from 0 up to below the wrap period.
    virtual std::uint32_t Now() const = 0;
    virtual void Set(std::uint32_t value) = 0;
    // Runs the owning reference clock's tick step.
    virtual void Tick() = 0;
    // Milliseconds counted since the clock was made, never wrapping; timers measure on it.
    // Always congruent to Now() modulo the wrap period.
    virtual std::uint64_t Unwrapped() const = 0;

    std::uint32_t wrapPeriod() const { return wrapPeriod_; }
    ReferenceClock* owner() const { return owner_.load(std::memory_order_acquire); }

private:
    friend class ReferenceClock;
    std::uint32_t wrapPeriod_;
    std::atomic<ReferenceClock*> owner_{nullptr};
};

// The clock over a tick counter that the clock thread advances in steps of 100 ms. Each
// library owns one; the counter is this object's, never a process global.
class TickClock : public Clock {
public:
    explicit TickClock(std::uint32_t wrapPeriod = kClockWrapMs) : Clock(wrapPeriod) {}

    std::uint32_t Now() const override;
    // Moves the counter to `value` (taken modulo the wrap period); the unwrapped count moves
    // forward by the same distance on the dial, so it never goes back.
    void Set(std::uint32_t value) override;
    void Tick() override;
    std::uint64_t Unwrapped() const override { return total_.load(std::memory_order_acquire); }

    // One counter step: add 100 (wrapping at the period). Written by the clock thread alone.
    void Advance() { total_.fetch_add(kClockStepMs, std::memory_order_acq_rel); }

private:
    std::atomic<std::uint64_t> total_{0};
};

// What the clock thread does besides counting.
struct ClockThreadHooks {
    // Sleeps one step; empty: the platform's Sleep(100), which a test's virtual clock drives.
    std::function<void()> sleepStep;
    // Runs `clock.Tick()` as an entry into the runtime, serialised with every other entry;
    // empty: Tick is called directly.
    std::function<void(TickClock& clock)> tick;
};

// The clock thread's body: while `running` is set, sleep one step, advance the counter, then
// run the tick step. Returns when `running` is found clear.
void RunClockThread(TickClock& clock, const std::atomic<bool>& running, const ClockThreadHooks& hooks);

}  // namespace tkv
