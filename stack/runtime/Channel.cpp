#include "runtime/Channel.h"

#include "runtime/Runtime.h"

namespace tkv {

Channel::Channel(Runtime& runtime, std::string name, std::uint16_t capacity)
    : runtime_(runtime), name_(std::move(name)), capacity_(capacity) {}

Channel::~Channel() {
    closed_ = true;
    count_ = 0;
    while (Message* message = queue_.Pop()) delete message;
    event_.reset();
}

void Channel::Put(Message* message) {
    if (!message) return;
    if (closed_) {
        delete message;
        return;
    }
    if (count_ < Limit()) {
        queue_.Push(message);
        ++count_;
        // A reaction may delete this channel: nothing of it is touched after the event fires.
        if (event_) event_->Fire();
        return;
    }
    delete message;
    if (!dropWarned_) {
        runtime_.Trace("*** Messages being DELETED in Channel " + name_);
        dropWarned_ = true;
    }
}

Message* Channel::Get() {
    if (closed_ || queue_.Empty()) return nullptr;
    // Once below the limit again, the next overflow is traced anew.
    if (dropWarned_ && count_ < Limit()) dropWarned_ = false;
    --count_;
    return queue_.Pop();
}

Event& Channel::MessageAvailable() {
    if (!event_) event_ = std::make_unique<Event>(runtime_, "message available");
    return *event_;
}

}  // namespace tkv
