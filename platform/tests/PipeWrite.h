#pragma once
// Writing to another process's standard input from a test. A process that has ended leaves the
// pipe without a reader: the write then fails with EPIPE instead of ending the whole test
// program by SIGPIPE, so the assertion that says why is not lost. The signal is held on the
// calling thread for the write, and one that the write raised is taken before the thread's old
// mask comes back; nothing else of the process's signal handling changes.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace testing_platform {

// Writes all of data to fd: 0 when it was written, else the errno of the failed write.
inline int WriteAllWithoutSigpipe(int fd, const std::string& data) {
    sigset_t pipeSignal, old, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    int err = 0;
    const char* p = data.data();
    std::size_t left = data.size();
    while (left) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (err == EPIPE && !pendingBefore) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
}

}  // namespace testing_platform
