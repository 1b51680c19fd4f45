/*
 * Keeps the pointer to the running stack's services and passes new server tasks to it. The setters
 * and the call-back creators both end in Store, which deletes the task when no stack runs.
 */
#include "services/ServiceSlots.h"

#include "protocols/Rpc.h"
#include "runtime/ServerTask.h"
#include "services/CallbackServer.h"
#include "services/ServiceMessages.h"

namespace tkv::svc {

namespace {
CoreServices* g_core = nullptr;

void Store(Slot slot, tkv::ServerTask* task) {
    if (g_core)
        g_core->SetServerTask(slot, task);
    else
        delete task;
}

// Binds a call-back program to its new task and stores the task.
template <class Task>
void CreateCallbackTask(std::uint32_t program, Slot slot) {
    CoreServices* core = g_core;
    if (!core) return;
    // The task keeps `core` and asks it for the window when needed, so a later window change is
    // seen and `core` must outlive the task.
    auto* task = new Task(core->Stack(), [core] { return core->ClientWindow(); });
    tkv::proto::Rpc::ServerBind(core->Stack(), program, &task->channel());
    Store(slot, task);
}
}  // namespace

void SetRunningCore(CoreServices* core) { g_core = core; }
CoreServices* RunningCore() { return g_core; }

#define TKV_SLOT_SETTER(name) \
    void Set##name##ServerTask(tkv::ServerTask* task) { Store(Slot::name, task); }
TKV_SLOT_SETTERS(TKV_SLOT_SETTER)
#undef TKV_SLOT_SETTER

void CreateTkvServerTask() { CreateCallbackTask<TKVServerTask>(kTkvProgram, Slot::Tkv); }
void CreateRDTServerTask() { CreateCallbackTask<RDTServerTask>(kRdtProgram, Slot::RDT); }

}  // namespace tkv::svc
