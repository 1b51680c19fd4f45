// The process clock and the calls that read it.
#include <sched.h>
#include <time.h>

#include <mutex>
#include <shared_mutex>

#include "Core.h"
#include "platform/Clock.h"

namespace platform {
namespace {

SystemClock& System() {
    static SystemClock* c = new SystemClock;  // never destroyed: threads may read it at exit
    return *c;
}

// The installed clock: swapped under the lock's exclusive side, read under its shared side, so
// that once InstallClock has returned no thread still reads the clock it replaced (a test frees
// its clock right after). Each install starts a new epoch.
struct Installed {
    std::shared_mutex lock;
    Clock* clock = &System();
    std::uint64_t epoch = 0;
};
Installed& Current() {
    static Installed* i = new Installed;  // never destroyed, like the system clock
    return *i;
}

// What CurrentClock hands out: each reading goes to the clock installed at that moment, so a
// caller that keeps the reference never reaches a clock that was replaced.
class InstalledClock final : public Clock {
public:
    std::uint64_t NowMs() override { return detail::ReadClock().nowMs; }
    bool IsVirtual() const override { return detail::ReadClock().isVirtual; }
};

}  // namespace

Clock::~Clock() = default;

std::uint64_t SystemClock::NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

void VirtualClock::Advance(std::uint64_t ms) {
    now_.fetch_add(ms);
    bool installed;
    {
        std::shared_lock l(Current().lock);
        installed = Current().clock == this;
    }
    if (installed) detail::WakeAllQueues();
}

Clock& CurrentClock() {
    static InstalledClock* c = new InstalledClock;
    return *c;
}

Clock* InstallClock(Clock* clock) {
    Clock* previous;
    {
        std::unique_lock l(Current().lock);
        previous = Current().clock;
        Current().clock = clock ? clock : &System();
        ++Current().epoch;
    }
    detail::WakeAllQueues();  // waits re-read the clock
    return previous;
}

namespace detail {

ClockReading ReadClock() {
    Installed& i = Current();
    std::shared_lock l(i.lock);
    return ClockReading{i.clock->NowMs(), i.epoch, i.clock->IsVirtual()};
}

}  // namespace detail

}  // namespace platform

DWORD GetTickCount() { return static_cast<DWORD>(platform::CurrentClock().NowMs()); }

void Sleep(DWORD ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    platform::detail::WaitCore({}, {}, ms, false, nullptr, nullptr);
}
