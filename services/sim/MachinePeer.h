// The machine at the far end of a line: the simulated services bound as the machine's programs
// on a stack that plays the machine (the port lookup comes with the bindings), answering as in
// Stand Alone mode, and the simulator's call-backs sent to the workstation's call-back program at
// the workstation's address. There is no window: the simulator's timers and posted actions run
// on the peer's own loop.
#pragma once

#include "MachineSimulator.h"
#include "SimServerTask.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class MachinePeer {
public:
    // pcAddress: 3, or 4 over a Remote connection.
    MachinePeer(tkv::proto::ProtocolStack& stack, uint16_t pcAddress, SimulatorProcessState& state,
                std::function<uint32_t()> random = {});
    ~MachinePeer();
    MachinePeer(const MachinePeer&) = delete;
    MachinePeer& operator=(const MachinePeer&) = delete;

    // One poll of every task, each one entry into the stack.
    void Poll();
    // Moves the peer's time on: posted actions first, then every simulator timer that falls due,
    // in due time and start order, each one entry into the stack.
    void Advance(uint32_t ms);

    MachineSimulator& simulator() { return *simulator_; }
    // A request one of the machine's services received: the service (its task's name without
    // "ServerTask"), the routine and the argument's bytes as they came.
    struct ReceivedCall {
        std::string service;
        uint32_t routine = 0;
        std::vector<uint8_t> argument;
    };
    // The latest requests, oldest first (at most kReceivedKept).
    static constexpr std::size_t kReceivedKept = 256;
    const std::deque<ReceivedCall>& ReceivedCalls() const { return received_; }
    // Call-backs the workstation did not accept.
    int CallbackFailures() const { return failures_.count; }

private:
    struct Failures : tkv::proto::NoResultReplyHandler {
        void Complete(uint32_t, uint32_t) override {
            if (!success) ++count;
        }
        int count = 0;
    };
    struct Timer {
        uint64_t due;
        uint64_t order;
    };

    tkv::proto::ProtocolStack& stack_;
    Failures failures_;
    std::unique_ptr<StackSimHost> host_;
    std::unique_ptr<MachineSimulator> simulator_;
    std::vector<std::unique_ptr<SimServerTask>> tasks_;
    std::map<uint32_t, Timer> timers_;
    std::deque<std::pair<uint32_t, intptr_t>> posted_;
    std::deque<ReceivedCall> received_;
    uint64_t now_ = 0;
    uint64_t starts_ = 0;
};

}  // namespace sim
