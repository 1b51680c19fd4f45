/*
 * Plays one end of a serial line on a worker thread that does the reading, the parsing and the
 * timed writing, while public calls only change state under mu_ and, where it matters, wake that
 * thread. Bytes read pass through ArriveLocked, at once or paced by TakeInLocked, to a byte-wise
 * parser that ends in a delivery, an ACK, a NAK or a ping answer. Own payloads wait in outbox_ and
 * go one at a time through TransmitLocked, which keeps the front one until OnAckLocked accepts it
 * or its tries run out. Everything outgoing passes through timed_, a queue sorted by due time, and
 * methods named Locked expect mu_ to be held.
 */
#include "DatalinkPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tkvpeer {

namespace {
constexpr int kRemainderMs = 1000;  // a frame not complete this long after its header is dropped

// Folds the first n bytes into one check byte; n must not exceed the size. Bytes 00 01 41 give 40,
// so the frame for payload 41 is 00 01 41 40.
std::uint8_t Xor(const Bytes& bytes, std::size_t n) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i) x ^= bytes[i];
    return x;
}
}  // namespace

// When opening fails the constructor returns early: no thread runs, master_ stays -1 and error_
// holds the reason.
DatalinkPeer::DatalinkPeer(PeerOptions options) : options_(options) {
    if (!(options_.device.empty() ? OpenPseudoTerminal() : OpenDevice(options_.device))) return;
    // WriteAll runs with mu_ held, so a blocking write on a full line would stall every caller as
    // well as the thread.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { Loop(); });
}

bool DatalinkPeer::OpenPseudoTerminal() {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        // The message is built before close, which could overwrite errno.
        error_ = std::string("no pseudo-terminal pair: ") + std::strerror(errno);
        if (master >= 0) ::close(master);
        return false;
    }
    char name[128] = {};
    if (ptsname_r(master, name, sizeof name) != 0) {
        error_ = "no pseudo-terminal name";
        ::close(master);
        return false;
    }
    // Raw before the driver ever opens it: a new slave echoes and edits lines.
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave < 0 || tcgetattr(slave, &tio) != 0) {
        error_ = std::string("cannot open ") + name + ": " + std::strerror(errno);
        if (slave >= 0) ::close(slave);
        ::close(master);
        return false;
    }
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // Members are set only after every step has succeeded, so a failure leaves ok() false and
    // nothing for the destructor to close.
    master_ = master;
    slave_ = slave;
    slavePath_ = name;
    return true;
}

bool DatalinkPeer::OpenDevice(const std::string& path) {
    // O_NONBLOCK keeps open from waiting for a carrier signal, and O_NOCTTY keeps the line from
    // becoming the process's controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error_ = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    termios tio{};
    if (!isatty(fd) || tcgetattr(fd, &tio) != 0) {
        error_ = path + " is not a serial device";
        ::close(fd);
        return false;
    }
    // The driver's line: 19200 baud, 8 data bits, no parity, one stop bit, no flow control.
    cfmakeraw(&tio);
    // cfmakeraw leaves the stop bits and hardware flow control as they were, so they are cleared
    // here.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | CS8;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once with whatever is there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B19200);
    cfsetospeed(&tio, B19200);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        error_ = "cannot set up " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Bytes left from before the line was set up would otherwise be parsed as the first headers.
    tcflush(fd, TCIOFLUSH);
    master_ = fd;
    slavePath_ = path;
    return true;
}

// The thread uses the descriptors, so it is stopped and joined before they are closed.
DatalinkPeer::~DatalinkPeer() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        Wake();
        thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

// The eventfd keeps its count until read, so a wake sent just before the thread enters ppoll is
// not lost, and several wakes collapse into one.
void DatalinkPeer::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
}

// Ten bit times a byte, rounded down to whole microseconds: at 19200 baud one byte takes 520 us
// and a full 603-byte frame 314062 us. Callers pass a total count, not a sum of single bytes, so
// the rounding does not add up.
std::chrono::microseconds DatalinkPeer::WireTime(std::size_t bytes) const {
    if (options_.baud <= 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(static_cast<std::int64_t>(bytes) * 10 * 1000000 / options_.baud);
}

void DatalinkPeer::WriteAll(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t w = ::write(master_, bytes.data() + sent, bytes.size() - sent);
        if (w > 0) {
            sent += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // nobody reads the line: the bytes are lost, as on a dead wire
        }
    }
}

// Inserts before the first entry that is due later, so entries with equal due times leave in the
// order they were scheduled.
void DatalinkPeer::ScheduleLocked(Clock::time_point due, Bytes bytes) {
    auto at = std::find_if(timed_.begin(), timed_.end(), [&](const Timed& t) { return t.due > due; });
    timed_.insert(at, Timed{due, std::move(bytes)});
}

// With the rate model a send starts no earlier than the end of the previous one, so later calls
// cannot overtake earlier ones. At 19200 baud, 4 bytes due at 5 ms while the line is busy until 8
// ms reach the PC at 10.083 ms. Without the model only the due time counts, and a delayed ACK can
// be overtaken.
void DatalinkPeer::EmitLocked(Clock::time_point due, Bytes bytes) {
    if (options_.baud > 0) {
        due = std::max(due, txLineAt_) + WireTime(bytes.size());
        txLineAt_ = due;
    }
    ScheduleLocked(due, std::move(bytes));
}

void DatalinkPeer::FiredLocked(std::string what) { fired_.push_back(std::move(what)); }

// The sequence bits printed are those at the moment of the call, so callers that journal after an
// update show the new state. Time is in milliseconds with three decimals: 1234567 us prints as
// 1234.567.
void DatalinkPeer::JournalLocked(Clock::time_point at, const char* what, const Bytes& frame, const char* verdict) {
    if (!options_.journal) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    // One write a line: others may write to the same file.
    char line[256];
    int n = std::snprintf(line, sizeof line, "%lld.%03lld peer %s", static_cast<long long>(us / 1000),
                          static_cast<long long>(us % 1000), what);
    // The header, the length byte and the first payload bytes: enough to name a soak's packet.
    for (std::size_t i = 0; i < frame.size() && i < 9; ++i)
        n += std::snprintf(line + n, sizeof line - n, " %02x", frame[i]);
    if (frame.size() > 9) n += std::snprintf(line + n, sizeof line - n, " ..(%zu)", frame.size());
    std::snprintf(line + n, sizeof line - n, " tx=%d rx=%d sync=%d %s\n", txSequence_ >> 3, rxExpected_ >> 3,
                  sync_ ? 1 : 0, verdict);
    std::fputs(line, options_.journal);
}

// The sync rule set both sequence bits to 0.
void DatalinkPeer::ResyncLocked() {
    rxExpected_ = 0;
    txSequence_ = 0;
    sync_ = 0;
    // The count is stamped on deliveries and transmissions, which lets a reader tell a reset
    // sequence bit from a repeated one.
    ++resyncs_;
}

// Each pass does the due work under mu_, works out the next deadline, runs callbacks without mu_,
// then sleeps in ppoll until input, a wake or that deadline.
void DatalinkPeer::Loop() {
    std::uint8_t buffer[4096];
    for (;;) {
        timespec timeout{0, 0};
        std::vector<std::string> fired;
        std::function<void(const std::string&)> report;
        std::function<void()> changed;
        {
            std::unique_lock<std::mutex> lock(mu_);
            if (stop_) return;
            const auto now = Clock::now();
            // Modelled arrivals come first so that an ACK already due is seen before
            // TransmitLocked judges its timeout. The write loop comes last so that frames just
            // queued with a due time of now leave in the same pass.
            TakeInLocked(now);
            CheckRemainderLocked(now);
            TransmitLocked(now);
            while (!timed_.empty() && timed_.front().due <= now) {
                WriteAll(timed_.front().bytes);
                timed_.pop_front();
            }
            // Sleep is capped at 200 ms, which also bounds how late a change made without Wake is
            // noticed.
            auto next = now + std::chrono::milliseconds(200);
            if (!timed_.empty()) next = std::min(next, timed_.front().due);
            // A silent peer does not retransmit, so counting its expired deadline would give a
            // zero timeout on every pass and spin the thread.
            if (inFlight_ && !silent_)
                next = std::min(next, sentAt_ + std::chrono::milliseconds(options_.retransmitMs));
            if (!arrivals_.empty()) {
                const Arrival& a = arrivals_.front();
                next = std::min(next, a.start + WireTime(a.taken + 1));
            }
            if (state_ != 0) next = std::min(next, frameStart_ + std::chrono::milliseconds(kRemainderMs));
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count();
            if (wait > 0) timeout = {static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
            // Fault lines are taken out even when no report is set, so they do not pile up for a
            // later one.
            fired.swap(fired_);
            if (!fired.empty()) report = faultReport_;
            if (changedSinceReport_) changed = onChange_;
            changedSinceReport_ = false;
        }
        if (report || changed) {
            // A callback may call the peer's other methods because mu_ is free here, but not the
            // two callback setters: they take callbackMu_, which is not recursive.
            std::lock_guard<std::mutex> calling(callbackMu_);
            if (report)
                for (const std::string& line : fired) report(line);
            if (changed) changed();
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int n = ppoll(fds, 2, &timeout, nullptr);
        if (n <= 0) continue;
        if (fds[1].revents & POLLIN) {
            std::uint64_t value;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &value, sizeof value);
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got > 0) {
                std::lock_guard<std::mutex> lock(mu_);
                ArriveLocked(buffer, static_cast<std::size_t>(got), Clock::now());
                changed_.notify_all();
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // A hung-up line makes ppoll return at once, so this pause keeps the loop from using a
            // whole core.
            usleep(10000);
        }
    }
}

// While silent, bytes are still read from the descriptor but dropped here. Without the rate model
// they are all parsed immediately with the same time.
void DatalinkPeer::ArriveLocked(const std::uint8_t* bytes, std::size_t n, Clock::time_point now) {
    if (silent_) return;
    if (options_.baud <= 0) {
        for (std::size_t i = 0; i < n; ++i) OnByteLocked(bytes[i], now);
        return;
    }
    // The PC began sending these when they were written, or once what it sent before had gone.
    const Clock::time_point start = std::max(now, rxLineAt_);
    // Reads queue behind each other. At 19200 baud, 10 bytes read at 0 ms occupy the line until
    // 5.208 ms, so bytes read at 1 ms start only then.
    rxLineAt_ = start + WireTime(n);
    arrivals_.push_back(Arrival{start, Bytes(bytes, bytes + n)});
    TakeInLocked(now);
}

// Each byte is parsed with its modelled arrival time instead of the current time, so a thread that
// wakes late still reaches the same remainder timeouts. Bytes not yet due stay in place, and taken
// remembers where to go on.
void DatalinkPeer::TakeInLocked(Clock::time_point now) {
    while (!arrivals_.empty()) {
        Arrival& a = arrivals_.front();
        while (a.taken < a.bytes.size()) {
            const Clock::time_point at = a.start + WireTime(a.taken + 1);
            if (at > now) return;
            CheckRemainderLocked(at);
            OnByteLocked(a.bytes[a.taken++], at);
        }
        arrivals_.pop_front();
    }
}

void DatalinkPeer::CheckRemainderLocked(Clock::time_point now) {
    if (state_ == 0 || now - frameStart_ < std::chrono::milliseconds(kRemainderMs)) return;
    // The frame's remainder never came: it is discarded and the input purged.
    ++stats_.remainderDiscards;
    state_ = 0;
    frame_.clear();
    tcflush(master_, TCIFLUSH);
}

// State 0 waits for a header, 1 for the length byte, 2 for payload and check byte, and 3 swallows
// everything.
void DatalinkPeer::OnByteLocked(std::uint8_t b, Clock::time_point at) {
    switch (state_) {
        case 0: OnHeaderLocked(b, at); break;
        case 1: {
            // Header bits 4 and 5 are bits 8 and 9 of the length: header 20 with length byte 58
            // (hex) gives 0x258 = 600, the largest accepted.
            const std::size_t length = b | (static_cast<std::size_t>(frame_[0] & 0x30) << 4);
            frame_.push_back(b);
            if (length > 600) {
                ++stats_.protocolErrors;
                state_ = 0;
                tcflush(master_, TCIFLUSH);
                break;
            }
            // A frame announcing 0 bytes never completes: the remainder timer discards it.
            want_ = length == 0 ? 0 : length + 1;
            state_ = length == 0 ? 3 : 2;
            break;
        }
        case 2:
            frame_.push_back(b);
            if (--want_ == 0) {
                // Runs before the next byte can be parsed, because a new data header overwrites
                // frame_.
                OnDataFrameLocked(at);
                state_ = 0;
            }
            break;
        default: break;  // swallowed until the remainder timer
    }
}

// The low two bits choose the type: 0 data, 1 ACK, 2 NAK, 3 ping. Only data opens a multi-byte
// frame; the others are complete in this one byte.
void DatalinkPeer::OnHeaderLocked(std::uint8_t h, Clock::time_point at) {
    const bool strict = options_.strict;
    if (strict && (h & 0x80)) {
        ++stats_.protocolErrors;
        return;
    }
    const std::uint8_t bits = h & 0x7F;  // bit 7 is ignored
    if ((h & 0x03) == 2) JournalLocked(at, "heard NAK", Bytes{h}, "");
    if ((h & 0x03) == 3) JournalLocked(at, "heard PING", Bytes{h}, "");
    switch (h & 0x03) {
        case 0:
            frame_.assign(1, h);
            frameStart_ = at;
            state_ = 1;
            break;
        case 1:
            // Bits 2 and 3 are the echoed ones and may take any value: 0D passes, while 11 is
            // refused for its bit 4.
            if (strict && (bits & ~0x0C) != 0x01)
                ++stats_.protocolErrors;
            else
                OnAckLocked(h, at);
            break;
        case 2:
            if (strict && (bits & ~0x0C) != 0x02)
                ++stats_.protocolErrors;
            else
                ++stats_.naks;
            break;
        default:
            // Bit 4 separates a request (03) from an answer (13). Outside strict mode a request's
            // bits 2 and 3 are echoed, so 0B is answered with 1B.
            if ((h & 0x13) == 0x03) {
                if (strict && bits != 0x03) {
                    ++stats_.protocolErrors;
                    break;
                }
                ++stats_.pingRequests;
                pingTimes_.push_back(at);
                ++stats_.pingAnswersSent;
                EmitLocked(at + std::chrono::milliseconds(options_.ackDelayMs),
                           Bytes{static_cast<std::uint8_t>(0x13 | (h & 0x0C))});
            } else if (strict && (bits & ~0x0C) != 0x13) {
                ++stats_.protocolErrors;
            } else {
                ++stats_.pingAnswers;
            }
            break;
    }
}

// Checks a complete frame, decides whether its payload is new, and queues the reply.
void DatalinkPeer::OnDataFrameLocked(Clock::time_point at) {
    const std::uint8_t h = frame_[0];
    stats_.dataBytesReceived += static_cast<long long>(frame_.size());
    if (Xor(frame_, frame_.size() - 1) != frame_.back()) {
        JournalLocked(at, "heard DATA", frame_, "bad check, NAK");
        ++stats_.protocolErrors;
        ++stats_.naksSent;
        tcflush(master_, TCIFLUSH);
        // rxExpected_ is left alone, so a repeat with the same sequence bit still counts as new.
        EmitLocked(at, Bytes{static_cast<std::uint8_t>(0x02 | (h & 0x0C))});
        return;
    }
    ++stats_.dataFrames;
    if (h & 0x40) ++stats_.syncFrames;
    if (h & 0x04) ++stats_.retransmitted;
    bool deliver = false;
    // A sync frame is delivered without comparing its sequence bit, and the next ordinary frame is
    // then expected with bit 3 at 0.
    if (h & 0x40) {
        ResyncLocked();
        deliver = true;
    } else if ((h & 0x08) == rxExpected_) {
        rxExpected_ ^= 0x08;
        deliver = true;
    } else {
        // A repeat is still acknowledged below, since the first ACK may have been lost and the
        // sender needs one to move on.
        ++stats_.duplicates;
    }
    if (deliver) {
        // Strips the header, length and check bytes. The three received lists grow together and
        // must keep equal lengths, because they are read and erased by the same index.
        received_.emplace_back(frame_.begin() + 2, frame_.end() - 1);
        receivedHeaders_.push_back(h);
        receivedResyncs_.push_back(resyncs_);
        changedSinceReport_ = true;
    }
    // Chosen before the counters go down so that the journal matches what happens next. Dropping
    // takes precedence, and a dropped ACK does not use up a delay.
    const char* ackFate = dropAcks_ > 0 ? "ACK dropped" : delayAcks_ > 0 ? "ACK delayed" : "ACK";
    JournalLocked(at, "heard DATA", frame_,
                  deliver ? (h & 0x40 ? "delivered (sync)" : "delivered") : "repeat, not delivered");
    JournalLocked(at, ackFate, Bytes{static_cast<std::uint8_t>(0x01 | (h & 0x0C))}, "");
    if (dropAcks_ > 0) {
        --dropAcks_;
        FiredLocked("an ACK was dropped (" + std::to_string(dropAcks_) + " more to drop)");
        return;
    }
    auto due = at + std::chrono::milliseconds(options_.ackDelayMs);
    if (delayAcks_ > 0) {
        --delayAcks_;
        due += std::chrono::milliseconds(delayMs_);
        FiredLocked("an ACK was delayed by " + std::to_string(delayMs_) + " ms (" + std::to_string(delayAcks_) +
                    " more to delay)");
    }
    ++stats_.acksSent;
    // The ACK echoes bits 2 and 3 of the frame's header: 4C is answered with 0D.
    EmitLocked(due, Bytes{static_cast<std::uint8_t>(0x01 | (h & 0x0C))});
}

// Strict mode wants a frame in flight and both echoed bits equal to its header's. Otherwise only
// the sequence bit counts: with txSequence_ at 0 an ACK of 01 is accepted and flips it to 08, so a
// second 01 is refused.
void DatalinkPeer::OnAckLocked(std::uint8_t h, Clock::time_point at) {
    bool accepted = false;
    if (options_.strict) {
        accepted = inFlight_ && (h & 0x0C) == (inFlightHeader_ & 0x0C);
        if (accepted && sync_) {
            ResyncLocked();
        } else if (accepted) {
            txSequence_ ^= 0x08;
        }
    } else if (sync_ && !(h & 0x40)) {
        // The first ACK after a (re)start settles both sequence bits at 0.
        ResyncLocked();
        accepted = true;
    } else if ((h & 0x08) == txSequence_) {
        txSequence_ ^= 0x08;
        accepted = true;
    }
    // Outside strict mode the sequence bits may already have moved by now, even though an ACK with
    // nothing in flight is counted as refused.
    if (!accepted || !inFlight_) {
        JournalLocked(at, "heard ACK", Bytes{h}, inFlight_ ? "refused" : "refused, nothing in flight");
        ++stats_.acksRefused;
        return;
    }
    JournalLocked(at, "heard ACK", Bytes{h}, "accepted");
    ++stats_.acksAccepted;
    ++doneCount_;
    // outcomes_ and doneCount_ advance together here and on giving up, so index i in outcomes_ is
    // the fate of packet i.
    outcomes_.push_back(true);
    changedSinceReport_ = true;
    inFlight_ = false;
    transmissions_ = 0;
    outbox_.pop_front();
}

// Handles an expired ACK wait first, then sends the front payload if nothing is in flight. With
// the defaults a payload goes 8 times, each followed by a 1500 ms wait, before it is given up, and
// the next one can then leave in the same call.
void DatalinkPeer::TransmitLocked(Clock::time_point now) {
    if (silent_) return;  // no retransmission either while it hears nothing
    if (inFlight_ && now - sentAt_ >= std::chrono::milliseconds(options_.retransmitMs)) {
        inFlight_ = false;
        if (transmissions_ >= options_.maxTransmissions) {
            ++stats_.sentDropped;
            JournalLocked(now, "gave up", outbox_.front(), "");
            ++doneCount_;
            outcomes_.push_back(false);
            changedSinceReport_ = true;
            outbox_.pop_front();
            transmissions_ = 0;
            // After giving up, the two ends may disagree on the sequence, so the following frames
            // carry the sync bit until an ACK settles it.
            sync_ = 0x40;
        }
    }
    if (inFlight_ || outbox_.empty()) return;
    const Bytes& payload = outbox_.front();
    const std::size_t n = payload.size();
    // For 300 bytes (0x12C) on a fresh start the header is 40 | 10 = 50 and the length byte 2C; a
    // repeat adds 04.
    const std::uint8_t header =
        static_cast<std::uint8_t>(sync_ | txSequence_ | (transmissions_ > 0 ? 0x04 : 0) | (((n >> 8) & 0x03) << 4));
    Bytes frame;
    frame.push_back(header);
    frame.push_back(static_cast<std::uint8_t>(n & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(Xor(frame, frame.size()));
    // The armed faults each fire once, on the next transmission, which may be a repeat. If both
    // this and halving are armed, the wrong check byte is cut off again.
    if (corruptNext_) {
        corruptNext_ = false;
        frame.back() ^= 0xFF;
        FiredLocked("a data frame went with a wrong check byte");
    }
    if (halveNext_) {
        halveNext_ = false;
        frame.resize(frame.size() / 2);
        FiredLocked("a data frame stopped half-way");
    }
    ++stats_.dataSent;
    stats_.dataBytesSent += static_cast<long long>(frame.size());
    Transmission sent;
    // The number of payloads already finished is the index of the front one, so repeats of a
    // payload share it.
    sent.packet = doneCount_;
    sent.header = header;
    sent.resyncs = resyncs_;
    sent.whole = frame.size() == n + 3;
    // A halved frame has lost its check byte, so it counts as checked and only whole marks the
    // damage.
    sent.checked = frame.size() != n + 3 || frame.back() == Xor(frame, frame.size() - 1);
    sent_.push_back(sent);
    JournalLocked(now, duplicateNext_ ? "sent DATA twice" : "sent DATA", frame,
                  !sent.whole     ? "halved"
                  : !sent.checked ? "bad check"
                                  : "");
    // The extra copy adds to the byte and frame counts but not to sent_ or to the number of tries.
    if (duplicateNext_) {
        duplicateNext_ = false;
        EmitLocked(now, frame);
        ++stats_.dataSent;
        stats_.dataBytesSent += static_cast<long long>(frame.size());
        FiredLocked("a data frame went twice");
    }
    EmitLocked(now, std::move(frame));
    inFlight_ = true;
    inFlightHeader_ = header;
    // Its ACK wait runs from the end of the frame's wire time.
    sentAt_ = options_.baud > 0 ? txLineAt_ : now;
    ++transmissions_;
}

void DatalinkPeer::Send(Bytes payload) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        outbox_.push_back(std::move(payload));
    }
    Wake();
}

// Bypasses outbox_ and the ACK wait, so nothing is repeated, and the bytes go out even while the
// peer is silent. The journal line comes first because the bytes are moved away after it.
void DatalinkPeer::SendRaw(Bytes bytes) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        JournalLocked(Clock::now(), "sent raw", bytes, "");
        EmitLocked(Clock::now(), std::move(bytes));
    }
    Wake();
}

// The lock is released before SendRaw, which takes the same non-recursive mutex.
void DatalinkPeer::SendPingRequest(std::uint8_t header) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++stats_.pingRequestsSent;
    }
    SendRaw(Bytes{header});
}

void DatalinkPeer::SetFaultReport(std::function<void(const std::string&)> report) {
    // callbackMu_ is taken before mu_, the order a callback also follows when it calls back into
    // the peer; the reverse could deadlock.
    std::lock_guard<std::mutex> calling(callbackMu_);  // none still running once this returns
    std::lock_guard<std::mutex> lock(mu_);
    faultReport_ = std::move(report);
}

void DatalinkPeer::SetOnChange(std::function<void()> changed) {
    std::lock_guard<std::mutex> calling(callbackMu_);
    std::lock_guard<std::mutex> lock(mu_);
    onChange_ = std::move(changed);
}

// Replaces the remaining count instead of adding to it, so 0 disarms the fault.
void DatalinkPeer::DropAcks(int count) {
    std::lock_guard<std::mutex> lock(mu_);
    dropAcks_ = count;
}

// The delay comes on top of ackDelayMs, and one value serves all the ACKs still to be delayed.
void DatalinkPeer::DelayAcks(int count, std::uint32_t ms) {
    std::lock_guard<std::mutex> lock(mu_);
    delayAcks_ = count;
    delayMs_ = ms;
}

void DatalinkPeer::CorruptNextCheckByte() {
    std::lock_guard<std::mutex> lock(mu_);
    corruptNext_ = true;
}

void DatalinkPeer::HalveNextFrame() {
    std::lock_guard<std::mutex> lock(mu_);
    halveNext_ = true;
}

void DatalinkPeer::DuplicateNextFrame() {
    std::lock_guard<std::mutex> lock(mu_);
    duplicateNext_ = true;
}

// Only ten bits of the length fit: 600 goes as 20 58 (hex), and 1024 would go as 00 00.
void DatalinkPeer::SendAnnouncedLength(std::size_t length) {
    SendRaw(Bytes{static_cast<std::uint8_t>(((length >> 8) & 0x03) << 4), static_cast<std::uint8_t>(length & 0xFF)});
}

// A half-parsed frame is abandoned on either change. Going silent also discards replies and frames
// not yet written, but outbox_ and the frame in flight stay, so an ACK wait that ran out meanwhile
// leads to a repeat or a give-up once the peer hears again.
void DatalinkPeer::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mu_);
    silent_ = silent;
    state_ = 0;
    JournalLocked(Clock::now(), silent ? "silent from now" : "hears again", {}, "");
    if (silent) {
        timed_.clear();
        arrivals_.clear();
    }
}

void DatalinkPeer::SendStaleAck() {
    std::uint8_t header;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Flipping the expected bit gives that of the frame before it: with 08 expected the byte
        // is 01, a second ACK for a frame that carried 0.
        header = static_cast<std::uint8_t>(0x01 | (rxExpected_ ^ 0x08));
    }
    SendRaw(Bytes{header});
}

std::vector<Bytes> DatalinkPeer::Received() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
}

std::vector<Delivery> DatalinkPeer::TakeDeliveries() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Delivery> taken(received_.size());
    for (std::size_t i = 0; i < received_.size(); ++i)
        taken[i] = Delivery{std::move(received_[i]), receivedHeaders_[i], receivedResyncs_[i]};
    received_.clear();
    receivedHeaders_.clear();
    receivedResyncs_.clear();
    return taken;
}

std::vector<Transmission> DatalinkPeer::TakeTransmissions() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Transmission> taken;
    taken.swap(sent_);
    return taken;
}

std::vector<Bytes> DatalinkPeer::ReceivedFrom(std::size_t first) const {
    std::lock_guard<std::mutex> lock(mu_);
    // Turns a lasting index into a position: with 10 payloads forgotten, index 12 is position 2,
    // and an index already forgotten starts at the oldest one held.
    first = first > receivedBase_ ? first - receivedBase_ : 0;
    if (first >= received_.size()) return {};
    return std::vector<Bytes>(received_.begin() + static_cast<std::ptrdiff_t>(first), received_.end());
}

void DatalinkPeer::ForgetReceived(std::size_t before) {
    std::lock_guard<std::mutex> lock(mu_);
    if (before <= receivedBase_) return;
    // Clamped to what is held: with base 10 and 3 payloads, before = 15 removes 3 and moves the
    // base to 13.
    const auto n = static_cast<std::ptrdiff_t>(std::min(before - receivedBase_, received_.size()));
    received_.erase(received_.begin(), received_.begin() + n);
    receivedHeaders_.erase(receivedHeaders_.begin(), receivedHeaders_.begin() + n);
    receivedResyncs_.erase(receivedResyncs_.begin(), receivedResyncs_.begin() + n);
    receivedBase_ += static_cast<std::size_t>(n);
}

PeerStats DatalinkPeer::Stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stats_;
}

// Includes the payload in flight, which leaves outbox_ only when acknowledged or given up.
std::size_t DatalinkPeer::PendingSends() const {
    std::lock_guard<std::mutex> lock(mu_);
    return outbox_.size();
}

std::vector<bool> DatalinkPeer::SendOutcomes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return outcomes_;
}

std::vector<bool> DatalinkPeer::SendOutcomesFrom(std::size_t first) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (first >= outcomes_.size()) return {};
    return std::vector<bool>(outcomes_.begin() + static_cast<std::ptrdiff_t>(first), outcomes_.end());
}

std::vector<Clock::time_point> DatalinkPeer::PingTimes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return pingTimes_;
}

// pred runs without mu_, since it usually calls methods that lock it. It is tested before the
// deadline, so a zero timeout still checks once.
bool DatalinkPeer::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() >= deadline) return false;
        std::unique_lock<std::mutex> lock(mu_);
        // changed_ is signalled only when bytes are read, so the 10 ms limit is what catches
        // changes caused by timers or modelled arrivals.
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

// Counts the payloads still held, so those already taken or forgotten do not count towards n.
bool DatalinkPeer::WaitReceived(std::size_t n, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return Received().size() >= n; }, timeout);
}

// Also true when payloads were given up; SendOutcomes tells which.
bool DatalinkPeer::WaitSendsDone(std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return PendingSends() == 0; }, timeout);
}

}  // namespace tkvpeer
