#pragma once
// An event shared by the processes of one user under a name, like a Windows event created with
// a name (CreateEvent on an existing name opens it, its reset mode and initial state ignored).
//
// The event is a FIFO in the runtime directory (RuntimeFileName("event", name)) that each
// holder keeps open for reading and writing; "set" is a byte buffered in it. Waits poll the
// FIFO through the serving wait (Waitable::PollFd), so a Set in any process wakes them, and an
// auto-reset waiter takes the bytes in one read, so one waiter is released per Set.
//
// The rule it keeps: the event exists while some process holds it and is never left set when
// the last holder goes, as the kernel drops a FIFO's buffered bytes with its last descriptor.
// A FIFO is never opened in a way that can block, and a file in its place that is not a FIFO
// of this user is refused.
#include <string>

#include "platform/Event.h"
#include "platform/Export.h"
#include "platform/Types.h"
#include "platform/Wait.h"

namespace platform {

class PLATFORM_API NamedEvent final : public Waitable {
public:
    // Creates the event, or opens it when another process holds it (mode and initiallySet
    // then count only for this holder's waits and for nothing, as on Windows).
    NamedEvent(std::string name, Event::ResetMode mode, bool initiallySet = false);
    ~NamedEvent() override;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // False when the event could not be created or opened; FailureReason() then says why.
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& FailureReason() const { return reason_; }
    const std::string& Name() const { return name_; }

    // False when the event is not open.
    bool Set();
    bool Reset();
    // Serving wait: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED when the event is not open.
    DWORD Wait(DWORD timeoutMs = INFINITE);

    bool TryConsume() override;
    int PollFd() const override { return fd_; }

private:
    const std::string name_;
    const bool manual_;
    int fd_ = -1;
    std::string reason_;
};

}  // namespace platform
