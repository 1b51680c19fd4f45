#pragma once
// A thread with a machine-unique id (the kernel's thread id) and a message queue from its start,
// so PostThreadMessage reaches it at once. Joining is a serving wait.
#include <functional>
#include <memory>

#include "platform/Event.h"
#include "platform/Export.h"
#include "platform/Types.h"

namespace platform {

namespace detail {
struct QueueFds;
}

class PLATFORM_API Thread {
public:
    Thread();
    explicit Thread(std::function<void()> body);
    // Joins (INFINITE) a thread still running.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts body on a new thread and returns once its id is known. false when this object
    // already runs a thread that has not been joined, or when the thread cannot be had: the
    // system gives no thread, or none of the descriptors its queue needs (said, bounded; the
    // thread then ends before body runs, and nothing else changes). An exception leaving body is
    // written to standard error and ends the thread.
    bool Start(std::function<void()> body);
    // As Start, on a queue wake-up made ahead (for a starter that must be able to start a thread
    // when descriptors may have run out): taken when it holds one, so the start needs none, and
    // left to the caller when the system gives no thread.
    bool Start(std::function<void()> body, detail::QueueFds& madeAhead);
    DWORD Id() const { return id_; }  // 0 before Start
    bool Running() const;             // started and not yet finished
    // WAIT_OBJECT_0 once the thread has ended (its queue is gone: sends to its windows return 0),
    // WAIT_TIMEOUT first, or WAIT_FAILED when never started.
    DWORD Join(DWORD timeoutMs = INFINITE);
    // Signalled when the thread has ended; to wait on together with other handles.
    Waitable& Finished() { return *finished_; }

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<Event> finished_;
    DWORD id_ = 0;
};

}  // namespace platform
