// The state one library's runtime shares between its events, tasks, channels and timers.
#pragma once

#include <string_view>

namespace tkv {

class Tracer;

// One per library (the stack and the driver each have their own), never a global: every event,
// task, channel and clock is built with the runtime it belongs to. Not thread-safe by itself;
// every entry into a runtime is serialised by its owner.
class Runtime {
public:
    explicit Runtime(Tracer& tracer) : tracer_(tracer) {}
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Tracer& tracer() const { return tracer_; }
    // Writes a failure line (level Normal).
    void Trace(std::string_view text) const;

    // The firing-abort flag: set by a task's destructor, read and cleared by every event walk.
    bool FiringAborted() const { return firingAbort_; }
    void AbortFiring() { firingAbort_ = true; }
    void ClearFiringAbort() { firingAbort_ = false; }

private:
    Tracer& tracer_;
    bool firingAbort_ = false;
};

}  // namespace tkv
