// Start-up tests: a fake serial driver, gates that let the clock and read threads run one round
// at a time, a recording client window, and a watchdog for every test that waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreApp.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"

namespace tkv::core::test {

class FakeDriver : public CorbelDriver {
public:
    explicit FakeDriver(int type) : type(type) {}
    int InitializeCorbel(HWND window) override {
        Log("InitializeCorbel");
        notifyWindow = window;
        return type;
    }
    int TXEltPacket(const std::uint8_t* bytes, std::uint16_t length, std::uint32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        frames.emplace_back(bytes, bytes + length);
        return 1;
    }
    int ShutdownCorbel() override {
        Log("ShutdownCorbel");
        return 1;
    }
    void LibraryEnd() override { Log("LibraryEnd"); }
    int SetSerialPortEx(int open) override {
        Log("SetSerialPortEx " + std::to_string(open));
        if (onSetSerialPort) onSetSerialPort();
        return 7;
    }
    int SetDatalinkPingEx(int flag) override {
        Log("SetDatalinkPingEx " + std::to_string(flag));
        return flag;
    }
    int DialPhoneNumberEx(const char* number) override {
        Log(std::string("Dial ") + number);
        return 1;
    }
    int ShowCommConfig() override {
        Log("ShowCommConfig");
        return 5;
    }
    int ShowAdvancedFeatures() override {
        Log("ShowAdvancedFeatures");
        return 6;
    }

    void Log(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    int type;
    HWND notifyWindow = 0;
    std::function<void()> onSetSerialPort;
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::vector<std::uint8_t>> frames;
};

// What the stack owns: forwards to a driver the test owns, so the test can read it afterwards.
class DriverProxy : public CorbelDriver {
public:
    explicit DriverProxy(FakeDriver& fake) : fake_(fake) {}
    int InitializeCorbel(HWND window) override { return fake_.InitializeCorbel(window); }
    int TXEltPacket(const std::uint8_t* b, std::uint16_t n, std::uint32_t id) override {
        return fake_.TXEltPacket(b, n, id);
    }
    int ShutdownCorbel() override { return fake_.ShutdownCorbel(); }
    void LibraryEnd() override { fake_.LibraryEnd(); }
    int SetSerialPortEx(int open) override { return fake_.SetSerialPortEx(open); }
    int SetDatalinkPingEx(int flag) override { return fake_.SetDatalinkPingEx(flag); }
    int DialPhoneNumberEx(const char* number) override { return fake_.DialPhoneNumberEx(number); }
    int ShowCommConfig() override { return fake_.ShowCommConfig(); }
    int ShowAdvancedFeatures() override { return fake_.ShowAdvancedFeatures(); }

private:
    FakeDriver& fake_;
};

// Holds a thread before each round until the test lets one round run.
class StepGate {
public:
    void Sleep();
    // Lets one round run and returns once the thread waits again, serving messages sent to this
    // thread meanwhile. False when that did not happen within the real-time bound.
    bool Step();
    // Lets one round run without waiting for it; AwaitRound waits for it as Step does.
    bool Permit();
    bool AwaitRound();
    // Lets the thread run freely (before termination).
    void Open();
    // Back to holding, for the threads of the next start.
    void Reset();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool permit_ = false;
    bool open_ = false;
    long rounds_ = 0;
    long target_ = 0;
};

// Aborts the test process when a test has not finished within its bound: a deadlock fails
// loudly instead of hanging.
class Watchdog {
public:
    explicit Watchdog(int seconds);
    ~Watchdog();

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// Serves this thread's messages (posted and sent) until `done` holds or the bound passes.
bool PumpUntil(const std::function<bool()>& done, int milliseconds = 10000);

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class ClientWindow : public platform::Window {
public:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message >= 1024) {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back({message, wParam, lParam});
        }
        if (onReceive) onReceive(message, wParam, lParam);
        return 0;
    }
    std::vector<Received> Received_() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    std::vector<Received> Of(UINT message) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Received> out;
        for (const auto& r : received)
            if (r.message == message) out.push_back(r);
        return out;
    }
    std::mutex mutex;
    std::vector<Received> received;
    std::function<void(UINT, WPARAM, LPARAM)> onReceive;
};

class CoreFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the stack with a fake driver answering `type`.
    int Start(int type);
    void WriteSetup(const std::string& text);
    // Terminates the running stack, ready for the next start.
    void Stop();

    std::string home;
    platform::RecordingMessageBoxes boxes;
    ClientWindow client;
    FakeDriver driver{0};  // every start's driver forwards to this one
    StepGate clockGate;
    StepGate readGate;
    CoreHooks hooks;
    Watchdog watchdog{60};
};

}  // namespace tkv::core::test
