#include "runtime/Event.h"

#include "runtime/ReactiveTask.h"
#include "runtime/Runtime.h"

namespace tkv {

Event::Event(Runtime& runtime, std::string name) : runtime_(runtime), name_(std::move(name)) {}

Event::~Event() {
    if (head_) runtime_.Trace("Destructing an event that has active triggers: " + name_);
    while (head_) Remove(head_);
    // Triggers outlive the event in their tasks; they must no longer point at it.
    while (Trigger* trigger = referrers_) {
        referrers_ = trigger->refNext_;
        trigger->refNext_ = trigger->refPrev_ = nullptr;
        trigger->event_ = nullptr;
    }
    // A walk still running over this event ends as soon as its current reaction returns.
    for (Walk* walk = walks_; walk; walk = walk->outer) walk->eventGone = true;
}

void Event::Fire() {
    if (!head_) return;
    Runtime& runtime = runtime_;  // this event may be gone after any reaction
    Walk walk{head_, nullptr, false, false, walks_};
    // The walk is registered only while it runs: it is unlinked below, or the event dies first.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    walks_ = &walk;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    while (walk.current) {
        Trigger* trigger = walk.current;
        trigger->task_->React(trigger->eventIndex_, 1);
        if (walk.eventGone) break;
        Trigger* next = walk.currentGone ? walk.after : walk.current->eventNext_;
        if (runtime.FiringAborted()) break;
        walk.current = next;
        walk.after = nullptr;
        walk.currentGone = false;
    }
    if (!walk.eventGone) walks_ = walk.outer;
    runtime.ClearFiringAbort();
}

void Event::Add(Trigger* trigger) {
    // Only this event's own triggers, and only once.
    if (trigger->event_ != this || trigger->state_ == Trigger::Active) return;
    trigger->state_ = Trigger::Active;
    trigger->eventPrev_ = nullptr;
    trigger->eventNext_ = head_;
    if (head_) head_->eventPrev_ = trigger;
    head_ = trigger;
}

void Event::Remove(Trigger* trigger) {
    if (trigger->event_ != this || trigger->state_ != Trigger::Active) return;
    // Walks standing on this trigger (or about to step onto it) move past it.
    for (Walk* walk = walks_; walk; walk = walk->outer) {
        if (!walk->currentGone && walk->current == trigger) {
            walk->currentGone = true;
            walk->after = trigger->eventNext_;
        } else if (walk->currentGone && walk->after == trigger) {
            walk->after = trigger->eventNext_;
        }
    }
    if (trigger->eventPrev_)
        trigger->eventPrev_->eventNext_ = trigger->eventNext_;
    else if (head_ == trigger)
        head_ = trigger->eventNext_;
    if (trigger->eventNext_) trigger->eventNext_->eventPrev_ = trigger->eventPrev_;
    trigger->eventNext_ = trigger->eventPrev_ = nullptr;
    trigger->state_ = Trigger::Idle;
}

void Event::Refer(Trigger* trigger) {
    trigger->refPrev_ = nullptr;
    trigger->refNext_ = referrers_;
    if (referrers_) referrers_->refPrev_ = trigger;
    referrers_ = trigger;
}

void Event::Unrefer(Trigger* trigger) {
    if (trigger->refPrev_)
        trigger->refPrev_->refNext_ = trigger->refNext_;
    else if (referrers_ == trigger)
        referrers_ = trigger->refNext_;
    if (trigger->refNext_) trigger->refNext_->refPrev_ = trigger->refPrev_;
    trigger->refNext_ = trigger->refPrev_ = nullptr;
}

}  // namespace tkv
