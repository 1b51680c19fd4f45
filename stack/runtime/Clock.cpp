/*
 * Counts time as one 64-bit total that never goes back and derives the wrapping dial value from
 * it. The thread loop advances the total before each tick, so the tick step sees the new time.
 */
#include "runtime/Clock.h"

#include <platform/Clock.h>

#include "runtime/ReferenceClock.h"

namespace tkv {

std::uint32_t TickClock::Now() const {
    const std::uint64_t total = Unwrapped();
    const std::uint32_t wrap = wrapPeriod();
    return static_cast<std::uint32_t>(wrap ? total % wrap : total);
}

void TickClock::Set(std::uint32_t value) {
    const std::uint32_t wrap = wrapPeriod();
    if (wrap == 0) {  // no wrap: the counter only moves forward
        const std::uint64_t now = Unwrapped();
        if (value > now) total_.fetch_add(value - now, std::memory_order_acq_rel);
        return;
    }
    value %= wrap;
    const std::uint32_t now = Now();
    // The distance forward on the dial; adding `wrap` keeps it from going negative. With a period
    // of 20000, setting 100 at 19900 adds 200, and setting the current value adds 0.
    const std::uint64_t forward = (static_cast<std::uint64_t>(value) + wrap - now) % wrap;
    total_.fetch_add(forward, std::memory_order_acq_rel);
}

void TickClock::Tick() {
    if (ReferenceClock* clock = owner()) clock->TickStep();
}

void RunClockThread(TickClock& clock, const std::atomic<bool>& running, const ClockThreadHooks& hooks) {
    while (running.load(std::memory_order_acquire)) {
        if (hooks.sleepStep)
            hooks.sleepStep();
        else
            Sleep(kClockStepMs);
        clock.Advance();
        if (hooks.tick)
            hooks.tick(clock);
        else
            clock.Tick();
    }
}

}  // namespace tkv
