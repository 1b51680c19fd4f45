/*
 * Wraps one process-wide mutex in a scope object and keeps a per-thread count beside it, so a
 * thread can tell whether it is the holder without touching the mutex.
 */
#include "ManagerLock.h"

#include <cstdio>
#include <cstdlib>

namespace trellan {
namespace {
thread_local int held = 0;
}

ManagerLock& ManagerLock::Instance() {
    static ManagerLock lock;
    return lock;
}

ManagerLock::Hold::Hold() {
#ifndef NDEBUG
    // Tested before locking: a std::mutex is not recursive, so a second lock on this thread could
    // hang instead of reporting.
    if (held) {
        std::fprintf(stderr, "Trellan32: the manager lock taken twice on one thread\n");
        std::abort();
    }
#endif
    Instance().mutex_.lock();
    ++held;
}

ManagerLock::Hold::~Hold() {
    --held;
    Instance().mutex_.unlock();
}

bool ManagerLock::HeldByThisThread() { return held != 0; }

void ManagerLock::AssertNotHeld([[maybe_unused]] const char* what) {
#ifndef NDEBUG
    if (held) {
        std::fprintf(stderr, "Trellan32: the manager lock is held on entry to %s\n", what);
        std::abort();
    }
#endif
}

}  // namespace trellan
