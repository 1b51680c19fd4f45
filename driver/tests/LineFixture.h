// The whole driver over a real pseudo-terminal pair, with the datalink peer at the far end, a
// notify window on a thread of its own, a private suite directory and recorded message boxes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <platform/MessageBox.h>
#include <platform/Thread.h>
#include <platform/Window.h>

#include "DatalinkPeer.h"
#include "app/CorbelApp.h"

namespace corbel::test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A suite directory of its own with a setup file built from sections of keys.
class TempSuite {
public:
    TempSuite();
    ~TempSuite();
    void WriteSetup(const std::map<std::string, std::map<std::string, std::string>>& sections);
    const std::string& home() const { return home_; }

private:
    std::string root_;
    std::string home_;
};

// The stack's core window stand-in: a window on its own thread that records what the driver
// hands it and can run code on that thread.
class NotifyThread {
public:
    NotifyThread();
    ~NotifyThread();
    HWND hwnd() const { return hwnd_; }
    // Runs fn on the window's thread from a posted message (not waiting for it).
    void Post(std::function<void()> fn);
    // Runs fn there and waits for it (bounded); false on time-out.
    bool Run(std::function<void()> fn, std::chrono::milliseconds timeout = 30s);

    std::vector<Bytes> Packets() const;
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> Statuses() const;
    int Count(std::uintptr_t w, std::intptr_t l) const;
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;
    bool WaitPackets(std::size_t n, std::chrono::milliseconds timeout) const {
        return WaitUntil([&] { return Packets().size() >= n; }, timeout);
    }
    bool WaitStatus(std::uintptr_t w, std::intptr_t l, std::chrono::milliseconds timeout) const {
        return WaitUntil([&] { return Count(w, l) > 0; }, timeout);
    }
    // Called on the window's thread inside WM_DRIVER_PACKET.
    std::function<void(const Bytes&)> onPacket;

private:
    class Sink;
    void Record(UINT message, WPARAM w, LPARAM l);
    platform::Thread thread_;
    HWND hwnd_ = 0;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<Bytes> packets_;
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> statuses_;
};

// Modem lines shared with the test: DTR and RTS as last set, carrier as the test says.
class FakeModemLines : public ModemLines {
public:
    void SetDtr(int, bool on) override {
        dtr = on;
        ++dtrChanges;
    }
    void SetRts(int, bool on) override { rts = on; }
    bool Carrier(int) override { return carrier.load(); }
    std::atomic<bool> dtr{false}, rts{false}, carrier{true};
    std::atomic<int> dtrChanges{0};
};

// Dialogs that record their calls; Remote Connection opens the line the way the modem dialog
// does once the modem reports a connection (no modem commands).
class TestDialogs : public CorbelDialogs {
public:
    Choice SelectConnection(int currentComIndex) override;
    bool RemoteConnection(CorbelApp& app, const std::string& number) override;
    std::atomic<int> selections{0};
    std::atomic<int> remoteRuns{0};
    Choice answer{kStandAlone, 2};
    bool connect = true;
    bool armCarrier = false;
    bool redialInside = false;  // calls DialPhoneNumberEx again while "shown"
    // Writes the modem dialog's reset ("+++", "ATZ", "ATH0") down the line once it is open.
    bool modemCommands = false;
    std::atomic<int> innerResult{-1};
};

class LineTest : public ::testing::Test {
protected:
    LineTest();
    ~LineTest() override;
    // The setup file: TKVCORE keys skipping the dialog, COM1 mapped to the peer's line.
    void Setup(const std::map<std::string, std::string>& tkvcore, const std::string& com1 = {});
    int Start(const std::map<std::string, std::string>& tkvcore = {{"ConnectionType", "0"}});
    // Queues through the export and waits until the peer has it.
    Bytes Payload(std::size_t n, int seed);

    TempSuite suite;
    platform::RecordingMessageBoxes boxes;
    FakeModemLines modem;
    TestDialogs dialogs;
    // The far end checks the driver's frames strictly.
    static tkvpeer::PeerOptions StrictPeer() {
        tkvpeer::PeerOptions options;
        options.strict = true;
        return options;
    }
    tkvpeer::PeerOptions peerOptions = StrictPeer();
    std::unique_ptr<tkvpeer::DatalinkPeer> peer;
    std::unique_ptr<NotifyThread> ui;
};

}  // namespace corbel::test
