#include "ProcessState.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace trellan {
namespace {

// The state letter of /proc/<pid>/stat: after the last ')' (the name may hold blanks and
// parentheses). 0 when the process is not there.
char StateOf(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');
    if (!close || close[1] != ' ') return 0;
    return close[2];
}

bool Ended(char state) { return state == 0 || state == 'Z' || state == 'X' || state == 'x'; }

}  // namespace

bool ProcessRuns(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    return !Ended(StateOf(pid));
}

bool ThreadOfProcessRuns(pid_t pid, pid_t tid) {
    if (pid <= 0 || tid <= 0) return false;
    if (::syscall(SYS_tgkill, pid, tid, 0) != 0 && errno != EPERM) return false;
    return tid != pid || !Ended(StateOf(pid));
}

}  // namespace trellan
