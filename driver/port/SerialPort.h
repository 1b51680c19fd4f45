// The COM port over termios, with its CommWatch, Read and Write threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <platform/Event.h>
#include <platform/Thread.h>

#include "datalink/LinePort.h"
#include "port/ModemLines.h"

namespace tkv {
class Tracer;
}

namespace corbel {

// What the port's threads drive.
class PortClient {
public:
    virtual ~PortClient() = default;
    // The read thread's step after each wake-up or wait time-out; true: call again at once.
    virtual bool Poll() = 0;
    // The write thread's pass after each wake-up or wait time-out. Returns how many milliseconds
    // the thread may wait at most before its next pass, when that is sooner than its wait time
    // (a frame waits for the line to fall quiet); 0 otherwise.
    virtual std::uint32_t WritePass() = 0;
    // The carrier changed while the watch was armed (the watch is disarmed already).
    virtual void CarrierChanged() = 0;
};

struct SerialPortConfig {
    int connectionType = 0;  // 0 Local, 1 Remote
    // The device of "COM<n>".
    std::function<std::string(int comNumber)> devicePath;
    ModemLines* modemLines = nullptr;  // null: the device's own lines
    // TKVCORE settings (ThreadsWaitTime).
    std::function<int(const char* key, int defaultValue)> setting;
    std::function<void(std::uint32_t ms)> sleepMs;
    tkv::Tracer* tracer = nullptr;
    // Where the original wrote its debugger output; empty: nowhere.
    std::function<void(const std::string&)> debugOutput;
};

// The device of "COM<n>" from section COMPORTS of the setup file (key "COM<n>"), defaulting to
// /dev/ttyS<n-1>.
std::string ComDevicePath(int comNumber);

// 19200 baud, 8 data bits, no parity, one stop bit, raw, no flow control; opened exclusively
// (an flock, which holds against root too). Reads never wait: the CommWatch thread wakes the
// read thread when bytes arrive (edge-triggered epoll).
class SerialPort : public LinePort {
public:
    explicit SerialPort(SerialPortConfig config);
    ~SerialPort() override;

    void SetClient(PortClient* client) { client_.store(client); }
    // The COM number opened next (the chosen index plus 1).
    void SetComNumber(int comNumber) { comNumber_.store(comNumber); }
    int comNumber() const { return comNumber_.load(); }
    // From now on a carrier change declares the link lost (once).
    void ArmCarrierWatch();

    bool IsOpen() const override { return open_.load(); }
    bool Open() override;
    void Close() override;
    std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
    bool Write(const std::uint8_t* bytes, std::size_t n) override;
    bool WaitTransmitEmpty(std::uint32_t ms) override;
    bool OutputEmpty() override;
    void PurgeInput() override;
    void PurgeOutput() override;
    void PulseDtr() override;
    void WakeWriter() override { writeEvent_.Set(); }

private:
    // False with the reason in why ("/dev/ttyS0: Permission denied").
    bool OpenDevice(std::string* why);
    bool StartThreads();
    void StopThreads();
    void CommWatchLoop();
    void ReadLoop();
    void WriteLoop();
    void Trace(const char* text);
    ModemLines& lines() { return config_.modemLines ? *config_.modemLines : ttyLines_; }

    SerialPortConfig config_;
    TtyModemLines ttyLines_;
    std::atomic<PortClient*> client_{nullptr};
    std::atomic<int> comNumber_{3};
    std::atomic<bool> open_{false};
    std::atomic<bool> carrierArmed_{false};
    bool carrierAtArming_ = true;
    std::mutex openMu_;  // open and close one at a time
    // Guards fd_ against the close for calls from threads other than the port's own (purges,
    // the DTR pulse, the idle test from the timer or a caller's thread).
    mutable std::mutex fdMu_;
    int fd_ = -1;
    int epollFd_ = -1;
    int stopFd_ = -1;
    platform::Event readEvent_{platform::Event::ResetMode::Auto};
    platform::Event writeEvent_{platform::Event::ResetMode::Auto};
    std::unique_ptr<platform::Thread> commWatch_;
    std::unique_ptr<platform::Thread> reader_;
    std::unique_ptr<platform::Thread> writer_;
};

}  // namespace corbel
