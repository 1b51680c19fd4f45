#pragma once
// The process clock. GetTickCount, Sleep, window timers and the time-outs of every wait read it.
// Tests install a VirtualClock and move time by hand: a wait with a 10 s time-out then returns as
// soon as the test has advanced the clock by 10 s, in no real time at all.
#include <atomic>
#include <cstdint>

#include "platform/Export.h"
#include "platform/Types.h"

namespace platform {

class PLATFORM_API Clock {
public:
    virtual ~Clock();
    // Milliseconds since an arbitrary start; never goes backwards.
    virtual std::uint64_t NowMs() = 0;
    // True when time moves only when told: waits then sleep until woken by Advance instead of
    // arming a real time-out.
    virtual bool IsVirtual() const = 0;
};

// Monotonic system time (CLOCK_MONOTONIC). The default clock.
class PLATFORM_API SystemClock final : public Clock {
public:
    std::uint64_t NowMs() override;
    bool IsVirtual() const override { return false; }
};

// Time that moves only by Advance. Every waiting thread (Sleep, serving waits, GetMessage with a
// timer due) re-reads it when it advances; Sleep on it blocks until the clock has advanced far
// enough, so a thread that sleeps in a loop runs one round per Advance.
class PLATFORM_API VirtualClock final : public Clock {
public:
    explicit VirtualClock(std::uint64_t startMs = 0) : now_(startMs) {}
    std::uint64_t NowMs() override { return now_.load(); }
    bool IsVirtual() const override { return true; }
    void Advance(std::uint64_t ms);

private:
    std::atomic<std::uint64_t> now_;
};

// The clock in use (the system clock unless one is installed).
PLATFORM_API Clock& CurrentClock();
// Installs clock (null: the system clock) and returns the previous one. Waits in progress carry
// their remaining time over to the new clock; window timers keep due times read from the old one,
// so install the clock before starting timers. The caller keeps the clock alive while installed.
PLATFORM_API Clock* InstallClock(Clock* clock);

// Installs a clock for a scope and puts the previous one back at its end.
class PLATFORM_API ScopedClock {
public:
    explicit ScopedClock(Clock& clock) : previous_(InstallClock(&clock)) {}
    ~ScopedClock() { InstallClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

}  // namespace platform

// The clock's milliseconds, wrapping at 2^32.
PLATFORM_API DWORD GetTickCount();
// Blocks for ms on the clock (INFINITE: for ever). Like the Windows call it does not handle sent
// messages: use a serving wait on a thread that owns windows.
PLATFORM_API void Sleep(DWORD ms);
