/*
 * Runs a simulated machine's protocol stack on its own thread and joins it to the line. Each round
 * passes received frames and the fates of sent packets to the stack, polls the services, puts the
 * stack's output on the line and moves the clocks on by real time. Once the thread is running, the
 * loop and the public calls share the machine under mu_. The line reports outcomes without ids, so
 * the ids of sent packets wait in a queue and are matched to outcomes by order.
 */
#include "MachineLink.h"

#include "protocols/Packet.h"
#include "protocols/ProtocolStack.h"
#include "protocols/StackPorts.h"
#include "protocols/Tftp.h"
#include "runtime/Clock.h"
#include "runtime/ReferenceClock.h"
#include "tests/TestSupport.h"

namespace tkvpeer {

namespace {

// The stack's packets for the line, with the ids its statuses must carry.
class LineLibrary : public tkv::proto::DriverLibrary {
public:
    // Queues a copy of the bytes and accepts the packet at once. Sending happens later in the
    // round's flush, and the fate comes back through OnDriverStatus.
    int TXEltPacket(const std::uint8_t* bytes, std::uint16_t length, std::uint32_t id) override {
        out.push_back({Bytes(bytes, bytes + length), id});
        return 1;
    }
    std::deque<std::pair<Bytes, std::uint32_t>> out;
};

// Nobody watches the machine's client window; its core messages come back on the loop.
class MachineWindows : public tkv::proto::WindowSink {
public:
    void PostClientStatus(std::uintptr_t, std::intptr_t) override {}
    void SendClientStatus(std::uintptr_t, std::intptr_t) override {}
    // Core messages are queued and not handled here, so the stack is not entered again from inside
    // its own call. DeliverCore hands them over later.
    void PostCoreMessage(std::uint32_t message, std::uintptr_t w, std::intptr_t l) override {
        if (message == tkv::proto::TKV_COMM_MESSAGE) core.push_back({w, l});
    }
    std::deque<std::pair<std::uintptr_t, std::intptr_t>> core;
};

// A transfer's questions are answered yes; nobody watches its status.
class QuietTransfers : public tkv::proto::TftpUi {
public:
    void ShowMessage(const std::string&, const std::string&, bool) override {}
    void AskYesNo(const std::string&, std::function<void(bool)> answer) override { answer(true); }
    bool StatusDialogOpen() override { return false; }
    void OpenStatusDialog() override {}
    void CloseStatusDialog() override {}
    void StatusLine(const std::string&) override {}
    void Counters(const tkv::proto::FtpCounters&) override {}
};

// One stack answers for three addresses of its own and has routes to both PC addresses.
tkv::proto::StackOptions MachineOptions() {
    tkv::proto::StackOptions options;
    options.ownAddress = tkv::proto::kAddressIot;
    options.alsoOwn = {tkv::proto::kAddressEss, tkv::proto::kAddressUi};
    options.routes = {tkv::proto::kAddressPc, tkv::proto::kAddressPcRemote};
    return options;
}

}  // namespace

struct MachineLink::Machine {
    Machine(sim::SimulatorProcessState& state, std::uint16_t pcAddress, std::function<std::uint32_t()> random,
            const std::string& filesDirectory) {
        tkv::proto::StackOptions options = MachineOptions();
        // The lambda keeps a pointer to this Machine, which therefore must not move; MachineLink
        // holds it by unique_ptr.
        options.tickCount = [this] { return static_cast<std::uint32_t>(tick.Unwrapped()); };
        if (!filesDirectory.empty()) files = std::make_unique<tkv::proto::DirectoryFiles>(filesDirectory);
        stack = std::make_unique<tkv::proto::ProtocolStack>(fixture.runtime, rtc, &library, windows, std::move(options),
                                                            &transfers, files.get());
        if (files) stack->StartTftpServer();
        stack->SetStarted(true);
        peer = std::make_unique<sim::MachinePeer>(*stack, pcAddress, state, std::move(random));
    }
    // The account services and the peer were built on the stack and may still use it while closing
    // down, so the stack goes last.
    ~Machine() {
        accounts.reset();
        peer.reset();
        stack.reset();
    }
    // Each message is copied and popped before delivery, because handling it may post more; those
    // are delivered in the same loop.
    void DeliverCore() {
        while (!windows.core.empty()) {
            auto [w, l] = windows.core.front();
            windows.core.pop_front();
            stack->OnCommMessage(w, l);
        }
    }

    tkv::test::RuntimeFixture fixture;
    tkv::TickClock tick;
    tkv::ReferenceClock rtc{fixture.runtime, "rtc", tick};
    LineLibrary library;
    MachineWindows windows;
    QuietTransfers transfers;
    std::unique_ptr<tkv::proto::DirectoryFiles> files;
    std::unique_ptr<tkv::proto::ProtocolStack> stack;
    std::unique_ptr<sim::MachinePeer> peer;
    std::unique_ptr<AccountsServices> accounts;

    std::size_t framesUp = 0;           // received payloads taken up
    std::size_t outcomesSeen = 0;       // line outcomes turned into statuses
    std::deque<std::uint32_t> sentIds;  // ids of packets on the line, oldest first
    int packetsDown = 0;
    Clock::time_point lastStep;
    Clock::time_point lastAdvance;
};

MachineLink::MachineLink(sim::SimulatorProcessState& state, PeerOptions line, std::uint16_t pcAddress,
                         std::function<std::uint32_t()> random, std::string filesDirectory)
    : line_(line),
      pcAddress_(pcAddress),
      machine_(std::make_unique<Machine>(state, pcAddress, std::move(random), filesDirectory)) {
    machine_->lastStep = machine_->lastAdvance = Clock::now();
    // The flag is set under mu_ so that a change cannot slip in between the loop's check and its
    // wait and go unnoticed.
    line_.SetOnChange([this] {
        {
            std::lock_guard<std::mutex> lock(mu_);
            lineChanged_ = true;
        }
        wake_.notify_all();
    });
    // Started last, since the loop uses the machine and its clocks straight away.
    thread_ = std::thread([this] { Loop(); });
}

// The order matters: the thread must have ended before the machine it uses is destroyed, and the
// line's callback is removed because it points to this object. The lock is released before the
// join, as the loop needs it to see stop_.
MachineLink::~MachineLink() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    line_.SetOnChange({});
    machine_.reset();
}

// fn runs with mu_ held, so it must not call this object's other locking methods, and the machine
// stands still until it returns.
void MachineLink::WithPeer(const std::function<void(sim::MachinePeer&)>& fn) {
    std::lock_guard<std::mutex> lock(mu_);
    fn(*machine_->peer);
}

void MachineLink::UseAccounts(AccountsFixture fixture) {
    std::lock_guard<std::mutex> lock(mu_);
    // The old services go before the new ones are built. A plain assignment would bind the new
    // servers first and run the old ones' unbinding after that.
    machine_->accounts.reset();
    machine_->accounts = std::make_unique<AccountsServices>(*machine_->stack, pcAddress_, std::move(fixture));
}

int MachineLink::FramesUp() const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(machine_->framesUp);
}

int MachineLink::PacketsDown() const {
    std::lock_guard<std::mutex> lock(mu_);
    return machine_->packetsDown;
}

// The flag stays set: from the next round on, each round drops what has been consumed.
void MachineLink::ForgetConsumed() {
    std::lock_guard<std::mutex> lock(mu_);
    forget_ = true;
}

bool MachineLink::ServerTransferRunning() const {
    std::lock_guard<std::mutex> lock(mu_);
    return machine_->stack->serverTransfer() != nullptr;
}

void MachineLink::Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
        lineChanged_ = false;
        RoundLocked(Clock::now());
        // A line change or a stop ends the wait early. Otherwise the 5 ms limit starts another
        // round, which keeps timers and polls going on a quiet line.
        wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stop_ || lineChanged_; });
    }
}

void MachineLink::RoundLocked(Clock::time_point now) {
    Machine& m = *machine_;
    // Run after each event so that its output leaves before the next event is handled. Core
    // messages go first because they can produce packets, which are then sent in the same pass.
    auto flush = [&] {
        m.DeliverCore();
        while (!m.library.out.empty()) {
            auto [bytes, id] = std::move(m.library.out.front());
            m.library.out.pop_front();
            // The line carries 1 to 600 bytes; anything else is given up at once.
            if (bytes.empty() || bytes.size() > tkv::proto::kMaxPacketSize) {
                m.stack->tracer().TraceMessage("Machine line refused a packet of bad length", 0);
                // Reported with the same status as an undelivered packet. Its id stays out of
                // sentIds, because the line never sees the packet and would give no outcome to
                // match it.
                m.stack->OnDriverStatus(2, static_cast<std::intptr_t>(id));
                continue;
            }
            m.sentIds.push_back(id);
            ++m.packetsDown;
            line_.Send(std::move(bytes));
        }
    };
    // What the line delivered goes up; the fates of our own frames come back, oldest first.
    for (const Bytes& frame : line_.ReceivedFrom(m.framesUp)) {
        ++m.framesUp;
        m.stack->OnDriverPacket(frame.size(), reinterpret_cast<std::intptr_t>(frame.data()));
        flush();
    }
    // With ids 7 and 8 on the line and outcomes true and then false, 7 gets status 1 and 8 gets
    // status 2.
    for (bool delivered : line_.SendOutcomesFrom(m.outcomesSeen)) {
        ++m.outcomesSeen;
        if (m.sentIds.empty()) break;
        const std::uint32_t id = m.sentIds.front();
        m.sentIds.pop_front();
        m.stack->OnDriverStatus(delivered ? 1 : 2, static_cast<std::intptr_t>(id));
        flush();
    }
    if (forget_) {
        // Passing framesUp limits this to frames the stack has already been given.
        line_.ForgetReceived(m.framesUp);
        line_.TakeTransmissions();
        m.fixture.link.TakeLines();  // the machine's trace lines too
    }
    // Polling follows the delivery of frames, so a request that came up in this round can be
    // answered in it.
    m.peer->Poll();
    if (m.accounts) m.accounts->Poll();
    flush();
    // The machine's time is real time: the simulator's timers and the stack's 100 ms steps.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m.lastAdvance).count();
    if (elapsed > 0) {
        // Moves on by whole milliseconds and not to now, so fractions are not lost: after 5.7 ms
        // the simulator gets 5 and 0.7 waits for the next round.
        m.lastAdvance += std::chrono::milliseconds(elapsed);
        m.peer->Advance(static_cast<std::uint32_t>(elapsed));
        flush();
    }
    // Catches up after a delay: 250 ms behind means two steps now, with 50 ms carried over.
    while (now - m.lastStep >= std::chrono::milliseconds(tkv::kClockStepMs)) {
        m.lastStep += std::chrono::milliseconds(tkv::kClockStepMs);
        // The tick moves before TickStep, so the stack reads the new count through its tickCount
        // option.
        m.tick.Advance();
        m.stack->TickStep();
        flush();
    }
}

}  // namespace tkvpeer
