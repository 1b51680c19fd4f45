// Whether a process runs, whether a thread is one of a process's, and the process of a thread,
// asked of the kernel. Only its "no such process" (ESRCH, or a /proc entry that does not exist)
// means gone: a question that cannot be asked (out of descriptors or memory, refused) keeps the
// process and its threads as running, and what can still be asked without a descriptor is.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core.h"
#include "platform/Mailbox.h"
#include "platform/Process.h"
#include "TraceLimit.h"

namespace platform {
namespace {

std::atomic<int> injectedFailure{0};  // testhook::FailProcessQueries
// testhook::SetTaskProbes
std::atomic<bool (*)(DWORD, DWORD)> injectedInGroup{nullptr};
std::atomic<bool (*)(DWORD)> injectedExists{nullptr};

// What a descriptor-taking step of a query gives, with the injected failure in its place.
int OpenForQuery(const char* path) {
    if (const int err = injectedFailure.load()) {
        errno = err;
        return -1;
    }
    return open(path, O_RDONLY | O_CLOEXEC);
}

#ifdef SYS_pidfd_open
int PidfdOpen(DWORD pid) {
    if (const int err = injectedFailure.load()) {
        errno = err;
        return -1;
    }
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}
#endif

bool NoSuchEntry(int err) { return err == ENOENT || err == ESRCH; }

// Says once per kind of failure that a question went unanswered and what was taken instead.
void TraceUnanswered(const char* what, DWORD id, int err) {
    static std::atomic<std::uint64_t> said{0};
    const std::uint64_t bit = std::uint64_t{1} << (err > 0 && err < 64 ? err : 0);
    if (said.fetch_or(bit) & bit) return;
    std::fprintf(stderr, "process query: %s %u: %s; taken as running (said once for this failure)\n", what, id,
                 std::strerror(err));
}

// Whether a task (process or thread) with that id exists, without a descriptor: only ESRCH
// says no. A zombie still exists.
bool TaskExists(DWORD id) {
    if (const auto probe = injectedExists.load()) return probe(id);
    return sched_getscheduler(static_cast<pid_t>(id)) >= 0 || errno != ESRCH;
}

// Whether the kernel has thread tid in the thread group pid (tgkill with no signal); errno says
// why not (ESRCH: it has not).
bool InGroup(DWORD pid, DWORD tid) {
    if (const auto probe = injectedInGroup.load()) {
        if (probe(pid, tid)) return true;
        errno = ESRCH;
        return false;
    }
    return syscall(SYS_tgkill, static_cast<pid_t>(pid), static_cast<pid_t>(tid), 0) == 0 || errno == EPERM;
}

// The kernel's bound on process and thread ids (every id lies below it), read once, when the
// library loads, while descriptors are to be had. Where it cannot be read, the largest the
// kernel allows.
DWORD ReadIdsMax() {
    constexpr DWORD kLargest = 4194304;  // PID_MAX_LIMIT of a 64-bit kernel
    const int fd = open("/proc/sys/kernel/pid_max", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kLargest;
    char buf[24];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return kLargest;
    buf[n] = 0;
    const unsigned long v = std::strtoul(buf, nullptr, 10);
    return v >= 2 && v <= kLargest ? static_cast<DWORD>(v) : kLargest;
}
std::atomic<DWORD> injectedIdsMax{0};  // testhook::SetIdsMax
DWORD IdsMax() {
    static const DWORD max = ReadIdsMax();
    const DWORD injected = injectedIdsMax.load();
    return injected ? injected : max;
}
[[maybe_unused]] const DWORD idsMaxAtLoad = IdsMax();

enum class Entry { Gone, Read, Unknown };

// Reads the start of /proc/<id>/<file> into buf (NUL-terminated).
Entry ReadEntry(DWORD id, const char* file, char* buf, std::size_t size, int* err) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%u/%s", id, file);
    const int fd = OpenForQuery(path);
    if (fd < 0) {
        *err = errno;
        return NoSuchEntry(*err) ? Entry::Gone : Entry::Unknown;
    }
    ssize_t n;
    do {
        n = read(fd, buf, size - 1);
    } while (n < 0 && errno == EINTR);
    *err = n < 0 ? errno : 0;
    close(fd);
    if (n == 0 || (n < 0 && NoSuchEntry(*err))) return Entry::Gone;  // ended while being read
    if (n < 0) return Entry::Unknown;
    buf[n] = 0;
    return Entry::Read;
}

// Whether the task of /proc/<id>/stat has ended (a zombie, or no entry). A stat that cannot be
// read leaves the task running when the kernel still knows it.
bool Ended(DWORD id, const char* what) {
    char buf[512];
    int err = 0;
    switch (ReadEntry(id, "stat", buf, sizeof buf, &err)) {
        case Entry::Gone: return true;
        case Entry::Unknown:
            if (!TaskExists(id)) return true;
            TraceUnanswered(what, id, err);
            return false;
        case Entry::Read: break;
    }
    // "pid (comm) S ...": comm may hold blanks and parentheses, the state follows the last ')'.
    const char* close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ' || !close[2]) return false;
    const char state = close[2];
    return state == 'Z' || state == 'X' || state == 'x';
}

// How many ids the search of a thread's group through the ids asks at most: every id where
// pid_max is the usual 32768, and where it is larger the 32768 handed out just before the
// thread's, where its group's first thread almost always is (about 20 ms of tgkill, where the
// 4194304 ids of a 64-bit kernel's largest pid_max would take seconds).
constexpr DWORD kIdsAskedMost = 32768;

// The thread group of a thread that exists, found without a descriptor: the thread's own id
// when it leads its group; else the process whose mailbox for the thread names it, or failing
// that one of the process mailboxes, that the kernel has it in (a thread of a process with
// neither cannot be posted to); else the id below it or, past a wrap of the ids, above it, each
// id asked at most once and at most kIdsAskedMost of them. 0 when none is found (said, bounded,
// when the bound stopped the search), or the thread ends meanwhile (asked every few thousand
// ids, so that a thread gone costs no full round).
DWORD GroupWithoutDescriptor(DWORD tid) {
    if (InGroup(tid, tid)) return tid;
    if (const DWORD pid = detail::MailboxProcessOfThread(tid, &InGroup)) return pid;
    constexpr unsigned kAskAgainEvery = 4096;
    const DWORD max = IdsMax();
    const DWORD most = std::min(kIdsAskedMost, max);
    DWORD p = tid;
    for (DWORD asked = 1; asked <= most; ++asked) {
        p = p > 1 ? p - 1 : max - 1;
        if (p == tid) return 0;  // every id asked
        if (InGroup(p, tid)) return p;
        if (asked % kAskAgainEvery == 0 && !TaskExists(tid)) return 0;
    }
    detail::TraceLimited("process query: threads whose process was not found", 0,
                         "process query: thread %u: no process found without a descriptor (no mailbox names it, "
                         "none of the %u ids before it has it); taken as none",
                         tid, most);
    return 0;
}

}  // namespace

bool ProcessRuns(DWORD processId) {
    if (processId == 0 || processId > 0x7FFFFFFF) return false;
#ifdef SYS_pidfd_open
    // A pidfd reads as ready once the whole process has ended, reaped or not.
    const int fd = PidfdOpen(processId);
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, 0);
        close(fd);
        if (rc >= 0) return rc == 0;
    } else if (errno == ESRCH) {
        return false;
    }
    // No pidfd (an old kernel, a filter, no descriptor left), or an id that is a thread's: its
    // state decides.
#endif
    return !Ended(processId, "process");
}

bool ThreadBelongsToProcess(DWORD threadId, DWORD processId) {
    if (threadId == 0 || processId == 0 || threadId > 0x7FFFFFFF || processId > 0x7FFFFFFF) return false;
    if (!InGroup(processId, threadId)) {
        if (errno == ESRCH) return false;
        TraceUnanswered("thread", threadId, errno);
    }
    // Other threads are released as they end; the first one stays, a zombie, until all have.
    if (threadId == processId) return !Ended(threadId, "thread");
    return true;
}

DWORD ProcessOfThread(DWORD threadId) {
    if (threadId == 0 || threadId > 0x7FFFFFFF) return 0;
    char buf[2048];
    int err = 0;
    switch (ReadEntry(threadId, "status", buf, sizeof buf, &err)) {
        case Entry::Gone: return 0;
        case Entry::Unknown: {
            if (!TaskExists(threadId)) return 0;
            TraceUnanswered("thread", threadId, err);
            return GroupWithoutDescriptor(threadId);
        }
        case Entry::Read: break;
    }
    DWORD tgid = 0;
    bool dead = false;
    for (const char* line = buf; line && *line;) {
        if (std::strncmp(line, "State:", 6) == 0) {
            const char* s = line + 6;
            while (*s == ' ' || *s == '\t') ++s;
            dead = *s == 'Z' || *s == 'X';  // ended, only not yet reaped
        } else if (std::strncmp(line, "Tgid:", 5) == 0) {
            tgid = static_cast<DWORD>(std::strtoul(line + 5, nullptr, 10));
            break;
        }
        line = std::strchr(line, '\n');
        if (line) ++line;
    }
    return dead ? 0 : tgid;
}

namespace testhook {
void FailProcessQueries(int err) { injectedFailure.store(err); }
void SetTaskProbes(TaskProbes probes) {
    injectedInGroup.store(probes.inGroup);
    injectedExists.store(probes.exists);
}
DWORD IdsMax() { return platform::IdsMax(); }
void SetIdsMax(DWORD max) { injectedIdsMax.store(max); }
}  // namespace testhook

namespace detail {
int InjectedQueryFailure() { return injectedFailure.load(); }
}  // namespace detail

namespace {
std::atomic<bool> closeRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

void RequestClose() noexcept { closeRequested.store(true, std::memory_order_relaxed); }
bool CloseRequested() noexcept { return closeRequested.load(std::memory_order_relaxed); }

}  // namespace platform
