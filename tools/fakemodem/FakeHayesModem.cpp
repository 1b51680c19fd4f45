/*
 * Plays a modem on the master end of a pseudo-terminal. One thread polls that terminal, a wake-up
 * eventfd and, during a connection, the data device. PC bytes build command lines in command mode
 * and go to the far end in data mode, while far-end bytes go back out through the master. Dials,
 * answers and the "+++" escape only set a due time, and the timer step that closes each full loop
 * pass carries them out. Public calls change the same state from other threads under mu_; a method
 * whose name ends in Locked needs its caller to hold mu_.
 */
#include "FakeHayesModem.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tkvpeer {

std::string Upper(std::string s) {
    // toupper is undefined for negative values other than EOF, so a char above 127 must pass
    // through unsigned char first.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

namespace {

// Turns off the terminal's own echo, line editing and CR/LF translation. Left on, they would feed
// the modem's replies back to it as input and alter data bytes. When fd is not a terminal,
// tcgetattr fails and nothing changes.
void MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
}

}  // namespace

FakeHayesModem::FakeHayesModem(ModemScript script) : script_(std::move(script)) {
    // master_ is set only after each step that can return early has passed, so after a failure
    // ok() is false, no thread runs and the destructor finds nothing to close or join.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) ::close(master);
        return;
    }
    const char* name = ptsname(master);
    const int slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        ::close(master);
        return;
    }
    MakeRaw(slave);
    // ptsname returns a static buffer that a later call may overwrite, hence the copy.
    slavePath_ = name;
    slave_ = slave;
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Writes to the master happen with mu_ held. Non-blocking mode makes a full terminal buffer
    // return an error instead of stalling every other caller.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    master_ = master;
    // The thread starts last because Loop reads master_ and wakeFd_ outside the mutex; they must
    // be final by now.
    thread_ = std::thread([this] { Loop(); });
}

FakeHayesModem::~FakeHayesModem() {
    {
        std::lock_guard<std::mutex> hold(mu_);
        stop_ = true;
    }
    // Cuts short a poll that could otherwise sleep up to 200 ms. The join has to come before the
    // closes, so that the loop never polls or reads a closed descriptor number.
    Wake();
    if (thread_.joinable()) thread_.join();
    if (dataFd_ >= 0) ::close(dataFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

void FakeHayesModem::Wake() {
    // The eventfd adds up its writes, so several wakes before the loop looks are cleared by one
    // read.
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
    }
}

void FakeHayesModem::SetScript(const ModemScript& script) {
    std::lock_guard<std::mutex> hold(mu_);
    // A dial already under way keeps its due time but ends with the new outcome, because
    // script_.dial is read only when the time comes.
    script_ = script;
}

void FakeHayesModem::SetDataDevice(const std::string& path) {
    std::lock_guard<std::mutex> hold(mu_);
    dataPath_ = path;
}

void FakeHayesModem::Ring() {
    std::lock_guard<std::mutex> hold(mu_);
    ReplyLocked("RING");
}

void FakeHayesModem::RingAtNextHangUp() {
    std::lock_guard<std::mutex> hold(mu_);
    ringAtHangUp_ = true;
}

void FakeHayesModem::FarHangUp() {
    std::lock_guard<std::mutex> hold(mu_);
    HangUpLocked(true);
}

void FakeHayesModem::SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(mu_);
    WriteMasterLocked(bytes);
}

void FakeHayesModem::SetDtr(bool on) {
    std::lock_guard<std::mutex> hold(mu_);
    // Only the change from on to off acts. A pending dial or answer is dropped too, without NO
    // CARRIER, since no carrier stood yet.
    if (dtr_ && !on && (carrier_ || mode_ == Mode::Dialling || mode_ == Mode::Answering)) HangUpLocked(true);
    dtr_ = on;
    changed_.notify_all();
}

bool FakeHayesModem::Dtr() const {
    std::lock_guard<std::mutex> hold(mu_);
    return dtr_;
}

bool FakeHayesModem::Carrier() const {
    std::lock_guard<std::mutex> hold(mu_);
    return carrier_;
}

std::vector<std::string> FakeHayesModem::Commands() const {
    std::lock_guard<std::mutex> hold(mu_);
    return commands_;
}

std::string FakeHayesModem::LastDialled() const {
    std::lock_guard<std::mutex> hold(mu_);
    return lastDialled_;
}

bool FakeHayesModem::InDataMode() const {
    std::lock_guard<std::mutex> hold(mu_);
    return mode_ == Mode::Data;
}

std::string FakeHayesModem::DataFromPc() const {
    std::lock_guard<std::mutex> hold(mu_);
    return dataFromPc_;
}

int FakeHayesModem::Hangups() const {
    std::lock_guard<std::mutex> hold(mu_);
    return hangups_;
}

bool FakeHayesModem::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
    const auto until = Clock::now() + timeout;
    while (!pred()) {
        std::unique_lock<std::mutex> hold(mu_);
        // Waits in slices of at most 20 ms, because some changes, such as bytes added to
        // dataFromPc_, notify nobody and are found only by asking pred again.
        if (changed_.wait_until(hold, std::min(until, Clock::now() + std::chrono::milliseconds(20))) ==
                std::cv_status::timeout &&
            Clock::now() >= until)
            return pred();
    }
    return true;
}

bool FakeHayesModem::WaitCommand(const std::string& prefix, std::chrono::milliseconds timeout) const {
    const std::string want = Upper(prefix);
    return WaitUntil(
        [&] {
            // Searches the whole history, so a matching command received before this call counts
            // at once.
            for (const std::string& c : Commands())
                if (Upper(c).rfind(want, 0) == 0) return true;
            return false;
        },
        timeout);
}

void FakeHayesModem::WriteMasterLocked(const std::string& bytes) {
    std::size_t done = 0;
    int spins = 0;
    // Each failed write costs a 1 ms pause and one of 1000 tries for the whole call, so a PC that
    // reads nothing holds mu_ for about a second, after which the remaining bytes are dropped.
    while (done < bytes.size() && spins < 1000) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            ++spins;
            ::usleep(1000);
        }
    }
}

void FakeHayesModem::ReplyLocked(const std::string& text) { WriteMasterLocked("\r\n" + text + "\r\n"); }

void FakeHayesModem::ConnectLocked() {
    ReplyLocked(script_.connectText);
    mode_ = Mode::Data;
    carrier_ = true;
    // The silence before an escape is measured from here, so with guardMs 1000 a "+++" sent 400 ms
    // after CONNECT is plain data.
    lastRx_ = Clock::now();
    plusCount_ = 0;
    escapePending_ = false;
    if (!dataPath_.empty()) {
        // If the device cannot be opened, the connection still stands and PC bytes collect in
        // dataFromPc_.
        dataFd_ = ::open(dataPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (dataFd_ >= 0) MakeRaw(dataFd_);
    }
    Wake();  // the loop now watches the data device
}

void FakeHayesModem::HangUpLocked(bool sayNoCarrier) {
    // carrier_ is cleared nowhere else, so this counts each lost connection once, whichever side
    // ended it; an abandoned dial is not counted.
    if (carrier_) ++hangups_;
    const bool wasConnected = carrier_;
    carrier_ = false;
    mode_ = Mode::Command;
    escapePending_ = false;
    if (dataFd_ >= 0) {
        ::close(dataFd_);
        dataFd_ = -1;
        Wake();
    }
    if (sayNoCarrier && wasConnected) ReplyLocked("NO CARRIER");
    changed_.notify_all();
}

void FakeHayesModem::OnCommandLocked(const std::string& line, Clock::time_point now) {
    const std::string upper = Upper(line);
    // Upper keeps the length, so positions found in upper also hold in line. "+++ATZ" gives at = 3
    // and is recorded as "ATZ", even when the modem is silent.
    const std::size_t at = upper.find("AT");
    if (at == std::string::npos) return;  // junk such as a leftover "+++"
    const std::string command = line.substr(at);
    commands_.push_back(command);
    changed_.notify_all();
    if (script_.silent) return;
    const std::string body = upper.substr(at + 2);
    // A dial ends the command line: "D" (not "&D"), an optional T or P, then the number.
    std::size_t dial = std::string::npos;
    for (std::size_t k = 0; k < body.size(); ++k) {
        if (body[k] == 'D' && (k == 0 || body[k - 1] != '&')) {
            dial = k;
            break;
        }
    }
    if (dial != std::string::npos) {
        const std::string settings = body.substr(0, dial);
        if (settings.find("E0") != std::string::npos) echo_ = false;
        if (settings.find("E1") != std::string::npos) echo_ = true;
        // For "ATE0DT555", at is 0 and dial is 2, so from is 5; the T there moves it to 6 and the
        // number is "555". For a bare "ATD", from equals the length and the number is empty.
        std::size_t from = at + 2 + dial + 1;
        if (from < line.size() && (upper[from] == 'T' || upper[from] == 'P')) ++from;
        lastDialled_ = line.substr(from);
        mode_ = Mode::Dialling;
        // No reply yet: TimersLocked sends the result once due_ has passed.
        due_ = now + std::chrono::milliseconds(script_.dialDelayMs);
        return;
    }
    if (body == "A") {
        mode_ = Mode::Answering;
        due_ = now + std::chrono::milliseconds(script_.answerDelayMs);
        return;
    }
    if (script_.errorOnVendor && (body.find('&') != std::string::npos || body.find('%') != std::string::npos)) {
        ReplyLocked("ERROR");
        return;
    }
    // Runs before the E0 and E1 checks, so "ATZE0" resets the echo to on and then ends with it
    // off.
    if (body.find('Z') != std::string::npos) {
        echo_ = true;
        if (carrier_) HangUpLocked(false);
    }
    if (body.rfind("H", 0) == 0 && carrier_) HangUpLocked(false);
    if (body.rfind("H", 0) == 0 && ringAtHangUp_) {
        ringAtHangUp_ = false;
        ReplyLocked("RING");
    }
    if (body.find("E0") != std::string::npos) echo_ = false;
    if (body.find("E1") != std::string::npos) echo_ = true;
    ReplyLocked("OK");
}

void FakeHayesModem::OnPcBytesLocked(const char* bytes, std::size_t n, Clock::time_point now) {
    for (std::size_t k = 0; k < n; ++k) {
        const char c = bytes[k];
        if (mode_ == Mode::Data) {
            const auto guard = std::chrono::milliseconds(script_.guardMs);
            // The first plus needs guardMs of silence before it, the next two only that no other
            // byte comes between. With a 1000 ms guard and the last byte at 0, pluses at 1200,
            // 1210 and 1220 ms set the escape for 2220 ms; any byte handled before it fires, even
            // a fourth plus, cancels it.
            if (c == '+' && (plusCount_ > 0 || now - lastRx_ >= guard) && plusCount_ < 3) {
                if (++plusCount_ == 3) {
                    escapePending_ = true;
                    escapeDue_ = now + guard;
                }
            } else {
                plusCount_ = 0;
                escapePending_ = false;
            }
            lastRx_ = now;
            if (dataFd_ >= 0) {
                if (::write(dataFd_, &c, 1) < 0) {
                }
            } else {
                dataFromPc_ += c;
            }
            continue;
        }
        if (echo_ && mode_ == Mode::Command && !script_.silent) WriteMasterLocked(std::string(1, c));
        if (c == '\n') continue;
        if (c == '\r') {
            std::string line;
            // Empties line_ before the command runs, so the next byte starts a new line.
            line.swap(line_);
            OnCommandLocked(line, now);
            continue;
        }
        if (line_.size() < 1024) line_ += c;
    }
}

int FakeHayesModem::NextTimeoutLocked(Clock::time_point now) const {
    Clock::time_point next = now + std::chrono::milliseconds(200);
    if (mode_ == Mode::Dialling || mode_ == Mode::Answering) next = std::min(next, due_);
    if (escapePending_) next = std::min(next, escapeDue_);
    // The cast rounds down, so a remainder under 1 ms gives 0 and the loop polls again at once.
    // The floor of 0 matters because poll takes a negative timeout as no limit.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::max<long long>(0, ms));
}

void FakeHayesModem::TimersLocked(Clock::time_point now) {
    if ((mode_ == Mode::Dialling || mode_ == Mode::Answering) && now >= due_) {
        if (mode_ == Mode::Answering) {
            ConnectLocked();
            return;
        }
        // Each outcome but Connect leaves the modem in command mode; ConnectLocked then sets data
        // mode itself.
        mode_ = Mode::Command;
        switch (script_.dial) {
            case DialOutcome::Connect: ConnectLocked(); break;
            case DialOutcome::Busy: ReplyLocked("BUSY"); break;
            case DialOutcome::NoCarrier: ReplyLocked("NO CARRIER"); break;
            case DialOutcome::Error: ReplyLocked("ERROR"); break;
            case DialOutcome::NoAnswer: break;
        }
        changed_.notify_all();
    }
    if (escapePending_ && now >= escapeDue_) {
        escapePending_ = false;
        plusCount_ = 0;
        mode_ = Mode::Command;  // online command mode: the carrier stays up
        ReplyLocked("OK");
        changed_.notify_all();
    }
}

void FakeHayesModem::Loop() {
    char buffer[512];
    for (;;) {
        int dataFd = -1;
        int timeoutMs = 0;
        {
            std::lock_guard<std::mutex> hold(mu_);
            if (stop_) return;
            dataFd = dataFd_;
            timeoutMs = NextTimeoutLocked(Clock::now());
        }
        pollfd fds[3] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {dataFd, POLLIN, 0}};
        // Polls without mu_, so other threads can call in meanwhile. What they changed is read
        // again under the lock below.
        const int n = ::poll(fds, dataFd >= 0 ? 3 : 2, timeoutMs);
        std::lock_guard<std::mutex> hold(mu_);
        if (stop_) return;
        const auto now = Clock::now();
        if (n > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t v = 0;
            // Resets the eventfd to zero; otherwise each later poll would return immediately.
            if (::read(wakeFd_, &v, sizeof v) < 0) {
            }
        }
        if (n > 0 && (fds[0].revents & POLLIN)) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got > 0) OnPcBytesLocked(buffer, static_cast<std::size_t>(got), now);
        }
        // The fd may have been closed by a hang-up since the poll; only read the one still in use.
        if (n > 0 && dataFd >= 0 && dataFd == dataFd_ && (fds[2].revents & POLLIN)) {
            const ssize_t got = ::read(dataFd_, buffer, sizeof buffer);
            if (got > 0 && carrier_) WriteMasterLocked(std::string(buffer, static_cast<std::size_t>(got)));
        }
        // Runs after the PC's bytes are handled, so a byte read in this pass can still cancel an
        // escape that has just come due.
        TimersLocked(now);
    }
}

}  // namespace tkvpeer
