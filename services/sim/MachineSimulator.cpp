/*
 * Builds the call-back records a machine would send and passes them one at a time to the host's
 * CallTkv. Work begins with a direct call, a posted action through OnSimCommand or a tick through
 * OnTimer. Three timers carry the lasting work: one toggles the state of the subscribed keys, one
 * counts the runs of a job, and one sends data until that count reaches its target. Records built
 * with the coder's allocator are freed through the coder after the call, while those pointing into
 * local vectors are not. Event number, toggle state and service names live in the shared process
 * state and outlast a simulator.
 */
#include "MachineSimulator.h"

#include "nvm/NvmCsvFile.h"
#include "platform/paths.h"
#include "platform/text_file.h"

#include <cstdlib>
#include <memory>
#include <random>

namespace sim {

using namespace orvelxdr;

namespace {

bool SameKey(const FaultCode& a, const FaultCode& b) {
    return a.u32Value == b.u32Value && a.u32Value2 == b.u32Value2 && a.u32Value3 == b.u32Value3;
}

// Runs the coder in free mode over a record built for one call.
template <class T>
struct Freed {
    // Starts zeroed, so the free pass in the destructor finds null pointers and zero counts in the
    // parts that were not filled.
    T record{};
    XdrCoder coder;
    explicit Freed(XdrCoder c) : coder(c) {}
    ~Freed() { XdrFreeRecord(coder, &record); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
};

constexpr JobId kSimJob{22, 39};

}  // namespace

MachineSimulator::MachineSimulator(SimHost& host, SimulatorProcessState& state, std::function<uint32_t()> random)
    : host_(host), state_(state), random_(std::move(random)) {
    if (!random_) {
        // The engine is held by a shared_ptr, so copies of the std::function go on drawing from
        // one sequence instead of repeating it.
        auto engine = std::make_shared<std::minstd_rand>(std::random_device{}());
        random_ = [engine] { return static_cast<uint32_t>((*engine)() % 25); };
    }
}

MachineSimulator::~MachineSimulator() = default;

// Keeps one entry per key, compared by its three numbers. The first key starts the status timer,
// and statusTimerRunning_ keeps later keys from restarting its period.
void MachineSimulator::AddSubscription(const FaultCode& key) {
    for (const FaultCode& k : subscriptions_)
        if (SameKey(k, key)) return;
    subscriptions_.push_back(key);
    if (!statusTimerRunning_) {
        host_.StartSimTimer(kStatusTimer);
        statusTimerRunning_ = true;
    }
}

// An unknown key changes nothing. When the last key goes the timer stops, so the shared event
// number stands still while nobody is subscribed.
void MachineSimulator::RemoveSubscription(const FaultCode& key) {
    std::erase_if(subscriptions_, [&](const FaultCode& k) { return SameKey(k, key); });
    if (subscriptions_.empty() && statusTimerRunning_) {
        host_.StopSimTimer(kStatusTimer);
        statusTimerRunning_ = false;
    }
}

void MachineSimulator::StartRepeat(uint32_t count) {
    // A count of 0 or above 9999 becomes 10; 1 to 9999 are taken as they are.
    repeatCount_ = (count == 0 || count > 9999) ? 10 : count;
    runCount_ = 0;
    jobState_ = kIdle;
    // Idle counts as already reported, because the next call announces it. The first tick then
    // sees a change and sends the new state.
    lastSentJobState_ = kIdle;
    SendJobAttribute13(0, 1);
    host_.StartSimTimer(kRoutineTimer);
}

void MachineSimulator::StartRoutine32() {
    Freed<ScanServiceUnion> scan(XdrScanServiceUnion);
    scan.record.attributeId = 81;
    scan.record.arm.enumValue = 0;
    host_.CallTkv(tkv_routine::kScanServiceAttribute, scan.coder, &scan.record);
    SendKind2Event(32);
    // Sets the counters that OnProgressTimer compares, so it comes before the data timer starts.
    // The routine timer is also started first: on a host that runs equal due times in start order,
    // ticks 1 to 19 carry data and tick 20 closes the routine.
    StartRepeat(20);
    host_.StartSimTimer(kDataTimer);
}

// Sends the event and then frees what its arm points to. Sequences and strings in it must
// therefore come from XdrAllocSeq or XdrDupString, and the caller must not use them afterwards.
void MachineSimulator::SendDiagEvent(DiagServiceEventUnion& event) {
    host_.CallTkv(tkv_routine::kDiagEvent, XdrDiagServiceEventUnion, &event);
    XdrFreeRecord(XdrDiagServiceEventUnion, &event);
}

void MachineSimulator::SendResultEvent(uint32_t subKind, uint32_t object, uint32_t state,
                                       const std::vector<FaultCode>& faults) {
    DiagServiceEventUnion event{};
    event.kind = 15;
    DiagResultReport& r = event.arm.diagResultReport;
    r.enumValue = subKind;
    r.enumValue2 = object;
    r.enumValue3 = state;
    // The codes are copied into a block of the coder, since SendDiagEvent frees the sequence and
    // the vector's own memory must not be freed that way.
    FaultCode* f = XdrAllocSeq(r.faultCodeSeq, static_cast<uint32_t>(faults.size()));
    for (size_t i = 0; i < faults.size(); ++i) f[i] = faults[i];
    SendDiagEvent(event);
}

void MachineSimulator::SendFaultEvent(uint32_t subKind, uint32_t serviceId, const FaultCode& f, uint32_t a, uint32_t b,
                                      uint32_t c) {
    DiagServiceEventUnion event{};
    event.kind = 16;
    DiagFaultReport& r = event.arm.diagFaultReport;
    r.enumValue = subKind;
    r.rec.serviceId = serviceId;
    r.rec.faultCode = f;
    r.rec.enumValue = a;
    r.rec.enumValue2 = b;
    r.rec.u32Value = c;
    SendDiagEvent(event);
}

void MachineSimulator::SendKind2Event(uint32_t object) { SendResultEvent(2, object, 3, {}); }

void MachineSimulator::SendKind4Event(uint32_t object) { SendResultEvent(4, object, 1, {}); }

void MachineSimulator::SendSevenItemEvent(uint32_t object) {
    std::vector<FaultCode> faults;
    // For object 5 the codes run from {25, 210, 1} to {25, 216, 1}.
    for (uint32_t i = 0; i < 7; ++i) faults.push_back({object + 20, 210 + i, 1});
    SendResultEvent(4, object, 2, faults);
}

void MachineSimulator::SendElevenItemEvent23() {
    std::vector<FaultCode> faults;
    // The second number runs from 190 to 200.
    for (uint32_t i = 0; i < 11; ++i) faults.push_back({9, 190 + i, 1});
    SendResultEvent(4, 23, 2, faults);
}

void MachineSimulator::SendElevenItemEvent10() {
    std::vector<FaultCode> faults;
    for (uint32_t i = 0; i < 11; ++i) faults.push_back({9, 190 + i, 1});
    SendResultEvent(4, 10, 2, faults);
}

void MachineSimulator::SendFourteenItemEvent() {
    std::vector<FaultCode> faults;
    // The second number runs from 110 to 123.
    for (uint32_t i = 0; i < 14; ++i) faults.push_back({3, 110 + i, 1});
    SendResultEvent(4, 0, 2, faults);
}

void MachineSimulator::SendFaultStateEvent(const DiagCommandUnion_Arm7& params) {
    // An odd second number reads as set (1, 2); an even one as clear (2, 0).
    bool odd = params.faultCode.u32Value2 % 2 != 0;
    SendFaultEvent(1, 2, params.faultCode, odd ? 1 : 2, odd ? 2 : 0, 0);
}

void MachineSimulator::SendNetDiagEvent() {
    DiagServiceEventUnion event{};
    event.kind = 15;
    DiagResultReport& r = event.arm.diagResultReport;
    r.enumValue = 4;
    r.enumValue2 = 34;
    r.enumValue3 = 1;
    DiagResultUnion* result = XdrAllocSeq(r.items, 1);
    result->code = 34;
    DiagResult34& n = result->arm.diagResult34;
    n.enumValue3 = 1;
    // The literals are duplicated because SendDiagEvent frees the strings with the event.
    n.text = XdrDupString("C:\\NETDIAG.TXT");
    n.text2 = XdrDupString("falmorSrvName");
    n.text3 = XdrDupString("falmorPrtQueueName");
    SendDiagEvent(event);
}

void MachineSimulator::SendFixedEvent() {
    Freed<EssConfigGetSimpleObjectResults> r(XdrEssConfigGetSimpleObjectResults);
    r.record.essConfigValue.kind = 9903;
    host_.CallTkv(tkv_routine::kSimpleObjectResult, r.coder, &r.record);
}

void MachineSimulator::SendSimpleObjectResult(uint32_t serviceId) {
    Freed<EssConfigGetSimpleObjectResults> r(XdrEssConfigGetSimpleObjectResults);
    r.record.serviceId = serviceId;
    r.record.essConfigValue.kind = 9901;
    // The value is derived from the id, so a reader can match the two: service 4 yields 120.
    r.record.essConfigValue.arm.u32Value = serviceId * 30;
    host_.CallTkv(tkv_routine::kSimpleObjectResult, r.coder, &r.record);
}

void MachineSimulator::SendNextRowIndexResult() {
    Freed<EssConfigGetNextRowIndexResults> r(XdrEssConfigGetNextRowIndexResults);
    r.record.serviceId = 12345;
    r.record.essConfigIndex.kind = 9950;
    // The index has three parts with the values 1, 2 and 3, in that order.
    for (uint32_t i = 0; i < 3; ++i) {
        r.record.essConfigIndex.arm.arm9950[i].kind = 9901;
        r.record.essConfigIndex.arm.arm9950[i].arm.u32Value = i + 1;
    }
    host_.CallTkv(tkv_routine::kNextRowIndexResult, r.coder, &r.record);
}

// The record stays the caller's: it is encoded during the call and not freed here.
void MachineSimulator::SendTagNotify(TagNotifyParameters& record) {
    host_.CallTkv(tkv_routine::kTagNotify, XdrTagNotifyParameters, &record);
}

void MachineSimulator::SendPlatformEvent(uint32_t platform, bool available) {
    if (available) {
        PlatformNotifyParams record = platform;
        host_.CallTkv(tkv_routine::kPlatformAvailable, XdrPlatformNotifyParams, &record);
    } else {
        PlatformUnavailableNotifyParams record{platform, 0, 0};
        host_.CallTkv(tkv_routine::kPlatformUnavailable, XdrPlatformUnavailableNotifyParams, &record);
    }
}

bool MachineSimulator::SendJobList(const std::vector<ListedJob>& jobs) {
    constexpr std::size_t kMaxJobs = 4;
    constexpr uint32_t kQueueService = 2;
    // Refused before anything is sent. An empty list does pass and goes out as a transfer with no
    // entries.
    if (jobs.size() > kMaxJobs) return false;
    // Built here, encoded by the call, never freed by the coder: the entries and texts are ours.
    std::vector<std::string> names;
    // Both outer vectors get their full size up front, because list keeps pointers into entries
    // and a later reallocation would break the link.
    std::vector<std::vector<JobDataUnion>> entries(jobs.size());
    std::vector<JobData> list(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const ListedJob& job = jobs[i];
        std::vector<JobDataUnion>& e = entries[i];
        e.resize(4);
        e[0].attributeId = 8;
        e[0].arm.jobId = {kQueueService, job.id};
        e[1].attributeId = 82;
        e[1].arm.enumValue = job.type;
        e[2].attributeId = 77;
        e[2].arm.taggedBytes40.tag = 0;
        // Points straight into the job's own text without a copy, which holds because CallTkv
        // encodes before it returns and jobs outlives the call. The cast only fits the field's
        // type.
        e[2].arm.taggedBytes40.bytes = {static_cast<uint32_t>(job.name.size()),
                                        reinterpret_cast<uint8_t*>(const_cast<char*>(job.name.data()))};
        e[3].attributeId = 13;
        e[3].arm.attr13.kind = 3;
        e[3].arm.attr13.arm.enumValue = job.state;
        list[i] = {static_cast<uint32_t>(e.size()), e.data()};
    }
    ListJobsXFerData r{};
    r.u16Value = 1;  // the first and last transfer of the list
    r.u16Value2 = 1;
    r.u16Value3 = static_cast<uint16_t>(jobs.size());
    r.items = {static_cast<uint32_t>(list.size()), list.empty() ? nullptr : list.data()};
    host_.CallTkv(tkv_routine::kJobList, XdrListJobsXFerData, &r);
    return true;
}

void MachineSimulator::SendCounterList() {
    Freed<CounterListXFerData> r(XdrCounterListXFerData);
    r.record.u16Value2 = 1;
    CounterListXFerData_Items* items = XdrAllocSeq(r.record.items, 4);
    // The four entries differ just in k, the last number of the counter's id, which runs from 1 to
    // 4.
    for (uint32_t k = 1; k <= 4; ++k) items[k - 1] = {{4, {1, 1}, k}, 2, 1};
    host_.CallTkv(tkv_routine::kCounterList, r.coder, &r.record);
}

void MachineSimulator::SendCounterValues(const CounterReq& request) {
    // More than 30 entries cannot be encoded: the call then fails in the client. The entries
    // live here, not in the coder's blocks, since the coder cannot free a sequence over its
    // limit.
    std::vector<CounterXFerData_Items> items(request.items.count);
    // Each requested id is echoed with a value made from its position: the first gets 0, the
    // second 31, the third 62.
    for (uint32_t i = 0; i < request.items.count; ++i) items[i] = {0, request.items.items[i], 31 * i};
    CounterXFerData r{};
    r.u16Value2 = 1;
    r.items = {request.items.count, items.empty() ? nullptr : items.data()};
    host_.CallTkv(tkv_routine::kCounterValues, XdrCounterXFerData, &r);
}

void MachineSimulator::SendNvmValues(const DiagCmd3Params& params) {
    // 1. The service names of the location file, added to the process's list.
    std::string csvPath = host_.ProfileString("PATHSET", "csvPath", "c:\\");
    // The folder and file name are joined as they stand, so the csvPath setting has to end with
    // its own separator, as the default does.
    std::string file = platform::TranslatePath(csvPath + "nvmx.csv");
    // A missing or non-numeric Total reads as 0, and then just the names from earlier calls are
    // used.
    int total = std::atoi(host_.ProfileString("NVM Services", "Total", "0", file).c_str());
    for (int i = 0; i < total; ++i) {
        std::string name = host_.ProfileString("NVM Services", std::to_string(i).c_str(), "DefaultServiceName", file);
        // The default text marks a number without an entry, so gaps in the numbering are skipped.
        if (name == "DefaultServiceName") continue;
        bool known = false;
        for (const std::string& n : state_.nvmServiceNames) known = known || n == name;
        if (!known) state_.nvmServiceNames.push_back(name);
    }

    // 2. The module kind, from the first word of the requested module id.
    const ModuleEntry& requested = params.moduleEntry;
    bool byModule = requested.moduleKind != 0;
    uint32_t kind = 0;
    if (byModule) {
        uint16_t w = requested.moduleId.u16Value;
        // First word 0 gives kind 57, 2 and 3 give 75, and 1 or anything from 4 up gives 1.
        kind = w == 0 ? 57 : (w == 2 || w == 3) ? 75 : 1;
    }

    // 3. The locations of every known service.
    std::unique_ptr<CNvmCsvFile> reader;
    try {
        reader = std::make_unique<CNvmCsvFile>(file);
    } catch (const platform::FileError&) {
        host_.Trace("Error Opening File " + file);
        host_.PostMessageBox("Error Opening File\n" + file, "");
        // Without the file no notification goes out. The names added above stay in the process's
        // list.
        return;
    }
    ModuleEntry entry{kind, requested.moduleId};
    // Points at entry on the stack, so both must stay alive through the loads below.
    ModuleSeq one{1, &entry};
    // Names learned in earlier calls are loaded as well, even if the file's section no longer
    // lists them.
    for (const std::string& name : state_.nvmServiceNames) {
        if (byModule)
            reader->LoadService(name, &one, 1);
        else
            reader->LoadService(name, nullptr, 0);
    }

    // 4. The values in [low, high] of the requested service (and module kind).
    int64_t low = params.jobId.u32Value;
    int64_t high = params.jobId.u32Value2;
    std::vector<NVMValue> selected;
    for (auto& loc : reader->Locations()) {
        if (loc->serviceId != params.serviceId2) continue;
        if (byModule && loc->moduleKind != kind) continue;
        // Ends the whole walk, so it counts on rising indexes within a service. For the range 10
        // to 20, index 5 is skipped, 10 and 20 are taken, and 21 stops the loop.
        if (loc->index > high) break;
        if (loc->index < low) continue;
        NVMValue v{};
        v.valueType = loc->valueType;
        switch (loc->valueType) {
            // The packed word is reread as signed: 0xFFFF becomes -1.
            case kNvmShInt: v.arm.s16Value = static_cast<int16_t>(loc->PackedValue(0)); break;
            case kNvmShNat: v.arm.u16Value = loc->PackedValue(0); break;
            case kNvmBool: v.arm.boolValue = loc->values[0]; break;
            // A byte array goes out with its type and a zeroed value.
            case kNvmByteArray: break;
            default: v.arm.u32Value = loc->values[0]; break;
        }
        selected.push_back(v);
    }
    // 5. The list goes as soon as its values are copied.
    reader.reset();

    // 6. One notification with every selected value.
    DiagNVMShortNotifyParameters n{};
    n.serviceId = params.serviceId2;
    if (byModule) n.moduleEntry.moduleId = requested.moduleId;
    n.nvmValueSeq.count = static_cast<uint32_t>(selected.size());
    // The items belong to selected, so this record must not go through the coder's free pass.
    n.nvmValueSeq.items = selected.empty() ? nullptr : selected.data();
    host_.CallTkv(tkv_routine::kNvmShortNotify, XdrDiagNVMShortNotifyParameters, &n);
}

void MachineSimulator::OnToggleTimer() {
    // The first tick in the process uses number 0 and later ones 1, 2 and so on. A further
    // simulator on the same state continues the count.
    if (state_.eventIdReset) {
        state_.eventIdReset = false;
        state_.eventId = 0;
    } else {
        ++state_.eventId;
    }
    // From the initial 0 the state goes to 2, then 1, then 2 again. It changes once per tick, so
    // all keys of one tick report the same state and number.
    state_.toggleState = state_.toggleState == 2 ? 1 : 2;
    // A copy: an event call must not see the list change under it.
    std::vector<FaultCode> keys = subscriptions_;
    for (const FaultCode& key : keys) SendFaultEvent(3, 0, key, 1, state_.toggleState, state_.eventId);
}

void MachineSimulator::SendJobAttribute13(uint32_t state, uint32_t flag) {
    Freed<IImageJobAttNotifyParams> r(XdrIImageJobAttNotifyParams);
    r.record.jobId = kSimJob;
    r.record.iImageJobAttUnion.attributeId = 13;
    // The job state selects the arm of the inner union, and the flag is the value inside it.
    r.record.iImageJobAttUnion.arm.attr13.kind = state;
    r.record.iImageJobAttUnion.arm.attr13.arm.enumValue = flag;
    host_.CallTkv(tkv_routine::kJobAttribute, r.coder, &r.record);
}

void MachineSimulator::SendJobAttribute78(uint16_t runs) {
    Freed<IImageJobAttNotifyParams> r(XdrIImageJobAttNotifyParams);
    r.record.jobId = kSimJob;
    r.record.iImageJobAttUnion.attributeId = 78;
    r.record.iImageJobAttUnion.arm.u16Value = runs;
    host_.CallTkv(tkv_routine::kJobAttribute, r.coder, &r.record);
}

void MachineSimulator::OnRepeatTimer() {
    ++runCount_;
    uint32_t flag = 1;
    if (jobState_ == kIdle) jobState_ = kRunning;
    // With a target of 3, tick 1 sends state 3 with flag 1, tick 2 sends no state, and tick 3
    // sends state 7 with flag 0. With a target of 1 the first tick goes straight to finished, and
    // running is never reported.
    if (runCount_ >= repeatCount_) {
        jobState_ = kFinished;
        flag = 0;
        host_.StopSimTimer(kRoutineTimer);
    }
    if (jobState_ != lastSentJobState_) {
        lastSentJobState_ = jobState_;
        SendJobAttribute13(jobState_, flag);
    }
    // The run count goes out on each tick, after the state change if there was one.
    SendJobAttribute78(static_cast<uint16_t>(runCount_));
}

void MachineSimulator::SendProgress(bool withData) {
    DiagServiceEventUnion event{};
    event.kind = 15;
    DiagResultReport& r = event.arm.diagResultReport;
    r.enumValue = 3;
    r.enumValue2 = 32;
    r.enumValue3 = 3;
    if (withData) {
        // Reduced again here, since a source passed in by the caller may return larger numbers.
        uint32_t b = random_() % 25;
        DiagResultUnion* result = XdrAllocSeq(r.items, 1);
        result->code = 32;
        uint32_t* numbers = XdrAllocSeq(result->arm.attributeSeq, 35);
        // Seven groups of five equal numbers, 50 apart: a base of 7 gives five times 7, then five
        // times 57, up to five times 307.
        for (uint32_t group = 0; group < 7; ++group)
            for (uint32_t i = 0; i < 5; ++i) numbers[group * 5 + i] = b + 50 * group;
    }
    SendDiagEvent(event);
}

void MachineSimulator::OnProgressTimer() {
    if (runCount_ < repeatCount_) {
        SendProgress(true);
        return;
    }
    // Both timers stop before the closing events. The receiver then gets a progress report without
    // data, followed by the kind 4 event for object 32.
    host_.StopSimTimer(kDataTimer);
    host_.StopSimTimer(kRoutineTimer);
    SendProgress(false);
    SendKind4Event(32);
}

void MachineSimulator::OnTimer(uint32_t id) {
    switch (id) {
        case kStatusTimer: OnToggleTimer(); break;
        case kRoutineTimer: OnRepeatTimer(); break;
        case kDataTimer: OnProgressTimer(); break;
        default: break;
    }
}

void MachineSimulator::OnSimCommand(uintptr_t action, intptr_t value) {
    // Narrowed to 32 bits; actions 1 and 5 use it as the object number, and the others ignore it.
    uint32_t n = static_cast<uint32_t>(value);
    switch (action) {
        case 1: SendSevenItemEvent(n); break;
        case 2: SendElevenItemEvent23(); break;
        case 3: SendFourteenItemEvent(); break;
        case 4: SendElevenItemEvent10(); break;
        case 5: SendKind2Event(n); break;
        case 6: SendFixedEvent(); break;
        default: break;
    }
}

}  // namespace sim
