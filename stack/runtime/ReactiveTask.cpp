/*
 * Ties a task to its events through a doubly linked list of triggers that the task owns. Attach
 * registers an idle trigger with its event, Start hands idle triggers to their events, Deactivate
 * takes active ones back, and the destructor unhooks and frees whatever is left.
 */
#include "runtime/ReactiveTask.h"

#include "runtime/Runtime.h"

namespace tkv {

ReactiveTask::ReactiveTask(Runtime& runtime, std::string name, int priority)
    : name_(std::move(name)), priority_(priority), runtime_(runtime) {}

ReactiveTask::~ReactiveTask() {
    if (alive_) runtime_.Trace("Reactive task deleted prior to shutdown: " + name_);
    // Runs once per trigger, so deleting a task that was never attached leaves the abort flag
    // alone.
    while (Trigger* trigger = triggers_) {
        // An event firing right now (this deletion runs inside a reaction) stops after the
        // current call.
        runtime_.AbortFiring();
        // A trigger whose event was destroyed first has no event to be unhooked from.
        if (Event* event = trigger->event_) {
            event->Remove(trigger);
            event->Unrefer(trigger);
        }
        triggers_ = trigger->taskNext_;
        if (triggers_) triggers_->taskPrev_ = nullptr;
        delete trigger;
    }
}

const Trigger* ReactiveTask::TriggerFor(const Event& event) const {
    for (Trigger* trigger = triggers_; trigger; trigger = trigger->taskNext_)
        if (trigger->event_ == &event) return trigger;
    return nullptr;
}

void ReactiveTask::Attach(Event& event, int eventIndex) {
    if (TriggerFor(event)) {
        runtime_.Trace("Attach failed for reactive task: " + name_);
        return;
    }
    // A trigger attached after Start stays idle until Start is called again.
    auto* trigger = new Trigger(this, &event, eventIndex);
    trigger->taskNext_ = triggers_;
    if (triggers_) triggers_->taskPrev_ = trigger;
    triggers_ = trigger;
    event.Refer(trigger);
}

void ReactiveTask::Start() {
    if (!alive_) {
        runtime_.Trace("Attempt to start a dead reactive task: " + name_);
        return;
    }
    for (Trigger* trigger = triggers_; trigger; trigger = trigger->taskNext_)
        if (trigger->state_ == Trigger::Idle && trigger->event_) trigger->event_->Add(trigger);
}

void ReactiveTask::Deactivate() {
    if (!alive_) return;
    for (Trigger* trigger = triggers_; trigger; trigger = trigger->taskNext_)
        if (trigger->state_ == Trigger::Active && trigger->event_) trigger->event_->Remove(trigger);
}

void ReactiveTask::Stop() {
    // Must come before alive_ is cleared: Deactivate returns at once on a dead task and would
    // leave its triggers active.
    Deactivate();
    alive_ = false;
}

}  // namespace tkv
