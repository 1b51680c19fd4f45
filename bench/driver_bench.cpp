// Bulk transfer from the PC to the datalink peer over a pseudo-terminal, with 600-byte payloads,
// the line modelled at 19200 baud on both sides and the peer acknowledging 2 ms after the last
// byte. Measured: the time per acknowledged packet; reference: the raw wire time of its 600
// payload bytes (the line's capacity, baud / 10 bytes per second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <platform/Clock.h>

#include "DatalinkPeer.h"
#include "Ratio.h"
#include "datalink/SerialDriver.h"
#include "port/SerialPort.h"
#include "runtime/Clock.h"
#include "runtime/Runtime.h"
#include "trace/Trace.h"

namespace {

using namespace std::chrono;
// The peer's line rate, the PacedPort model and the reference time all come from this one value,
// so a change here moves them together. The "19200 baud" in the ratio's label is plain text and
// has to be changed by hand.
constexpr int kBaud = 19200;
constexpr std::size_t kPayload = 600;

// Ten bit times are charged for each byte: 600 bytes take 600 * 10 / 19200 = 0.3125 s.
double WireSeconds(std::size_t bytes) { return static_cast<double>(bytes) * 10.0 / kBaud; }

// The PC's port with the wire modelled: a write keeps the output busy for its wire time, so the
// transmit-empty wait and the line idle test see the line as a real UART would.
class PacedPort : public corbel::LinePort {
public:
    explicit PacedPort(corbel::LinePort& inner) : inner_(inner) {}
    bool IsOpen() const override { return inner_.IsOpen(); }
    bool Open() override { return inner_.Open(); }
    void Close() override { inner_.Close(); }
    std::size_t Read(std::uint8_t* b, std::size_t n) override { return inner_.Read(b, n); }
    // The wire time is booked before the bytes go to the inner port, so OutputEmpty cannot report
    // an idle line while they are being handed over. The lock covers only the booking, not the
    // inner write.
    bool Write(const std::uint8_t* bytes, std::size_t n) override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            const auto now = steady_clock::now();
            // Counting from the later of now and the previous end makes back-to-back writes queue
            // as on a wire: 3 bytes written right after 600 end at about 314 ms, not at 1.6 ms.
            // After an idle spell the old end lies in the past and now is used.
            busyUntil_ =
                std::max(busyUntil_, now) + duration_cast<steady_clock::duration>(duration<double>(WireSeconds(n)));
        }
        return inner_.Write(bytes, n);
    }
    // Sleeps to the modelled end of output or the time-out, whichever is earlier. The end is read
    // once, so a write booked during the sleep is not waited for but makes the closing check
    // return false. The lock must be dropped before that check, because OutputEmpty takes the same
    // non-recursive mutex.
    bool WaitTransmitEmpty(std::uint32_t ms) override {
        auto until = steady_clock::now() + milliseconds(ms);
        {
            std::lock_guard<std::mutex> lock(mu_);
            until = std::min(until, busyUntil_);
        }
        std::this_thread::sleep_until(until);
        return OutputEmpty();
    }
    bool OutputEmpty() override {
        std::lock_guard<std::mutex> lock(mu_);
        return steady_clock::now() >= busyUntil_ && inner_.OutputEmpty();
    }
    void PurgeInput() override { inner_.PurgeInput(); }
    void PurgeOutput() override { inner_.PurgeOutput(); }
    void PulseDtr() override { inner_.PulseDtr(); }
    void WakeWriter() override { inner_.WakeWriter(); }

private:
    corbel::LinePort& inner_;
    std::mutex mu_;
    steady_clock::time_point busyUntil_{};
};

class StdLock : public corbel::TimedLock {
public:
    bool Acquire(std::uint32_t ms) override { return mutex_.try_lock_for(milliseconds(ms)); }
    void Release() override { mutex_.unlock(); }

private:
    // Recursive, so a thread that already holds the lock can acquire it again; each successful
    // Acquire needs its own Release.
    std::recursive_timed_mutex mutex_;
};

class AckCounter : public corbel::DriverNotify {
public:
    // The time is taken on the notifying thread, so the benchmark thread's wake-up delay stays out
    // of the figure. Stamps are queued, so acknowledgements that arrive while nobody waits are
    // kept, in order.
    void PostStatus(std::uintptr_t w, std::intptr_t) override {
        if (w != corbel::kStatusAcked) return;
        {
            std::lock_guard<std::mutex> lock(mu);
            acks.push_back(steady_clock::now());
        }
        cv.notify_all();
    }
    void SendStatus(std::uintptr_t, std::intptr_t) override {}
    void SendPacket(const std::uint8_t*, std::size_t) override {}
    void PostRetransmitsExceeded() override {}
    std::mutex mu;
    std::condition_variable cv;
    std::deque<steady_clock::time_point> acks;
};

class Quiet : public tkv::TraceWindowLink {
public:
    std::uint32_t FindTraceWindow() override { return 0; }
    int TraceMode(std::uint32_t) override { return tkv::kTraceNoTracing; }
    bool PostLine(std::uint32_t, tkv::TraceLine*) override { return false; }
};

// The driver over the peer's line, with a clock thread of its own.
struct Link : corbel::PortClient {
    // Order matters: the port's path callback needs the peer, PacedPort keeps a reference to the
    // port, and the driver is built on PacedPort so that its writes pass through the wire model.
    // The client is set before the line is opened.
    Link() {
        tkvpeer::PeerOptions options;
        options.baud = kBaud;
        options.ackDelayMs = 2;
        peer = std::make_unique<tkvpeer::DatalinkPeer>(options);
        corbel::SerialPortConfig config;
        config.devicePath = [this](int) { return peer->slavePath(); };
        config.modemLines = &noLines;
        config.sleepMs = [](std::uint32_t ms) { std::this_thread::sleep_for(milliseconds(ms)); };
        port = std::make_unique<corbel::SerialPort>(config);
        paced = std::make_unique<PacedPort>(*port);
        corbel::DatalinkEnv env;
        env.tickMs = [] { return GetTickCount(); };
        env.sleepMs = config.sleepMs;
        // Each setting answers with the default the driver passes in, so no setup file influences
        // the run.
        env.setting = [](const char*, int def) { return def; };
        driver = std::make_unique<corbel::SerialDriver>(
            runtime, corbel::kLocal, corbel::SerialDriverParts{rtc, clockLock, queueLock, *paced, acks, tracer, env});
        port->SetClient(this);
        driver->OpenLine();
        driver->SetLinkHeld(false);
        // The clock advances under the same lock the driver was given, about every 100 ms plus the
        // time the tick itself takes.
        clockThread = std::thread([this] {
            while (running) {
                std::this_thread::sleep_for(milliseconds(100));
                corbel::TimedHold hold(clockLock, 10000);
                tick.Advance();
                tick.Tick();
            }
        });
    }
    // The driver goes first, while the port, the peer and the clock are still there. The join may
    // wait out one 100 ms sleep; without it, destroying the joinable thread would terminate the
    // program.
    ~Link() override {
        driver.reset();
        running = false;
        clockThread.join();
    }
    // With no driver, before it is built or once it is reset, the port's calls get false here and
    // 0 from WritePass.
    bool Poll() override { return driver && driver->Poll(); }
    std::uint32_t WritePass() override { return driver ? driver->WritePass() : 0; }
    void CarrierChanged() override {}

    struct NoLines : corbel::ModemLines {
        void SetDtr(int, bool) override {}
        void SetRts(int, bool) override {}
        bool Carrier(int) override { return true; }
    } noLines;
    Quiet quiet;
    tkv::Tracer tracer{quiet};
    tkv::Runtime runtime{tracer};
    tkv::TickClock tick;
    tkv::ReferenceClock rtc{runtime, "rtc", tick};
    StdLock clockLock, queueLock;
    AckCounter acks;
    // Members are destroyed in reverse order, so PacedPort goes before the port it refers to, and
    // the port before the peer.
    std::unique_ptr<tkvpeer::DatalinkPeer> peer;
    std::unique_ptr<corbel::SerialPort> port;
    std::unique_ptr<PacedPort> paced;
    std::unique_ptr<corbel::SerialDriver> driver;
    std::atomic<bool> running{true};
    std::thread clockThread;
};

void BM_DatalinkBulk600(benchmark::State& state) {
    Link link;
    if (!link.peer->ok() || !link.port->IsOpen()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    std::vector<std::uint8_t> payload(kPayload);
    // Since 7 is odd, the pattern runs through all 256 byte values before repeating (i = 37 gives
    // 259, stored as 3), so the payload holds every possible byte.
    for (std::size_t i = 0; i < kPayload; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    std::uint32_t id = 0;
    // Keeping four packets queued means the next one is already waiting when an acknowledgement
    // arrives, so this thread's pace does not enter the cycle.
    auto top_up = [&] {
        while (link.driver->QueuedPackets() < 4) link.driver->QueuePacket(payload.data(), kPayload, ++id);
    };
    // Returns the oldest stamp, at once if one is already queued. A zero time point means that
    // none came within 10 s.
    auto next_ack = [&]() -> steady_clock::time_point {
        std::unique_lock<std::mutex> lock(link.acks.mu);
        if (!link.acks.cv.wait_for(lock, seconds(10), [&] { return !link.acks.acks.empty(); })) return {};
        auto t = link.acks.acks.front();
        link.acks.acks.pop_front();
        return t;
    };
    // Warm up: the first packet carries the start-up and the sync exchange.
    top_up();
    steady_clock::time_point last = next_ack();
    double cycles = 0;
    int n = 0;
    for (auto _ : state) {
        top_up();
        const steady_clock::time_point t = next_ack();
        if (t == steady_clock::time_point{}) {
            state.SkipWithError("no acknowledgement within 10 s");
            return;
        }
        // A cycle runs from one acknowledgement to the next, so it holds the packet's wire time,
        // the peer's 2 ms delay and the driver's own gaps.
        const double cycle = duration<double>(t - last).count();
        last = t;
        state.SetIterationTime(cycle);
        cycles += cycle;
        ++n;
    }
    const double mean = cycles / n;
    // A mean cycle of 330 ms would give 312.5 / 330 = 94.7 %.
    state.counters["efficiency_%"] = 100.0 * WireSeconds(kPayload) / mean;
    // Three bytes beyond the payload count as wire time here, not as overhead: a 330 ms mean
    // leaves 330 - 314.1 = 15.9 ms.
    state.counters["overhead_ms"] = 1000.0 * (mean - WireSeconds(kPayload + 3));
    state.counters["peer_errors"] = link.peer->Stats().protocolErrors;
    state.SetBytesProcessed(static_cast<std::int64_t>(n * kPayload));
}
BENCHMARK(BM_DatalinkBulk600)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// The reference: the wire time of 600 payload bytes at the line's raw capacity.
void BM_LineCapacity600(benchmark::State& state) {
    // Nothing is sent or slept; the computed 312.5 ms is reported as the iteration's time, so a
    // single iteration is enough.
    for (auto _ : state) state.SetIterationTime(WireSeconds(kPayload));
}
BENCHMARK(BM_LineCapacity600)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Efficiency of at least 92 % of the raw capacity: at most 1 / 0.92 the reference time.
int ratio = tkv_bench::RegisterRatio("datalink bulk 600 B at 19200 baud vs raw line capacity", "BM_DatalinkBulk600",
                                     "BM_LineCapacity600", 1.0 / 0.92);

}  // namespace
