// Whether a process runs and whether a thread is one of a process's, asked of the kernel.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Process.h"

namespace platform {
namespace {

// The state letter of /proc/<id>/stat (R, S, D, T, Z, X, ...); 0 when there is no such entry.
char StateOf(DWORD id) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/stat", id);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    // "pid (comm) S ...": comm may hold blanks and parentheses, the state follows the last ')'.
    const char* close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ' || !close[2]) return 0;
    return close[2];
}

bool Ended(char state) { return state == 0 || state == 'Z' || state == 'X' || state == 'x'; }

}  // namespace

bool ProcessRuns(DWORD processId) {
    if (processId == 0 || processId > 0x7FFFFFFF) return false;
#ifdef SYS_pidfd_open
    // A pidfd reads as ready once the whole process has ended, reaped or not.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, 0);
        close(fd);
        if (rc >= 0) return rc == 0;
    } else if (errno == ESRCH) {
        return false;
    }
    // No pidfds here (an old kernel, a filter), or an id that is a thread's: its state decides.
#endif
    return !Ended(StateOf(processId));
}

bool ThreadBelongsToProcess(DWORD threadId, DWORD processId) {
    if (threadId == 0 || processId == 0 || threadId > 0x7FFFFFFF || processId > 0x7FFFFFFF) return false;
    if (syscall(SYS_tgkill, static_cast<pid_t>(processId), static_cast<pid_t>(threadId), 0) != 0 && errno != EPERM)
        return false;
    // Other threads are released as they end; the first one stays, a zombie, until all have.
    if (threadId == processId) return !Ended(StateOf(threadId));
    return true;
}

namespace {
std::atomic<bool> closeRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

void RequestClose() noexcept { closeRequested.store(true, std::memory_order_relaxed); }
bool CloseRequested() noexcept { return closeRequested.load(std::memory_order_relaxed); }

}  // namespace platform
