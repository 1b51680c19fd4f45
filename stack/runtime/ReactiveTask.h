// The base of every reactive task.
#pragma once

#include <string>

#include "runtime/Event.h"

namespace tkv {

class Runtime;

// A task reacts to the events it is attached to, on whichever thread fires them.
// Calling order: construct, Attach once per event, Start; at the end Stop, then delete. Every
// subclass stops itself in its own destructor.
class ReactiveTask {
public:
    ReactiveTask(Runtime& runtime, std::string name, int priority);
    virtual ~ReactiveTask();
    ReactiveTask(const ReactiveTask&) = delete;
    ReactiveTask& operator=(const ReactiveTask&) = delete;

    // Called by an event for each active trigger; `value` is always 1. The result is ignored.
    virtual int React(int eventIndex, int value) = 0;

    // Creates an idle trigger for `event`; `eventIndex` is what React receives when it fires.
    void Attach(Event& event, int eventIndex);
    // Makes every idle trigger active.
    void Start();
    // Makes every active trigger idle (an alive task only).
    void Deactivate();
    // Deactivate, then the task is dead for good.
    void Stop();

    const std::string& name() const { return name_; }
    int priority() const { return priority_; }
    bool alive() const { return alive_; }
    Runtime& runtime() const { return runtime_; }
    // The trigger of this task for `event`, or nullptr.
    const Trigger* TriggerFor(const Event& event) const;

private:
    Trigger* triggers_ = nullptr;
    std::string name_;
    int priority_;
    bool alive_ = true;
    Runtime& runtime_;
};

}  // namespace tkv
