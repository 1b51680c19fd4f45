// Everything Stand Alone mode adds to a running stack: the machine simulator with its host,
// and the simulated server tasks it makes (the stack's slots own them). The core window hands it its WM_TIMER for the three
// simulator timers and WM_TKV_SIM_COMMAND, under the stack lock. A box the simulator asks for
// goes by post to a window of the creating (GUI) thread and is shown there without the lock.
#pragma once

#include "MachineSimulator.h"
#include "SimServerTask.h"

#include "platform/Types.h"
#include "platform/Window.h"

#include <functional>
#include <memory>

namespace sim {

class StandAloneMachine {
public:
    // Create on the thread that owns coreWindow. clientWindow is read at each mode-change
    // message (the client window is set after the start). `callbackAddress` is where the
    // call-backs go: 127 in Stand Alone mode.
    StandAloneMachine(tkv::proto::ProtocolStack& stack, tkv::proto::RpcReplyHandler& diagFailureHandler,
                      HWND coreWindow, std::function<HWND()> clientWindow, SimulatorProcessState& state,
                      uint16_t callbackAddress = 127, std::function<uint32_t()> random = {});
    ~StandAloneMachine();
    StandAloneMachine(const StandAloneMachine&) = delete;
    StandAloneMachine& operator=(const StandAloneMachine&) = delete;

    // The core window's dispatch: true when the message was the simulator's.
    bool OnCoreMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // A new task answering for `program` with this machine's simulator, bound to the program;
    // null for a program that is not simulated.
    std::unique_ptr<SimServerTask> CreateTask(uint32_t program);

    MachineSimulator& simulator() { return *simulator_; }
    StackSimHost& host() { return *host_; }

private:
    class BoxWindow;
    tkv::proto::ProtocolStack& stack_;
    HWND coreWindow_;
    std::unique_ptr<BoxWindow> boxWindow_;
    std::unique_ptr<StackSimHost> host_;
    std::unique_ptr<MachineSimulator> simulator_;
};

}  // namespace sim
