// What the datalink needs from the world around it: the port, the notify window, the locks,
// the millisecond tick, the pause and the settings. Production wires these to the COM port and
// the platform; tests wire them to an in-memory port and a hand-moved clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace corbel {

// The port operations the datalink uses. Read and the tests never wait for the line.
class LinePort {
public:
    virtual ~LinePort() = default;
    virtual bool IsOpen() const = 0;
    // Opens the port and starts its threads; true at once when already open.
    virtual bool Open() = 0;
    // Stops the port's threads and closes it; nothing when closed.
    virtual void Close() = 0;
    // Up to `max` of the bytes already waiting in the input queue; 0 when none.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t max) = 0;
    // Writes all the bytes; false on an error.
    virtual bool Write(const std::uint8_t* bytes, std::size_t n) = 0;
    // Waits up to `ms` for the output queue to drain; true when it did.
    virtual bool WaitTransmitEmpty(std::uint32_t ms) = 0;
    // True when nothing waits in the output queue.
    virtual bool OutputEmpty() = 0;
    virtual void PurgeInput() = 0;
    virtual void PurgeOutput() = 0;
    // Drops DTR for 200 ms and raises it again for 200 ms: a modem hangs up.
    virtual void PulseDtr() = 0;
    // Wakes the thread that runs the writer's passes (the write event).
    virtual void WakeWriter() = 0;
};

// Where the datalink reports: the notify window (the stack's core window) and the driver's own
// hidden window.
class DriverNotify {
public:
    virtual ~DriverNotify() = default;
    virtual void PostStatus(std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // Synchronous: returns once the notify window has handled it.
    virtual void SendStatus(std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // Synchronous; the bytes are valid only during the call.
    virtual void SendPacket(const std::uint8_t* payload, std::size_t length) = 0;
    // Message 1124 to the driver's own window: a packet was given up.
    virtual void PostRetransmitsExceeded() = 0;
};

// A mutex with a timed acquire, recursive for its owner.
class TimedLock {
public:
    virtual ~TimedLock() = default;
    virtual bool Acquire(std::uint32_t timeoutMs) = 0;
    virtual void Release() = 0;
};

// Holds a TimedLock for a scope when the acquire succeeded.
class TimedHold {
public:
    TimedHold(TimedLock& lock, std::uint32_t timeoutMs) : lock_(lock), held_(lock.Acquire(timeoutMs)) {}
    ~TimedHold() {
        if (held_) lock_.Release();
    }
    TimedHold(const TimedHold&) = delete;
    TimedHold& operator=(const TimedHold&) = delete;
    explicit operator bool() const { return held_; }

private:
    TimedLock& lock_;
    bool held_;
};

struct DatalinkEnv {
    // The millisecond tick (wraps at 2^32): traces and the line idle test.
    std::function<std::uint32_t()> tickMs;
    // Pauses the calling thread (gaps, the ping-answer pause).
    std::function<void(std::uint32_t ms)> sleepMs;
    // A number from section TKVCORE of the setup file, or the default.
    std::function<int(const char* key, int defaultValue)> setting;
    // The line monitor's output ("Data Communications"); empty: the monitor writes nowhere.
    std::function<void(const std::string& line)> monitor;
};

}  // namespace corbel
