// Events and the triggers that link them to reactive tasks.
#pragma once

#include <string>

namespace tkv {

class Event;
class ReactiveTask;
class Runtime;

// The link between one event and one task; owned by the task.
class Trigger {
public:
    enum State { Idle = 3, Active = 4 };

    Trigger(const Trigger&) = delete;
    Trigger& operator=(const Trigger&) = delete;

    ReactiveTask* task() const { return task_; }
    int eventIndex() const { return eventIndex_; }
    State state() const { return state_; }
    // The event, or nullptr once that event has been destroyed.
    Event* event() const { return event_; }

private:
    friend class Event;
    friend class ReactiveTask;
    Trigger(ReactiveTask* task, Event* event, int eventIndex) : task_(task), eventIndex_(eventIndex), event_(event) {}

    ReactiveTask* task_;
    int eventIndex_;
    State state_ = Idle;
    Trigger* eventNext_ = nullptr;  // the event's list of active triggers
    Trigger* eventPrev_ = nullptr;
    Trigger* taskNext_ = nullptr;  // the task's list of its triggers
    Trigger* taskPrev_ = nullptr;
    Event* event_;
    // Every trigger that refers to an event, idle or active, so that a dying event can tell them.
    Trigger* refNext_ = nullptr;
    Trigger* refPrev_ = nullptr;
};

// A named signal. Fire calls the task of every active trigger, newest first.
class Event {
public:
    Event(Runtime& runtime, std::string name);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    const std::string& name() const { return name_; }
    Runtime& runtime() const { return runtime_; }
    bool HasActiveTriggers() const { return head_ != nullptr; }

    // Calls each active trigger's task with the trigger's index and the value 1. A reaction may
    // delete any trigger, task or this event; the walk then goes on safely or ends.
    void Fire();
    // Inserts an active trigger at the head of the list.
    void Add(Trigger* trigger);
    // Unlinks it from the list.
    void Remove(Trigger* trigger);

private:
    friend class ReactiveTask;
    // One walk of Fire in progress over this event (walks nest when a reaction fires again).
    struct Walk {
        Trigger* current;
        Trigger* after;  // when `current` was removed: the trigger that followed it
        bool currentGone;
        bool eventGone;
        Walk* outer;
    };
    void Refer(Trigger* trigger);
    void Unrefer(Trigger* trigger);

    Runtime& runtime_;
    std::string name_;
    Trigger* head_ = nullptr;
    Trigger* referrers_ = nullptr;
    Walk* walks_ = nullptr;
};

}  // namespace tkv
