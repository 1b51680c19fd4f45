// The machine's call-backs in Stand Alone mode: attribute-change subscriptions
// with a toggling state, a repeating diagnostic routine with job progress and
// measurement data, counter reports, NVM reads answered from the location file,
// and fixed diagnostic events. Every event is one call of TKV_PROGRAM through the
// host; every entry is made under the stack's lock.
#pragma once

#include "SimHost.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// State that lives for the whole process, not for one simulator.
struct SimulatorProcessState {
    uint32_t eventId = 0;
    bool eventIdReset = true;  // the first status tick uses id 0
    uint32_t toggleState = 0;
    std::vector<std::string> nvmServiceNames;  // only ever extended
    std::vector<uint32_t> serviceList;         // the registry's RegListAllSEV1 answer (Stand Alone: none)
};

class MachineSimulator {
public:
    enum JobState : uint32_t { kIdle = 0, kRunning = 3, kFinished = 7 };

    // random gives the base of the progress values, 0 to 24; a default source is
    // used when none is given.
    MachineSimulator(SimHost& host, SimulatorProcessState& state, std::function<uint32_t()> random = {});
    virtual ~MachineSimulator();
    const SimulatorProcessState& processState() const { return state_; }
    MachineSimulator(const MachineSimulator&) = delete;
    MachineSimulator& operator=(const MachineSimulator&) = delete;

    void AddSubscription(const orvelxdr::FaultCode& key);
    void RemoveSubscription(const orvelxdr::FaultCode& key);
    void StartRepeat(uint32_t count);
    void StartRoutine32();

    void SendKind2Event(uint32_t object);
    void SendKind4Event(uint32_t object);
    void SendSevenItemEvent(uint32_t object);
    void SendElevenItemEvent23();
    void SendElevenItemEvent10();
    void SendFourteenItemEvent();
    void SendFaultStateEvent(const orvelxdr::DiagCommandUnion_Arm7& params);
    void SendNetDiagEvent();
    void SendFixedEvent();
    void SendTagNotify(orvelxdr::TagNotifyParameters& record);
    void SendCounterList();
    void SendCounterValues(const orvelxdr::CounterReq& request);
    void SendNvmValues(const orvelxdr::DiagCmd3Params& params);
    // The configuration results that the simulated ESS configuration service causes.
    void SendSimpleObjectResult(uint32_t serviceId);
    void SendNextRowIndexResult();
    // A platform's availability, as the machine's platform manager reports it: available (call-back
    // 401 with the platform id) or unavailable (405 with the platform id and two zero words).
    void SendPlatformEvent(uint32_t platform, bool available);
    // One job of the list a job service sends after a list request (call-back 29): a job of the
    // queue service with that id, type, name and state (the attributes the job queue asks for).
    struct ListedJob {
        uint32_t id = 0;
        uint32_t type = 0;
        std::string name;
        uint32_t state = 0;
    };
    // At most four jobs (the transfer's limit); false for more.
    bool SendJobList(const std::vector<ListedJob>& jobs);

    void OnToggleTimer();
    void OnRepeatTimer();
    void OnProgressTimer();

    // The core window's dispatch: its WM_TIMER for the three timers, and
    // WM_TKV_SIM_COMMAND. Other ids and actions do nothing.
    void OnTimer(uint32_t id);
    void OnSimCommand(uintptr_t action, intptr_t value);

    uint32_t JobStateValue() const { return jobState_; }
    uint32_t RepeatCount() const { return repeatCount_; }
    uint32_t RunCount() const { return runCount_; }
    const std::vector<orvelxdr::FaultCode>& Subscriptions() const { return subscriptions_; }
    bool StatusTimerRunning() const { return statusTimerRunning_; }

private:
    void SendDiagEvent(orvelxdr::DiagServiceEventUnion& event);
    void SendResultEvent(uint32_t subKind, uint32_t object, uint32_t state,
                         const std::vector<orvelxdr::FaultCode>& faults);
    void SendFaultEvent(uint32_t subKind, uint32_t serviceId, const orvelxdr::FaultCode& f, uint32_t a, uint32_t b,
                        uint32_t c);
    void SendJobAttribute13(uint32_t state, uint32_t flag);
    void SendJobAttribute78(uint16_t runs);
    void SendProgress(bool withData);

    SimHost& host_;
    SimulatorProcessState& state_;
    std::function<uint32_t()> random_;
    uint32_t jobState_ = kIdle;
    uint32_t lastSentJobState_ = kIdle;
    uint32_t repeatCount_ = 0;
    uint32_t runCount_ = 0;
    std::vector<orvelxdr::FaultCode> subscriptions_;
    bool statusTimerRunning_ = false;
};

// Routines of TKV_PROGRAM that the simulator calls.
namespace tkv_routine {
inline constexpr uint32_t kTagNotify = 4;
inline constexpr uint32_t kNvmShortNotify = 6;
inline constexpr uint32_t kJobList = 29;
inline constexpr uint32_t kCounterList = 14;
inline constexpr uint32_t kCounterValues = 15;
inline constexpr uint32_t kSimpleObjectResult = 19;
inline constexpr uint32_t kNextRowIndexResult = 23;
inline constexpr uint32_t kScanServiceAttribute = 232;
inline constexpr uint32_t kJobAttribute = 255;
inline constexpr uint32_t kDiagEvent = 292;
inline constexpr uint32_t kPlatformAvailable = 401;
inline constexpr uint32_t kPlatformUnavailable = 405;
}  // namespace tkv_routine

}  // namespace sim
