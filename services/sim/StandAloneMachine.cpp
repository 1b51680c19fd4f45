#include "StandAloneMachine.h"

#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Timer.h"
#include "trace/Trace.h"

#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace sim {

namespace {
constexpr UINT kShowBox = WM_USER + 1;

struct BoxText {
    std::string text;
    std::string caption;
};
}  // namespace

// Shows posted boxes on its own thread, outside every stack entry. The boxes wait here, not in
// the posts: a post only says that one waits, so nothing a post carries is ever read as memory.
class StandAloneMachine::BoxWindow : public platform::Window {
public:
    // From any thread: the box is shown when the window's thread takes the post.
    void Post(std::string text, std::string caption) {
        {
            std::lock_guard g(lock_);
            boxes_.push_back(BoxText{std::move(text), std::move(caption)});
        }
        if (!PostMessage(handle(), kShowBox, 0, 0)) {
            std::lock_guard g(lock_);
            boxes_.clear();  // the window is going: no post will show them
        }
    }
    LRESULT onMessage(UINT message, WPARAM, LPARAM) override {
        if (message != kShowBox) return 0;
        BoxText box;
        {
            std::lock_guard g(lock_);
            if (boxes_.empty()) return 0;
            box = std::move(boxes_.front());
            boxes_.pop_front();
        }
        MessageBox(0, box.text.c_str(), box.caption.c_str(), MB_OK);
        return 0;
    }

private:
    std::mutex lock_;
    std::deque<BoxText> boxes_;
};

StandAloneMachine::StandAloneMachine(tkv::proto::ProtocolStack& stack, tkv::proto::RpcReplyHandler& diagFailureHandler,
                                     HWND coreWindow, std::function<HWND()> clientWindow, SimulatorProcessState& state,
                                     uint16_t callbackAddress, std::function<uint32_t()> random)
    : stack_(stack), coreWindow_(coreWindow), boxWindow_(std::make_unique<BoxWindow>()) {
    host_ = std::make_unique<StackSimHost>(stack, callbackAddress, diagFailureHandler);
    host_->startTimer = [this](uint32_t id) {
        if (!SetTimer(coreWindow_, id, kSimTimerPeriodMs, nullptr)) host_->Trace("Sim timer not started");
    };
    host_->stopTimer = [this](uint32_t id) { KillTimer(coreWindow_, id); };
    host_->postCommand = [this](uint32_t action, intptr_t value) {
        PostMessage(coreWindow_, WM_TKV_SIM_COMMAND, action, value);
    };
    host_->sendModeChange = [clientWindow](const orvelxdr::PMSystemModeParams& params) {
        HWND client = clientWindow ? clientWindow() : 0;
        if (client)
            SendMessage(client, WM_TKV_SIM_MODE_CHANGE, 0,
                        reinterpret_cast<LPARAM>(const_cast<orvelxdr::PMSystemModeParams*>(&params)));
    };
    host_->trace = [&stack](const std::string& line) { stack.tracer().TraceMessage(line, 0); };
    BoxWindow* boxWindow = boxWindow_.get();
    host_->postBox = [boxWindow](const std::string& text, const std::string& caption) {
        boxWindow->Post(text, caption);
    };
    simulator_ = std::make_unique<MachineSimulator>(*host_, state, std::move(random));
}

StandAloneMachine::~StandAloneMachine() {
    for (uint32_t id : {kStatusTimer, kRoutineTimer, kDataTimer}) host_->StopSimTimer(id);
    // A box still waiting is dropped with its window.
}

bool StandAloneMachine::OnCoreMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && (wParam == kStatusTimer || wParam == kRoutineTimer || wParam == kDataTimer)) {
        simulator_->OnTimer(static_cast<uint32_t>(wParam));
        return true;
    }
    if (message == WM_TKV_SIM_COMMAND) {
        simulator_->OnSimCommand(wParam, lParam);
        return true;
    }
    return false;
}

std::unique_ptr<SimServerTask> StandAloneMachine::CreateTask(uint32_t program) {
    return CreateSimServerTask(stack_, program, *host_, simulator_.get());
}

}  // namespace sim
