#include "port/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <platform/FailureNote.h>
#include <platform/MessageBox.h>
#include <platform/Process.h>
#include <platform/Wait.h>
#include <platform/profile.h>

#include "trace/Trace.h"

namespace corbel {

void TtyModemLines::SetDtr(int fd, bool on) {
    int bits = TIOCM_DTR;
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

void TtyModemLines::SetRts(int fd, bool on) {
    int bits = TIOCM_RTS;
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

bool TtyModemLines::Carrier(int fd) {
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) == 0) return (bits & TIOCM_CAR) != 0;
    // A device without modem lines (a pseudo-terminal) has a carrier while its far end holds it:
    // once that end has closed, the device reports a hang-up.
    pollfd p{fd, POLLIN, 0};
    return !(poll(&p, 1, 0) > 0 && (p.revents & POLLHUP));
}

std::string ComDevicePath(int comNumber) {
    char key[16];
    std::snprintf(key, sizeof key, "COM%d", comNumber);
    char value[512] = {};
    GetPrivateProfileString("COMPORTS", key, "", value, sizeof value, "tkvsetup32.ini");
    if (value[0]) return value;
    return "/dev/ttyS" + std::to_string(comNumber - 1);
}

SerialPort::SerialPort(SerialPortConfig config) : config_(std::move(config)) {}

SerialPort::~SerialPort() { Close(); }

void SerialPort::Trace(const char* text) {
    if (config_.tracer) config_.tracer->TraceMessage(text, tkv::kTraceNormal);
}

void SerialPort::ArmCarrierWatch() {
    {
        std::lock_guard<std::mutex> lock(fdMu_);
        carrierAtArming_ = fd_ >= 0 ? lines().Carrier(fd_) : true;
    }
    carrierArmed_.store(true);
}

namespace {

// The process that holds an flock on the file st describes, as /proc/locks lists it
// ("1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF": the holder, then the file's device in hex
// and its inode); 0 when none is listed.
long FlockHolder(const struct stat& st) {
    std::ifstream locks("/proc/locks");
    char want[64];
    std::snprintf(want, sizeof want, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string ordinal, kind, mode, access, pid, file;
        if (!(words >> ordinal >> kind >> mode >> access >> pid >> file)) continue;
        if (kind == "FLOCK" && file == want) return std::strtol(pid.c_str(), nullptr, 10);
    }
    return 0;
}

// A process (one this user may look into) that has the device rdev open; 0 when none is found.
long OpenedBy(dev_t rdev) {
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    long found = 0;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        const std::string fds = std::string("/proc/") + e->d_name + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (!dir) continue;
        while (dirent* f = readdir(dir)) {
            struct stat st {};
            if (f->d_name[0] == '.') continue;
            if (stat((fds + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
                found = pid;
                break;
            }
        }
        closedir(dir);
        if (found) break;
    }
    closedir(proc);
    return found;
}

// The system's text for error (thread-safe, unlike strerror).
std::string Because(const std::string& path, int error) { return path + ": " + std::generic_category().message(error); }

std::string InUse(const std::string& path, long pid) {
    return pid > 0 ? path + ": in use by process " + std::to_string(pid) : path + ": in use by another process";
}

}  // namespace

bool SerialPort::OpenDevice(std::string* why) {
    const std::string path =
        config_.devicePath ? config_.devicePath(comNumber_.load()) : ComDevicePath(comNumber_.load());
    struct stat st {};
    // Only a character device is a serial port: the map in the setup file may name anything.
    if (path.empty()) {
        *why = "no device for COM" + std::to_string(comNumber_.load());
        return false;
    }
    if (stat(path.c_str(), &st) != 0) {
        *why = Because(path, errno);
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        *why = path + ": not a serial device";
        return false;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A device another program opened exclusively (TIOCEXCL) answers EBUSY.
        const int error = errno;
        *why = error == EBUSY ? InUse(path, OpenedBy(st.st_rdev)) : Because(path, error);
        return false;
    }
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        *why = path + ": not a serial device";
        ::close(fd);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        *why = error == EWOULDBLOCK ? InUse(path, FlockHolder(st)) : Because(path, error);
        ::close(fd);
        return false;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        *why = Because(path, errno);
        ::close(fd);
        return false;
    }
    // Raw: no character of the protocol may be taken as a signal, flow control or line end.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CRTSCTS | PARENB | CSTOPB | CSIZE);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ICRNL | INLCR | IGNCR);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B19200);
    cfsetospeed(&tio, B19200);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        *why = Because(path, errno);
        ::close(fd);
        return false;
    }
    tcflush(fd, TCIOFLUSH);
    // open() raises DTR and RTS: a Local line runs with both off, a modem with both on.
    const bool modem = config_.connectionType == 1;
    lines().SetDtr(fd, modem);
    lines().SetRts(fd, modem);
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd_ < 0 || stopFd_ < 0) {
        // The CommWatch thread's wait cannot be made: without it nothing wakes the reader.
        if (epollFd_ >= 0) ::close(epollFd_);
        if (stopFd_ >= 0) ::close(stopFd_);
        epollFd_ = stopFd_ = -1;
        ::close(fd);
        *why = path + ": the port's wait could not be made";
        MessageBox(0, "Failed to create event for thread!", "TTY Error!", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.fd = fd;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
    ev.events = EPOLLIN;
    ev.data.fd = stopFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, stopFd_, &ev);
    std::lock_guard<std::mutex> lock(fdMu_);
    fd_ = fd;
    return true;
}

bool SerialPort::Open() {
    std::lock_guard<std::mutex> guard(openMu_);
    if (open_.load()) return true;
    carrierArmed_.store(false);
    std::string why;
    if (!OpenDevice(&why)) {
        // The box says only that it failed; the trace and the start-up's failure say why.
        const std::string line = "COM" + std::to_string(comNumber_.load()) + " not opened: " + why;
        Trace(line.c_str());
        platform::NoteFailure(line);
        MessageBox(0, "Connection failed.", "Corbelink", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    open_.store(true);
    if (!StartThreads()) return false;  // it said why
    Trace("Port Opened OK");
    return true;
}

bool SerialPort::StartThreads() {
    readEvent_.Reset();
    writeEvent_.Reset();
    const char* failed = nullptr;
    try {
        commWatch_ = std::make_unique<platform::Thread>();
        if (!commWatch_->Start([this] { CommWatchLoop(); })) failed = "Error creating Comm thread";
        if (!failed) {
            {
                std::lock_guard<std::mutex> lock(fdMu_);
                lines().SetDtr(fd_, true);
            }
            reader_ = std::make_unique<platform::Thread>();
            if (!reader_->Start([this] { ReadLoop(); })) failed = "Error creating Read thread";
        }
        if (!failed) {
            writer_ = std::make_unique<platform::Thread>();
            if (!writer_->Start([this] { WriteLoop(); })) failed = "Error creating Write thread";
        }
    } catch (const std::exception&) {
        failed = !reader_
                     ? (commWatch_ && commWatch_->Id() ? "Error creating Read thread" : "Error creating Comm thread")
                     : "Error creating Write thread";
    }
    if (!failed) return true;
    open_.store(false);
    StopThreads();
    platform::NoteFailure("COM" + std::to_string(comNumber_.load()) + ": " + failed);
    MessageBox(0, failed, "", MB_OK);
    return false;
}

void SerialPort::StopThreads() {
    writeEvent_.Set();
    if (stopFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(stopFd_, &one, sizeof one);
    }
    const DWORD self = GetCurrentThreadId();
    auto join = [self](std::unique_ptr<platform::Thread>& thread) {
        // A join serves sent messages: the read thread may be inside a synchronous message to
        // the closing thread. A port thread never joins itself.
        if (thread && thread->Id() != self) thread->Join(INFINITE);
        thread.reset();
    };
    if (writer_) Trace("Shutting Down Write Thread");
    join(writer_);
    if (commWatch_) Trace("Shutting Down CommWatch Thread");
    join(commWatch_);
    if (reader_) Trace("Shutting Down Read Thread");
    join(reader_);
    int fd;
    {
        std::lock_guard<std::mutex> lock(fdMu_);
        fd = fd_;
        fd_ = -1;
    }
    if (fd >= 0) {
        lines().SetDtr(fd, false);
        tcflush(fd, TCIOFLUSH);
        ::close(fd);
    }
    if (epollFd_ >= 0) ::close(epollFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
    epollFd_ = stopFd_ = -1;
}

void SerialPort::Close() {
    std::lock_guard<std::mutex> guard(openMu_);
    if (!open_.exchange(false)) return;
    carrierArmed_.store(false);
    StopThreads();
    Trace("Worker Threads Shutdown OK");
}

void SerialPort::CommWatchLoop() {
    epoll_event events[4];
    while (open_.load()) {
        const bool watchCarrier = config_.connectionType == 1 && carrierArmed_.load();
        const int n = epoll_wait(epollFd_, events, 4, watchCarrier ? 50 : 200);
        bool hangup = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == stopFd_) return;
            if (events[i].events & EPOLLIN) readEvent_.Set();
            if (events[i].events & (EPOLLHUP | EPOLLERR)) hangup = true;
        }
        if (carrierArmed_.load() && config_.connectionType == 1) {
            bool carrier;
            {
                std::lock_guard<std::mutex> lock(fdMu_);
                carrier = fd_ >= 0 ? lines().Carrier(fd_) : carrierAtArming_;
            }
            if (carrier != carrierAtArming_ && carrierArmed_.exchange(false)) {
                if (PortClient* client = client_.load()) client->CarrierChanged();
            }
        }
        // A hung-up line reports itself on every wait: do not spin on it.
        if (hangup && config_.sleepMs) config_.sleepMs(50);
    }
}

void SerialPort::ReadLoop() {
    const int wait = config_.setting ? config_.setting("ThreadsWaitTime", 100) : 100;
    readEvent_.Reset();
    while (open_.load()) {
        PortClient* client = client_.load();
        if (!client) break;
        readEvent_.Wait(static_cast<DWORD>(wait));
        if (!open_.load()) break;
        while (client->Poll()) {
        }
    }
}

void SerialPort::WriteLoop() {
    const int wait = config_.setting ? config_.setting("ThreadsWaitTime", 100) : 100;
    writeEvent_.Reset();
    std::uint32_t soon = 0;
    while (open_.load()) {
        // A frame held back until the line is quiet goes at the first pass after that, not a whole
        // wait later.
        const DWORD ms = soon > 0 && soon < static_cast<std::uint32_t>(wait) ? soon : static_cast<DWORD>(wait);
        writeEvent_.Wait(ms);
        if (!open_.load()) break;
        PortClient* client = client_.load();
        soon = client ? client->WritePass() : 0;
    }
}

// Read and Write run on the port's own threads only, which live inside the open: fd_ is
// stable for them.
std::size_t SerialPort::Read(std::uint8_t* buffer, std::size_t max) {
    if (fd_ < 0 || max == 0) return 0;
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0) return 0;
    const std::size_t want = std::min(max, static_cast<std::size_t>(waiting));
    const ssize_t n = ::read(fd_, buffer, want);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool SerialPort::Write(const std::uint8_t* bytes, std::size_t n) {
    if (fd_ < 0) return false;
    std::size_t sent = 0;
    while (sent < n) {
        const ssize_t w = ::write(fd_, bytes + sent, n - sent);
        if (w > 0) {
            sent += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 1000) > 0 && (p.revents & POLLOUT)) continue;
        }
        break;
    }
    if (sent < n && config_.debugOutput) {
        char text[80];
        std::snprintf(text, sizeof text, "\nProbable Write Timeout: Total of %ld bytes sent", static_cast<long>(sent));
        config_.debugOutput(text);
    }
    return sent == n;
}

bool SerialPort::OutputEmpty() {
    std::lock_guard<std::mutex> lock(fdMu_);
    if (fd_ < 0) return true;
    int pending = 0;
    if (ioctl(fd_, TIOCOUTQ, &pending) != 0) return true;
    return pending == 0;
}

bool SerialPort::WaitTransmitEmpty(std::uint32_t ms) {
    // Looked at often at first (a control byte, or a pseudo-terminal, drains in well under a
    // millisecond, and the writer's next step waits on this), then every millisecond.
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(ms);
    for (;;) {
        if (OutputEmpty()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        usleep(now - start < std::chrono::milliseconds(2) ? 100 : 1000);
    }
}

void SerialPort::PurgeInput() {
    std::lock_guard<std::mutex> lock(fdMu_);
    if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

void SerialPort::PurgeOutput() {
    std::lock_guard<std::mutex> lock(fdMu_);
    if (fd_ >= 0) tcflush(fd_, TCOFLUSH);
}

void SerialPort::PulseDtr() {
    auto set = [this](bool on) {
        std::lock_guard<std::mutex> lock(fdMu_);
        if (fd_ >= 0) lines().SetDtr(fd_, on);
        return fd_ >= 0;
    };
    if (!set(false)) return;
    if (config_.sleepMs) config_.sleepMs(200);
    set(true);
    if (config_.sleepMs) config_.sleepMs(200);
}

}  // namespace corbel
