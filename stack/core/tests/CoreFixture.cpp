/*
 * Lets a test drive the stack's clock and read threads round by round. SetUp routes their sleep
 * hooks into two gates, where each thread parks until the test thread grants a permit. While it
 * waits for a round, the test thread keeps pumping messages, so a worker that sends to one of its
 * windows can go on. Gates are opened before termination and reset before another start.
 */
#include "CoreFixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "Brannoc32.h"
#include "platform/Messages.h"

namespace tkv::core::test {

void StepGate::Sleep() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++rounds_;
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return permit_ || open_; });
    // Uses up the permit, so one grant frees one round; open_ stays set and lets later calls
    // straight through.
    permit_ = false;
    waiting_ = false;
}

bool StepGate::Step() { return Permit() && AwaitRound(); }

bool StepGate::Permit() {
    bool ready = PumpUntil([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        // A granted permit leaves waiting_ true until the thread wakes; without the second test,
        // two quick grants would merge into one round.
        return waiting_ && !permit_;
    });
    if (!ready) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // The parked thread has already counted this arrival: with rounds_ at 3 the target is 4,
    // reached when it comes back to Sleep.
    target_ = rounds_ + 1;
    permit_ = true;
    changed_.notify_all();
    return true;
}

bool StepGate::AwaitRound() {
    return PumpUntil([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return rounds_ >= target_ && waiting_;
    });
}

void StepGate::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

// Call only when no thread is parked here, since clearing waiting_ under one would make Permit
// time out.
void StepGate::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = permit_ = open_ = false;
    rounds_ = 0;
}

Watchdog::Watchdog(int seconds) {
    thread_ = std::thread([this, seconds] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!done_.wait_for(lock, std::chrono::seconds(seconds), [&] { return finished_; })) {
            std::fprintf(stderr, "watchdog: the test did not finish within %d s\n", seconds);
            std::abort();
        }
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
    thread_.join();
}

bool PumpUntil(const std::function<bool()>& done, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void CoreFixture::SetUp() {
    home = (std::filesystem::temp_directory_path() / ("tkv-core-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    std::filesystem::create_directories(home);
    ::setenv("TKV_HOME", home.c_str(), 1);
    // Each start gets its own proxy to destroy, while the fixture's driver and its call log last
    // across starts.
    hooks.makeDriver = [this] { return std::make_unique<DriverProxy>(driver); };
    hooks.clockSleep = [this] { clockGate.Sleep(); };
    hooks.readSleep = [this] { readGate.Sleep(); };
    SetCoreHooks(hooks);
    SetClientWindowHandle(client.handle());
}

void CoreFixture::TearDown() {
    clockGate.Open();
    readGate.Open();
    TerminateTKVCore();
    SetClientWindowHandle(0);
    SetCoreHooks({});
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

int CoreFixture::Start(int type) {
    driver.type = type;
    return InitCoreDLL(0, 0, 0);
}

void CoreFixture::Stop() {
    clockGate.Open();
    readGate.Open();
    TerminateTKVCore();
    clockGate.Reset();
    readGate.Reset();
}

void CoreFixture::WriteSetup(const std::string& text) { std::ofstream(home + "/tkvsetup32.ini") << text; }

}  // namespace tkv::core::test
