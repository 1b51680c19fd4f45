/*
 * Runs one-shot timers from a doubly linked list kept in start order, not in order of expiry.
 * Timer::Start puts a timer at the tail; TickStep scans from the head, unlinks the first due timer
 * and fires its event. Two timers due at the same moment therefore need two steps.
 */
#include "runtime/ReferenceClock.h"

#include "runtime/Runtime.h"
#include "trace/Trace.h"

namespace tkv {

ReferenceClock::ReferenceClock(Runtime& runtime, std::string name, Clock& clock)
    : NamedObject(std::move(name)), runtime_(runtime), clock_(clock) {
    clock_.owner_.store(this, std::memory_order_release);
}

ReferenceClock::~ReferenceClock() {
    ReferenceClock* self = this;
    // Gives up the clock only if this object still owns it, so a ReferenceClock built later on the
    // same Clock keeps its claim.
    clock_.owner_.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    if (head_)
        runtime_.tracer().TraceFormat(kTraceNormal, "Reference clock destructing with timers on it: %s",
                                      name().c_str());
    while (head_) delete head_;  // each timer takes itself off the list
}

void ReferenceClock::TickStep() {
    const std::uint64_t now = clock_.Unwrapped();
    for (Timer* timer = head_; timer; timer = timer->next_) {
        if (!timer->Due(now)) continue;
        // Unlinked before firing, so the reaction may start the timer again and find it at the
        // tail.
        Unlink(timer);
        // The reaction may delete the timer; nothing of it is touched afterwards.
        timer->expired_.Fire();
        return;
    }
}

void ReferenceClock::Append(Timer* timer) {
    timer->next_ = nullptr;
    timer->prev_ = tail_;
    if (tail_)
        tail_->next_ = timer;
    else
        head_ = timer;
    tail_ = timer;
    timer->running_ = true;
}

void ReferenceClock::Unlink(Timer* timer) {
    if (timer->prev_)
        timer->prev_->next_ = timer->next_;
    else
        head_ = timer->next_;
    if (timer->next_)
        timer->next_->prev_ = timer->prev_;
    else
        tail_ = timer->prev_;
    timer->next_ = timer->prev_ = nullptr;
    timer->running_ = false;
}

Timer::Timer(std::string name, ReferenceClock& clock)
    : NamedObject(std::move(name)), clock_(clock), expired_(clock.runtime(), "Expired") {}

Timer::~Timer() { Stop(); }

void Timer::Start(std::uint32_t durationMs) {
    if (running_) clock_.Unlink(this);
    // Zero ends here, after the unlinking above; Stop relies on this.
    if (durationMs == 0) return;
    duration_ = durationMs;
    const std::uint64_t now = clock_.clock().Unwrapped();
    startUnwrapped_ = now;
    const std::uint32_t wrap = clock_.clock().wrapPeriod();
    // With a wrap period of 1000, a start at 2500 is kept as 500. Due uses the unwrapped reading
    // instead, so a wrap does not disturb it.
    start_ = static_cast<std::uint32_t>(wrap ? now % wrap : now);
    clock_.Append(this);
}

}  // namespace tkv
