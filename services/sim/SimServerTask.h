// The simulated services as server tasks of a running stack: each is bound to its program and
// answers the requests in its channel when the read thread polls it. StackSimHost gives the
// simulator the stack's road for its call-backs.
#pragma once

#include "MachineSimulator.h"
#include "SimHost.h"
#include "SimServices.h"

#include "protocols/ProtocolStack.h"
#include "protocols/Rpc.h"
#include "runtime/ServerTask.h"

#include <functional>
#include <memory>
#include <vector>

namespace sim {

class SimServerTask : public tkv::ServerTask {
public:
    // Binds the service's program to the task's channel.
    SimServerTask(tkv::proto::ProtocolStack& stack, const SimServiceTable& service, SimHost& host,
                  MachineSimulator* simulator);
    // Unbinds the program; requests still queued are deleted with the channel.
    ~SimServerTask() override;

    // Answers every waiting request. Runs inside a stack entry, under the stack lock.
    void Run() override;

    const SimServiceTable& service() const { return service_; }
    void SetSimulator(MachineSimulator* simulator) { simulator_ = simulator; }
    // Sees every request before it is answered: its routine and its argument's bytes.
    using CallObserver =
        std::function<void(const SimServiceTable&, uint32_t routine, const uint8_t* argument, uint16_t length)>;
    void SetObserver(CallObserver observer) { observer_ = std::move(observer); }

private:
    tkv::proto::ProtocolStack& stack_;
    const SimServiceTable& service_;
    SimHost& host_;
    MachineSimulator* simulator_;
    CallObserver observer_;
};

// One task for the program, or null when no simulated service has that program.
std::unique_ptr<SimServerTask> CreateSimServerTask(tkv::proto::ProtocolStack& stack, uint32_t program, SimHost& host,
                                                   MachineSimulator* simulator);
// The 21 tasks, in creation order.
std::vector<std::unique_ptr<SimServerTask>> CreateSimServerTasks(tkv::proto::ProtocolStack& stack, SimHost& host,
                                                                 MachineSimulator* simulator);

// The simulator's host inside a stack: call-backs go to TKV_PROGRAM at `callbackAddress`
// (127 in Stand Alone mode; the service PC's address when playing the machine over a line)
// through an RPC client of the stack, with the given failure-only handler. The window side
// (timers, posted actions, the mode-change message, boxes) is handed to the functions the
// owner installs; a missing one does nothing.
class StackSimHost : public SimHost {
public:
    StackSimHost(tkv::proto::ProtocolStack& stack, uint16_t callbackAddress,
                 tkv::proto::RpcReplyHandler& failureHandler);

    void CallTkv(uint32_t routine, XdrCoder coder, void* record) override;
    void StartSimTimer(uint32_t id) override {
        if (startTimer) startTimer(id);
    }
    void StopSimTimer(uint32_t id) override {
        if (stopTimer) stopTimer(id);
    }
    void PostSimCommand(uint32_t action, intptr_t value) override {
        if (postCommand) postCommand(action, value);
    }
    void SendModeChange(const orvelxdr::PMSystemModeParams& params) override {
        if (sendModeChange) sendModeChange(params);
    }
    void Trace(const std::string& line) override {
        if (trace) trace(line);
    }
    void PostMessageBox(const std::string& text, const std::string& caption) override {
        if (postBox) postBox(text, caption);
    }

    std::function<void(uint32_t)> startTimer;
    std::function<void(uint32_t)> stopTimer;
    std::function<void(uint32_t, intptr_t)> postCommand;
    std::function<void(const orvelxdr::PMSystemModeParams&)> sendModeChange;
    std::function<void(const std::string&)> trace;
    std::function<void(const std::string&, const std::string&)> postBox;

private:
    tkv::proto::ProtocolStack& stack_;
    tkv::proto::RpcReplyHandler& failureHandler_;
};

}  // namespace sim
