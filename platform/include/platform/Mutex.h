#pragma once
// A mutex like the Windows one: recursive for the owning thread, acquired with a time-out, and
// waited for with the serving wait, so its owner can be answered while others wait.
#include <atomic>

#include "platform/Export.h"
#include "platform/Types.h"
#include "platform/Wait.h"

namespace platform {

class PLATFORM_API Mutex final : public Waitable {
public:
    Mutex() = default;
    // WAIT_OBJECT_0 once owned (again, for the owner), WAIT_TIMEOUT when timeoutMs passes first.
    DWORD Acquire(DWORD timeoutMs = INFINITE);
    // Undoes one Acquire. FALSE when the calling thread does not own the mutex.
    BOOL Release();
    DWORD OwnerThreadId() const;  // 0 when free

    bool TryConsume() override;

private:
    std::atomic<DWORD> owner_{0};  // written under StateLock()
    unsigned count_ = 0;
};

// Holds a Mutex for a scope (acquired with INFINITE).
class MutexLock {
public:
    explicit MutexLock(Mutex& m) : m_(m) { m_.Acquire(INFINITE); }
    ~MutexLock() { m_.Release(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_;
};

}  // namespace platform
