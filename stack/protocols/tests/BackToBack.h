// Test fixtures for the protocols: one stack over a recording driver, and two stacks back to
// back through a fake driver that carries frames and delivery statuses between them and can
// drop, duplicate or hold (delay, then reorder) any frame. Everything runs on the test's thread
// and on manually stepped clocks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocols/Packet.h"
#include "protocols/ProtocolStack.h"
#include "protocols/StackPorts.h"
#include "protocols/Transport.h"
#include "runtime/Channel.h"
#include "runtime/Clock.h"
#include "runtime/ReactiveTask.h"
#include "runtime/ReferenceClock.h"
#include "tests/TestSupport.h"

namespace tkv::proto::test {

struct SentFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t id;
};

// The driver library: records every frame handed to TXEltPacket.
class RecordingDriver : public DriverLibrary {
public:
    int TXEltPacket(const std::uint8_t* bytes, std::uint16_t length, std::uint32_t id) override {
        frames.push_back({std::vector<std::uint8_t>(bytes, bytes + length), id});
        return 1;
    }
    std::deque<SentFrame> frames;
};

struct CoreMessage {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

class RecordingWindows : public WindowSink {
public:
    void PostClientStatus(std::uintptr_t w, std::intptr_t l) override { posted.push_back({w, l}); }
    void SendClientStatus(std::uintptr_t w, std::intptr_t l) override { sent.push_back({w, l}); }
    void PostCoreMessage(std::uint32_t m, std::uintptr_t w, std::intptr_t l) override { core.push_back({m, w, l}); }
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> posted;
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> sent;
    std::deque<CoreMessage> core;
};

// One stack with its own runtime, trace window, clocks, driver and windows.
struct StackUnderTest {
    explicit StackUnderTest(StackOptions options, bool withDriver = true, TftpUi* ui = nullptr,
                            TftpFiles* files = nullptr);
    ~StackUnderTest();

    // Advances the clock by one 100 ms step and runs the tick step, then hands the core window
    // the messages posted to it.
    void Step();
    void DeliverCoreMessages();
    std::vector<std::string> Traces() const { return fixture.link.Texts(); }
    bool Traced(const std::string& text) const;

    tkv::test::RuntimeFixture fixture;
    tkv::TickClock tick;
    tkv::ReferenceClock rtc{fixture.runtime, "rtc", tick};
    RecordingDriver driver;
    RecordingWindows windows;
    std::unique_ptr<ProtocolStack> stack;
};

StackOptions PcOptions();
StackOptions MachineOptions();

// Two stacks joined by the fake driver: `pc` (address 3) and `machine` (address 1).
class BackToBack {
public:
    // Vanish: reported delivered, but the far end never sees it. Repeat: delivered, and a copy
    // follows it later, after what the far end sent in answer (as the datalink repeats a packet
    // whose ACK was lost across a resynchronisation); the copy gets no status of its own.
    enum class Fate { Deliver, Drop, Duplicate, Hold, Vanish, Repeat };
    struct WireFrame {
        bool fromPc;
        std::vector<std::uint8_t> bytes;
        std::uint32_t id;
        bool repeat = false;  // the later copy of a Repeat: delivered as it is
    };

    explicit BackToBack(TftpUi* pcUi = nullptr, TftpFiles* pcFiles = nullptr, TftpUi* machineUi = nullptr,
                        TftpFiles* machineFiles = nullptr);

    // Carries every queued frame (and every frame those produce) to the other side, each with
    // its delivery status back to its sender, as the policy decides. Returns the frames carried.
    int Pump(int limit = 1000000);
    // Puts the held frames back on the wire, newest first (they then arrive out of order).
    void ReleaseHeld();
    // Pumps, then steps both clocks, until `done` holds or `steps` clock steps have passed.
    bool RunUntil(const std::function<bool()>& done, int steps);
    void Step(int steps = 1);

    StackUnderTest pc;
    StackUnderTest machine;
    std::function<Fate(const WireFrame&)> policy;
    std::vector<WireFrame> held;
    int carried = 0;
    int repeated = 0;  // later copies delivered

private:
    void Collect();
    std::deque<WireFrame> wire_;
};

// A user of one endpoint: collects what arrives and what comes back with a status.
class EndpointUser {
public:
    EndpointUser(ProtocolStack& stack, std::uint16_t port = 0);
    ~EndpointUser();
    // Sends `payload` to (address, port); the endpoint owns the packet.
    void Send(std::uint16_t address, std::uint16_t port, Bytes payload);

    struct Seen {
        std::uint16_t address;
        std::uint16_t port;
        Bytes payload;
        std::uint32_t status;
    };
    std::vector<Seen> received;
    std::vector<Seen> statuses;
    std::uint16_t port() const { return port_; }
    TransportEndpoint* endpoint() const { return endpoint_; }

private:
    class Monitor : public tkv::ReactiveTask {
    public:
        Monitor(tkv::Runtime& runtime, tkv::Channel& channel, std::vector<Seen>& out)
            : ReactiveTask(runtime, "monitor", 0), channel_(channel), out_(out) {
            Attach(channel.MessageAvailable(), 0);
            Start();
        }
        ~Monitor() override { Stop(); }
        int React(int, int) override;

    private:
        tkv::Channel& channel_;
        std::vector<Seen>& out_;
    };
    ProtocolStack& stack_;
    tkv::Channel rx_;
    tkv::Channel status_;
    Monitor rxMonitor_;
    Monitor statusMonitor_;
    TransportEndpoint* endpoint_ = nullptr;
    std::uint16_t port_ = 0;
};

// Builds a frame as the far end would send it.
std::vector<std::uint8_t> MakeFrame(std::uint16_t source, std::uint16_t destination, std::uint16_t sourcePort,
                                    std::uint16_t destinationPort, std::uint8_t packetType, std::uint16_t messageId,
                                    std::uint16_t fragment, const Bytes& payload);

Bytes Pattern(std::size_t size, unsigned seed = 1);

}  // namespace tkv::proto::test
