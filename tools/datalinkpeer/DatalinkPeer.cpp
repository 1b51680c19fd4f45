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

namespace tkvpeer {

namespace {
std::uint8_t Xor(const Bytes& bytes, std::size_t n) {
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < n; ++i) x ^= bytes[i];
  return x;
}
}  // namespace

DatalinkPeer::DatalinkPeer(PeerOptions options) : options_(options) {
  if (!(options_.device.empty() ? OpenPseudoTerminal() : OpenDevice(options_.device))) return;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { Loop(); });
}

bool DatalinkPeer::OpenPseudoTerminal() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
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
  termios tio {};
  if (slave < 0 || tcgetattr(slave, &tio) != 0) {
    error_ = std::string("cannot open ") + name + ": " + std::strerror(errno);
    if (slave >= 0) ::close(slave);
    ::close(master);
    return false;
  }
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  master_ = master;
  slave_ = slave;
  slavePath_ = name;
  return true;
}

bool DatalinkPeer::OpenDevice(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  termios tio {};
  if (!isatty(fd) || tcgetattr(fd, &tio) != 0) {
    error_ = path + " is not a serial device";
    ::close(fd);
    return false;
  }
  // The driver's line: 19200 baud, 8 data bits, no parity, one stop bit, no flow control.
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  tio.c_cflag |= CLOCAL | CREAD | CS8;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B19200);
  cfsetospeed(&tio, B19200);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    error_ = "cannot set up " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  tcflush(fd, TCIOFLUSH);
  master_ = fd;
  slavePath_ = path;
  return true;
}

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

void DatalinkPeer::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
}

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

void DatalinkPeer::ScheduleLocked(Clock::time_point due, Bytes bytes) {
  auto at = std::find_if(timed_.begin(), timed_.end(), [&](const Timed& t) { return t.due > due; });
  timed_.insert(at, Timed{due, std::move(bytes)});
}

void DatalinkPeer::Loop() {
  std::uint8_t buffer[4096];
  for (;;) {
    int timeoutMs = 200;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (stop_) return;
      const auto now = Clock::now();
      while (!timed_.empty() && timed_.front().due <= now) {
        WriteAll(timed_.front().bytes);
        timed_.pop_front();
      }
      TransmitLocked(now);
      auto next = now + std::chrono::milliseconds(200);
      if (!timed_.empty()) next = std::min(next, timed_.front().due);
      if (inFlight_) next = std::min(next, sentAt_ + std::chrono::milliseconds(options_.retransmitMs));
      auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
      timeoutMs = wait <= 0 ? 0 : static_cast<int>((wait + 999) / 1000);
    }
    pollfd fds[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int n = poll(fds, 2, timeoutMs);
    if (n <= 0) continue;
    if (fds[1].revents & POLLIN) {
      std::uint64_t value;
      [[maybe_unused]] ssize_t r = ::read(wakeFd_, &value, sizeof value);
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        OnBytesLocked(buffer, static_cast<std::size_t>(got), Clock::now());
        changed_.notify_all();
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      usleep(10000);
    }
  }
}

void DatalinkPeer::OnBytesLocked(const std::uint8_t* bytes, std::size_t n, Clock::time_point now) {
  if (silent_) return;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    switch (state_) {
      case 0:
        OnHeaderLocked(b, now);
        break;
      case 1: {
        const std::size_t length = b | (static_cast<std::size_t>(frame_[0] & 0x30) << 4);
        if (length < 1 || length > 600) {
          ++stats_.protocolErrors;
          state_ = 0;
          break;
        }
        frame_.push_back(b);
        want_ = length + 1;
        state_ = 2;
        break;
      }
      default:
        frame_.push_back(b);
        if (--want_ == 0) {
          OnDataFrameLocked(now);
          state_ = 0;
        }
        break;
    }
  }
}

void DatalinkPeer::OnHeaderLocked(std::uint8_t h, Clock::time_point now) {
  if (h & 0x80) {
    ++stats_.protocolErrors;
    return;
  }
  switch (h & 0x03) {
    case 0:
      frame_.assign(1, h);
      frameStart_ = now;
      state_ = 1;
      break;
    case 1:
      if ((h & ~0x0C) != 0x01) ++stats_.protocolErrors;
      else OnAckLocked(h);
      break;
    case 2:
      if ((h & ~0x0C) != 0x02) ++stats_.protocolErrors;
      else ++stats_.naks;
      break;
    default:
      if (h == 0x03) {
        ++stats_.pingRequests;
        pingTimes_.push_back(now);
        ScheduleLocked(now + std::chrono::milliseconds(options_.ackDelayMs), Bytes{0x13});
      } else if ((h & ~0x0C) == 0x13) {
        ++stats_.pingAnswers;
      } else {
        ++stats_.protocolErrors;
      }
      break;
  }
}

void DatalinkPeer::OnDataFrameLocked(Clock::time_point now) {
  const std::uint8_t h = frame_[0];
  if (Xor(frame_, frame_.size() - 1) != frame_.back()) {
    ++stats_.protocolErrors;
    ScheduleLocked(now, Bytes{static_cast<std::uint8_t>(0x02 | (h & 0x0C))});
    return;
  }
  ++stats_.dataFrames;
  if (h & 0x40) ++stats_.syncFrames;
  if (h & 0x04) ++stats_.retransmitted;
  bool deliver = false;
  if (h & 0x40) {
    rxExpected_ = 0;
    txSequence_ = 0;
    sync_ = 0;
    deliver = true;
  } else if ((h & 0x08) == rxExpected_) {
    rxExpected_ ^= 0x08;
    deliver = true;
  } else {
    ++stats_.duplicates;
  }
  if (deliver) received_.emplace_back(frame_.begin() + 2, frame_.end() - 1);
  if (dropAcks_ > 0) {
    --dropAcks_;
    return;
  }
  auto due = std::max(now, frameStart_ + WireTime(frame_.size()));
  due += std::chrono::milliseconds(options_.ackDelayMs);
  if (delayAcks_ > 0) {
    --delayAcks_;
    due += std::chrono::milliseconds(delayMs_);
  }
  ScheduleLocked(due, Bytes{static_cast<std::uint8_t>(0x01 | (h & 0x0C))});
}

void DatalinkPeer::OnAckLocked(std::uint8_t h) {
  if (!inFlight_ || (h & 0x0C) != (inFlightHeader_ & 0x0C)) {
    ++stats_.acksRefused;
    return;
  }
  if (sync_) {
    sync_ = 0;
    txSequence_ = 0;
    rxExpected_ = 0;
  } else {
    txSequence_ ^= 0x08;
  }
  ++stats_.acksAccepted;
  outcomes_.push_back(true);
  inFlight_ = false;
  transmissions_ = 0;
  outbox_.pop_front();
}

void DatalinkPeer::TransmitLocked(Clock::time_point now) {
  if (inFlight_ && now - sentAt_ >= std::chrono::milliseconds(options_.retransmitMs)) {
    inFlight_ = false;
    if (transmissions_ >= options_.maxTransmissions) {
      ++stats_.sentDropped;
      outcomes_.push_back(false);
      outbox_.pop_front();
      transmissions_ = 0;
      sync_ = 0x40;
    }
  }
  if (inFlight_ || outbox_.empty()) return;
  const Bytes& payload = outbox_.front();
  const std::size_t n = payload.size();
  const std::uint8_t header = static_cast<std::uint8_t>(sync_ | txSequence_ |
                                                        (transmissions_ > 0 ? 0x04 : 0) |
                                                        (((n >> 8) & 0x03) << 4));
  Bytes frame;
  frame.push_back(header);
  frame.push_back(static_cast<std::uint8_t>(n & 0xFF));
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(Xor(frame, frame.size()));
  if (corruptNext_) {
    corruptNext_ = false;
    frame.back() ^= 0xFF;
  }
  if (halveNext_) {
    halveNext_ = false;
    frame.resize(frame.size() / 2);
  }
  WriteAll(frame);
  if (duplicateNext_) {
    duplicateNext_ = false;
    WriteAll(frame);
  }
  inFlight_ = true;
  inFlightHeader_ = header;
  sentAt_ = now;
  ++transmissions_;
}

void DatalinkPeer::Send(Bytes payload) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    outbox_.push_back(std::move(payload));
  }
  Wake();
}

void DatalinkPeer::SendRaw(Bytes bytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ScheduleLocked(Clock::now(), std::move(bytes));
  }
  Wake();
}

void DatalinkPeer::SendPingRequest(std::uint8_t header) { SendRaw(Bytes{header}); }

void DatalinkPeer::DropAcks(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  dropAcks_ = count;
}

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

void DatalinkPeer::SendAnnouncedLength(std::size_t length) {
  SendRaw(Bytes{static_cast<std::uint8_t>(((length >> 8) & 0x03) << 4),
                static_cast<std::uint8_t>(length & 0xFF)});
}

void DatalinkPeer::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mu_);
  silent_ = silent;
  state_ = 0;
  if (silent) timed_.clear();
}

void DatalinkPeer::SendStaleAck() {
  std::uint8_t header;
  {
    std::lock_guard<std::mutex> lock(mu_);
    header = static_cast<std::uint8_t>(0x01 | (rxExpected_ ^ 0x08));
  }
  SendRaw(Bytes{header});
}

std::vector<Bytes> DatalinkPeer::Received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::vector<Bytes> DatalinkPeer::ReceivedFrom(std::size_t first) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (first >= received_.size()) return {};
  return std::vector<Bytes>(received_.begin() + static_cast<std::ptrdiff_t>(first), received_.end());
}

PeerStats DatalinkPeer::Stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stats_;
}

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

bool DatalinkPeer::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
  return true;
}

bool DatalinkPeer::WaitReceived(std::size_t n, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Received().size() >= n; }, timeout);
}

bool DatalinkPeer::WaitSendsDone(std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return PendingSends() == 0; }, timeout);
}

}  // namespace tkvpeer
