// platform::Thread: std::thread plus a queue from the start and a serving join.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "Core.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "TraceLimit.h"

namespace platform {

struct Thread::State {
    std::thread thread;
    std::atomic<bool> running{false};
};

Thread::Thread() : finished_(std::make_unique<Event>(Event::ResetMode::Manual)) {}

Thread::Thread(std::function<void()> body) : Thread() { Start(std::move(body)); }

Thread::~Thread() {
    if (state_ && state_->thread.joinable()) Join(INFINITE);
}

bool Thread::Start(std::function<void()> body) {
    detail::QueueFds none;
    return Start(std::move(body), none);
}

bool Thread::Start(std::function<void()> body, detail::QueueFds& madeAhead) {
    if (state_ && state_->thread.joinable()) return false;
    detail::StartMailbox();  // the new thread can be posted to from other processes
    state_ = std::make_shared<State>();
    finished_->Reset();
    id_ = 0;
    Event started(Event::ResetMode::Manual);
    DWORD id = 0;
    bool queued = false;
    detail::QueueFds fds;
    std::swap(fds, madeAhead);
    state_->running = true;
    std::shared_ptr<State> state = state_;
    Event* finished = finished_.get();
    try {
        state_->thread = std::thread([body = std::move(body), state, finished, &started, &id, &queued, fds]() mutable {
            id = GetCurrentThreadId();
            // PostThreadMessage reaches the thread from now on; without a wake-up it ends here.
            const bool ok = queued = detail::StartCurrentQueue(&fds);
            if (!ok) {
                detail::TraceLimited("platform: threads not started", 0,
                                     "platform: thread %u not started: no wake-up for its queue (%s)", id,
                                     std::strerror(errno));
            } else {
                started.Set();  // from here on `started`, `id` and `queued` may be gone
                try {
                    body();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "platform: thread %u ended by an exception: %s\n", GetCurrentThreadId(),
                                 e.what());
                } catch (...) {
                    std::fprintf(stderr, "platform: thread %u ended by an exception\n", GetCurrentThreadId());
                }
            }
            body = nullptr;                   // whatever it captured goes while the queue still exists
            detail::EndCurrentThreadQueue();  // sends to its windows return 0 from here on
            state->running = false;
            finished->Set();
            if (!ok) started.Set();  // the starter waits for the end of a thread that did not start
        });
    } catch (const std::exception& e) {  // no thread (std::system_error), or no memory for one
        std::swap(fds, madeAhead);       // the caller's queue made in advance stays the caller's
        state_->running = false;
        finished_->Set();
        detail::TraceLimited("platform: threads not started", 0, "platform: a thread cannot be started: %s", e.what());
        return false;
    }
    started.Wait(INFINITE);
    if (!queued) {
        state_->thread.join();  // it has ended, or is about to
        return false;           // its queue's failure was said
    }
    id_ = id;
    return true;
}

bool Thread::Running() const { return state_ && state_->running.load(); }

DWORD Thread::Join(DWORD timeoutMs) {
    if (!state_ || !state_->thread.joinable()) return WAIT_FAILED;
    DWORD r = WaitServing(*finished_, timeoutMs);
    if (r == WAIT_OBJECT_0) state_->thread.join();
    return r;
}

}  // namespace platform
