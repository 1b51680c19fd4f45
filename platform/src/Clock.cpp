// The process clock and the calls that read it.
#include <sched.h>
#include <time.h>

#include "Core.h"
#include "platform/Clock.h"

namespace platform {
namespace {

SystemClock& System() {
    static SystemClock* c = new SystemClock;  // never destroyed: threads may read it at exit
    return *c;
}

std::atomic<Clock*>& Installed() {
    static std::atomic<Clock*> c{&System()};
    return c;
}

}  // namespace

Clock::~Clock() = default;

std::uint64_t SystemClock::NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

void VirtualClock::Advance(std::uint64_t ms) {
    now_.fetch_add(ms);
    if (&CurrentClock() == this) detail::WakeAllQueues();
}

Clock& CurrentClock() { return *Installed().load(); }

Clock* InstallClock(Clock* clock) {
    Clock* previous = Installed().exchange(clock ? clock : &System());
    detail::WakeAllQueues();  // waits re-read the clock
    return previous;
}

}  // namespace platform

DWORD GetTickCount() { return static_cast<DWORD>(platform::CurrentClock().NowMs()); }

void Sleep(DWORD ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    platform::detail::WaitCore({}, {}, ms, false, nullptr, nullptr);
}
