/*
 * Runs the serial driver against an in-memory port, recorded notifications and a clock that
 * advances by addition instead of real waiting. Make wires these into the driver; after that a
 * test moves it by hand, with Step for timer ticks, Pass for a write pass and Receive for incoming
 * bytes. What the driver sends or reports piles up until a Take method hands it over and empties
 * the store.
 */
#include "tests/DatalinkFixture.h"

#include <algorithm>
#include <cstring>

namespace corbel::test {

std::size_t MemoryPort::Read(std::uint8_t* buffer, std::size_t max) {
    std::size_t n = std::min(max, input.size());
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] = input.front();
        input.pop_front();
    }
    return n;
}

bool MemoryPort::Write(const std::uint8_t* bytes, std::size_t n) {
    if (!open) return false;
    // Each call stays a separate entry, which lets TakeDataFrames tell frames from single control
    // bytes by size.
    writes.emplace_back(bytes, bytes + n);
    return true;
}

std::vector<std::vector<std::uint8_t>> MemoryPort::TakeWrites() {
    auto all = std::move(writes);
    writes.clear();
    return all;
}

bool TestLock::Acquire(std::uint32_t) {
    // A refusal comes at once, whatever the wait asked for; otherwise the lock blocks with no time
    // limit.
    if (refuse.load()) return false;
    mutex_.lock();
    ++depth_;
    return true;
}

void TestLock::Release() {
    --depth_;
    mutex_.unlock();
}

void RecordingNotify::PostStatus(std::uintptr_t w, std::intptr_t l) {
    std::lock_guard<std::mutex> lock(mutex);
    statuses.push_back({w, l, false});
}

void RecordingNotify::SendStatus(std::uintptr_t w, std::intptr_t l) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back({w, l, true});
    }
    // Called after the mutex is released, so the callback can itself call TakeStatuses without
    // deadlock.
    if (onSend) onSend(w, l);
}

void RecordingNotify::SendPacket(const std::uint8_t* payload, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    packets.emplace_back(payload, payload + length);
}

std::vector<Status> RecordingNotify::TakeStatuses() {
    std::lock_guard<std::mutex> lock(mutex);
    auto all = std::move(statuses);
    statuses.clear();
    return all;
}

// Takes ownership of the line: the text is copied before the delete.
bool TraceLog::PostLine(std::uint32_t, tkv::TraceLine* line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line->text);
    delete line;
    return true;
}

std::vector<std::string> TraceLog::Lines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

bool TraceLog::Contains(const std::string& text) const { return Count(text) > 0; }

int TraceLog::Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

DatalinkTest::DatalinkTest() = default;

// The driver's callbacks capture this fixture, so the driver goes while the members they use still
// exist.
DatalinkTest::~DatalinkTest() { driver.reset(); }

int DatalinkTest::setting(const char* key, int def) {
    for (auto& [name, value] : settings)
        if (name == key) return value;
    return def;
}

void DatalinkTest::Make(int connectionType, bool release) {
    DatalinkEnv env;
    env.tickMs = [this] { return ms.load(); };
    env.sleepMs = [this](std::uint32_t d) {
        ms += d;
        if (onSleep) onSleep(d);
    };
    env.setting = [this](const char* key, int def) { return setting(key, def); };
    env.monitor = [this](const std::string& line) { monitorLines.push_back(line); };
    driver = std::make_unique<SerialDriver>(runtime, connectionType,
                                            SerialDriverParts{rtc, clockLock, queueLock, port, notify, tracer, env});
    if (release) {
        // A failed assertion returns from Make only, leaving the link hold unchanged.
        ASSERT_TRUE(driver->OpenLine());
        driver->SetLinkHeld(false);
    }
}

void DatalinkTest::Step(int n) {
    for (int i = 0; i < n; ++i) {
        // Taken afresh for each tick, with time moved first: Step(10) makes ten ticks over 1000
        // ms.
        TimedHold hold(clockLock, kClockLockWaitMs);
        ms += 100;
        tick.Advance();
        tick.Tick();
    }
}

void DatalinkTest::Pass() {
    ms += 20;
    driver->WritePass();
}

void DatalinkTest::PollAll() {
    while (driver->Poll()) {
    }
}

void DatalinkTest::Receive(const std::vector<std::uint8_t>& frame) {
    port.Feed(frame);
    PollAll();
}

std::vector<std::uint8_t> DatalinkTest::Payload(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(n);
    // Wraps modulo 256: seed 250 gives 250, 1, 8.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

std::vector<std::vector<std::uint8_t>> DatalinkTest::TakeDataFrames() {
    std::vector<std::vector<std::uint8_t>> frames;
    for (auto& w : port.TakeWrites())
        if (w.size() > 1) frames.push_back(std::move(w));
    return frames;
}

}  // namespace corbel::test
