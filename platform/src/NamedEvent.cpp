// Named events: a FIFO in the runtime directory, opened non-blocking for reading and writing.
// Every holder keeps a shared flock on its descriptor; the one that gets the exclusive lock as it
// closes is the last holder and removes the FIFO. An opener that meets a FIFO removed between its
// open and its lock sees the path no longer names the file it locked and opens again.
#include "platform/NamedEvent.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/RuntimeDir.h"

namespace platform {
namespace {

// Enough to empty what concurrent Sets can leave (each writes one byte, only into an empty FIFO).
constexpr std::size_t kDrain = 256;

std::size_t Buffered(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Takes every byte buffered now in one read: of two readers racing, one gets them all.
bool TakeAll(int fd) {
    char buf[kDrain];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Creates or opens the FIFO of path and takes its shared lock; -1 with *why set when refused,
// -2 when the FIFO went between the open and the lock (its last holder removed it). *first
// tells whether no other process held it.
int OpenFifoOnce(const std::string& path, bool* first, std::string* why) {
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        *why = std::string("cannot create it: ") + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return -2;
        *why = std::strerror(errno);
        return -1;
    }
    if (!S_ISFIFO(st.st_mode)) {
        *why = "the file in its place is not a FIFO";
        return -1;
    }
    if (st.st_uid != geteuid()) {
        *why = "the FIFO in its place belongs to user " + std::to_string(st.st_uid);
        return -1;
    }
    // With no holder the FIFO has no reader, and a non-blocking open for writing fails (ENXIO).
    int probe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    *first = probe < 0 && errno == ENXIO;
    if (probe >= 0) close(probe);

    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return -2;
        *why = std::string("cannot open it: ") + std::strerror(errno);
        return -1;
    }
    struct stat got {};
    if (fstat(fd, &got) != 0 || !S_ISFIFO(got.st_mode)) {
        close(fd);
        *why = "the FIFO was replaced while it was being opened";
        return -1;
    }
    // Another FIFO in its place: its last holder removed it and another process made it anew.
    if (!SameFile(got, st)) {
        close(fd);
        return -2;
    }
    // A closing holder takes the exclusive lock only for its check and removal.
    int rc;
    do rc = flock(fd, LOCK_SH);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *why = std::string("cannot lock it: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    struct stat now {};
    if (lstat(path.c_str(), &now) != 0 || !SameFile(now, got)) {
        close(fd);
        return -2;
    }
    return fd;
}

int OpenFifo(const std::string& path, bool* first, std::string* why) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = OpenFifoOnce(path, first, why);
        if (fd != -2) return fd;
    }
    *why = "the FIFO keeps being removed";
    return -1;
}

}  // namespace

NamedEvent::NamedEvent(std::string name, Event::ResetMode mode, bool initiallySet)
    : name_(std::move(name)), manual_(mode == Event::ResetMode::Manual) {
    std::string why;
    const std::string dir = RuntimeDirectory(&why);
    if (dir.empty()) {
        reason_ = "named event \"" + name_ + "\": " + why;
        return;
    }
    const std::string path = dir + "/" + RuntimeFileName("event", name_);
    bool first = false;
    fd_ = OpenFifo(path, &first, &why);
    if (fd_ < 0) {
        reason_ = "named event \"" + name_ + "\" (" + path + ") refused: " + why;
        return;
    }
    if (first && initiallySet) Set();
}

NamedEvent::~NamedEvent() {
    if (fd_ < 0) return;
    // No other holder has a shared lock: the FIFO goes with its last holder, unless the path
    // names another file by now.
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        const std::string dir = RuntimeDirectory();
        const std::string path = dir + "/" + RuntimeFileName("event", name_);
        struct stat mine {
        }, named{};
        if (!dir.empty() && fstat(fd_, &mine) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(mine, named))
            unlink(path.c_str());
    }
    close(fd_);
}

bool NamedEvent::Set() {
    if (fd_ < 0) return false;
    if (Buffered(fd_) > 0) return true;  // already set
    for (;;) {
        ssize_t n = write(fd_, "s", 1);
        if (n < 0 && errno == EINTR) continue;
        if (n == 1 || errno == EAGAIN) return true;  // a full FIFO is set too
        std::fprintf(stderr, "platform: named event \"%s\": set failed: %s\n", name_.c_str(), std::strerror(errno));
        return false;
    }
}

bool NamedEvent::Reset() {
    if (fd_ < 0) return false;
    while (TakeAll(fd_)) {
    }
    return true;
}

bool NamedEvent::TryConsume() {
    if (fd_ < 0) return false;
    if (manual_) return Buffered(fd_) > 0;
    return TakeAll(fd_);
}

DWORD NamedEvent::Wait(DWORD timeoutMs) {
    if (fd_ < 0) return WAIT_FAILED;
    return WaitServing(*this, timeoutMs);
}

}  // namespace platform
