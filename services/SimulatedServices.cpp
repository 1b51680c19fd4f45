// The simulated services of Stand Alone mode: their programs and slots. The Stand Alone start-up
// builds their tasks with the machine simulator (sim::StandAloneMachine) and puts them in these
// slots; the named creators themselves build nothing.
#include "services/ServiceSlots.h"

namespace tkv::svc {

// The simulated services in creation order: task, program, slot.
#define TKV_SIMULATED_SERVICES(X) \
  X(DiagServerTask, 0x20000008, Diag) \
  X(MarkServerTask, 0x20000034, Mark) \
  X(ENServerTask, 0x20000002, EN) \
  X(SysManagerServerTask, 0x20000016, SysManager) \
  X(QueueUtilityServerTask, 0x20000032, QueueUtility) \
  X(CountersUtilityServerTask, 0x20000012, CountersUtility) \
  X(ESSConfigUtilityServerTask, 0x20000017, ESSConfigUtility) \
  X(ESSFaultLogServerTask, 0x20000011, ESSFaultLog) \
  X(UIServerTask, 0x20000038, UI) \
  X(ScanServerTask, 0x20000036, Scan) \
  X(CopyServerTask, 0x20000004, Copy) \
  X(IPServerTask, 0x20000033, IP) \
  X(CRUMgrServerTask, 0x20000039, CRUMgr) \
  X(FaultLogServerTask, 0x20000015, FaultLog) \
  X(TripleAServerTask, 0x20000010, TripleA) \
  X(QMPlatformManagerServerTask, 0x20000029, QMPlatformManager) \
  X(RegServerTask, 0x20000003, Reg) \
  X(VideoManagerServerTask, 0x20000037, VideoManager) \
  X(RDTMgrServerTask, 0x20000042, RDTMgr) \
  X(ESSCountersUtilityServerTask, 0x20000043, ESSCountersUtility) \
  X(ESSPlatformManagerServerTask, 0x20000005, ESSPlatformManager)

#define TKV_SIMULATED_CREATOR(task, program, slot) \
  void Create##task() {}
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

std::unique_ptr<MachineSimulator> CreateMachineSimulator() {
  return std::make_unique<MachineSimulator>();
}

}  // namespace tkv::svc
