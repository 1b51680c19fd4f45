// The stack's server-task slots, which the read thread polls, and the task creators that fill
// them: the call-back servers here, the simulated services of Stand Alone mode beside them.
#pragma once

#include <cstddef>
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
    ESSPlatformManager,
    ESSCountersUtility,
    RDTMgr,
    VideoManager,
    Reg,
    QMPlatformManager,
    TripleA,
    FaultLog,
    CRUMgr,
    RDT,
    IP,
    Copy,
    Scan,
    UI,
    ESSConfigUtility,
    ESSFaultLog,
    CountersUtility,
    Diag,
    Tkv,
    EN,
    Mark,
    SysManager,
    QueueUtility,
    Count
};

// What the creators reach of the running stack. Used with the stack lock held.
class CoreServices {
public:
    virtual ~CoreServices() = default;
    virtual tkv::proto::ProtocolStack& Stack() = 0;
    // Takes the task; a task already in the slot is deleted.
    virtual void SetServerTask(Slot slot, tkv::ServerTask* task) = 0;
    virtual HWND ClientWindow() = 0;
    // A new simulated server task for `program`, bound to it, or null when the stack runs
    // without the simulated machine (any mode other than Stand Alone).
    virtual tkv::ServerTask* CreateSimulatedTask(std::uint32_t program) {
        (void)program;
        return nullptr;
    }
};
// The running stack's services, or null. Set by the start, cleared by termination.
void SetRunningCore(CoreServices* core);
CoreServices* RunningCore();

// The slots that have a setter, in the application object's order.
#define TKV_SLOT_SETTERS(X) \
    X(Diag)                 \
    X(EN)                   \
    X(Tkv)                  \
    X(Mark)                 \
    X(SysManager)           \
    X(QueueUtility)         \
    X(CountersUtility)      \
    X(ESSConfigUtility)     \
    X(ESSFaultLog)          \
    X(UI)                   \
    X(Scan)                 \
    X(Copy)                 \
    X(IP)                   \
    X(RDT)                  \
    X(CRUMgr)               \
    X(FaultLog)             \
    X(TripleA)              \
    X(QMPlatformManager)    \
    X(Reg)                  \
    X(VideoManager)         \
    X(RDTMgr)               \
    X(ESSCountersUtility)   \
    X(ESSPlatformManager)

// One setter per slot; each hands the task to the running stack (or deletes it when none runs).
#define TKV_SLOT_SETTER(name) void Set##name##ServerTask(tkv::ServerTask* task);
TKV_SLOT_SETTERS(TKV_SLOT_SETTER)
#undef TKV_SLOT_SETTER

// The call-back servers: create the task, bind its program, store it in its slot.
void CreateTkvServerTask();
void CreateRDTServerTask();

// The simulated services of Stand Alone mode in creation order: task, program, slot.
#define TKV_SIMULATED_SERVICES(X)                                   \
    X(DiagServerTask, 0x20000008, Diag)                             \
    X(MarkServerTask, 0x20000034, Mark)                             \
    X(ENServerTask, 0x20000002, EN)                                 \
    X(SysManagerServerTask, 0x20000016, SysManager)                 \
    X(QueueUtilityServerTask, 0x20000032, QueueUtility)             \
    X(CountersUtilityServerTask, 0x20000012, CountersUtility)       \
    X(ESSConfigUtilityServerTask, 0x20000017, ESSConfigUtility)     \
    X(ESSFaultLogServerTask, 0x20000011, ESSFaultLog)               \
    X(UIServerTask, 0x20000038, UI)                                 \
    X(ScanServerTask, 0x20000036, Scan)                             \
    X(CopyServerTask, 0x20000004, Copy)                             \
    X(IPServerTask, 0x20000033, IP)                                 \
    X(CRUMgrServerTask, 0x20000039, CRUMgr)                         \
    X(FaultLogServerTask, 0x20000015, FaultLog)                     \
    X(TripleAServerTask, 0x20000010, TripleA)                       \
    X(QMPlatformManagerServerTask, 0x20000029, QMPlatformManager)   \
    X(RegServerTask, 0x20000003, Reg)                               \
    X(VideoManagerServerTask, 0x20000037, VideoManager)             \
    X(RDTMgrServerTask, 0x20000042, RDTMgr)                         \
    X(ESSCountersUtilityServerTask, 0x20000043, ESSCountersUtility) \
    X(ESSPlatformManagerServerTask, 0x20000005, ESSPlatformManager)

// One creator per simulated service: asks the running stack for the task, which binds its
// program, and stores it in its slot (the task it replaces is deleted). Nothing happens
// outside Stand Alone mode or when no stack runs.
#define TKV_SIMULATED_CREATOR(task, program, slot) void Create##task();
TKV_SIMULATED_SERVICES(TKV_SIMULATED_CREATOR)
#undef TKV_SIMULATED_CREATOR

struct SimulatedService {
    const char* task;
    std::uint32_t program;
    Slot slot;
    void (*create)();
};
const SimulatedService* SimulatedServices(std::size_t* count);

}  // namespace tkv::svc
