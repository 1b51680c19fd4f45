// The datalink task: framing, acknowledgement, retransmission, ping and loss detection.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "datalink/Datalink.h"
#include "datalink/LinePort.h"
#include "runtime/ReactiveTask.h"
#include "runtime/ReferenceClock.h"

namespace tkv {
class Tracer;
}

namespace corbel {

enum ConnectionKind : int { kLocal = 0, kRemote = 1, kStandAlone = 2 };

// One queued transmit packet: the caller's id and the driver's own copy of the payload.
struct DatalinkPacket {
    std::uint32_t id;
    std::vector<std::uint8_t> bytes;
};

// The transmit queue in the order of queueing; its head is the packet being sent or next.
// Changed only under the queue lock.
class WriteList {
public:
    std::size_t size() const { return packets_.size(); }
    bool empty() const { return packets_.empty(); }
    void Append(std::unique_ptr<DatalinkPacket> packet) { packets_.push_back(std::move(packet)); }
    DatalinkPacket* Head() { return packets_.empty() ? nullptr : packets_.front().get(); }
    std::unique_ptr<DatalinkPacket> TakeHead() {
        if (packets_.empty()) return nullptr;
        auto head = std::move(packets_.front());
        packets_.pop_front();
        return head;
    }

private:
    std::list<std::unique_ptr<DatalinkPacket>> packets_;
};

// What the driver is built on. The references must outlive it.
struct SerialDriverParts {
    tkv::ReferenceClock& clock;  // the driver's reference clock
    TimedLock& clockLock;        // held for every tick step and every timer Start and Stop
    TimedLock& queueLock;        // guards the WriteList
    LinePort& port;
    DriverNotify& notify;
    tkv::Tracer& tracer;
    DatalinkEnv env;
};

// Runs on four threads: the timer thread (React), the read thread (Poll), the write thread
// (WritePass) and the callers of QueuePacket. The flags, counters, sequence bits and receive
// state are guarded by one internal mutex that is never held across a port write, a wait for
// another lock, or a synchronous window message.
class SerialDriver : public tkv::ReactiveTask {
public:
    enum TimerEvent { kAckTimer = 1, kPingTimer = 2, kRemainderTimer = 4 };

    // Takes the clock lock (recursive) while it creates and starts its timers.
    SerialDriver(tkv::Runtime& runtime, int connectionType, SerialDriverParts parts);
    // Closes the line (joining the port's threads, without the clock lock), then stops the task
    // and the timers and flushes the queue.
    ~SerialDriver() override;

    int React(int eventIndex, int value) override;

    // Queues a copy of the payload; every packet that cannot be queued is reported dropped.
    void QueuePacket(const std::uint8_t* bytes, std::size_t length, std::uint32_t id);
    // One step of the receive machine. True when it took bytes from the port (the caller may
    // poll again at once).
    bool Poll();
    // One pass of the writer: SendAck, SendNak, SendPing, SendPacket, CheckAckTimeout. Returns
    // the milliseconds after which a frame held back only by the line idle test may go (the
    // writer's next pass should come no later), or 0 when nothing waits for the line.
    std::uint32_t WritePass();
    void SendAck();
    void SendNak();
    void SendPing();
    void SendPacket();
    void CheckAckTimeout();

    // Opens the port; on success sets the sync flag and zeroes the retransmission and ping-miss
    // counts. The baud rate is fixed at 19200 by the port.
    bool OpenLine(std::uint32_t baud = 0);
    // Closes through the line: DTR pulse, "Serial Port Closed", the port's threads stopped.
    void CloseLine();
    void RemoveHead(bool acknowledged);
    // Reports every queued packet dropped (sent synchronously, after the queue lock is released).
    void Flush();

    bool Held() const;
    void SetLinkHeld(bool held);
    // The hold alone (Held also counts a closed port).
    bool LinkHeld() const;
    void SetPingMiss(std::uint8_t count);
    void SetSync();
    void SetPingSwitch(bool on) { pingSwitch_.store(on); }
    bool PingSwitch() const { return pingSwitch_.load(); }
    void SetMonitor(bool on) { monitorOn_.store(on); }
    int connectionType() const { return connectionType_; }
    LinePort& port() { return parts_.port; }

    // Read-only views for tests and traces.
    std::uint8_t PingMiss() const;
    std::uint8_t SyncFlag() const;
    std::uint8_t RetransmitCount() const;
    bool WaitingForAck() const;
    int ReceiveState() const;
    std::size_t QueuedPackets();
    std::uint32_t messageGap() const { return messageGap_; }
    std::uint32_t remoteDelay() const { return remoteDelay_; }
    std::uint32_t ackTimeout() const { return ackTimeout_; }

private:
    void Gap();
    void Trace(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void StartTimer(tkv::Timer& timer, std::uint32_t ms);
    // Line idle test; call with mu_ held. When the line is not idle and `work` is set, notes when
    // the test may succeed, for WritePass's answer.
    bool LineIdleLocked(bool work = false);
    bool HeldLocked() const { return linkHeld_ || !parts_.port.IsOpen(); }
    void WriteLine(const std::uint8_t* bytes, std::size_t n);
    void Monitor(const std::uint8_t* bytes, std::size_t n);
    void ResetReceiveLocked();
    bool TransmitSequenceCheckLocked(std::uint8_t header);
    bool ReceiveSequenceCheckLocked(std::uint8_t header);
    void OnAck(std::uint8_t header);
    void OnPing(std::uint8_t header);
    void OnPingTimer();
    void DeclareLoss();
    void DropPacket(std::uint32_t id);

    SerialDriverParts parts_;
    const int connectionType_;
    std::uint32_t messageGap_ = 5;
    std::uint32_t remoteDelay_ = 5;
    std::uint32_t ackTimeout_ = 1500;
    std::unique_ptr<tkv::Timer> ackTimer_;
    std::unique_ptr<tkv::Timer> pingTimer_;
    std::unique_ptr<tkv::Timer> remainderTimer_;

    mutable std::mutex mu_;
    // Receive state (read thread; React(4) resets it).
    std::uint8_t rx_[kMaxFrame] = {};
    std::uint32_t rxCount_ = 0;
    std::uint32_t rxWanted_ = 1;
    std::uint32_t rxLength_ = 0;
    std::uint8_t rxSequence_ = 0;
    int rxState_ = 0;
    std::uint32_t rxHeaderMs_ = 0;  // when the header of the frame coming in was read
    // Where a delivered payload is handed over from; the read thread's alone.
    std::uint8_t delivery_[kMaxPayload] = {};
    // Transmit state.
    bool ackPending_ = false;
    std::uint8_t lastDataHeader_ = 0;
    bool nakPending_ = false;
    bool pingPending_ = false;
    bool ackTimedOut_ = false;
    bool waitingAck_ = false;
    // The frame awaiting its ACK has gone on the line: an ACK before that is a stale one.
    bool frameOnLine_ = false;
    // The ACK wait ran out and the head is to go again: still counted as waiting for the ACK, so
    // that a late ACK for the copy already sent is taken rather than resent with a new bit.
    bool retransmitDue_ = false;
    // The frame awaiting its ACK carried the sync bit, and with the retransmission bit or not; a
    // good data frame whose ACK went after that frame's last copy (the far end's frame under way
    // when that copy made it restart its sequence).
    bool syncInFlight_ = false;
    bool syncCopyResent_ = false;
    bool heardDuringSync_ = false;
    // A sync frame's ACK wait ran out: the far end may have restarted its sequence without our
    // hearing it, until an ACK settles a sync frame.
    bool syncDoubt_ = false;
    // The far end's sync frame was taken and our ACK of it has not gone yet: the far end restarts
    // its sequence only when it hears that ACK, so no data frame of ours goes before it.
    bool farSyncAckDue_ = false;
    // A copy of our frame was under way when the far end's sync frame came (it goes before our ACK
    // of that frame): the far end answers it in its old sequence, and the ACK of that copy (its
    // bits in lastCopyEcho_) settles the frame without moving our bit off the restarted 0.
    bool copyBeforeFarSync_ = false;
    std::uint8_t lastCopyEcho_ = 0;  // bits 2 and 3 of the copy of the head frame sent last
    std::uint8_t retransmits_ = 0;
    std::uint8_t txSequence_ = 0;
    bool linkHeld_ = true;
    std::uint8_t pingMiss_ = 0;
    std::uint8_t sync_ = kSyncBit;
    std::uint32_t lastLineActivity_ = 0;
    std::uint32_t retryInMs_ = 0;  // this pass: the earliest time a held-back frame may go

    WriteList writeList_;
    std::uint32_t queuedCount_ = 0;  // running count of queued packets, for the trace only
    // The WriteList's size, read without the queue lock (while mu_ is held) by the writer.
    std::atomic<std::size_t> queued_{0};

    std::atomic<bool> pingSwitch_{true};
    std::atomic<bool> receiveBusy_{false};
    std::atomic<bool> monitorOn_{false};
    std::mutex writeMu_;  // one write on the line at a time
};

}  // namespace corbel
