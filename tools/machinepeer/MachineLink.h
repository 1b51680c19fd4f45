// The machine at the far end of a real serial line, for end-to-end tests: the simulated services
// on a stack that plays the machine (answering for the ESS, IOT and UI addresses), behind the
// machine's end of the datalink on the master side of a pseudo-terminal pair. Data frames
// received go up to the stack as driver packets; the stack's packets go down as data frames and
// their fates come back as driver statuses. Everything of the machine runs on one thread of its
// own, on real time; the line wakes it as soon as a frame or a fate is there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AccountsFixture.h"
#include "DatalinkPeer.h"
#include "MachinePeer.h"

namespace tkvpeer {

class MachineLink {
public:
    // pcAddress: where the call-backs go (3, or 4 over a Remote connection). filesDirectory: when
    // given, the machine's TFTP server serves the files of that directory.
    explicit MachineLink(sim::SimulatorProcessState& state, PeerOptions line = {}, std::uint16_t pcAddress = 3,
                         std::function<std::uint32_t()> random = {}, std::string filesDirectory = {});
    ~MachineLink();
    MachineLink(const MachineLink&) = delete;
    MachineLink& operator=(const MachineLink&) = delete;

    bool ok() const { return line_.ok(); }
    const std::string& slavePath() const { return line_.slavePath(); }
    // The line itself, for its faults and statistics (thread-safe).
    DatalinkPeer& line() { return line_; }
    // Runs fn on the machine's state between two rounds of its loop.
    void WithPeer(const std::function<void(sim::MachinePeer&)>& fn);
    // From now on the accounting and system-manager services answer from the fixture.
    void UseAccounts(AccountsFixture fixture);
    // Frames taken up by the stack, and packets the stack handed to the line.
    int FramesUp() const;
    int PacketsDown() const;
    // True while the machine's TFTP server runs a transfer (its file still open).
    bool ServerTransferRunning() const;
    // From now on the line forgets what the machine took in and what it sent, and the machine its
    // trace lines, as a long run needs (whoever reads the line's deliveries or transmissions then
    // sees only those not yet taken).
    void ForgetConsumed();

private:
    struct Machine;
    void Loop();
    void RoundLocked(Clock::time_point now);

    DatalinkPeer line_;
    std::uint16_t pcAddress_;
    std::unique_ptr<Machine> machine_;
    mutable std::mutex mu_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool lineChanged_ = false;
    bool forget_ = false;
    std::thread thread_;
};

}  // namespace tkvpeer
