// The datalink on an in-memory port, hand-moved time and recording sinks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datalink/SerialDriver.h"
#include "runtime/Clock.h"
#include "runtime/Runtime.h"
#include "trace/Trace.h"

namespace corbel::test {

// The far end's bytes go into `input`; what the driver writes comes out in `output`.
class MemoryPort : public LinePort {
public:
    bool IsOpen() const override { return open; }
    bool Open() override {
        if (!open && failOpen) return false;
        ++opens;
        open = true;
        return true;
    }
    void Close() override {
        if (open) ++closes;
        open = false;
    }
    std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
    bool Write(const std::uint8_t* bytes, std::size_t n) override;
    bool WaitTransmitEmpty(std::uint32_t) override { return true; }
    bool OutputEmpty() override { return outputEmpty; }
    void PurgeInput() override {
        ++inputPurges;
        input.clear();
    }
    void PurgeOutput() override { ++outputPurges; }
    void PulseDtr() override { ++dtrPulses; }
    void WakeWriter() override { ++writerWakes; }

    void Feed(const std::vector<std::uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
    // Every write so far, one entry per Write call, and forgets them.
    std::vector<std::vector<std::uint8_t>> TakeWrites();

    std::atomic<bool> open{false};
    bool failOpen = false;
    bool outputEmpty = true;
    std::deque<std::uint8_t> input;
    std::vector<std::vector<std::uint8_t>> writes;
    int opens = 0, closes = 0, inputPurges = 0, outputPurges = 0, dtrPulses = 0, writerWakes = 0;
};

// A recursive lock that can be told to refuse, and says whether anyone holds it.
class TestLock : public TimedLock {
public:
    bool Acquire(std::uint32_t timeoutMs) override;
    void Release() override;
    bool held() const { return depth_.load() > 0; }
    std::atomic<bool> refuse{false};

private:
    std::recursive_timed_mutex mutex_;
    std::atomic<int> depth_{0};
};

struct Status {
    std::uintptr_t w;
    std::intptr_t l;
    bool sent;  // synchronously rather than posted
    bool operator==(const Status&) const = default;
};

class RecordingNotify : public DriverNotify {
public:
    void PostStatus(std::uintptr_t w, std::intptr_t l) override;
    void SendStatus(std::uintptr_t w, std::intptr_t l) override;
    void SendPacket(const std::uint8_t* payload, std::size_t length) override;
    void PostRetransmitsExceeded() override { ++retransmitDialogs; }

    std::vector<Status> TakeStatuses();
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<Status> statuses;
    int retransmitDialogs = 0;
    // Called inside SendStatus, as the stack's handler would run.
    std::function<void(std::uintptr_t, std::intptr_t)> onSend;
    std::mutex mutex;
};

class TraceLog : public tkv::TraceWindowLink {
public:
    std::uint32_t FindTraceWindow() override { return 1; }
    int TraceMode(std::uint32_t) override { return tkv::kTraceVerbose; }
    bool PostLine(std::uint32_t, tkv::TraceLine* line) override;
    bool Contains(const std::string& text) const;
    int Count(const std::string& text) const;
    std::vector<std::string> Lines() const;
    std::vector<std::string> lines;
    mutable std::mutex mutex;
};

// The driver with everything around it. Time: `ms` is the millisecond tick; pauses add to it;
// Step() is one step of the driver's clock thread (100 ms).
class DatalinkTest : public ::testing::Test {
protected:
    DatalinkTest();
    ~DatalinkTest() override;

    // Builds the driver (connection type) with the port open and the link released.
    void Make(int connectionType = kLocal, bool release = true);
    void Step(int n = 1);
    // One writer pass, far enough from the last one for the line idle test.
    void Pass();
    // Polls until the receive machine takes nothing more.
    void PollAll();
    // Feeds a data frame from the far end and polls it in.
    void Receive(const std::vector<std::uint8_t>& frame);
    std::vector<std::uint8_t> Payload(std::size_t n, std::uint8_t seed = 1);
    // The data frames among the writes so far (forgetting all writes).
    std::vector<std::vector<std::uint8_t>> TakeDataFrames();

    int setting(const char* key, int def);

    TraceLog traces;
    tkv::Tracer tracer{traces};
    tkv::Runtime runtime{tracer};
    tkv::TickClock tick;
    tkv::ReferenceClock rtc{runtime, "rtc", tick};
    TestLock clockLock;
    TestLock queueLock;
    MemoryPort port;
    RecordingNotify notify;
    std::atomic<std::uint32_t> ms{100000};
    std::vector<std::pair<std::string, int>> settings;
    std::unique_ptr<SerialDriver> driver;
    std::vector<std::string> monitorLines;
    // Called in every pause the driver makes (after the time has moved): what the far end does
    // while a thread of the driver sleeps.
    std::function<void(std::uint32_t ms)> onSleep;
};

}  // namespace corbel::test
