// The machine's end of the serial line for tests: it owns a pseudo-terminal pair (the driver
// opens the slave), parses what it hears as the machine does (the type in bits 0-1, bit 7
// ignored, a frame not complete 1000 ms after its header discarded), acknowledges, answers pings,
// sends data of its own with its own sequence bit, injects faults on request, and can model the
// line rate. A pseudo-terminal moves bytes at once; with the model each direction carries one
// byte per 10 bit times: what the PC wrote is taken in only once its last bit would have arrived,
// and what the peer sends reaches the PC only once its last bit would have left, one thing after
// another on the line. Runs on its own thread; every call is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tkvpeer {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct PeerOptions {
    int baud = 0;                       // >0: the line-rate model at this rate, both ways
    std::uint32_t ackDelayMs = 0;       // turnaround before each ACK
    std::uint32_t retransmitMs = 1500;  // its own ACK wait for the data it sends
    int maxTransmissions = 8;
    // A serial device to serve on (raw 19200 8N1) instead of a new pseudo-terminal pair.
    std::string device;
    // For the driver's own tests: also refuse what the machine only tolerates (bit 7 set, bits
    // beyond the type and the echoed bits, an ACK whose bit 2 differs from its frame's, an ACK
    // nothing waits for), counting each as a protocol error.
    bool strict = false;
    // When set, one line for every frame heard and sent, with the time and what the peer made of
    // it (for a soak's post-mortem; the caller owns and closes the file).
    std::FILE* journal = nullptr;
};

// A payload the peer delivered, with the header of the frame that carried it and the number of
// resynchronisations (sequence bits reset by the sync rule) this end had made by then.
struct Delivery {
    Bytes payload;
    std::uint8_t header = 0;
    std::uint32_t resyncs = 0;
};

// One transmission of an own payload (`packet` counts the payloads queued, from 0).
struct Transmission {
    std::size_t packet = 0;
    std::uint8_t header = 0;
    std::uint32_t resyncs = 0;  // as in Delivery, when the frame went
    bool whole = true;          // not halved
    bool checked = true;        // its check byte right
};

struct PeerStats {
    int dataFrames = 0;      // good data frames received (duplicates included)
    int duplicates = 0;      // good frames with the repeated sequence bit: ACKed, not delivered
    int syncFrames = 0;      // received with the sync bit
    int retransmitted = 0;   // received with the retransmission bit
    int protocolErrors = 0;  // anything the strict parser refused
    int pingRequests = 0;
    int pingAnswers = 0;   // answers to its own requests
    int acksAccepted = 0;  // for its own data
    int acksRefused = 0;
    int naks = 0;
    int sentDropped = 0;        // own packets given up
    int remainderDiscards = 0;  // frames not complete 1000 ms after their header
    // What the peer sent: data frames (retransmissions included) and control frames.
    int dataSent = 0;
    int acksSent = 0;
    int naksSent = 0;
    int pingRequestsSent = 0;
    int pingAnswersSent = 0;
    // Bytes of data frames each way: with the ACK counts, what the frames of an exchange occupy
    // on the wire.
    long long dataBytesReceived = 0;
    long long dataBytesSent = 0;
};

class DatalinkPeer {
public:
    explicit DatalinkPeer(PeerOptions options = {});
    ~DatalinkPeer();
    DatalinkPeer(const DatalinkPeer&) = delete;
    DatalinkPeer& operator=(const DatalinkPeer&) = delete;

    bool ok() const { return master_ >= 0; }
    // Why the line could not be opened (when not ok).
    const std::string& error() const { return error_; }
    // The slave device the driver opens (through the COM device map), or the given device.
    const std::string& slavePath() const { return slavePath_; }

    // Queues a payload (1..600 bytes) for the PC; sent stop-and-wait.
    void Send(Bytes payload);
    // Writes bytes as they are, at once.
    void SendRaw(Bytes bytes);
    void SendPingRequest(std::uint8_t header = 0x03);

    // Once a setter returns, the callback it replaced is not running any more.
    // Called on the peer's thread, without its lock, with a line saying that an armed fault has
    // just fired ("an ACK was dropped", ...).
    void SetFaultReport(std::function<void(const std::string&)> report);
    // Called on the peer's thread, without its lock, after a payload was delivered or one of its
    // own was acknowledged or given up: whoever waits for Received or SendOutcomes can look now.
    void SetOnChange(std::function<void()> changed);

    // Faults.
    void DropAcks(int count);  // received frames get no ACK
    void DelayAcks(int count, std::uint32_t ms);
    void CorruptNextCheckByte();                   // on its next data transmission
    void HalveNextFrame();                         // its next transmission stops half-way
    void DuplicateNextFrame();                     // its next transmission goes twice
    void SendAnnouncedLength(std::size_t length);  // a header and length byte, nothing more
    void SetSilent(bool silent);                   // hears nothing, answers nothing
    void SendStaleAck();                           // an ACK nothing waits for

    std::vector<Bytes> Received() const;  // delivered payloads, in order
    // The deliveries and own transmissions since the last call, forgotten here (a long run keeps
    // its own tally instead of the peer's growing lists; Received no longer holds what was taken).
    std::vector<Delivery> TakeDeliveries();
    std::vector<Transmission> TakeTransmissions();
    std::vector<Bytes> ReceivedFrom(std::size_t first) const;  // those from index `first` on
    // Forgets the delivered payloads before index `before` (indexes stay as they were): a long run
    // that took them in keeps no record of them.
    void ForgetReceived(std::size_t before);
    PeerStats Stats() const;
    std::size_t PendingSends() const;  // own payloads not yet acknowledged or dropped
    // The fate of each own payload so far, in the order queued: true acknowledged, false given up.
    std::vector<bool> SendOutcomes() const;
    std::vector<bool> SendOutcomesFrom(std::size_t first) const;
    std::vector<Clock::time_point> PingTimes() const;
    // Waits (bounded) until pred holds; true when it did.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;
    bool WaitReceived(std::size_t n, std::chrono::milliseconds timeout) const;
    bool WaitSendsDone(std::chrono::milliseconds timeout) const;

private:
    struct Timed {
        Clock::time_point due;
        Bytes bytes;
    };
    // Bytes read from the line, taken in at the line rate: byte i when start + (i + 1) byte
    // times have passed.
    struct Arrival {
        Clock::time_point start;
        Bytes bytes;
        std::size_t taken = 0;
    };
    bool OpenPseudoTerminal();
    bool OpenDevice(const std::string& path);
    void Loop();
    void Wake();
    void ArriveLocked(const std::uint8_t* bytes, std::size_t n, Clock::time_point now);
    void TakeInLocked(Clock::time_point now);
    void OnByteLocked(std::uint8_t b, Clock::time_point at);
    void OnHeaderLocked(std::uint8_t header, Clock::time_point at);
    void OnDataFrameLocked(Clock::time_point at);
    void OnAckLocked(std::uint8_t header, Clock::time_point at);
    void CheckRemainderLocked(Clock::time_point now);
    // Puts bytes on the line from `due` on: with the line-rate model they reach the PC after
    // whatever the peer sent before them, at the end of their own wire time.
    void EmitLocked(Clock::time_point due, Bytes bytes);
    void ScheduleLocked(Clock::time_point due, Bytes bytes);
    void TransmitLocked(Clock::time_point now);
    void FiredLocked(std::string what);
    void WriteAll(const Bytes& bytes);
    void JournalLocked(Clock::time_point at, const char* what, const Bytes& frame, const char* verdict);
    void ResyncLocked();
    std::chrono::microseconds WireTime(std::size_t bytes) const;

    PeerOptions options_;
    int master_ = -1;
    int slave_ = -1;  // kept open so the line never hangs up while the driver reopens it
    int wakeFd_ = -1;
    std::string slavePath_;
    std::string error_;
    std::thread thread_;
    bool stop_ = false;

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    // Receive parser.
    int state_ = 0;
    Bytes frame_;
    std::size_t want_ = 0;
    Clock::time_point frameStart_;
    std::uint8_t rxExpected_ = 0;
    std::deque<Arrival> arrivals_;
    Clock::time_point rxLineAt_{};  // when the last byte read has wholly arrived
    Clock::time_point txLineAt_{};  // when the last byte sent has wholly left
    // Transmit.
    std::deque<Bytes> outbox_;
    bool inFlight_ = false;
    std::uint8_t inFlightHeader_ = 0;
    int transmissions_ = 0;
    Clock::time_point sentAt_;
    std::uint8_t txSequence_ = 0;
    std::uint8_t sync_ = 0x40;
    std::deque<Timed> timed_;
    // Faults.
    int dropAcks_ = 0;
    int delayAcks_ = 0;
    std::uint32_t delayMs_ = 0;
    bool corruptNext_ = false;
    bool halveNext_ = false;
    bool duplicateNext_ = false;
    bool silent_ = false;
    std::vector<std::string> fired_;  // fault lines not yet reported
    std::function<void(const std::string&)> faultReport_;
    std::function<void()> onChange_;
    std::mutex callbackMu_;  // held while a callback runs, so that clearing one waits for it
    bool changedSinceReport_ = false;
    // Observations.
    std::vector<Bytes> received_;
    std::size_t receivedBase_ = 0;               // index of received_[0] (payloads forgotten before it)
    std::vector<std::uint8_t> receivedHeaders_;  // beside received_
    std::vector<std::uint32_t> receivedResyncs_;
    std::vector<Transmission> sent_;
    std::size_t doneCount_ = 0;  // own payloads acknowledged or given up
    std::uint32_t resyncs_ = 0;
    PeerStats stats_;
    std::vector<Clock::time_point> pingTimes_;
    std::vector<bool> outcomes_;
};

}  // namespace tkvpeer
