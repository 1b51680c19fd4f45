// The reference clock and its one-shot timers.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/Clock.h"
#include "runtime/Event.h"
#include "runtime/NamedObject.h"

namespace tkv {

class Runtime;
class Timer;

// Keeps the running timers in the order in which they were last started and, once per clock
// step, expires the first of them that is due.
class ReferenceClock : public NamedObject {
public:
    ReferenceClock(Runtime& runtime, std::string name, Clock& clock);
    // Timers still running are traced and deleted.
    ~ReferenceClock() override;

    // One step: take the first expired timer off the list and fire its Expired event.
    void TickStep();

    Clock& clock() const { return clock_; }
    Runtime& runtime() const { return runtime_; }
    bool HasTimers() const { return head_ != nullptr; }

private:
    friend class Timer;
    void Append(Timer* timer);
    void Unlink(Timer* timer);

    Runtime& runtime_;
    Clock& clock_;
    Timer* head_ = nullptr;
    Timer* tail_ = nullptr;
};

// A one-shot timer: it fires Expired once, at the first step at which its duration has passed.
class Timer : public NamedObject {
public:
    Timer(std::string name, ReferenceClock& clock);
    ~Timer() override;

    // Restarts the timer from now, at the tail of the list; 0 leaves it stopped.
    void Start(std::uint32_t durationMs);
    void Stop() { Start(0); }
    Event& Expired() { return expired_; }

    bool running() const { return running_; }
    std::uint32_t duration() const { return duration_; }
    // The counter reading when it was last started.
    std::uint32_t start() const { return start_; }

private:
    friend class ReferenceClock;
    bool Due(std::uint64_t now) const { return now - startUnwrapped_ >= duration_; }

    std::uint32_t duration_ = 0;
    std::uint32_t start_ = 0;
    std::uint64_t startUnwrapped_ = 0;
    ReferenceClock& clock_;
    Event expired_;
    bool running_ = false;
    Timer* next_ = nullptr;
    Timer* prev_ = nullptr;
};

}  // namespace tkv
