// Messages and the intrusive queue that carries them.
#pragma once

namespace tkv {

// The base of everything carried in a Channel. The queue link belongs to the queue: copying a
// message never copies it.
class Message {
public:
    Message() = default;
    Message(const Message&) noexcept {}
    Message& operator=(const Message&) noexcept { return *this; }
    virtual void Noop() {}
    virtual ~Message() = default;

private:
    friend class MessageFifo;
    Message* next_ = nullptr;
};

// Singly linked first-in first-out queue; never allocates.
class MessageFifo {
public:
    MessageFifo() = default;
    MessageFifo(const MessageFifo&) = delete;
    MessageFifo& operator=(const MessageFifo&) = delete;

    // Appends at the tail.
    void Push(Message* message) {
        message->next_ = nullptr;
        if (tail_)
            tail_->next_ = message;
        else
            head_ = message;
        tail_ = message;
    }
    // Removes and returns the head, or nullptr when empty.
    Message* Pop() {
        Message* message = head_;
        if (!message) return nullptr;
        head_ = message->next_;
        if (!head_) tail_ = nullptr;
        message->next_ = nullptr;
        return message;
    }
    bool Empty() const { return head_ == nullptr; }

private:
    Message* head_ = nullptr;
    Message* tail_ = nullptr;
};

}  // namespace tkv
