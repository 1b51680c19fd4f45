// platform::Thread: std::thread plus a queue from the start and a serving join.
#include <cstdio>
#include <exception>
#include <thread>

#include "Core.h"
#include "platform/Process.h"
#include "platform/Thread.h"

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
    if (state_ && state_->thread.joinable()) return false;
    detail::StartMailbox();  // the new thread can be posted to from other processes
    state_ = std::make_shared<State>();
    finished_->Reset();
    id_ = 0;
    Event started(Event::ResetMode::Manual);
    DWORD id = 0;
    state_->running = true;
    std::shared_ptr<State> state = state_;
    Event* finished = finished_.get();
    state_->thread = std::thread([body = std::move(body), state, finished, &started, &id]() mutable {
        id = GetCurrentThreadId();
        detail::CurrentQueue();  // PostThreadMessage reaches the thread from now on
        started.Set();           // from here on `started` and `id` may be gone
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "platform: thread %u ended by an exception: %s\n", GetCurrentThreadId(), e.what());
        } catch (...) {
            std::fprintf(stderr, "platform: thread %u ended by an exception\n", GetCurrentThreadId());
        }
        body = nullptr;                  // whatever it captured goes while the queue still exists
        detail::EndCurrentThreadQueue();  // sends to its windows return 0 from here on
        state->running = false;
        finished->Set();
    });
    started.Wait(INFINITE);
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
