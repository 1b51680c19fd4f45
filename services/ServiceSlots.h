// The stack's server-task slots, which the read thread polls, and the task creators that fill
// them: the call-back servers here, the simulated services of Stand Alone mode beside them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Types.h"

namespace tkv {
class ServerTask;
}
namespace tkv::proto {
class ProtocolStack;
}

namespace tkv::svc {

// The slots, in the order of the application object's setters.
enum class Slot {
  ESSPlatformManager, ESSCountersUtility, RDTMgr, VideoManager, Reg, QMPlatformManager,
  TripleA, FaultLog, CRUMgr, RDT, IP, Copy, Scan, UI, ESSConfigUtility, ESSFaultLog,
  CountersUtility, Diag, Tkv, EN, Mark, SysManager, QueueUtility, Count
};

// What the creators reach of the running stack. Used with the stack lock held.
class CoreServices {
 public:
  virtual ~CoreServices() = default;
  virtual tkv::proto::ProtocolStack& Stack() = 0;
  // Takes the task; a task already in the slot is deleted.
  virtual void SetServerTask(Slot slot, tkv::ServerTask* task) = 0;
  virtual HWND ClientWindow() = 0;
};
// The running stack's services, or null. Set by the start, cleared by termination.
void SetRunningCore(CoreServices* core);
CoreServices* RunningCore();

// The slots that have a setter, in the application object's order.
#define TKV_SLOT_SETTERS(X) \
  X(Diag) \
  X(EN) \
  X(Tkv) \
  X(Mark) \
  X(SysManager) \
  X(QueueUtility) \
  X(CountersUtility) \
  X(ESSConfigUtility) \
  X(ESSFaultLog) \
  X(UI) \
  X(Scan) \
  X(Copy) \
  X(IP) \
  X(RDT) \
  X(CRUMgr) \
  X(FaultLog) \
  X(TripleA) \
  X(QMPlatformManager) \
  X(Reg) \
  X(VideoManager) \
  X(RDTMgr) \
  X(ESSCountersUtility) \
  X(ESSPlatformManager)

// One setter per slot; each hands the task to the running stack (or deletes it when none runs).
#define TKV_SLOT_SETTER(name) void Set##name##ServerTask(tkv::ServerTask* task);
TKV_SLOT_SETTERS(TKV_SLOT_SETTER)
#undef TKV_SLOT_SETTER

// The call-back servers: create the task, bind its program, store it in its slot.
void CreateTkvServerTask();
void CreateRDTServerTask();

// The simulated services of Stand Alone mode, in creation order, with their programs.
struct SimulatedService {
  const char* task;
  std::uint32_t program;
  Slot slot;
  void (*create)();
};
const SimulatedService* SimulatedServices(std::size_t* count);

// The machine simulator of Stand Alone mode: the core window's simulator timers and commands
// reach it.
class MachineSimulator {
 public:
  virtual ~MachineSimulator() = default;
  virtual void OnRepeatTimer() {}
  virtual void OnToggleTimer() {}
  virtual void OnProgressTimer() {}
  // WM_TKV_SIM_COMMAND action 1 to 6 (lParam for actions 1 and 5).
  virtual void RunAction(int action, std::intptr_t lParam) {
    (void)action;
    (void)lParam;
  }
};
std::unique_ptr<MachineSimulator> CreateMachineSimulator();

}  // namespace tkv::svc
