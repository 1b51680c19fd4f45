// The simulated services of Stand Alone mode: their creators and their table. The running
// stack builds each task (it owns the machine simulator the tasks answer with).
#include "services/ServiceSlots.h"

#include <iterator>

namespace tkv::svc {

#define TKV_SIMULATED_CREATOR(task, program, slot)                                                                   \
    void Create##task() {                                                                                            \
        CoreServices* core = RunningCore();                                                                          \
        if (!core) return;                                                                                           \
        if (tkv::ServerTask* created = core->CreateSimulatedTask(program)) core->SetServerTask(Slot::slot, created); \
    }
TKV_SIMULATED_SERVICES(TKV_SIMULATED_CREATOR)
#undef TKV_SIMULATED_CREATOR

namespace {
#define TKV_SIMULATED_ROW(task, program, slot) {#task, program, Slot::slot, Create##task},
const SimulatedService kSimulated[] = {TKV_SIMULATED_SERVICES(TKV_SIMULATED_ROW)};
#undef TKV_SIMULATED_ROW
}  // namespace

const SimulatedService* SimulatedServices(std::size_t* count) {
    *count = std::size(kSimulated);
    return kSimulated;
}

}  // namespace tkv::svc
