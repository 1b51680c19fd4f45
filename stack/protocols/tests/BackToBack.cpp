/*
 * Drives one or two protocol stacks by hand, so that a test decides when time passes and what
 * becomes of each frame. Sending only records a frame in that side's driver; Collect moves
 * recorded frames to one shared wire, and Pump takes them off in order, hands them to the other
 * stack and reports a status to the sender. Answers produced on the way join the same wire, so a
 * single Pump can run a whole exchange. Time moves only in Step, which keeps time-outs apart from
 * traffic.
 */
#include "BackToBack.h"

#include <algorithm>

#include "protocols/Network.h"
#include "protocols/Transport.h"

namespace tkv::proto::test {

StackOptions PcOptions() {
    StackOptions options;
    options.ownAddress = kAddressPc;
    options.routes = {1, 0, 2};
    return options;
}

StackOptions MachineOptions() {
    StackOptions options;
    options.ownAddress = kAddressIot;
    options.routes = {kAddressPc};
    return options;
}

StackUnderTest::StackUnderTest(StackOptions options, bool withDriver, TftpUi* ui, TftpFiles* files) {
    // The callback keeps this object's address, so the object must not be moved or copied while
    // the stack can still ask for the time.
    options.tickCount = [this] { return static_cast<std::uint32_t>(tick.Unwrapped()); };
    stack = std::make_unique<ProtocolStack>(fixture.runtime, rtc, withDriver ? &driver : nullptr, windows,
                                            std::move(options), ui, files);
    stack->SetStarted(true);
}

// The stack was handed the runtime, clock, driver and windows held here, so it goes while they are
// all still alive.
StackUnderTest::~StackUnderTest() { stack.reset(); }

void StackUnderTest::Step() {
    tick.Advance();
    stack->TickStep();
    DeliverCoreMessages();
}

void StackUnderTest::DeliverCoreMessages() {
    while (!windows.core.empty()) {
        CoreMessage message = windows.core.front();
        // Taken off the queue before it is handled, because handling may post further messages;
        // the loop drains those too.
        windows.core.pop_front();
        if (message.message == TKV_COMM_MESSAGE) stack->OnCommMessage(message.wParam, message.lParam);
    }
}

bool StackUnderTest::Traced(const std::string& text) const {
    const auto texts = Traces();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

BackToBack::BackToBack(TftpUi* pcUi, TftpFiles* pcFiles, TftpUi* machineUi, TftpFiles* machineFiles)
    : pc(PcOptions(), true, pcUi, pcFiles), machine(MachineOptions(), true, machineUi, machineFiles) {}

void BackToBack::Collect() {
    for (auto* side : {&pc, &machine}) {
        while (!side->driver.frames.empty()) {
            SentFrame frame = std::move(side->driver.frames.front());
            side->driver.frames.pop_front();
            wire_.push_back({side == &pc, std::move(frame.bytes), frame.id});
        }
    }
}

int BackToBack::Pump(int limit) {
    int count = 0;
    Collect();
    while (!wire_.empty() && count < limit) {
        WireFrame frame = std::move(wire_.front());
        wire_.pop_front();
        ++count;
        ++carried;
        StackUnderTest& from = frame.fromPc ? pc : machine;
        StackUnderTest& to = frame.fromPc ? machine : pc;
        // A repeat bypasses the policy and reports no status, since its sender was already told
        // about the first delivery.
        if (frame.repeat) {
            ++repeated;
            to.stack->OnDriverPacket(frame.bytes.size(), reinterpret_cast<std::intptr_t>(frame.bytes.data()));
            pc.DeliverCoreMessages();
            machine.DeliverCoreMessages();
            Collect();
            continue;
        }
        const Fate fate = policy ? policy(frame) : Fate::Deliver;
        if (fate == Fate::Hold) {
            held.push_back(std::move(frame));
            continue;
        }
        // Drop and Vanish both keep the frame from the far end; they differ only in the status
        // below, 2 for Drop and 1 for Vanish. A held frame gets no status until it is released.
        if (fate != Fate::Drop && fate != Fate::Vanish) {
            to.stack->OnDriverPacket(frame.bytes.size(), reinterpret_cast<std::intptr_t>(frame.bytes.data()));
            if (fate == Fate::Duplicate)
                to.stack->OnDriverPacket(frame.bytes.size(), reinterpret_cast<std::intptr_t>(frame.bytes.data()));
        }
        from.stack->OnDriverStatus(fate == Fate::Drop ? 2 : 1, static_cast<std::intptr_t>(frame.id));
        pc.DeliverCoreMessages();
        machine.DeliverCoreMessages();
        Collect();
        // Queued after Collect, so the copy lands behind the answers its first delivery caused:
        // with an otherwise empty wire the order becomes answer, then copy.
        if (fate == Fate::Repeat) {
            frame.repeat = true;
            wire_.push_back(std::move(frame));
        }
    }
    return count;
}

void BackToBack::ReleaseHeld() {
    // Held frames are no longer subject to the policy once released.
    auto saved = policy;
    policy = nullptr;
    // Frames held as first, second go back as second, first, behind whatever is already on the
    // wire.
    for (auto it = held.rbegin(); it != held.rend(); ++it) wire_.push_back(std::move(*it));
    held.clear();
    Pump();
    policy = saved;
}

void BackToBack::Step(int steps) {
    for (int i = 0; i < steps; ++i) {
        pc.Step();
        machine.Step();
        Pump();
    }
}

bool BackToBack::RunUntil(const std::function<bool()>& done, int steps) {
    Pump();
    for (int i = 0; i < steps; ++i) {
        if (done()) return true;
        Step();
    }
    // Checked once more, so a condition met by the last step still counts.
    return done();
}

int EndpointUser::Monitor::React(int, int) {
    while (Message* message = channel_.Get()) {
        auto* packet = static_cast<Packet*>(message);
        out_.push_back({packet->sourceAddress, packet->sourcePort, packet->PayloadCopy(), packet->status});
        // A packet taken from the channel belongs to the monitor; the entry above keeps its own
        // copy of the payload.
        delete packet;
    }
    return 0;
}

EndpointUser::EndpointUser(ProtocolStack& stack, std::uint16_t port)
    : stack_(stack),
      rx_(stack.runtime(), "rx", 40),
      status_(stack.runtime(), "status", 40),
      rxMonitor_(stack.runtime(), rx_, received),
      statusMonitor_(stack.runtime(), status_, statuses) {
    Transport* transport = stack.FindTransport("Ltp");
    endpoint_ = transport->CreateEndpoint(&rx_, &status_, 2, 5000, 30);
    port_ = transport->Bind(endpoint_, port);
}

EndpointUser::~EndpointUser() {
    Transport* transport = stack_.FindTransport("Ltp");
    // This body runs before the members are destroyed, so the endpoint is gone before the channels
    // it was given.
    transport->Unbind(endpoint_);
    transport->Close(endpoint_);
}

void EndpointUser::Send(std::uint16_t address, std::uint16_t port, Bytes payload) {
    ProtocolStack::Entry entry(stack_);
    endpoint_->Send(new Packet(address, port_, port, std::move(payload)));
}

// The total length covers both headers and the payload, the transport length leaves out the
// 12-byte network header: two payload bytes give 28 and 16. Bytes not set here, such as the
// sequence number at offset 6, stay zero.
std::vector<std::uint8_t> MakeFrame(std::uint16_t source, std::uint16_t destination, std::uint16_t sourcePort,
                                    std::uint16_t destinationPort, std::uint8_t packetType, std::uint16_t messageId,
                                    std::uint16_t fragment, const Bytes& payload) {
    std::vector<std::uint8_t> frame(kLnpHeaderLength + kLtpHeaderLength + payload.size());
    PutU16(&frame[0], source);
    PutU16(&frame[2], destination);
    PutU16(&frame[4], static_cast<std::uint16_t>(frame.size()));
    frame[10] = 2;
    frame[11] = 4;
    std::uint8_t* h = &frame[kLnpHeaderLength];
    h[0] = 2;
    h[2] = packetType;
    PutU16(h + 4, sourcePort);
    PutU16(h + 6, destinationPort);
    PutU16(h + 8, static_cast<std::uint16_t>(payload.size() + kLtpHeaderLength));
    PutU16(h + 10, messageId);
    PutU16(h + 12, fragment);
    std::copy(payload.begin(), payload.end(), frame.begin() + kLnpHeaderLength + kLtpHeaderLength);
    return frame;
}

// The same size and seed give the same bytes, so a test can rebuild the expected content instead
// of keeping it.
Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so a higher byte is used.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

}  // namespace tkv::proto::test
