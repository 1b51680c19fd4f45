// Mutex and Event: state kept under the wait list's lock, waits through the serving wait.
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/Process.h"

namespace platform {

// Both kinds of object keep their state under StateLock(), and TryConsume tests and takes it in
// one locked step; blocking goes through WaitServing. Whatever makes an object available calls
// NotifyWaitersLocked with that lock still held. A Mutex counts nested takes by its owner, so two
// acquires need two releases.
bool Mutex::TryConsume() {
    const DWORD me = GetCurrentThreadId();
    std::lock_guard g(StateLock());
    DWORD owner = owner_.load();
    if (owner != 0 && owner != me) return false;
    owner_.store(me);
    ++count_;
    return true;
}

DWORD Mutex::Acquire(DWORD timeoutMs) {
    if (TryConsume()) return WAIT_OBJECT_0;
    return WaitServing(*this, timeoutMs);
}

BOOL Mutex::Release() {
    std::lock_guard g(StateLock());
    if (owner_.load() != GetCurrentThreadId() || count_ == 0) return FALSE;
    if (--count_ == 0) {
        owner_.store(0);
        NotifyWaitersLocked();
    }
    return TRUE;
}

DWORD Mutex::OwnerThreadId() const { return owner_.load(); }

Event::Event(ResetMode mode, bool initiallySet) : manual_(mode == ResetMode::Manual), set_(initiallySet) {}

void Event::Set() {
    std::lock_guard g(StateLock());
    set_.store(true);
    NotifyWaitersLocked();
}

void Event::Reset() {
    std::lock_guard g(StateLock());
    set_.store(false);
}

bool Event::TryConsume() {
    std::lock_guard g(StateLock());
    if (!set_.load()) return false;
    // An automatic event lets one taker through: the first clears it and the next gets false. Two
    // Sets before a wait count as one.
    if (!manual_) set_.store(false);
    return true;
}

DWORD Event::Wait(DWORD timeoutMs) { return WaitServing(*this, timeoutMs); }

}  // namespace platform
