// A process's identity (pid and start time) read from /proc, compared where it decides; and the
// mailbox files an ended process left behind.
#include "platform/ProcessIdentity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "MailboxWire.h"
#include "TraceLimit.h"
#include "platform/RuntimeDir.h"

namespace platform {
namespace {

// The fields after the command name, counted from 1 at the state (field 3 of the whole line):
// the thread count is field 20, the 18th after the name; the start time field 22, the 20th.
constexpr int kThreadsAfterName = 18;
constexpr int kStartTimeAfterName = 20;

std::atomic<unsigned long long> statReads{0};  // testhook::ProcessStatReads

bool Number(std::string_view word, std::uint64_t* out) {
    if (word.empty()) return false;
    std::uint64_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t next = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (next / 10 != v) return false;  // overflow
        v = next;
    }
    *out = v;
    return true;
}

bool Answers(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return true;  // not ours to judge: left alone
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return true;  // cannot tell: kept
    const bool live = connect(s, reinterpret_cast<const sockaddr*>(&addr), len) == 0 || errno != ECONNREFUSED;
    close(s);
    return live;
}

}  // namespace

bool ParseProcessStat(std::string_view text, char* state, std::uint64_t* startTime, std::uint64_t* threads) {
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return false;
    std::string_view rest = text.substr(close + 1);
    int field = 0;  // 1: the state
    char s = 0;
    std::uint64_t n = 0;
    while (!rest.empty()) {
        const std::size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        std::string_view word = rest.substr(0, end);
        // The line ends in a newline; it is no part of the last field.
        while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.remove_suffix(1);
        rest.remove_prefix(end);
        ++field;
        if (field == 1) {
            if (word.size() != 1) return false;
            s = word[0];
        } else if (field == kThreadsAfterName) {
            if (!Number(word, &n)) return false;
        } else if (field == kStartTimeAfterName) {
            std::uint64_t v = 0;
            if (!Number(word, &v)) return false;
            if (state) *state = s;
            if (startTime) *startTime = v;
            if (threads) *threads = n;
            return true;
        }
    }
    return false;
}

ProcessStat ReadProcessStat(DWORD pid) {
    ProcessStat out;
    if (pid == 0 || pid > 0x7FFFFFFF) {
        out.read = ProcessStat::Read::NoProcess;
        return out;
    }
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/stat", static_cast<unsigned>(pid));
    ++statReads;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = errno;
        out.read = (errno == ENOENT || errno == ESRCH) ? ProcessStat::Read::NoProcess : ProcessStat::Read::Failed;
        return out;
    }
    // The line is short (a few hundred bytes) but a command name may fill 64 of them.
    char buf[1024];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    const int readError = n < 0 ? errno : 0;
    close(fd);
    if (n < 0) {
        out.error = readError;
        out.read = readError == ESRCH ? ProcessStat::Read::NoProcess : ProcessStat::Read::Failed;
        return out;
    }
    if (n == 0) {
        // The entry went between the open and the read.
        out.read = ProcessStat::Read::NoProcess;
        return out;
    }
    if (!ParseProcessStat(std::string_view(buf, static_cast<std::size_t>(n)), &out.state, &out.startTime,
                          &out.threads)) {
        out.read = ProcessStat::Read::Failed;
        return out;
    }
    out.read = ProcessStat::Read::Ok;
    return out;
}

ProcessIdentity IdentityOfProcess(DWORD pid) {
    ProcessIdentity id{pid, 0};
    const ProcessStat now = ReadProcessStat(pid);
    if (now.read == ProcessStat::Read::Ok) id.startTime = now.startTime;
    return id;
}

Sameness CompareIdentity(const ProcessIdentity& kept, const ProcessStat& now) {
    if (kept.pid == 0) return Sameness::Gone;
    switch (now.read) {
        case ProcessStat::Read::NoProcess: return Sameness::Gone;
        case ProcessStat::Read::Failed: return Sameness::Unknown;
        case ProcessStat::Read::Ok: break;
    }
    if (kept.startTime != 0 && now.startTime != kept.startTime) return Sameness::Gone;
    if (now.state == 'X' || now.state == 'x') return Sameness::Gone;
    // A zombie first thread with others still running is a live program whose main thread ended.
    if (now.state == 'Z' && now.threads <= 1) return Sameness::Gone;
    return Sameness::Same;
}

Sameness CheckIdentity(const ProcessIdentity& kept) {
    if (kept.pid == 0) return Sameness::Gone;
    const ProcessStat now = ReadProcessStat(kept.pid);
    const Sameness result = CompareIdentity(kept, now);
    if (result == Sameness::Unknown)
        detail::TraceLimited("process identity: unreadable", kept.pid,
                             "platform: /proc/%u/stat cannot be read (%s): process %u is kept as running",
                             static_cast<unsigned>(kept.pid),
                             now.error ? std::strerror(now.error) : "its text does not parse",
                             static_cast<unsigned>(kept.pid));
    return result;
}

std::size_t RemoveMailboxFilesOf(DWORD pid) {
    if (pid == 0) return 0;
    // Reaped, or ended and not reaped yet (a zombie holds its pid, so no other process has it).
    const ProcessStat now = ReadProcessStat(pid);
    const bool ended = now.read == ProcessStat::Read::NoProcess ||
                       (now.read == ProcessStat::Read::Ok && CompareIdentity({pid, 0}, now) == Sameness::Gone);
    if (!ended) return 0;
    const std::string dir = RuntimeDirectory();
    if (dir.empty()) return 0;
    DIR* d = opendir(dir.c_str());
    if (!d) {
        detail::TraceLimited("process identity: runtime directory unreadable", pid,
                             "platform: the mailbox files of ended process %u stay: %s cannot be listed (%s)",
                             static_cast<unsigned>(pid), dir.c_str(), std::strerror(errno));
        return 0;
    }
    std::size_t removed = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        DWORD named = 0, thread = 0;
        if (!detail::MailboxNamed(name.c_str(), &named, &thread) || named != pid) continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) continue;
        if (Answers(path)) continue;
        if (unlink(path.c_str()) == 0) ++removed;
    }
    closedir(d);
    return removed;
}

namespace testhook {
unsigned long long ProcessStatReads() { return statReads.load(); }
}  // namespace testhook

}  // namespace platform
