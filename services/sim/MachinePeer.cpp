/*
 * Ties a simulator, its host and the service tasks to one stack and a virtual clock. The host's
 * call-backs fill timers_ and posted_, which Advance works off against now_, while Poll lets the
 * tasks answer waiting requests. Nothing runs by itself, so the owner has to call both.
 */
#include "MachinePeer.h"

#include "trace/Trace.h"

namespace sim {

MachinePeer::MachinePeer(tkv::proto::ProtocolStack& stack, uint16_t pcAddress, SimulatorProcessState& state,
                         std::function<uint32_t()> random)
    : stack_(stack) {
    host_ = std::make_unique<StackSimHost>(stack_, pcAddress, failures_);
    // Starting a running id again overwrites its entry: the period begins anew and the timer moves
    // behind those started earlier.
    host_->startTimer = [this](uint32_t id) { timers_[id] = {now_ + kSimTimerPeriodMs, starts_++}; };
    host_->stopTimer = [this](uint32_t id) { timers_.erase(id); };
    host_->postCommand = [this](uint32_t action, intptr_t value) { posted_.push_back({action, value}); };
    host_->trace = [this](const std::string& line) { stack_.tracer().TraceMessage(line, 0); };
    // Nobody sits at the machine: a box becomes a trace line.
    host_->postBox = [this](const std::string& text, const std::string&) { stack_.tracer().TraceMessage(text, 0); };
    simulator_ = std::make_unique<MachineSimulator>(*host_, state, std::move(random));
    tasks_ = CreateSimServerTasks(stack_, *host_, simulator_.get());
    for (auto& task : tasks_)
        task->SetObserver(
            [this](const SimServiceTable& service, uint32_t routine, const uint8_t* argument, uint16_t length) {
                std::string name = service.taskName;
                if (name.size() > 10 && name.compare(name.size() - 10, 10, "ServerTask") == 0)
                    name.resize(name.size() - 10);
                std::vector<uint8_t> bytes;
                if (argument && length) bytes.assign(argument, argument + length);
                received_.push_back({std::move(name), routine, std::move(bytes)});
                if (received_.size() > kReceivedKept) received_.pop_front();
            });
}

// Drops the tasks first, because their observers write to received_, which is declared later and
// would otherwise be destroyed before them.
MachinePeer::~MachinePeer() { tasks_.clear(); }

void MachinePeer::Poll() {
    for (auto& task : tasks_) {
        tkv::proto::ProtocolStack::Entry entry(stack_);
        task->Run();
    }
}

void MachinePeer::Advance(uint32_t ms) {
    while (!posted_.empty()) {
        auto [action, value] = posted_.front();
        // Popped before the call, so a command that the handler posts joins the queue and still
        // runs in this loop.
        posted_.pop_front();
        tkv::proto::ProtocolStack::Entry entry(stack_);
        simulator_->OnSimCommand(action, value);
    }
    const uint64_t end = now_ + ms;
    for (;;) {
        // Searched afresh in each round, since a handler may start or stop timers. With one timer
        // started at 0, Advance(2500) runs it at 1000 and 2000 and leaves it due at 3000.
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second.due > end) continue;
            if (next == timers_.end() || it->second.due < next->second.due ||
                (it->second.due == next->second.due && it->second.order < next->second.order))
                next = it;
        }
        if (next == timers_.end()) break;
        const uint32_t id = next->first;
        now_ = next->second.due;
        // Moved on before the handler runs, because the handler may erase this entry.
        next->second.due += kSimTimerPeriodMs;
        tkv::proto::ProtocolStack::Entry entry(stack_);
        simulator_->OnTimer(id);
    }
    now_ = end;
}

}  // namespace sim
