// The simulated services of Stand Alone mode and the machine simulator. The creators are
// placeholders that create nothing yet: without their tasks, a call in Stand Alone mode finds
// no server at the local host and fails after its time-out.
#include "services/ServiceSlots.h"

namespace tkv::svc {

#define TKV_SIMULATED(task, program, slot) \
  void Create##task() {}
TKV_SIMULATED(DiagServerTask, 0x20000008, Diag)
TKV_SIMULATED(MarkServerTask, 0x20000034, Mark)
TKV_SIMULATED(ENServerTask, 0x20000002, EN)
TKV_SIMULATED(SysManagerServerTask, 0x20000016, SysManager)
TKV_SIMULATED(QueueUtilityServerTask, 0x20000032, QueueUtility)
TKV_SIMULATED(CountersUtilityServerTask, 0x20000012, CountersUtility)
TKV_SIMULATED(ESSConfigUtilityServerTask, 0x20000017, ESSConfigUtility)
TKV_SIMULATED(ESSFaultLogServerTask, 0x20000011, ESSFaultLog)
TKV_SIMULATED(UIServerTask, 0x20000038, UI)
TKV_SIMULATED(ScanServerTask, 0x20000036, Scan)
TKV_SIMULATED(CopyServerTask, 0x20000004, Copy)
TKV_SIMULATED(IPServerTask, 0x20000033, IP)
TKV_SIMULATED(CRUMgrServerTask, 0x20000039, CRUMgr)
TKV_SIMULATED(FaultLogServerTask, 0x20000015, FaultLog)
TKV_SIMULATED(TripleAServerTask, 0x20000010, TripleA)
TKV_SIMULATED(QMPlatformManagerServerTask, 0x20000029, QMPlatformManager)
TKV_SIMULATED(RegServerTask, 0x20000003, Reg)
TKV_SIMULATED(VideoManagerServerTask, 0x20000037, VideoManager)
TKV_SIMULATED(RDTMgrServerTask, 0x20000042, RDTMgr)
TKV_SIMULATED(ESSCountersUtilityServerTask, 0x20000043, ESSCountersUtility)
TKV_SIMULATED(ESSPlatformManagerServerTask, 0x20000005, ESSPlatformManager)
#undef TKV_SIMULATED

namespace {
#define TKV_SIMULATED(task, program, slot) {#task, program, Slot::slot, Create##task},
const SimulatedService kSimulated[] = {
    TKV_SIMULATED(DiagServerTask, 0x20000008, Diag)
    TKV_SIMULATED(MarkServerTask, 0x20000034, Mark)
    TKV_SIMULATED(ENServerTask, 0x20000002, EN)
    TKV_SIMULATED(SysManagerServerTask, 0x20000016, SysManager)
    TKV_SIMULATED(QueueUtilityServerTask, 0x20000032, QueueUtility)
    TKV_SIMULATED(CountersUtilityServerTask, 0x20000012, CountersUtility)
    TKV_SIMULATED(ESSConfigUtilityServerTask, 0x20000017, ESSConfigUtility)
    TKV_SIMULATED(ESSFaultLogServerTask, 0x20000011, ESSFaultLog)
    TKV_SIMULATED(UIServerTask, 0x20000038, UI)
    TKV_SIMULATED(ScanServerTask, 0x20000036, Scan)
    TKV_SIMULATED(CopyServerTask, 0x20000004, Copy)
    TKV_SIMULATED(IPServerTask, 0x20000033, IP)
    TKV_SIMULATED(CRUMgrServerTask, 0x20000039, CRUMgr)
    TKV_SIMULATED(FaultLogServerTask, 0x20000015, FaultLog)
    TKV_SIMULATED(TripleAServerTask, 0x20000010, TripleA)
    TKV_SIMULATED(QMPlatformManagerServerTask, 0x20000029, QMPlatformManager)
    TKV_SIMULATED(RegServerTask, 0x20000003, Reg)
    TKV_SIMULATED(VideoManagerServerTask, 0x20000037, VideoManager)
    TKV_SIMULATED(RDTMgrServerTask, 0x20000042, RDTMgr)
    TKV_SIMULATED(ESSCountersUtilityServerTask, 0x20000043, ESSCountersUtility)
    TKV_SIMULATED(ESSPlatformManagerServerTask, 0x20000005, ESSPlatformManager)
};
#undef TKV_SIMULATED
}  // namespace

const SimulatedService* SimulatedServices(std::size_t* count) {
  *count = std::size(kSimulated);
  return kSimulated;
}

std::unique_ptr<MachineSimulator> CreateMachineSimulator() {
  return std::make_unique<MachineSimulator>();
}

}  // namespace tkv::svc
