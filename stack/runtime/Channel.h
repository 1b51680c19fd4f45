// Bounded, named message queues with a "message available" signal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/Event.h"
#include "runtime/Message.h"

namespace tkv {

class Runtime;

// Holds up to twice its capacity; beyond that a new message is dropped. The channel owns the
// messages queued in it; a message taken out belongs to the taker.
class Channel {
public:
    Channel(Runtime& runtime, std::string name, std::uint16_t capacity);
    // Closes the channel: deletes every queued message and the event.
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Queues `message` and fires the event on the calling thread. A closed or full channel
    // deletes it instead; the first drop of an overflow is traced. Null is ignored.
    void Put(Message* message);
    // The oldest message, or nullptr.
    Message* Get();
    // The channel's event, created on first request.
    Event& MessageAvailable();

    const std::string& name() const { return name_; }
    std::uint16_t capacity() const { return capacity_; }
    std::uint32_t count() const { return count_; }

private:
    std::uint32_t Limit() const { return 2u * capacity_; }

    Runtime& runtime_;
    std::string name_;
    std::uint16_t capacity_;
    bool closed_ = false;
    bool dropWarned_ = false;
    std::unique_ptr<Event> event_;
    // Wider than the capacity: a channel of capacity 65535 holds up to 131070 messages.
    std::uint32_t count_ = 0;
    MessageFifo queue_;
};

}  // namespace tkv
