/*
 * Checks the simulator's timelines and call-backs through the fake host, with no stack or real
 * clock. A test starts something on the simulator, advances the host's clock or hands over the
 * posted actions, and compares the one-line texts, decoding the stored bytes where a text leaves
 * out the detail. State that outlives one simulator, such as event ids and NVM service names, sits
 * in a separate process state that the fixture owns. The NVM tests add a temporary directory with
 * a setup file and a table file.
 */
#include "FakeHost.h"
#include "MachineSimulator.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace orvelxdr;
using sim::MachineSimulator;
using simtest::Decoded;
using simtest::FakeHost;
using Lines = std::vector<std::string>;

// The host and the process state are declared before the simulator built from them, so they exist
// first and are destroyed last.
class Simulator : public ::testing::Test {
protected:
    FakeHost host;
    sim::SimulatorProcessState state;
    uint32_t nextRandom = 7;
    // The lambda reads nextRandom when it is called, so a test can change the value after the
    // simulator is built.
    MachineSimulator simulator{host, state, [this] { return nextRandom; }};
};

// The status timer follows the number of keys: it starts with the first key and stops when the
// last one goes. Adding a key twice leaves one entry, so a single removal is enough to drop it.
TEST_F(Simulator, SubscriptionsKeepOneEntryPerKeyAndDriveTheStatusTimer) {
    FaultCode a{1, 2, 3}, b{4, 5, 6};
    simulator.AddSubscription(a);
    simulator.AddSubscription(a);
    simulator.AddSubscription(b);
    EXPECT_EQ(simulator.Subscriptions().size(), 2u);
    // Three adds give a single start; another start would have put the next tick back by a full
    // period.
    EXPECT_EQ(host.timerLog, (Lines{"start 11"}));
    EXPECT_TRUE(simulator.StatusTimerRunning());

    simulator.RemoveSubscription(a);
    // Key b is still subscribed, so removing a must leave the timer on.
    EXPECT_TRUE(host.TimerRunning(sim::kStatusTimer));
    simulator.RemoveSubscription(FaultCode{9, 9, 9});  // not there: nothing changes
    EXPECT_EQ(simulator.Subscriptions().size(), 1u);
    simulator.RemoveSubscription(b);
    EXPECT_EQ(host.timerLog, (Lines{"start 11", "stop 11"}));
    EXPECT_FALSE(simulator.StatusTimerRunning());
    simulator.AddSubscription(b);
    EXPECT_EQ(host.timerLog.back(), "start 11");
}

// Toggle and event id move once per tick, not once per key: both keys see b2 c0, then b1 c1, then
// b2 c2.
TEST_F(Simulator, StatusTicksToggleAndCountEventIdsForEveryKeyInOrder) {
    simulator.AddSubscription({1, 2, 3});
    simulator.AddSubscription({4, 5, 6});
    host.Advance(3000, simulator);
    EXPECT_EQ(host.Texts(), (Lines{
                                "292 k16 sub3 svc0 {1,2,3} a1 b2 c0",
                                "292 k16 sub3 svc0 {4,5,6} a1 b2 c0",
                                "292 k16 sub3 svc0 {1,2,3} a1 b1 c1",
                                "292 k16 sub3 svc0 {4,5,6} a1 b1 c1",
                                "292 k16 sub3 svc0 {1,2,3} a1 b2 c2",
                                "292 k16 sub3 svc0 {4,5,6} a1 b2 c2",
                            }));
    // The id and toggle state belong to the process: a new simulator continues them.
    host.Clear();
    // The second simulator shares only the host and the process state. Three ticks have used ids 0
    // to 2 and ended on b2, so its first event must be b1 c3.
    MachineSimulator second(host, state, [] { return 0u; });
    second.AddSubscription({7, 8, 9});
    second.OnToggleTimer();
    EXPECT_EQ(host.Texts(), (Lines{"292 k16 sub3 svc0 {7,8,9} a1 b1 c3"}));
}

// The start itself sends state 0. The first tick sends state 3 and run 1, the second only run 2,
// and the third sends state 7 before run 3 and stops the timer. The two seconds left over must add
// nothing.
TEST_F(Simulator, RepeatOfThreeRuns) {
    simulator.StartRepeat(3);
    host.Advance(5000, simulator);
    EXPECT_EQ(host.Texts(), (Lines{
                                "255 job{22,39} 13:0",
                                "255 job{22,39} 13:3",
                                "255 job{22,39} 78:1",
                                "255 job{22,39} 78:2",
                                "255 job{22,39} 13:7",
                                "255 job{22,39} 78:3",
                            }));
    EXPECT_FALSE(host.TimerRunning(sim::kRoutineTimer));
    EXPECT_EQ(simulator.JobStateValue(), MachineSimulator::kFinished);
    // The flag travels with the state: 1 while running, 0 when finished.
    Decoded<IImageJobAttNotifyParams> running(XdrIImageJobAttNotifyParams, host.calls[1].bytes);
    // The text shows only the kind of attribute 13, so the flag inside it has to be read from the
    // decoded bytes.
    EXPECT_EQ(running.record.iImageJobAttUnion.arm.attr13.arm.enumValue, 1u);
    Decoded<IImageJobAttNotifyParams> first(XdrIImageJobAttNotifyParams, host.calls[0].bytes);
    EXPECT_EQ(first.record.iImageJobAttUnion.arm.attr13.kind, 0u);
}

// Counts from 1 to 9999 are taken as asked; 0 and anything from 10000 up become 10. The largest
// 32-bit value is there to show that it is not taken as a negative or small number.
TEST_F(Simulator, RepeatCounts) {
    struct Case {
        uint32_t asked;
        uint32_t runs;
    } cases[] = {{0, 10}, {1, 1}, {10, 10}, {9999, 9999}, {10000, 10}, {0xFFFFFFFF, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        FakeHost h;
        MachineSimulator s(h, state);
        s.StartRepeat(c.asked);
        EXPECT_EQ(s.RepeatCount(), c.runs);
        // Three seconds more than the runs need, so a run too many would show in RunCount and in
        // the last text.
        h.Advance((c.runs + 3) * 1000, s);
        EXPECT_EQ(s.RunCount(), c.runs);
        EXPECT_FALSE(h.TimerRunning(sim::kRoutineTimer));
        EXPECT_EQ(h.calls.back().text, "255 job{22,39} 78:" + std::to_string(c.runs));
    }
}

// The first job is stopped after two of its five runs. The new one must count from 1 again, and as
// its first run is also its last, state 7 follows state 0 with no state 3 between them.
TEST_F(Simulator, NewRepeatRestartsFromIdle) {
    simulator.StartRepeat(5);
    host.Advance(2000, simulator);
    host.Clear();
    simulator.StartRepeat(1);
    host.Advance(1000, simulator);
    EXPECT_EQ(host.Texts(), (Lines{"255 job{22,39} 13:0", "255 job{22,39} 13:7", "255 job{22,39} 78:1"}));
}

// Follows routine 32 from its start to silence. Two timers run side by side, one for the job's
// runs and one for the progress reports, and both end in the twentieth second.
TEST_F(Simulator, Routine32Timeline) {
    // As the simulated Diag service does it: post action 5 for object 32, then start.
    host.PostSimCommand(5, 32);
    // The start sends its three call-backs at once, while the action posted before it waits for
    // RunPosted. That is why the report for action 5 comes last although it was posted first.
    simulator.StartRoutine32();
    host.RunPosted(simulator);
    Lines expect = {
        "232 attr81:0",
        "292 k15 sub2 obj32 st3 res0 faults0",
        "255 job{22,39} 13:0",
        "292 k15 sub2 obj32 st3 res0 faults0",
    };
    EXPECT_EQ(host.Texts(), expect);
    host.Clear();

    // Each second: the routine timer first (started first), then the data timer.
    host.Advance(20000, simulator);
    // A plain second gives a run count and then a progress report; the first one also has the
    // change to state 3 in front.
    Lines t = host.Texts();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[0], "255 job{22,39} 13:3");
    EXPECT_EQ(t[1], "255 job{22,39} 78:1");
    EXPECT_EQ(t[2], "292 k15 sub3 obj32 st3 res1 faults0");
    int progress = 0;
    for (const std::string& line : t) progress += line == "292 k15 sub3 obj32 st3 res1 faults0";
    // Twenty ticks of the data timer give 19 reports with one result item. The twentieth gives a
    // report without items and then the closing sub-kind 4 report, which the tail below checks.
    EXPECT_EQ(progress, 19);
    Lines tail(t.end() - 4, t.end());
    EXPECT_EQ(tail, (Lines{"255 job{22,39} 13:7", "255 job{22,39} 78:20", "292 k15 sub3 obj32 st3 res0 faults0",
                           "292 k15 sub4 obj32 st1 res0 faults0"}));
    EXPECT_FALSE(host.TimerRunning(sim::kDataTimer));
    EXPECT_FALSE(host.TimerRunning(sim::kRoutineTimer));
    host.Clear();
    // With both timers stopped, five more seconds must bring no call-back.
    host.Advance(5000, simulator);
    EXPECT_TRUE(host.calls.empty());
}

// The random part is the same for a whole report and each group of five adds 50. With 49 from the
// source, 49 modulo 25 is 24, so items 0 to 4 are 24, items 5 to 9 are 74 and items 30 to 34 are
// 324.
TEST_F(Simulator, ProgressValuesAreSevenGroupsOfFive) {
    nextRandom = 24 + 25;  // any source: only 0 to 24 is used
    simulator.StartRoutine32();
    // Drops the call-backs of the start, so the single call counted below is the progress report.
    host.Clear();
    simulator.OnProgressTimer();
    ASSERT_EQ(host.calls.size(), 1u);
    Decoded<DiagServiceEventUnion> d(XdrDiagServiceEventUnion, host.calls[0].bytes);
    ASSERT_TRUE(d.ok);
    const DiagResultReport& r = d.record.arm.diagResultReport;
    ASSERT_EQ(r.items.count, 1u);
    EXPECT_EQ(r.items.items[0].code, 32u);
    const AttributeSeq& values = r.items.items[0].arm.attributeSeq;
    ASSERT_EQ(values.count, 35u);
    for (uint32_t i = 0; i < 35; ++i) EXPECT_EQ(values.items[i], 24 + 50 * (i / 5)) << i;
}

// Actions 1 and 5 report the posted value as the object, while 2 and 4 report objects 23 and 10
// although the value is 0. The fault codes rise by one in their second number, so first and last
// fix the count: 210 to 216 is 7 codes, 190 to 200 is 11 and 110 to 123 is 14.
TEST_F(Simulator, PostedActionsAndTheirFaultCodes) {
    struct Case {
        uintptr_t action;
        intptr_t value;
        uint32_t subKind, object, state, count;
        FaultCode first, last;
    } cases[] = {
        {1, 5, 4, 5, 2, 7, {25, 210, 1}, {25, 216, 1}},
        {2, 0, 4, 23, 2, 11, {9, 190, 1}, {9, 200, 1}},
        {3, 0, 4, 0, 2, 14, {3, 110, 1}, {3, 123, 1}},
        {4, 0, 4, 10, 2, 11, {9, 190, 1}, {9, 200, 1}},
        {5, 18, 2, 18, 3, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        host.Clear();
        simulator.OnSimCommand(c.action, c.value);
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0].routine, 292u);
        Decoded<DiagServiceEventUnion> d(XdrDiagServiceEventUnion, host.calls[0].bytes);
        ASSERT_TRUE(d.ok);
        const DiagResultReport& r = d.record.arm.diagResultReport;
        EXPECT_EQ(r.enumValue, c.subKind);
        EXPECT_EQ(r.enumValue2, c.object);
        EXPECT_EQ(r.enumValue3, c.state);
        ASSERT_EQ(r.faultCodeSeq.count, c.count);
        // Action 5 sends no fault codes, so there is no first or last item to read.
        if (c.count) {
            const FaultCode& f = r.faultCodeSeq.items[0];
            const FaultCode& l = r.faultCodeSeq.items[c.count - 1];
            EXPECT_EQ(Lines({std::to_string(f.u32Value), std::to_string(f.u32Value2), std::to_string(f.u32Value3),
                             std::to_string(l.u32Value), std::to_string(l.u32Value2), std::to_string(l.u32Value3)}),
                      Lines({std::to_string(c.first.u32Value), std::to_string(c.first.u32Value2),
                             std::to_string(c.first.u32Value3), std::to_string(c.last.u32Value),
                             std::to_string(c.last.u32Value2), std::to_string(c.last.u32Value3)}));
        }
    }
    // Action 6 is the fixed configuration result; anything else does nothing.
    host.Clear();
    // Three actions go in and one call-back must come out, which shows that 0 and 7 are ignored.
    simulator.OnSimCommand(6, 0);
    simulator.OnSimCommand(0, 0);
    simulator.OnSimCommand(7, 0);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].routine, 19u);
    Decoded<EssConfigGetSimpleObjectResults> fixed(XdrEssConfigGetSimpleObjectResults, host.calls[0].bytes);
    EXPECT_EQ(fixed.record.essConfigValue.kind, 9903u);
    EXPECT_EQ(host.calls[0].bytes.size(), 12u);
}

// The second number of the fault code decides the state: odd 7 gives a1 b2, even 8 gives a2 b0,
// and 0 counts as even. The last number stays c0 over the three events, so these do not use up the
// event ids that the status ticks count.
TEST_F(Simulator, FaultStateEventByParity) {
    struct Case {
        uint32_t second;
        const char* text;
    } cases[] = {
        {7, "292 k16 sub1 svc2 {5,7,9} a1 b2 c0"},
        {8, "292 k16 sub1 svc2 {5,8,9} a2 b0 c0"},
        {0, "292 k16 sub1 svc2 {5,0,9} a2 b0 c0"},
    };
    for (const Case& c : cases) {
        host.Clear();
        DiagCommandUnion_Arm7 p{33, {4, 4}, {5, c.second, 9}, 1};
        simulator.SendFaultStateEvent(p);
        EXPECT_EQ(host.Texts(), Lines{c.text});
    }
}

// The one-line text shows only item counts, so the three strings are checked in the decoded
// record.
TEST_F(Simulator, NetDiagEventCarriesItsTexts) {
    simulator.SendNetDiagEvent();
    ASSERT_EQ(host.calls.size(), 1u);
    Decoded<DiagServiceEventUnion> d(XdrDiagServiceEventUnion, host.calls[0].bytes);
    ASSERT_TRUE(d.ok);
    const DiagResultReport& r = d.record.arm.diagResultReport;
    EXPECT_EQ(r.enumValue, 4u);
    EXPECT_EQ(r.enumValue2, 34u);
    EXPECT_EQ(r.enumValue3, 1u);
    ASSERT_EQ(r.items.count, 1u);
    const DiagResult34& n = r.items.items[0].arm.diagResult34;
    EXPECT_EQ(r.items.items[0].code, 34u);
    EXPECT_EQ(n.enumValue3, 1u);
    EXPECT_STREQ(n.text, "C:\\NETDIAG.TXT");
    EXPECT_STREQ(n.text2, "falmorSrvName");
    EXPECT_STREQ(n.text3, "falmorPrtQueueName");
}

// The counter list is fixed at four entries with ids 1 to 4. The values answer a request: the
// entry at index i gets 31 * i and keeps the id that was asked for, so the third counter reads 62.
TEST_F(Simulator, Counters) {
    simulator.SendCounterList();
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].routine, 14u);
    Decoded<CounterListXFerData> list(XdrCounterListXFerData, host.calls[0].bytes);
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(list.record.u16Value2, 1u);
    ASSERT_EQ(list.record.items.count, 4u);
    for (uint32_t k = 1; k <= 4; ++k) {
        const CounterListXFerData_Items& e = list.record.items.items[k - 1];
        EXPECT_EQ(e.counterId.serviceId, 4u);
        EXPECT_EQ(e.counterId.moduleId.u16Value, 1u);
        EXPECT_EQ(e.counterId.u32Value, k);
        EXPECT_EQ(e.enumValue, 2u);
        EXPECT_EQ(e.boolValue, 1u);
    }

    struct Case {
        uint32_t n;
        bool encodes;
    } cases[] = {{0, true}, {3, true}, {30, true}, {31, false}};
    // A request for 30 counters is the largest here that still encodes. With 31 the call-back is
    // attempted and logged as not encoded, and no shorter list is sent in its place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        host.Clear();
        std::vector<CounterId> ids(c.n);
        for (uint32_t i = 0; i < c.n; ++i) ids[i] = {4, {1, 1}, 100 + i};
        CounterReq req{4, {c.n, ids.data()}};
        simulator.SendCounterValues(req);
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0].routine, 15u);
        EXPECT_EQ(host.calls[0].encoded, c.encodes);
        // A failed encode leaves no bytes, so there is nothing to decode.
        if (!c.encodes) continue;
        Decoded<CounterXFerData> values(XdrCounterXFerData, host.calls[0].bytes);
        ASSERT_TRUE(values.ok);
        ASSERT_EQ(values.record.items.count, c.n);
        for (uint32_t i = 0; i < c.n; ++i) {
            EXPECT_EQ(values.record.items.items[i].u32Value, 31 * i);
            EXPECT_EQ(values.record.items.items[i].counterId.u32Value, 100 + i);
        }
    }
}

// Points the csvPath setting at a temporary directory. SetUp does not write nvmx.csv: the tests
// that need the table write it, and the missing-file test depends on its absence.
class SimulatorNvm : public Simulator {
protected:
    void SetUp() override {
        tkvtest::TempSuite::Write(suite.home() + "/tkvsetup32.ini",
                                  "[PATHSET]\ncsvPath=" + suite.root() + "/tables/\n");
        mkdir((suite.root() + "/tables").c_str(), 0755);
    }
    void WriteNvm(const std::string& content) { tkvtest::TempSuite::Write(suite.root() + "/tables/nvmx.csv", content); }
    // Sends an NVM read and gives the values it reported, "type:value" each.
    Lines Read(uint32_t nvmService, uint32_t kind, ModuleId module, uint32_t low, uint32_t high,
               DiagNVMShortNotifyParameters* header = nullptr) {
        host.Clear();
        DiagCmd3Params p{2, nvmService, {kind, module}, {low, high}};
        simulator.SendNvmValues(p);
        // Any number of call-backs other than one comes back as a "calls: n" line, so it fails the
        // caller's comparison and is not mistaken for an empty value list. The header is left
        // untouched then.
        if (host.calls.size() != 1) return {"calls: " + std::to_string(host.calls.size())};
        EXPECT_EQ(host.calls[0].routine, 6u);
        Decoded<DiagNVMShortNotifyParameters> d(XdrDiagNVMShortNotifyParameters, host.calls[0].bytes);
        EXPECT_TRUE(d.ok);
        // The value sequence is left out of the copy because the decoded record frees its memory
        // when this function returns.
        if (header) *header = {d.record.serviceId, d.record.moduleEntry, {}, d.record.enumValue};
        Lines values;
        for (uint32_t i = 0; i < d.record.nvmValueSeq.count; ++i) {
            const NVMValue& v = d.record.nvmValueSeq.items[i];
            // The value type tells which arm holds the number: type 1 is signed 16-bit, type 2
            // unsigned 16-bit, and the rest are read as unsigned 32-bit. An Int of -1 therefore
            // shows as "3:4294967295".
            int64_t value = v.arm.u32Value;
            if (v.valueType == 1) value = v.arm.s16Value;
            if (v.valueType == 2) value = v.arm.u16Value;
            values.push_back(std::to_string(v.valueType) + ":" + std::to_string(value));
        }
        return values;
    }

    // Built after the base fixture's simulator, so the table path is found only because the
    // simulator looks up the setting when a read is made.
    tkvtest::TempSuite suite;
};

// A seg line names a service and a module, and the rows below it belong to that pair until the
// next seg line. A row gives a name, an index, a type and a value. Row E has index 4 but stands
// after D with index 9, which shows that values are reported in file order and not by index.
const char* kNvmFile =
    "[NVM Services]\n"
    "Total=3\n"
    "0=DIAGNOSTICSERVICE\n"
    "1=MARKSERVICE\n"
    "2=DIAGNOSTICSERVICE\n"
    "seg,DIAGNOSTICSERVICE,none\n"
    "A,1,ShInt,-4,0,0,0\n"
    "B,2,Nat,70000,0,0,0\n"
    "C,3,ShNat,65535,0,0,0\n"
    "D,9,Bool,1,0\n"
    "E,4,Nat,44,0,0,0\n"
    "seg,MARKSERVICE,none\n"
    "M,2,Int,-1,0,0,0\n"
    "seg,MARKSERVICE,HCF\n"
    "H,5,Nat,55,0,0,0\n"
    "seg,MARKSERVICE,HighCapacityFinisher\n"
    "F,5,Nat,75,0,0,0\n";

// A segment counts when both its service and its module match, and the index range is then applied
// to its rows. For the range 2 to 2, A with index 1 is skipped, B is taken, and C with index 3
// ends the reading. An unknown service or an unmatched module still sends its event, with an empty
// list.
TEST_F(SimulatorNvm, SelectsByServiceModuleAndRange) {
    WriteNvm(kNvmFile);
    struct Case {
        const char* what;
        uint32_t service, kind;
        ModuleId module;
        uint32_t low, high;
        Lines values;
    } cases[] = {
        {"whole range", 2, 0, {0, 0}, 0, 100, {"1:-4", "4:70000", "2:65535", "7:1", "4:44"}},
        {"stops after the first index above high", 2, 0, {0, 0}, 1, 3, {"1:-4", "4:70000", "2:65535"}},
        {"below low skipped", 2, 0, {0, 0}, 2, 2, {"4:70000"}},
        {"no module: only none segments", 4, 0, {0, 0}, 0, 100, {"3:4294967295"}},
        {"module word 0 is the HCF", 4, 1, {0, 1}, 0, 100, {"4:55"}},
        {"module word 2 is the finisher", 4, 1, {2, 1}, 0, 100, {"4:75"}},
        {"module word 3 is the finisher", 4, 1, {3, 1}, 0, 100, {"4:75"}},
        {"other words are the print engine", 4, 1, {1, 1}, 0, 100, {}},
        {"unknown service", 77, 0, {0, 0}, 0, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagNVMShortNotifyParameters header{};
        EXPECT_EQ(Read(c.service, c.kind, c.module, c.low, c.high, &header), c.values);
        EXPECT_EQ(header.serviceId, c.service);
        // The reported module kind is 0 even when the request had kind 1; the module word is
        // passed on only for kind 1 and is 0 otherwise.
        EXPECT_EQ(header.moduleEntry.moduleKind, 0u);
        EXPECT_EQ(header.moduleEntry.moduleId.u16Value, c.kind ? c.module.u16Value : 0);
    }
    // The names were read once each: DIAGNOSTICSERVICE twice in the file, kept once.
    EXPECT_EQ(state.nvmServiceNames, (Lines{"DIAGNOSTICSERVICE", "MARKSERVICE"}));
    EXPECT_TRUE(host.boxes.empty());
}

// Entry 1 is missing although Total is 3, and entry 2 repeats entry 0, so one name remains. The
// list lasts from read to read: the second file puts NVMB first, but NVMA is already known and
// keeps its place, so NVMB goes behind it.
TEST_F(SimulatorNvm, ServiceNamesSkipDefaultsAndRepeats) {
    WriteNvm("[NVM Services]\nTotal=3\n0=NVMA\n2=NVMA\n");
    Read(2, 0, {0, 0}, 0, 10);
    EXPECT_EQ(state.nvmServiceNames, (Lines{"NVMA"}));
    WriteNvm("[NVM Services]\nTotal=2\n0=NVMB\n1=NVMA\n");
    Read(2, 0, {0, 0}, 0, 10);
    EXPECT_EQ(state.nvmServiceNames, (Lines{"NVMA", "NVMB"}));
}

// A read without the table must tell the user and the trace which path failed, and must not send
// an event, since an empty one would look like a read that found no values.
TEST_F(SimulatorNvm, MissingFileGivesABoxAndNoEvent) {
    // The returned line is not used; the checks look at the host's logs directly.
    Read(2, 0, {0, 0}, 0, 10);
    EXPECT_TRUE(host.calls.empty());
    std::string path = suite.root() + "/tables/nvmx.csv";
    EXPECT_EQ(host.boxes, (Lines{"Error Opening File\n" + path}));
    ASSERT_EQ(host.traces.size(), 1u);
    EXPECT_NE(host.traces[0].find(path), std::string::npos);
    EXPECT_TRUE(state.nvmServiceNames.empty());
}

}  // namespace
