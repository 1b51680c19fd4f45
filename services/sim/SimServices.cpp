/*
 * Turns one call of a simulated machine service into an answer record, driven by constant tables.
 * AnswerSimCall searches the service's rows for the routine, decodes the argument if the row names
 * one, allocates a zeroed result and lets the row's fill function write into it or set off work in
 * the simulator or host. The result leaves inside a SimAnswer, which owns it and frees it through
 * its coder. A row and its fill function must agree on the record types, because SimCall casts its
 * pointers unchecked. The tables never change; lasting state lies behind the simulator and host
 * passed with each call.
 */
#include "SimServices.h"

#include <algorithm>

#include <cstring>

namespace sim {

using namespace orvelxdr;

namespace {

// The record types of the answers and arguments.
template <class T, XdrCoder C>
constexpr SimType kType{C, static_cast<uint16_t>(sizeof(T))};
// Builds the type and its coder from one name, so that the size allocated and the coder run on it
// belong together. The size is cast to 16 bits, so a record must stay below 65536 bytes.
#define TY(N) (&kType<orvelxdr::N, orvelxdr::Xdr##N>)

// Routines that no client call uses are answered with a zero record of one unit, unless
// their reply has a record of its own (a row names it).
#define ZERO TY(ReturnStatus)
// An empty sequence, for result types that are a sequence only.
#define EMPTY_SEQ TY(AttributeSeq)
// A Boolean result: one unit.
constexpr SimType kBoolean{orvelxdr::XdrBoolean, sizeof(uint32_t)};
#define BOOLEAN (&kBoolean)

// The Diag routines that carry the session key in front of their parameters.
struct SessionCommand {
    // The key comes first in the encoded argument, so it has to be decoded before the parameters
    // can be reached.
    uint32_t sessionKey;
    DiagCommandParams params;
};
// The order of the two calls is the order on the wire. A key that fails to decode ends the chain,
// and AnswerSimCall then gives the empty answer. The same function is handed to XdrFreeRecord, so
// it must visit the parameters for their nested memory to be released.
int XdrSessionCommand(XdrStream* s, void* record) {
    auto& r = *static_cast<SessionCommand*>(record);
    return XdrLongNatural(s, &r.sessionKey) && XdrDiagCommandParams(s, &r.params);
}
struct SessionSubmitJob {
    uint32_t sessionKey;
    DiagSubmitJobParams params;
};
int XdrSessionSubmitJob(XdrStream* s, void* record) {
    auto& r = *static_cast<SessionSubmitJob*>(record);
    return XdrLongNatural(s, &r.sessionKey) && XdrDiagSubmitJobParams(s, &r.params);
}
// Written out because TY looks for the type and its coder in orvelxdr, and these two pairs are
// local to this namespace.
constexpr SimType kSessionCommand{XdrSessionCommand, sizeof(SessionCommand)};
constexpr SimType kSessionSubmitJob{XdrSessionSubmitJob, sizeof(SessionSubmitJob)};

// A row for one routine, and a row for a run of routines.
constexpr SimRow R(uint32_t routine, const SimType* arg, const SimType* result, SimFill fill = nullptr) {
    return {routine, routine, arg, result, fill};
}
// A `last` of 0 means a single routine: Zero(7) covers 7 to 7, Zero(12, 13) covers 12 and 13.
constexpr SimRow Zero(uint32_t first, uint32_t last = 0) {
    return {first, last ? last : first, nullptr, ZERO, nullptr};
}
// Acknowledged: the empty answer.
constexpr SimRow Ack(uint32_t first, uint32_t last = 0) {
    // With no result type AnswerSimCall returns before it decodes or fills anything, so the
    // arguments are ignored and the caller gets the same empty answer as for an unlisted routine.
    return {first, last ? last : first, nullptr, nullptr, nullptr};
}

// May be null, so callers test it before use.
MachineSimulator* Sim(SimCall& c) { return c.simulator; }

// ---- fill functions -------------------------------------------------------------

void RequestAccepted(SimCall& c) { c.Result<DiagRequestStatus>() = {1, 0}; }
// Assigns the whole record, so it can replace an answer that RequestAccepted has already written.
void RequestRefused(SimCall& c) { c.Result<DiagRequestStatus>() = {2, 0}; }
// Also serves rows whose result is ReturnStatusCallback; that record must therefore be writable as
// a ReturnStatus.
void StatusOne(SimCall& c) { c.Result<ReturnStatus>() = 1; }

// The text is duplicated because the answer's coder frees the string with the record; a literal
// must not end up there.
void DiagSync(SimCall& c) { c.Result<SyncReturnParams>() = XdrDupString("Simulation"); }

// The values follow from the index: item 3 becomes {{3, 103, 0}, 300, 1015}.
void DiagShutdownFaults(SimCall& c) {
    DiagSDFaultSeq_Item* items = XdrAllocSeq(c.Result<DiagSDFaultSeq>(), 20);
    for (uint32_t i = 0; i < 20; ++i) items[i] = {{i, i + 100, 0}, 100 * i, 5 * i + 1000};
}

// Hands the action to the host and does not wait for it. StandAloneMachine posts it to the core
// window, whose message handler later passes it to OnSimCommand.
void Post(SimCall& c, uint32_t action, intptr_t value = 0) { c.host.PostSimCommand(action, value); }

// Every code is accepted, even one the switch does not list, because the answer is set first and
// no case changes it. Work that needs the simulator is skipped without one, while posts to the
// host are still made.
void DiagPerformAction(SimCall& c) {
    RequestAccepted(c);
    DiagCommandUnion& cmd = c.Argument<SessionCommand>().params.diagCommandUnion;
    // Binding the reference reads nothing. The arm has meaning only for certain codes, so it is
    // read inside cases 7, 9 and 37 and not before the switch.
    const DiagCommandUnion_Arm7& key = cmd.arm.arm7;
    MachineSimulator* sim = Sim(c);
    switch (cmd.code) {
        case 0: Post(c, 3); break;
        case 1: Post(c, 1, 1); break;
        case 4:
            if (sim) sim->SendNvmValues(cmd.arm.diagCmd3Params);
            break;
        case 7:
            if (!sim) break;
            if (key.enumValue == 1 || key.enumValue == 7) sim->AddSubscription(key.faultCode);
            if (key.enumValue == 8) sim->RemoveSubscription(key.faultCode);
            break;
        // Differs from code 7 in two ways: value 1 adds no subscription, and action 3 is posted
        // whatever the value and even without a simulator. Code 9 with value 1 thus only posts.
        case 9:
            if (sim && key.enumValue == 7) sim->AddSubscription(key.faultCode);
            if (sim && key.enumValue == 8) sim->RemoveSubscription(key.faultCode);
            Post(c, 3);
            break;
        case 34:
            if (sim) sim->SendNetDiagEvent();
            break;
        case 37:
            if (sim) sim->SendFaultStateEvent(key);
            break;
        default: break;
    }
}

// Accepts first and lets the default case overwrite that with a refusal, so a listed case need not
// touch the answer. Code 34, which DiagPerformAction accepts, is refused here. Where a case posts
// twice, action 5 goes first and carries the command code: code 18 posts 5 with 18, then 1 with
// 18.
void DiagStartAction(SimCall& c) {
    RequestAccepted(c);
    DiagCommandUnion& cmd = c.Argument<SessionCommand>().params.diagCommandUnion;
    const DiagCommandUnion_Arm7& key = cmd.arm.arm7;
    MachineSimulator* sim = Sim(c);
    switch (cmd.code) {
        case 0:
            Post(c, 5, 0);
            Post(c, 3);
            break;
        case 1:
            Post(c, 5, 1);
            Post(c, 1, 1);
            break;
        case 7:
            if (sim && key.enumValue == 1) sim->AddSubscription(key.faultCode);
            break;
        // Does nothing but must be listed, or the default case would refuse it.
        case 9: break;
        case 10: Post(c, 4); break;
        case 11: Post(c, 2); break;
        case 18:
            Post(c, 5, 18);
            Post(c, 1, 18);
            break;
        case 32:
            Post(c, 5, 32);
            // Called directly, while action 5 goes through the host's queue. The routine must not
            // count on action 5 having been handled when it starts.
            if (sim) sim->StartRoutine32();
            break;
        default: RequestRefused(c); break;
    }
}

// Accepts the same eight codes as DiagStartAction, so a code added to one switch usually belongs
// in the other too. Apart from the answer, only code 7 with value 1 has an effect: it removes the
// subscription its start added.
void DiagStopAction(SimCall& c) {
    DiagCommandUnion& cmd = c.Argument<SessionCommand>().params.diagCommandUnion;
    switch (cmd.code) {
        case 0:
        case 1:
        case 7:
        case 9:
        case 10:
        case 11:
        case 18:
        case 32: RequestAccepted(c); break;
        default: RequestRefused(c); break;
    }
    const DiagCommandUnion_Arm7& key = cmd.arm.arm7;
    // The code is tested before the arm is read, since other codes may hold a different arm.
    if (cmd.code == 7 && key.enumValue == 1 && Sim(c)) Sim(c)->RemoveSubscription(key.faultCode);
}

// The status is constant and does not depend on the job; what the job says reaches the simulator
// only as the repeat count.
void DiagSubmitJob(SimCall& c) {
    c.Result<DiagSubmitJobStatus>() = {{2, 39}, 1};
    // The repeat count: the last attribute 50 of a kind-1 submission, else 0.
    uint32_t count = 0;
    DiagSubmitJobUnion& job = c.Argument<SessionSubmitJob>().params.diagSubmitJobUnion;
    // The kind is checked first because arm1 may be read only for kind 1.
    if (job.kind == 1) {
        IImageJobAVPSeq& avps = job.arm.arm1.iImageJobAVPSeq;
        // Each match overwrites the one before: attributes 50 with values 3 and 5 give 5. An empty
        // sequence leaves 0.
        for (uint32_t i = 0; i < avps.count; ++i)
            if (avps.items[i].value.attributeId == 50) count = avps.items[i].value.arm.u16Value;
    }
    // Called for every submission, with 0 when no count was found.
    if (Sim(c)) Sim(c)->StartRepeat(count);
}

// The reply itself stays zero; the simulator is asked to send the counters on its own, so without
// one the client gets the reply alone.
void CounterList(SimCall& c) {
    if (Sim(c)) Sim(c)->SendCounterList();
}

// The request is freed when the fill function has returned, so the simulator must copy whatever it
// needs for longer.
void CounterValues(SimCall& c) {
    if (Sim(c)) Sim(c)->SendCounterValues(c.Argument<CounterReq>());
}

// The status is 1 whether or not a simulator exists to send the object.
void EssConfigSimpleObject(SimCall& c) {
    StatusOne(c);
    if (Sim(c)) Sim(c)->SendSimpleObjectResult(c.Argument<EssConfigGetSimpleObjectParams>().serviceId2);
}

void EssConfigNextRowIndex(SimCall& c) {
    if (Sim(c)) Sim(c)->SendNextRowIndexResult();
}

// Under StandAloneMachine this call waits: it uses SendMessage, so the window has finished with
// the parameters before the argument is freed. A posted message carrying their address would
// outlive them.
void EssPmModeChange(SimCall& c) {
    c.host.SendModeChange(c.Argument<PMSystemModeParams>());
    StatusOne(c);
}

void MarkServiceModules(SimCall& c) {
    // The modules of the simulated print engine, from the setup file at every call.
    std::vector<uint32_t> kinds;
    // The list holds at most one feeder, then exactly one engine module, then at most one
    // finisher, so it is never empty. HCF, F1IOT and Mailbox20Bin give 57, 1, 80; with no settings
    // the defaults leave only 1. A finishing name that is neither known nor NoEntry counts as 65.
    std::string feeder = c.host.ProfileString("SIMCFG", "ExtraFeeder", "NoEntry");
    if (feeder == "HCF") kinds.push_back(57);
    if (feeder == "SMH") kinds.push_back(55);
    kinds.push_back(c.host.ProfileString("SIMCFG", "Type", "F1IOT") == "F1IOT" ? 1 : 5);
    std::string finishing = c.host.ProfileString("SIMCFG", "Finishing", "NoEntry");
    if (finishing == "HighCapacityFinisher")
        kinds.push_back(75);
    else if (finishing == "Mailbox20Bin")
        kinds.push_back(80);
    else if (finishing != "NoEntry")
        kinds.push_back(65);

    MarkServiceUnion* attr = XdrAllocSeq(c.Result<MarkServiceAVPSeq>(), 1);
    // The id selects the union arm that the coder handles, so it must match the arm filled below.
    attr->attributeId = 97;
    ModuleEntry* entries = XdrAllocSeq(attr->arm.moduleSeq, static_cast<uint32_t>(kinds.size()));
    // A module's id is its place in the list, so it depends on the modules before it: with HCF the
    // engine gets {1, 1}, without a feeder {0, 1}.
    for (size_t i = 0; i < kinds.size(); ++i) entries[i] = {kinds[i], {static_cast<uint16_t>(i), 1}};
}

// Answers nine attributes, echoing the requested module id in the first, then has the simulator
// announce tags for the same module. Attributes 162 and 166 get only their ids and keep zero
// values.
void MarkModuleAttributes(SimCall& c) {
    const ModuleId module = c.Argument<MarkModuleLOAParameters>().moduleId;
    MarkModuleUnion* a = XdrAllocSeq(c.Result<MarkModuleAVPSeq>(), 9);
    a[0].attributeId = 138;
    a[0].arm.moduleId = module;
    a[1].attributeId = 136;
    a[1].arm.serialNumberValue = {XdrDupString("12345678"), 0};
    a[2].attributeId = 139;
    // Cut to eight bits, so a setting of 260 would be reported as 4.
    a[2].arm.u8Value = static_cast<uint8_t>(c.host.ProfileInt("SIMCFG", "NumberOfTray", 4));
    a[3].attributeId = 158;
    a[3].arm.u8Value = 2;
    a[4].attributeId = 159;
    a[4].arm.u8Value = 1;
    a[5].attributeId = 160;
    a[5].arm.u16Value = 3;
    a[6].attributeId = 161;
    a[6].arm.u16Value = 2;
    a[7].attributeId = 162;
    a[8].attributeId = 166;
    if (!Sim(c)) return;
    // This record belongs to no answer and lives on the stack, so its tag sequence has to be freed
    // here once it is sent.
    TagNotifyParameters tags{};
    tags.serviceId = 4;
    tags.moduleId = module;
    // The length comes from attribute 161 above, which must stay at least 2 for the two writes
    // that follow to fit.
    uint16_t* t = XdrAllocSeq(tags.choice.arm.tagSequence, a[6].arm.u16Value);
    t[0] = 20;
    t[1] = 21;
    Sim(c)->SendTagNotify(tags);
    // Frees only what the record points to, not the record, which is a local variable.
    XdrFreeRecord(XdrTagNotifyParameters, &tags);
}

// Several attributes derive from the tray number: tray 2 gives 2 for attributes 63 and 61, and 77
// for attribute 126. That last sum is cut to eight bits, so it wraps from tray 181 on.
void MarkTrayAttributes(SimCall& c) {
    const TrayId tray = c.Argument<MarkTrayLOAParameters>().trayId;
    MarkTrayUnion* a = XdrAllocSeq(c.Result<MarkTrayAVPSeq>(), 5);
    a[0].attributeId = 110;
    a[0].arm.trayId = tray;
    a[1].attributeId = 63;
    a[1].arm.enumValue = tray.u16Value;
    a[2].attributeId = 61;
    a[2].arm.enumValue = tray.u16Value;
    a[3].attributeId = 126;
    a[3].arm.u8Value = static_cast<uint8_t>(tray.u16Value + 75);
    a[4].attributeId = 125;
    a[4].arm.moduleId = {216, 279};
}

void TripleAAccount(SimCall& c) {
    // Compared as texts; the account string itself is never traced.
    const char* pin = c.Argument<PINNumber>();
    std::string account = c.host.ProfileString("SIMCFG", kSimAccountKey, kSimAccountDefault);
    // The null test must come first, since comparing a std::string with a null pointer is
    // undefined. As texts, "0042" and "42" differ.
    c.Result<TripleAAccountReturn>().enumValue = (pin && account == pin) ? 0 : 1;
}

void SysPlatformIds(SimCall& c) {
    uint32_t* ids = XdrAllocSeq(c.Result<PlatformIdList>(), 2);
    ids[0] = 0;
    ids[1] = 1;
}

// Copies the list into memory the answer owns, so the answer can be freed without touching the
// simulator's state. Without a simulator the list stays empty.
void RegServiceList(SimCall& c) {
    if (!c.simulator) return;
    const std::vector<uint32_t>& list = c.simulator->processState().serviceList;
    uint32_t* ids = XdrAllocSeq(c.Result<ServiceIdList>(), static_cast<uint32_t>(list.size()));
    std::copy(list.begin(), list.end(), ids);
}

// Sets only the union's discriminant; the rest of the chosen arm stays zero.
void UiVersionKind2(SimCall& c) { c.Result<PlatformVersionStruct>().platformVersionUnion.kind = 2; }

void EssLogTotals(SimCall& c) { c.Result<EssLogParams>().u32Value = 2; }

// ---- the tables -------------------------------------------------------------------

const SimRow kDiag[] = {
    Ack(0),
    R(1, nullptr, TY(SyncReturnParams), DiagSync),
    R(2, nullptr, TY(RDTConfigAVPSeq)),
    R(3, nullptr, TY(SOAStatus)),
    R(18, nullptr, TY(DiagSDFaultSeq), DiagShutdownFaults),
    {51, 54, nullptr, TY(DiagRequestStatus), RequestAccepted},
    R(55, &kSessionCommand, TY(DiagRequestStatus), DiagPerformAction),
    R(56, &kSessionCommand, TY(DiagRequestStatus), DiagStartAction),
    R(57, &kSessionCommand, TY(DiagRequestStatus), DiagStopAction),
    R(58, &kSessionSubmitJob, TY(DiagSubmitJobStatus), DiagSubmitJob),
    {59, 62, nullptr, TY(DiagRequestStatus), nullptr},
    R(63, nullptr, TY(DiagOpenSessionStatus)),
    R(64, nullptr, TY(ReturnStatus)),
    R(67, nullptr, TY(DiagRequestStatus)),
    Ack(68),
    R(69, nullptr, TY(DiagRequestStatus)),
    Zero(72),
    Ack(74),
    R(75, nullptr, TY(DiagReturnStatus)),
    Ack(77),
    R(78, nullptr, TY(DiagReturnStatus)),
    Ack(79),
    Ack(293),
};

// Only routines 4 and 10 name an argument, because their fill functions read the module or tray
// id; the other rows leave the request undecoded.
const SimRow kMark[] = {
    Ack(0),
    R(2, nullptr, TY(MarkServiceAVPSeq), MarkServiceModules),
    R(3, nullptr, TY(SOAStatus)),
    R(4, TY(MarkModuleLOAParameters), TY(MarkModuleAVPSeq), MarkModuleAttributes),
    R(5, nullptr, TY(SOAStatus)),
    R(6, nullptr, TY(MarkCRUAVPSeq)),
    R(7, nullptr, TY(SOAStatus)),
    R(8, nullptr, TY(MarkOutputAVPSeq)),
    R(10, TY(MarkTrayLOAParameters), TY(MarkTrayAVPSeq), MarkTrayAttributes),
    R(11, nullptr, TY(SOAStatus)),
    Zero(12, 13),
    R(14, nullptr, TY(ReturnStatus)),
    R(16, nullptr, EMPTY_SEQ),
    Zero(17, 18),
    Ack(19),
    R(20, nullptr, TY(ReturnStatus)),
};

// Every registration and unregistration is acknowledged.
const SimRow kEns[] = {
    Ack(0, 6),
    Ack(8, 9),
    Ack(11),
    Ack(13, 24),
    Ack(101, 106),
    Ack(108, 111),
    Ack(113, 116),
    Ack(119, 124),
    Ack(201, 205),
    Ack(231, 233),
    Ack(249, 256),
    Ack(271, 275),
    Ack(290, 296),
    Ack(298, 309),
    Ack(331, 333),
    Ack(371, 374),
    Ack(400, 425),
    Ack(428),
    R(900, nullptr, EMPTY_SEQ),
};

const SimRow kSysManager[] = {
    Ack(0),
    R(1, nullptr, TY(ReturnStatus)),
    R(2, nullptr, EMPTY_SEQ),
    R(3, nullptr, TY(PlatformIdList), SysPlatformIds),
    R(5, nullptr, TY(ReturnStatus)),
    R(6, nullptr, TY(StatusList)),
    Zero(7),
    R(8, nullptr, TY(ExternalVersionStruct)),
    R(9, nullptr, TY(ReturnStatus)),
    R(10, nullptr, TY(SMServiceAVPSeq)),
    R(11, nullptr, TY(SOAStatus)),
    Ack(12),
    R(14, nullptr, TY(ReturnStatusCallback)),
    Zero(15),
    R(16, nullptr, TY(ReturnStatus)),
    Ack(17),
    Ack(19),
    R(20, nullptr, TY(PlatformAvailabilityList)),
    Zero(21, 22),
    R(23, nullptr, TY(ReturnStatus)),
    R(24, nullptr, TY(ReturnStatus)),
    Zero(25),
    R(26, nullptr, TY(InstallRequestReturn)),
    Zero(27, 29),
    Ack(30),
    Zero(31, 34),
    Ack(231, 233),
    Ack(298),
    Ack(331, 333),
    Ack(371, 373),
    Ack(400, 401),
    Ack(405),
};

const SimRow kQueue[] = {
    Ack(0),
    Zero(1),
    R(2, nullptr, TY(ListJobsReturn)),
    Ack(3),
    Zero(4),
    R(6, nullptr, TY(ReturnStatus)),
    R(7, nullptr, TY(QueueUtility7Reply)),
    Zero(9),
};

// Routines 1 and 2 also set the simulator sending; the other rows only answer.
const SimRow kCounters[] = {
    Ack(0),
    R(1, nullptr, TY(CounterListReturn), CounterList),
    R(2, TY(CounterReq), TY(CounterListReturn), CounterValues),
    R(3, nullptr, TY(ReturnStatus)),
    Zero(4),
    Ack(5, 7),
};

const SimRow kEssConfig[] = {
    Ack(0),
    R(1, TY(EssConfigGetSimpleObjectParams), TY(ReturnStatusCallback), EssConfigSimpleObject),
    R(2, nullptr, TY(ReturnStatusCallback), StatusOne),
    R(3, nullptr, TY(ReturnStatusCallback)),
    R(4, nullptr, TY(ReturnStatusCallback)),
    R(5, nullptr, TY(ReturnStatusCallback), EssConfigNextRowIndex),
    R(7, nullptr, TY(ReturnStatusCallback)),
    R(8, nullptr, TY(ReturnStatus)),
    R(9, nullptr, TY(ReturnStatus)),
    Zero(10, 11),
};

// The run 2 to 5 is written as a plain row because R takes a single routine and Zero fixes the
// result type.
const SimRow kEssFaultLog[] = {
    Ack(0),
    R(1, nullptr, TY(EssLogParams), EssLogTotals),
    {2, 5, nullptr, TY(ReturnStatusCallback), nullptr},
    R(6, nullptr, TY(ReturnStatus)),
    R(7, nullptr, TY(EssFaultResetTimeReturn)),
    R(8, nullptr, TY(ReturnStatus)),
};

// Routine 0 has no row here, which still gives the empty answer that Ack(0) gives elsewhere.
const SimRow kUi[] = {
    R(2, nullptr, TY(PlatformVersionStruct), UiVersionKind2),
    Zero(3, 7),
    R(8, nullptr, TY(UIClientServiceAVPSeq)),
    R(9, nullptr, TY(AttributeSeq)),
    Ack(10),
    R(13, nullptr, TY(ReturnStatusCallback)),
    R(14, nullptr, TY(ReturnStatusCallback)),
    Ack(15, 18),
    Zero(19),
    Ack(20),
    Zero(21),
    Ack(22, 24),
    Ack(35, 39),
    Zero(40, 42),
    Ack(43, 46),
    Zero(47, 48),
    Ack(49, 51),
    Ack(201, 205),
    Ack(231, 233),
    Ack(249, 256),
    Ack(271, 275),
    Ack(290, 296),
    Ack(298, 309),
    Ack(331, 333),
    Ack(371, 374),
    Ack(400, 402),
    Ack(405, 411),
    Ack(413),
    Ack(415, 428),
};

const SimRow kScan[] = {
    Ack(0),
    R(2, nullptr, TY(ScanServiceAVPSeq)),
    R(3, nullptr, TY(SOAStatus)),
    R(4, nullptr, TY(ReturnStatus)),
    R(6, nullptr, TY(JobAndServiceList)),
    R(7, nullptr, TY(ScanCRUAVPSeq)),
    R(8, nullptr, TY(SOAStatus)),
    R(9, nullptr, TY(ReturnStatus)),
};

// Routine 36 has no row, so it gets the empty answer, while its neighbours 35 and 37 get a zero
// record.
const SimRow kCopy[] = {
    Ack(0),
    R(1, nullptr, TY(AttributeSeq)),
    Zero(2),
    R(3, nullptr, TY(CopyServiceAVPSeq)),
    R(4, nullptr, TY(SOAStatus)),
    Zero(5, 7),
    R(8, nullptr, TY(ReturnStatus)),
    R(9, nullptr, TY(JobId)),
    Zero(10),
    R(11, nullptr, TY(ReturnStatus)),
    Zero(12),
    R(13, nullptr, TY(ReturnStatus)),
    R(14, nullptr, TY(ReturnStatus)),
    Zero(15, 18),
    R(19, nullptr, TY(DocumentId)),
    R(20, nullptr, TY(ReturnStatus)),
    Zero(21, 27),
    R(28, nullptr, TY(Copy28Reply)),
    R(29, nullptr, TY(Copy29Reply)),
    Zero(30, 33),
    R(34, nullptr, TY(ListJobsReturn)),
    Zero(35),
    Zero(37, 39),
    Ack(231, 233),
    Ack(290),
    Ack(293, 294),
    Ack(298),
    Ack(331, 333),
    Ack(371, 373),
    Ack(402),
    Ack(406),
};

const SimRow kIp[] = {
    Ack(0),
    R(2, nullptr, TY(IPServiceAVPSeq)),
    R(3, nullptr, TY(SOAStatus)),
    R(4, nullptr, TY(ReturnStatus)),
};

const SimRow kCruMgr[] = {
    Ack(0), R(1, nullptr, TY(CRUMgrAVPSeq)), R(2, nullptr, TY(SOAStatus)), Zero(3), Ack(412),
};

const SimRow kFaultLog[] = {
    Ack(0), R(1, nullptr, TY(FaultList)), R(2, nullptr, TY(ReturnStatus)), R(3, nullptr, TY(ReturnStatus)), Zero(4, 6),
};

const SimRow kTripleA[] = {
    Ack(0),
    Zero(1),
    R(3, TY(PINNumber), TY(TripleAAccountReturn), TripleAAccount),
    R(4, nullptr, TY(TripleAServiceAVPSeq)),
    Zero(5, 10),
    Zero(15),
    R(16, nullptr, TY(ReturnStatusCallback)),
    Zero(17),
    R(18, nullptr, TY(TripleAAccountAVPSeq)),
    Zero(19, 20),
    R(34, nullptr, TY(TripleAReturnStatus)),
    Ack(35, 36),
    Ack(249, 250),
    Ack(271, 275),
};

const SimRow kQmpm[] = {
    R(2, nullptr, TY(PlatformVersionStruct)),
    Zero(3, 4),
    R(5, nullptr, TY(EnterPowerSaverModeStatus)),
    Zero(7),
    Zero(10),
    R(11, nullptr, TY(QMPlatformManagerAVPSeq)),
    R(13, nullptr, TY(ReturnStatus)),
    R(14, nullptr, TY(SOAStatus)),
    Ack(15),
    Zero(16),
    Ack(17),
    Zero(18, 20),
    Zero(22),
    Ack(24),
    Ack(293),
    Zero(301),
    Ack(305),
    Ack(405),
    Ack(412),
};

// Only routine 8 reports the simulator's services; 3 and 5 have the same result type but answer
// empty lists, and both Boolean rows answer false.
const SimRow kReg[] = {
    Ack(0),
    R(1, nullptr, TY(ReturnStatus)),
    R(2, nullptr, TY(ReturnStatus)),
    R(3, nullptr, TY(ServiceIdList)),
    R(4, nullptr, BOOLEAN),
    R(5, nullptr, TY(ServiceIdList)),
    R(6, nullptr, BOOLEAN),
    R(8, nullptr, TY(ServiceIdList), RegServiceList),
    Zero(9),
};

const SimRow kVideoManager[] = {
    Ack(0), Zero(1), R(2, nullptr, TY(VMServiceAVPSeq)), R(3, nullptr, TY(SOAStatus)), R(4, nullptr, TY(ReturnStatus)),
};

const SimRow kRdtMgr[] = {Ack(0, 10)};

// Routines 1 and 2 share their result type with kCounters but have no fill function, so they set
// off nothing in the simulator.
const SimRow kEssCounters[] = {
    Ack(0),
    R(1, nullptr, TY(CounterListReturn)),
    R(2, nullptr, TY(CounterListReturn)),
    R(3, nullptr, TY(ReturnStatus)),
    Zero(4),
    Ack(5, 7),
    Zero(10),
    R(11, nullptr, TY(ReturnStatus)),
};

// Routine 6 is the one row that acts: it passes the new mode to the host.
const SimRow kEssPm[] = {
    R(2, nullptr, TY(PlatformVersionStruct)),
    Zero(3, 5),
    R(6, TY(PMSystemModeParams), TY(ReturnStatusCallback), EssPmModeChange),
    R(7, nullptr, TY(ReturnStatusCallbackStruct)),
    R(8, nullptr, TY(ReturnStatusCallback)),
    R(9, nullptr, TY(ReturnStatus)),
    R(10, nullptr, TY(AttributeSeq)),
    R(11, nullptr, TY(ESSPlatformManagerAVPSeq)),
    Zero(13),
    Ack(14),
    R(15, nullptr, TY(SOAStatus)),
    R(16, nullptr, TY(ReturnStatus)),
    Zero(17, 19),
    Ack(20, 21),
    Zero(22, 24),
    R(25, nullptr, TY(ESSPMConfigAVPSeq)),
    R(26, nullptr, TY(ESSPMConfigAVPSeq)),
    R(30, nullptr, TY(ReturnStatus)),
    Zero(31),
    Ack(293),
    Ack(302, 303),
    Ack(405),
    Ack(410, 411),
};

// The order is the order in which the tasks are created. Program numbers must stay unique, as
// FindSimService returns the first match. Each span points at a static array, so a reference to an
// entry stays valid while the program runs.
const SimServiceTable kServices[] = {
    {"DiagServerTask", 0x20000008, kDiag},
    {"MarkServerTask", 0x20000034, kMark},
    {"ENServerTask", 0x20000002, kEns},
    {"SysManagerServerTask", 0x20000016, kSysManager},
    {"QueueUtilityServerTask", 0x20000032, kQueue},
    {"CountersUtilityServerTask", 0x20000012, kCounters},
    {"ESSConfigUtilityServerTask", 0x20000017, kEssConfig},
    {"ESSFaultLogServerTask", 0x20000011, kEssFaultLog},
    {"UIServerTask", 0x20000038, kUi},
    {"ScanServerTask", 0x20000036, kScan},
    {"CopyServerTask", 0x20000004, kCopy},
    {"IPServerTask", 0x20000033, kIp},
    {"CRUMgrServerTask", 0x20000039, kCruMgr},
    {"FaultLogServerTask", 0x20000015, kFaultLog},
    {"TripleAServerTask", 0x20000010, kTripleA},
    {"QMPlatformManagerServerTask", 0x20000029, kQmpm},
    {"RegServerTask", 0x20000003, kReg},
    {"VideoManagerServerTask", 0x20000037, kVideoManager},
    {"RDTMgrServerTask", 0x20000042, kRdtMgr},
    {"ESSCountersUtilityServerTask", 0x20000043, kEssCounters},
    {"ESSPlatformManagerServerTask", 0x20000005, kEssPm},
};

// A record of a type, zeroed, from the decoder's allocator.
void* NewRecord(const SimType& type) { return XdrAllocate(type.size ? type.size : 1); }

// Takes back what NewRecord gave. The coder has to run first, because it reads the record to find
// the nested memory; only then can the record itself go.
void FreeRecord(XdrCoder coder, void* record) {
    if (!record) return;
    XdrFreeRecord(coder, record);
    XdrRelease(record);
}

}  // namespace

std::span<const SimServiceTable> SimServiceTables() { return kServices; }

// Null for an unknown program, so callers must test the result.
const SimServiceTable* FindSimService(uint32_t program) {
    for (const SimServiceTable& s : kServices)
        if (s.program == program) return &s;
    return nullptr;
}

SimAnswer::~SimAnswer() { Release(); }

// Clearing the source's record leaves one owner, and the source's destructor then frees nothing.
SimAnswer::SimAnswer(SimAnswer&& other) noexcept : coder_(other.coder_), record_(other.record_) {
    other.record_ = nullptr;
}

SimAnswer& SimAnswer::operator=(SimAnswer&& other) noexcept {
    // Without this test a self-move would free the record it is meant to keep.
    if (this != &other) {
        // Must come before the members are overwritten: the old record can be freed only with its
        // own coder.
        Release();
        coder_ = other.coder_;
        record_ = other.record_;
        other.record_ = nullptr;
    }
    return *this;
}

void SimAnswer::Release() {
    FreeRecord(coder_, record_);
    record_ = nullptr;
}

// Encodes into a full-size buffer, as the encoder is given no length, and then cuts it to the
// bytes used. A failed encoding looks like the empty answer here; IsEmpty tells the two apart.
std::vector<uint8_t> SimAnswer::Encode() const {
    if (!record_) return {};
    std::vector<uint8_t> buffer(XdrBufferSize);
    XdrResult r = XdrEncodeChecked(coder_, record_, buffer.data());
    if (!r.ok) return {};
    buffer.resize(r.used);
    return buffer;
}

// Each early return gives the empty answer before any fill function has run, so a rejected call
// changes nothing in the simulator or host.
SimAnswer AnswerSimCall(const SimServiceTable& service, uint32_t version, uint32_t routine, const uint8_t* arguments,
                        uint16_t length, SimHost& host, MachineSimulator* simulator) {
    if (version != 1) return {};
    const SimRow* row = nullptr;
    // The first row whose range holds the routine wins, so ranges within a table should not
    // overlap. In kDiag, routine 53 matches the run 51 to 54, while 65 matches nothing.
    for (const SimRow& r : service.rows)
        if (routine >= r.first && routine <= r.last) {
            row = &r;
            break;
        }
    if (!row || !row->result) return {};

    void* argument = nullptr;
    if (row->argument) {
        argument = NewRecord(*row->argument);
        // Decoding can fail halfway with strings or sequences already allocated, so the failure
        // path frees the record through its coder too. The record starts zeroed, which leaves null
        // pointers in the parts never reached.
        XdrResult decoded = XdrDecodeChecked(row->argument->coder, argument, arguments, length);
        if (!decoded.ok) {
            FreeRecord(row->argument->coder, argument);
            return {};
        }
    }
    // The answer owns the record before the fill function runs, so whatever that allocates into it
    // is freed with the answer. Without a fill function it is sent as zeros.
    SimAnswer answer(row->result->coder, NewRecord(*row->result));
    if (row->fill) {
        SimCall call{host, simulator, argument, answer.Record()};
        row->fill(call);
    }
    // Freed only after the fill function has used it. Nothing in the answer may point into the
    // argument; texts and sequences have to be copied.
    if (argument) FreeRecord(row->argument->coder, argument);
    return answer;
}

}  // namespace sim
