#include "datalink/SerialDriver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "trace/Trace.h"

namespace corbel {

namespace {
constexpr int kNormal = tkv::kTraceNormal;
constexpr int kVerbose = tkv::kTraceVerbose;
}  // namespace

SerialDriver::SerialDriver(tkv::Runtime& runtime, int connectionType, SerialDriverParts parts)
    : tkv::ReactiveTask(runtime, "SerialDriver", 10), parts_(std::move(parts)), connectionType_(connectionType) {
    {
        TimedHold clock(parts_.clockLock, kClockLockWaitMs);
        ackTimer_ = std::make_unique<tkv::Timer>("ackTimer", parts_.clock);
        pingTimer_ = std::make_unique<tkv::Timer>("pingTimer", parts_.clock);
        remainderTimer_ = std::make_unique<tkv::Timer>("remainderTimer", parts_.clock);
        Attach(pingTimer_->Expired(), kPingTimer);
        Attach(ackTimer_->Expired(), kAckTimer);
        Attach(remainderTimer_->Expired(), kRemainderTimer);
        Start();
        if (connectionType_ != kStandAlone) pingTimer_->Start(kPingPeriodMs);
    }
    lastLineActivity_ = parts_.env.tickMs() - (kLineQuietMs + 1);
    messageGap_ = static_cast<std::uint32_t>(parts_.env.setting("MessageGap", 5));
    pingSwitch_.store(parts_.env.setting("DataLinkPing", 1) != 0);
    remoteDelay_ = static_cast<std::uint32_t>(parts_.env.setting("RemoteDelay", static_cast<int>(messageGap_)));
    ackTimeout_ = static_cast<std::uint32_t>(parts_.env.setting("AckTimeoutValue", 1500));
}

SerialDriver::~SerialDriver() {
    // The port's threads call into this object: they are stopped first, without the clock lock
    // (the read thread may be waiting for it).
    if (parts_.port.IsOpen()) CloseLine();
    {
        TimedHold clock(parts_.clockLock, kClockLockWaitMs);
        Stop();
        ackTimer_.reset();
        pingTimer_.reset();
        remainderTimer_.reset();
    }
    Flush();
}

void SerialDriver::Trace(int level, const char* format, ...) {
    char buffer[256];  // one buffer per call: four threads trace
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    parts_.tracer.TraceMessage(buffer, level);
}

void SerialDriver::Gap() { parts_.env.sleepMs(connectionType_ == kRemote ? remoteDelay_ : messageGap_); }

void SerialDriver::StartTimer(tkv::Timer& timer, std::uint32_t ms) {
    TimedHold clock(parts_.clockLock, kClockLockWaitMs);
    if (!clock) {
        Trace(kNormal, "Cannot %s %s, Clock Mutex Timeout!", ms ? "Start" : "Stop", timer.name().c_str());
        return;
    }
    timer.Start(ms);
}

bool SerialDriver::LineIdleLocked(bool work) {
    const std::uint32_t now = parts_.env.tickMs();
    std::uint32_t retry = kLineQuietMs + 1;
    if (!parts_.port.OutputEmpty()) {
        lastLineActivity_ = now;
    } else if (now - lastLineActivity_ > kLineQuietMs) {
        lastLineActivity_ = now;
        return true;
    } else {
        retry = kLineQuietMs + 1 - (now - lastLineActivity_);
    }
    if (work && (retryInMs_ == 0 || retry < retryInMs_)) retryInMs_ = retry;
    return false;
}

void SerialDriver::WriteLine(const std::uint8_t* bytes, std::size_t n) {
    std::lock_guard<std::mutex> line(writeMu_);
    parts_.port.Write(bytes, n);
}

void SerialDriver::Monitor(const std::uint8_t* bytes, std::size_t n) {
    if (!monitorOn_.load() || !parts_.env.monitor) return;
    char head[32];
    std::snprintf(head, sizeof head, "%lu <<", static_cast<unsigned long>(parts_.env.tickMs()));
    std::string line = head;
    for (std::size_t i = 0; i < n; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
        line += hex;
    }
    parts_.env.monitor(line);
}

void SerialDriver::DropPacket(std::uint32_t id) {
    parts_.notify.PostStatus(kStatusDropped, static_cast<std::intptr_t>(id));
}

// ---- queueing

void SerialDriver::QueuePacket(const std::uint8_t* bytes, std::size_t length, std::uint32_t id) {
    if (length == 0 || length > kMaxPayload || bytes == nullptr) {
        Trace(kNormal, "Cannot Queue Packet, Invalid Length %zu", length);
        DropPacket(id);
        return;
    }
    auto packet = std::make_unique<DatalinkPacket>();
    packet->id = id;
    packet->bytes.assign(bytes, bytes + length);
    {
        TimedHold queue(parts_.queueLock, kQueueWaitMs);
        if (!queue) {
            Trace(kNormal, "Cannot Queue Packet, Mutex Timeout!");
            DropPacket(id);
            return;
        }
        if (writeList_.size() >= kQueueLimit) {
            Trace(kNormal, "Max Datalink Queue Size of %d Reached", static_cast<int>(kQueueLimit));
            DropPacket(id);
            return;
        }
        ++queuedCount_;
        Trace(kVerbose, "Queueing PacketID %d , @%lu ", static_cast<int>(queuedCount_),
              static_cast<unsigned long>(parts_.env.tickMs()));
        writeList_.Append(std::move(packet));
        queued_.store(writeList_.size());
    }
    parts_.port.WakeWriter();
}

std::size_t SerialDriver::QueuedPackets() {
    TimedHold queue(parts_.queueLock, kQueueWaitMs);
    return queue ? writeList_.size() : 0;
}

void SerialDriver::RemoveHead(bool acknowledged) {
    std::optional<std::uint32_t> id;
    {
        TimedHold queue(parts_.queueLock, kRemoveWaitMs);
        if (!queue) {
            Trace(kNormal, "Cannot Remove Packet, Mutex Timeout!");
            return;
        }
        if (auto head = writeList_.TakeHead()) id = head->id;
        queued_.store(writeList_.size());
    }
    if (id) parts_.notify.PostStatus(acknowledged ? kStatusAcked : kStatusDropped, static_cast<std::intptr_t>(*id));
}

void SerialDriver::Flush() {
    std::vector<std::uint32_t> ids;
    {
        TimedHold queue(parts_.queueLock, kRemoveWaitMs);
        if (!queue) {
            Trace(kNormal, "Cannot Flush Queue, Mutex Timeout!");
            return;
        }
        while (auto head = writeList_.TakeHead()) ids.push_back(head->id);
        queued_.store(0);
    }
    // Reported after the lock is released: the notify window may queue again from its handler.
    for (std::uint32_t id : ids) {
        parts_.notify.SendStatus(kStatusDropped, static_cast<std::intptr_t>(id));
        Trace(kNormal, "Flushing - Removed Packet");
    }
}

// ---- writer

std::uint32_t SerialDriver::WritePass() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        retryInMs_ = 0;
    }
    SendAck();
    SendNak();
    SendPing();
    SendPacket();
    CheckAckTimeout();
    std::lock_guard<std::mutex> lock(mu_);
    return retryInMs_;
}

void SerialDriver::SendAck() {
    std::uint8_t header;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!ackPending_ || !LineIdleLocked(true)) return;
        header = AckFor(lastDataHeader_);
        ackPending_ = false;
        farSyncAckDue_ = false;
    }
    Gap();
    WriteLine(&header, 1);
    parts_.port.WaitTransmitEmpty(kControlTxEmptyWaitMs);
    Gap();
    SendPacket();
}

void SerialDriver::SendNak() {
    std::uint8_t header;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!nakPending_ || !LineIdleLocked(true)) return;
        header = NakFor(lastDataHeader_);
        nakPending_ = false;
    }
    Gap();
    WriteLine(&header, 1);
    parts_.port.WaitTransmitEmpty(kControlTxEmptyWaitMs);
    Gap();
}

void SerialDriver::SendPing() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!pingPending_ || !LineIdleLocked(true)) return;
        pingPending_ = false;
    }
    const std::uint8_t request = kPingRequest;
    Gap();
    Trace(kVerbose, "Sending Ping Cmd @%lu", static_cast<unsigned long>(parts_.env.tickMs()));
    WriteLine(&request, 1);
    parts_.port.WaitTransmitEmpty(kControlTxEmptyWaitMs);
    Gap();
}

void SerialDriver::SendPacket() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (waitingAck_ && !retransmitDue_) return;
        if (HeldLocked()) return;
        // Our ACK of the far end's sync frame goes first: a frame ahead of it would be taken in the
        // far end's old sequence, and answered in it, while we count it in the new one.
        if (farSyncAckDue_ && ackPending_) return;
        farSyncAckDue_ = false;
        // A sync frame waits while a frame of the far end is coming in (at most until the remainder
        // timer ends it): its ACK would be taken in as that frame's missing bytes when the frame was
        // cut short. The far end restarts its sequence when it hears our sync frame, and its next
        // frames could no longer be told from repeats without that ACK.
        if (sync_ && rxState_ != 0 && parts_.env.tickMs() - rxHeaderMs_ <= 2 * kRemainderMs) return;
        if (!LineIdleLocked(queued_.load() > 0)) return;
    }
    std::vector<std::uint8_t> frame;
    std::uint32_t id = 0;
    {
        TimedHold queue(parts_.queueLock, kQueueWaitMs);
        if (!queue) return;
        DatalinkPacket* head = writeList_.Head();
        if (!head) return;
        std::lock_guard<std::mutex> lock(mu_);
        waitingAck_ = true;
        frameOnLine_ = false;
        retransmitDue_ = false;
        ackTimedOut_ = false;
        syncInFlight_ = sync_ != 0;
        if (!syncInFlight_) syncDoubt_ = false;  // the far end's own sync frame ended the sync
        syncCopyResent_ = retransmits_ > 0;
        // An ACK not written yet follows this frame onto the line: its frame is still under way for
        // the far end when it hears this one.
        heardDuringSync_ = ackPending_;
        const std::uint8_t bits =
            static_cast<std::uint8_t>(sync_ | txSequence_ | (retransmits_ > 0 ? kRetransmitBit : 0));
        // This copy goes after our ACK of any sync frame of the far end: in its new sequence.
        copyBeforeFarSync_ = false;
        lastCopyEcho_ = bits & kEchoBits;
        frame = BuildDataFrame(head->bytes.data(), head->bytes.size(), bits);
        id = head->id;
    }
    Trace(kVerbose, "Sending PacketID %d , @%lu", static_cast<int>(id),
          static_cast<unsigned long>(parts_.env.tickMs()));
    Gap();
    StartTimer(*ackTimer_, ackTimeout_);
    {
        std::lock_guard<std::mutex> lock(mu_);
        frameOnLine_ = true;
    }
    WriteLine(frame.data(), frame.size());
    parts_.port.WaitTransmitEmpty(kDataTxEmptyWaitMs);
    Gap();
}

void SerialDriver::CheckAckTimeout() {
    bool giveUp = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!ackTimedOut_ || !waitingAck_ || retransmitDue_ || HeldLocked()) return;
        ackTimedOut_ = false;
        ++retransmits_;
        if (syncInFlight_) syncDoubt_ = true;
        if (retransmits_ >= kMaxTransmissions) {
            giveUp = true;
            retransmits_ = 0;
            waitingAck_ = false;
            copyBeforeFarSync_ = false;
            // The far end may have taken the packet and lost only the ACKs: start the next packet
            // with the sync bit, so that it cannot be taken for a repeat and silently swallowed.
            sync_ = kSyncBit;
        } else {
            retransmitDue_ = true;
        }
    }
    if (giveUp) {
        Trace(kNormal, "Packet Timeout - Deleting");
        RemoveHead(false);
        parts_.port.PurgeOutput();
        parts_.notify.PostRetransmitsExceeded();
    }
    parts_.port.WakeWriter();
}

// ---- receiver

void SerialDriver::ResetReceiveLocked() {
    rxState_ = 0;
    rxCount_ = 0;
    rxWanted_ = 1;
}

bool SerialDriver::TransmitSequenceCheckLocked(std::uint8_t header) {
    // The ACK of a frame sent with the sync bit, also when the far end's own sync frame ended our
    // sync meanwhile: the far end took it without toggling its expected bit, so ours stays at 0.
    // The far end restarts its sequence at every copy it hears, so only the ACK of the copy sent
    // last settles where it stands (a late ACK of the first copy, its bit 2 clear, does not). A
    // frame of its own whose ACK we wrote after that copy was under way when it restarted: it
    // counts that frame as the first of the new sequence (taking our ACK or resending it with
    // bit 0), so its next frame has bit 8.
    if ((sync_ || syncInFlight_) && !(header & kSyncBit)) {
        if (syncInFlight_ && ((header & kRetransmitBit) != 0) != syncCopyResent_) return false;
        txSequence_ = 0;
        rxSequence_ = heardDuringSync_ ? kSequenceBit : 0;
        sync_ = 0;
        syncInFlight_ = false;
        heardDuringSync_ = false;
        syncDoubt_ = false;
        return true;
    }
    if (copyBeforeFarSync_) {
        // The copy under way when the far end restarted: answered in its old sequence, it settles the
        // frame, and our bit stays at the 0 the far end expects once it hears our ACK of its sync
        // frame. Only the ACK of that copy settles it (another copy's comes from the old sequence
        // too, or was answered already).
        if ((header & kEchoBits) != lastCopyEcho_) return false;
        copyBeforeFarSync_ = false;
        return true;
    }
    if ((header & kSequenceBit) == txSequence_) {
        txSequence_ ^= kSequenceBit;
        return true;
    }
    return false;
}

bool SerialDriver::ReceiveSequenceCheckLocked(std::uint8_t header) {
    if (header & kSyncBit) {
        txSequence_ = 0;
        rxSequence_ = 0;
        sync_ = 0;
        farSyncAckDue_ = true;
        // A frame of ours under way (not our own sync frame, which settles by its own rule) reaches
        // the far end before our ACK of this frame.
        if (waitingAck_ && !syncInFlight_) copyBeforeFarSync_ = true;
        return true;
    }
    if ((header & kSequenceBit) == rxSequence_) {
        rxSequence_ ^= kSequenceBit;
        return true;
    }
    return false;
}

void SerialDriver::OnAck(std::uint8_t header) {
    bool take = false;
    {
        // Clock lock first (the timer thread's order), so that the ACK wait cannot run out between
        // the check and the stop.
        TimedHold clock(parts_.clockLock, kClockLockWaitMs);
        std::lock_guard<std::mutex> lock(mu_);
        // An ACK while no frame awaits one is a late one for a packet already settled (acknowledged
        // by its copy's ACK, or given up): it must not toggle the sequence bit or end the sync, or
        // the next frame would go with the bit the far end takes for a repeat, be acknowledged and
        // never delivered.
        // Nor can an ACK that comes before the frame awaiting one is on the line (while it waits in
        // the writer's pause): it answers some earlier frame. Taken, it would settle a sync frame
        // (any ACK without the sync bit does) and reset our expected bit before the far end did.
        if (waitingAck_ && frameOnLine_ && TransmitSequenceCheckLocked(header)) {
            take = true;
            ackTimedOut_ = false;
            if (clock) ackTimer_->Stop();
        }
    }
    if (!take) {
        Trace(kNormal, "Invalid Ack Msg");
        return;
    }
    RemoveHead(true);
    {
        std::lock_guard<std::mutex> lock(mu_);
        retransmits_ = 0;
        waitingAck_ = false;
        retransmitDue_ = false;
        ackTimedOut_ = false;
    }
    parts_.port.WakeWriter();
}

void SerialDriver::OnPing(std::uint8_t header) {
    bool answer = false;
    if (IsPingRequest(header)) {
        std::lock_guard<std::mutex> lock(mu_);
        answer = LineIdleLocked();
    }
    if (answer) {
        parts_.env.sleepMs(kPingAnswerPauseMs);
        const std::uint8_t reply = PingAnswerFor(header);
        WriteLine(&reply, 1);
    }
    parts_.notify.PostStatus(kStatusLink, kLinkPing);
    std::lock_guard<std::mutex> lock(mu_);
    pingMiss_ = 0;
}

bool SerialDriver::Poll() {
    if (Held()) return false;
    if (receiveBusy_.exchange(true)) return false;
    bool took = false;
    for (bool again = true; again;) {
        again = false;
        std::unique_lock<std::mutex> lock(mu_);
        switch (rxState_) {
            case 0: {
                std::uint8_t header = 0;
                if (parts_.port.Read(&header, 1) != 1) break;
                took = true;
                rx_[0] = header;
                rxCount_ = 1;
                rxWanted_ = 1;
                switch (header & kTypeMask) {
                    case kFrameData: {
                        const bool waiting = waitingAck_;
                        rxState_ = 1;
                        rxHeaderMs_ = parts_.env.tickMs();
                        lock.unlock();
                        Trace(kVerbose, waiting ? "Rcvd Data Header, But waiting Ack" : "Rcvd Data Header");
                        StartTimer(*remainderTimer_, kRemainderMs);
                        again = true;
                        break;
                    }
                    case kFrameAck:
                        ResetReceiveLocked();
                        lock.unlock();
                        Trace(kVerbose, "Rcvd Ack @%lu ", static_cast<unsigned long>(parts_.env.tickMs()));
                        Monitor(&header, 1);
                        OnAck(header);
                        break;
                    case kFrameNak:
                        ResetReceiveLocked();
                        lock.unlock();
                        Trace(kNormal, "Rcvd NAK");
                        Monitor(&header, 1);
                        break;
                    default:
                        ResetReceiveLocked();
                        lock.unlock();
                        Trace(kVerbose, "Rcvd Ping Command");
                        Monitor(&header, 1);
                        OnPing(header);
                        break;
                }
                break;
            }
            case 1: {
                std::uint8_t lengthByte = 0;
                if (parts_.port.Read(&lengthByte, 1) != 1) break;
                took = true;
                rx_[1] = lengthByte;
                rxCount_ = 2;
                rxLength_ = static_cast<std::uint32_t>(AnnouncedLength(rx_[0], lengthByte));
                if (rxLength_ > kMaxPayload) {
                    // The remainder timer keeps running and purges once more when it expires.
                    ResetReceiveLocked();
                    lock.unlock();
                    Trace(kNormal, "ProcessLength - data length exceeded");
                    parts_.port.PurgeInput();
                    break;
                }
                rxWanted_ = rxLength_;
                rxState_ = 2;
                again = true;
                break;
            }
            case 2: {
                // A frame announcing 0 bytes never gets here past this point: nothing is read for it,
                // and the remainder timer discards it.
                const std::size_t n = parts_.port.Read(rx_ + rxCount_, rxWanted_);
                if (n == 0) break;
                took = true;
                rxCount_ += static_cast<std::uint32_t>(n);
                rxWanted_ -= static_cast<std::uint32_t>(n);
                if (rxWanted_ > 0) break;
                rxWanted_ = 1;
                rxState_ = 3;
                again = true;
                break;
            }
            case 3: {
                std::uint8_t check = 0;
                if (parts_.port.Read(&check, 1) != 1) break;
                took = true;
                rx_[rxCount_++] = check;
                const std::uint8_t header = rx_[0];
                const std::size_t length = rxLength_;
                std::vector<std::uint8_t> frame;
                if (monitorOn_.load()) frame.assign(rx_, rx_ + rxCount_);
                const bool good = Lrc(rx_, rxCount_ - 1) == check;
                bool accepted = false;
                // While our sync is in doubt (a copy's ACK never came, and the next sync frame awaits its
                // ACK or waits to go) the far end may have restarted its sequence unseen at any copy: its
                // frames without the sync bit cannot be told from repeats. They get no ACK and come again
                // once the sync is settled, in the sequence that then holds.
                const bool deferred = good && !(header & kSyncBit) && syncDoubt_ &&
                                      (waitingAck_ ? syncInFlight_ : sync_ && queued_.load() > 0);
                if (deferred) {
                    // Nothing is answered: not even the last frame's header changes.
                } else if (good) {
                    lastDataHeader_ = header;
                    ackPending_ = true;
                    if (syncInFlight_ && waitingAck_) heardDuringSync_ = true;
                    accepted = ReceiveSequenceCheckLocked(header);
                    if (accepted) std::memcpy(delivery_, rx_ + 2, length);
                } else {
                    lastDataHeader_ = header;
                    nakPending_ = true;
                }
                ResetReceiveLocked();
                lock.unlock();
                StartTimer(*remainderTimer_, 0);
                if (!frame.empty()) Monitor(frame.data(), frame.size());
                const unsigned long now = parts_.env.tickMs();
                if (deferred) {
                    Trace(kNormal, "Rx Frame(%02x) Not Acknowledged While Resynchronising @%lu ", header, now);
                } else if (good) {
                    Trace(kVerbose, "LRC  OK @%lu ", now);
                    parts_.port.WakeWriter();
                    if (accepted)
                        parts_.notify.SendPacket(delivery_, length);
                    else
                        Trace(kNormal, "Invalid Rx Sequence(%02x) @%lu ", header, now);
                } else {
                    Trace(kNormal, "Invalid LRC @%lu, Clearing Rx Port", now);
                    parts_.port.PurgeInput();
                    parts_.port.WakeWriter();
                }
                break;
            }
            default:
                rxState_ = 0;
                lock.unlock();
                Trace(kNormal, "Invalid Poll State");
                break;
        }
    }
    receiveBusy_.store(false);
    return took;
}

// ---- timers

int SerialDriver::React(int eventIndex, int) {
    switch (eventIndex) {
        case kAckTimer: {
            {
                std::lock_guard<std::mutex> lock(mu_);
                ackTimedOut_ = true;
            }
            parts_.port.WakeWriter();
            break;
        }
        case kPingTimer: OnPingTimer(); break;
        case kRemainderTimer: {
            {
                std::lock_guard<std::mutex> lock(mu_);
                ResetReceiveLocked();
            }
            parts_.port.PurgeInput();
            parts_.port.WakeWriter();  // a sync frame may have waited for the frame to end
            break;
        }
        default: Trace(kNormal, "Invalid Serial Driver Reactive Task Message"); break;
    }
    return 0;
}

void SerialDriver::OnPingTimer() {
    if (Held()) {
        StartTimer(*pingTimer_, kPingPeriodMs);
        return;
    }
    bool request = false;
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!pingSwitch_.load()) {
            pingMiss_ = 0;
        } else if (!pingPending_) {
            pingPending_ = true;
            request = true;
            ++pingMiss_;
            lost = pingMiss_ > kLossMissCount;
        }
    }
    if (request) parts_.port.WakeWriter();
    if (lost) DeclareLoss();
    std::uint8_t miss;
    {
        std::lock_guard<std::mutex> lock(mu_);
        miss = pingMiss_;
    }
    StartTimer(*pingTimer_, miss > 1 ? kPingPeriodMissedMs : kPingPeriodMs);
}

void SerialDriver::DeclareLoss() {
    if (connectionType_ == kRemote) {
        Trace(kNormal, "Dropping Line");
        parts_.port.PulseDtr();
    }
    parts_.notify.PostStatus(kStatusLink, kLinkLost);
    Flush();
    bool wasWaiting;
    {
        std::lock_guard<std::mutex> lock(mu_);
        wasWaiting = waitingAck_;
        waitingAck_ = false;
        copyBeforeFarSync_ = false;
        retransmitDue_ = false;
        ackTimedOut_ = false;
        sync_ = kSyncBit;
        pingMiss_ = kLossMissCount + 1;
        // The first packet after a recovery gets all its transmissions.
        retransmits_ = 0;
    }
    if (wasWaiting) StartTimer(*ackTimer_, 0);
}

// ---- line

bool SerialDriver::OpenLine(std::uint32_t) {
    if (!parts_.port.Open()) return false;
    std::lock_guard<std::mutex> lock(mu_);
    sync_ = kSyncBit;
    retransmits_ = 0;
    pingMiss_ = 0;
    copyBeforeFarSync_ = false;
    return true;
}

void SerialDriver::CloseLine() {
    parts_.port.PulseDtr();
    Trace(kNormal, "Serial Port Closed");
    parts_.port.Close();
}

bool SerialDriver::Held() const {
    std::lock_guard<std::mutex> lock(mu_);
    return HeldLocked();
}

bool SerialDriver::LinkHeld() const {
    std::lock_guard<std::mutex> lock(mu_);
    return linkHeld_;
}

void SerialDriver::SetLinkHeld(bool held) {
    std::lock_guard<std::mutex> lock(mu_);
    linkHeld_ = held;
}

void SerialDriver::SetPingMiss(std::uint8_t count) {
    std::lock_guard<std::mutex> lock(mu_);
    pingMiss_ = count;
}

void SerialDriver::SetSync() {
    std::lock_guard<std::mutex> lock(mu_);
    sync_ = kSyncBit;
}

std::uint8_t SerialDriver::PingMiss() const {
    std::lock_guard<std::mutex> lock(mu_);
    return pingMiss_;
}
std::uint8_t SerialDriver::SyncFlag() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sync_;
}
std::uint8_t SerialDriver::RetransmitCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return retransmits_;
}
bool SerialDriver::WaitingForAck() const {
    std::lock_guard<std::mutex> lock(mu_);
    return waitingAck_;
}
int SerialDriver::ReceiveState() const {
    std::lock_guard<std::mutex> lock(mu_);
    return rxState_;
}

}  // namespace corbel
