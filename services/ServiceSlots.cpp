#include "services/ServiceSlots.h"

#include "protocols/Rpc.h"
#include "runtime/ServerTask.h"
#include "services/CallbackServer.h"
#include "services/ServiceMessages.h"

namespace tkv::svc {

namespace {
CoreServices* g_core = nullptr;

void Store(Slot slot, tkv::ServerTask* task) {
  if (g_core) g_core->SetServerTask(slot, task);
  else delete task;
}

// Binds a call-back program to its new task and stores the task.
template <class Task>
void CreateCallbackTask(std::uint32_t program, Slot slot) {
  CoreServices* core = g_core;
  if (!core) return;
  auto* task = new Task(core->Stack(), [core] { return core->ClientWindow(); });
  tkv::proto::Rpc::ServerBind(core->Stack(), program, &task->channel());
  Store(slot, task);
}
}  // namespace

void SetRunningCore(CoreServices* core) { g_core = core; }
CoreServices* RunningCore() { return g_core; }

#define TKV_SLOT_SETTER(name) \
  void Set##name##ServerTask(tkv::ServerTask* task) { Store(Slot::name, task); }
TKV_SLOT_SETTER(Diag)
TKV_SLOT_SETTER(EN)
TKV_SLOT_SETTER(Tkv)
TKV_SLOT_SETTER(Mark)
TKV_SLOT_SETTER(SysManager)
TKV_SLOT_SETTER(QueueUtility)
TKV_SLOT_SETTER(CountersUtility)
TKV_SLOT_SETTER(ESSConfigUtility)
TKV_SLOT_SETTER(ESSFaultLog)
TKV_SLOT_SETTER(UI)
TKV_SLOT_SETTER(Scan)
TKV_SLOT_SETTER(Copy)
TKV_SLOT_SETTER(IP)
TKV_SLOT_SETTER(RDT)
TKV_SLOT_SETTER(CRUMgr)
TKV_SLOT_SETTER(FaultLog)
TKV_SLOT_SETTER(TripleA)
TKV_SLOT_SETTER(QMPlatformManager)
TKV_SLOT_SETTER(Reg)
TKV_SLOT_SETTER(VideoManager)
TKV_SLOT_SETTER(RDTMgr)
TKV_SLOT_SETTER(ESSCountersUtility)
TKV_SLOT_SETTER(ESSPlatformManager)
#undef TKV_SLOT_SETTER

void CreateTkvServerTask() { CreateCallbackTask<TKVServerTask>(kTkvProgram, Slot::Tkv); }
void CreateRDTServerTask() { CreateCallbackTask<RDTServerTask>(kRdtProgram, Slot::RDT); }

}  // namespace tkv::svc
