/*
 * Tests the simulated services one call at a time, without tasks or a line. A call encodes its
 * argument as a client would, finds the service table by program number and lets AnswerSimCall
 * decode, act and build the answer. The answer is then checked as a record or as bytes, and its
 * side effects are read from the fake host and the simulator. Settings come from a setup file in a
 * temporary directory that a test can rewrite between calls.
 */
#include "FakeHost.h"
#include "SimServices.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace orvelxdr;
using sim::AnswerSimCall;
using sim::FindSimService;
using sim::MachineSimulator;
using sim::SimAnswer;
using simtest::Decoded;
using simtest::FakeHost;
using Lines = std::vector<std::string>;

constexpr uint32_t kDiag = 0x20000008, kMark = 0x20000034, kSys = 0x20000016, kCounters = 0x20000012,
                   kEssConfig = 0x20000017, kEssFaultLog = 0x20000011, kUi = 0x20000038, kScan = 0x20000036,
                   kTripleA = 0x20000010, kEssPm = 0x20000005, kRdt = 0x20000042, kEns = 0x20000002, kCopy = 0x20000004,
                   kQueue = 0x20000032;

// The session key and command parameters of Diag routines 55 to 57.
struct Command {
    uint32_t sessionKey;
    DiagCommandParams params;
};
// The order here is the wire order, session key first. The && stops at the first failure, so a
// record that is cut short is reported and not half accepted.
int XdrCommand(XdrStream* s, void* r) {
    auto& c = *static_cast<Command*>(r);
    return XdrLongNatural(s, &c.sessionKey) && XdrDiagCommandParams(s, &c.params);
}
struct Submit {
    uint32_t sessionKey;
    DiagSubmitJobParams params;
};
int XdrSubmit(XdrStream* s, void* r) {
    auto& c = *static_cast<Submit*>(r);
    return XdrLongNatural(s, &c.sessionKey) && XdrDiagSubmitJobParams(s, &c.params);
}

class SimServices : public ::testing::Test {
protected:
    // Starts each test with an empty SIMCFG section, so the defaults apply until the test writes
    // its own settings.
    void SetUp() override { WriteSetup(""); }

    // Replaces the whole file, so a setting from an earlier call in the same test is gone unless
    // it is given again.
    void WriteSetup(const std::string& simcfg) {
        tkvtest::TempSuite::Write(suite.home() + "/tkvsetup32.ini", "[SIMCFG]\n" + simcfg);
    }

    SimAnswer Call(uint32_t program, uint32_t routine, XdrCoder coder = nullptr, void* record = nullptr,
                   uint32_t version = 1) {
        // The buffer has the full XDR size whatever the argument needs; the length passed beside
        // it says how much is valid. Without a coder the length is 0, the form of a call without
        // an argument.
        std::vector<uint8_t> buffer(XdrBufferSize);
        uint16_t length = 0;
        if (coder) {
            XdrResult r = XdrEncodeChecked(coder, record, buffer.data());
            EXPECT_TRUE(r.ok);
            length = r.used;
        }
        const sim::SimServiceTable* service = FindSimService(program);
        EXPECT_NE(service, nullptr);
        return AnswerSimCall(*service, version, routine, buffer.data(), length, host, &simulator);
    }

    template <class T>
    static T* Result(const SimAnswer& a) {
        // The cast is unchecked: T has to be the result type of the routine that was called, or
        // the record is read with the wrong layout.
        return static_cast<T*>(a.Record());
    }

    SimAnswer Command(uint32_t routine, uint32_t code, DiagCommandUnion_Arm7 key = {}) {
        // The struct keyword is needed because this member function has the same name and hides
        // the type.
        struct Command c {};
        c.sessionKey = 77;
        c.params.diagCommandUnion.code = code;
        c.params.diagCommandUnion.arm.arm7 = key;
        return Call(kDiag, routine, XdrCommand, &c);
    }

    tkvtest::TempSuite suite;
    FakeHost host;
    sim::SimulatorProcessState state;
    // A constant random source keeps the answers and call-backs the same from run to run.
    MachineSimulator simulator{host, state, [] { return 0u; }};
};

// Guards the rules of the tables: a program number appears once, so a lookup has one possible
// match, and the rows of a service rise without overlap.
TEST(SimTables, TwentyOneServicesInCreationOrderWithOrderedRows) {
    auto tables = sim::SimServiceTables();
    ASSERT_EQ(tables.size(), 21u);
    EXPECT_STREQ(tables.front().taskName, "DiagServerTask");
    EXPECT_STREQ(tables[8].taskName, "UIServerTask");
    EXPECT_STREQ(tables.back().taskName, "ESSPlatformManagerServerTask");
    std::set<uint32_t> programs;
    for (const auto& t : tables) {
        SCOPED_TRACE(t.taskName);
        EXPECT_TRUE(programs.insert(t.program).second);
        uint32_t next = 0;
        for (const sim::SimRow& r : t.rows) {
            EXPECT_LE(r.first, r.last);
            EXPECT_GE(r.first, next) << "rows overlap or are out of order at " << r.first;
            // After a row for routines 3 to 5 the next row may start at 6 or later; one that
            // starts at 5 fails. Gaps are allowed, as a service need not list each routine.
            next = r.last + 1;
            // A fill function writes into the result record, so a row without a result has nothing
            // for it to fill.
            EXPECT_TRUE(r.result || !r.fill) << "a fill without a result at " << r.first;
        }
    }
}

// Walks the tables themselves, so a row added later is tested without a change here. Rows with an
// argument are left out because a call without bytes would fail to decode, and rows without a
// result because their answer is empty by design.
TEST_F(SimServices, EveryAnswerWithoutAnArgumentEncodes) {
    for (const auto& t : sim::SimServiceTables()) {
        for (const sim::SimRow& r : t.rows) {
            if (r.argument || !r.result) continue;
            // A row can cover a range of routines, and each of them has to give an answer that
            // fits its coder.
            for (uint32_t routine = r.first; routine <= r.last; ++routine) {
                SimAnswer a = AnswerSimCall(t, 1, routine, nullptr, 0, host, &simulator);
                EXPECT_FALSE(a.IsEmpty()) << t.taskName << " " << routine;
                EXPECT_FALSE(a.Encode().empty()) << t.taskName << " " << routine;
            }
        }
    }
}

// Unlisted routines, other versions and routines that are only acknowledged share one outcome: an
// empty answer, with no call-back and no posted action. Routine 1 of kDiag does answer in version
// 1, so versions 0 and 2 show that the version is checked.
TEST_F(SimServices, EmptyAnswers) {
    struct Case {
        uint32_t program, routine, version;
    } cases[] = {
        {kDiag, 1, 2},                                                     // another version
        {kDiag, 1, 0},      {kDiag, 76, 1},                                // routines the services do not list
        {kEssConfig, 6, 1}, {kMark, 15, 1}, {kScan, 5, 1}, {kDiag, 0, 1},  // pings and acknowledged routines
        {kDiag, 68, 1},     {kMark, 19, 1}, {kSys, 12, 1}, {kEns, 1, 1},
        {kEns, 119, 1},     {kRdt, 1, 1},   {kRdt, 2, 1},  {kDiag, 5000, 1},
    };
    for (const Case& c : cases) {
        SimAnswer a = Call(c.program, c.routine, nullptr, nullptr, c.version);
        EXPECT_TRUE(a.IsEmpty()) << std::hex << c.program << std::dec << " " << c.routine << " v" << c.version;
    }
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(host.posted.empty());
}

TEST_F(SimServices, FixedAnswers) {
    SimAnswer sync = Call(kDiag, 1);
    EXPECT_STREQ(*Result<SyncReturnParams>(sync), "Simulation");
    // An XDR string is a four-byte length and its characters padded to a multiple of four: the 10
    // letters of "Simulation" take 12 bytes, 16 in all.
    EXPECT_EQ(sync.Encode().size(), 4u + 12u);

    SimAnswer faults = Call(kDiag, 18);
    const DiagSDFaultSeq& f = *Result<DiagSDFaultSeq>(faults);
    ASSERT_EQ(f.count, 20u);
    EXPECT_EQ(f.items[0].faultCode.u32Value2, 100u);
    EXPECT_EQ(f.items[0].u32Value2, 1000u);
    // The first and last entries fix the series. At index 19 the code is 100 + 19 = 119, the next
    // value is 100 * 19 = 1900, and the last one has gone from 1000 to 1095, which is 5 per entry.
    const DiagSDFaultSeq_Item& last = f.items[19];
    EXPECT_EQ(Lines({std::to_string(last.faultCode.u32Value), std::to_string(last.faultCode.u32Value2),
                     std::to_string(last.faultCode.u32Value3), std::to_string(last.u32Value),
                     std::to_string(last.u32Value2)}),
              (Lines{"19", "119", "0", "1900", "1095"}));

    SimAnswer ids = Call(kSys, 3);
    const PlatformIdList& list = *Result<PlatformIdList>(ids);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.items[0], 0u);
    EXPECT_EQ(list.items[1], 1u);

    SimAnswer log = Call(kEssFaultLog, 1);
    EXPECT_EQ(Result<EssLogParams>(log)->u32Value, 2u);
    // XDR numbers are big-endian words of four bytes, so the 2 is the eighth byte of the seven
    // words.
    EXPECT_EQ(log.Encode(), std::vector<uint8_t>(
                                {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    SimAnswer ui = Call(kUi, 2);
    EXPECT_EQ(Result<PlatformVersionStruct>(ui)->platformVersionUnion.kind, 2u);

    SimAnswer open = Call(kDiag, 63);
    EXPECT_EQ(open.Encode().size(), 8u);
    SimAnswer request = Call(kDiag, 52);
    EXPECT_EQ(Result<DiagRequestStatus>(request)->enumValue, 1u);
    SimAnswer stop = Call(kDiag, 59);
    EXPECT_EQ(Result<DiagRequestStatus>(stop)->enumValue, 0u);
}

// These answers consist of zeros only, so the length is what tells the layouts apart. An empty
// sequence is just its count word, 4 bytes; an enum in front of it makes 8. A client would fail to
// decode a reply of the wrong length.
TEST_F(SimServices, ZeroAnswersOfUncalledRoutinesTakeTheirReplyLayout) {
    struct Case {
        uint32_t program, routine;
        size_t bytes;
    } cases[] = {
        {kCopy, 28, 8},                                 // {enum, seq of enum}
        {kCopy, 29, 8}, {kQueue, 7, 8}, {kCopy, 2, 4},  // a sequence
        {kCopy, 37, 4},                                 // a union of kind 0
        {kDiag, 72, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.program << std::dec << "/" << c.routine);
        SimAnswer a = Call(c.program, c.routine);
        ASSERT_FALSE(a.IsEmpty());
        EXPECT_EQ(a.Encode(), std::vector<uint8_t>(c.bytes, 0));
    }
}

// Status 0 means that the account string matches and 1 that it does not. A trailing space or a
// leading zero must be refused, which a comparison as numbers would let through. A value in the
// setup file replaces the default, so the default is then refused as well.
TEST_F(SimServices, AccountStringComparedAsText) {
    struct Case {
        const char* setting;  // null: the default
        const char* pin;
        uint32_t status;
    } cases[] = {
        {nullptr, "7392", 0},  {nullptr, "", 1},    {nullptr, "7392 ", 1}, {nullptr, "739", 1},
        {nullptr, "07392", 1}, {"1234", "1234", 0}, {"1234", "7392", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "default") + "/" + c.pin);
        WriteSetup(c.setting ? std::string(sim::kSimAccountKey) + "=" + c.setting + "\n" : "");
        char* pin = const_cast<char*>(c.pin);
        SimAnswer a = Call(kTripleA, 3, XdrPINNumber, &pin);
        ASSERT_FALSE(a.IsEmpty());
        EXPECT_EQ(Result<TripleAAccountReturn>(a)->enumValue, c.status);
        EXPECT_EQ(Result<TripleAAccountReturn>(a)->accountId.accountNumber, 0u);
    }
    // The trace must not give away the account string, whether the attempt matched or failed.
    for (const std::string& t : host.traces) EXPECT_EQ(t.find("7392"), std::string::npos);
}

// Modules come in a fixed order: extra feeder, print engine, finishing. The engine is always there
// and is kind 1 unless Type names another one, in upper or lower case. Feeder or finishing names
// that are not known add no module.
TEST_F(SimServices, PrintEngineModulesFromTheSetupFileAtEveryCall) {
    struct Case {
        std::string simcfg;
        std::vector<uint32_t> kinds;
    } cases[] = {
        {"", {1}},
        {"ExtraFeeder=HCF\nType=F2IOT\nFinishing=Mailbox20Bin\n", {57, 5, 80}},
        {"ExtraFeeder=SMH\nFinishing=HighCapacityFinisher\n", {55, 1, 75}},
        {"ExtraFeeder=Other\nType=f1iot\nFinishing=OCT\n", {5, 65}},
        {"Finishing=NoEntry\n", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.simcfg);
        // The file changes between calls on the same fixture, so settings kept from an earlier
        // call would fail the next case.
        WriteSetup(c.simcfg);
        AttributeSeq none{};
        SimAnswer a = Call(kMark, 2, XdrAttributeSeq, &none);
        const MarkServiceAVPSeq& seq = *Result<MarkServiceAVPSeq>(a);
        ASSERT_EQ(seq.count, 1u);
        EXPECT_EQ(seq.items[0].attributeId, 97u);
        const ModuleSeq& modules = seq.items[0].arm.moduleSeq;
        ASSERT_EQ(modules.count, c.kinds.size());
        for (uint32_t i = 0; i < modules.count; ++i) {
            EXPECT_EQ(modules.items[i].moduleKind, c.kinds[i]);
            // The module word is the position in the list, so it depends on the setup: the print
            // engine is 0 when it stands alone and 1 behind an extra feeder.
            EXPECT_EQ(modules.items[i].moduleId.u16Value, i);
            EXPECT_EQ(modules.items[i].moduleId.u16Value2, 1u);
        }
        EXPECT_FALSE(a.Encode().empty());
    }
}

// The call has two effects: the answer with the module's attributes, and a tag notification sent
// as call-back 4 for the same module. The checks below go by position, so the order of the ids
// matters too.
TEST_F(SimServices, ModuleAttributesAndTheirTagNotification) {
    WriteSetup("NumberOfTray=6\n");
    MarkModuleLOAParameters req{4, {1, 1}, {}};
    SimAnswer a = Call(kMark, 4, XdrMarkModuleLOAParameters, &req);
    const MarkModuleAVPSeq& seq = *Result<MarkModuleAVPSeq>(a);
    ASSERT_EQ(seq.count, 9u);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < seq.count; ++i) ids.push_back(seq.items[i].attributeId);
    EXPECT_EQ(ids, (std::vector<uint32_t>{138, 136, 139, 158, 159, 160, 161, 162, 166}));
    EXPECT_EQ(seq.items[0].arm.moduleId.u16Value, 1u);
    EXPECT_STREQ(seq.items[1].arm.serialNumberValue.serialNumber, "12345678");
    // Attribute 139 carries the number of trays from the setup file, 6 here. The second call at
    // the end of the test finds no setting and gets 4.
    EXPECT_EQ(seq.items[2].arm.u8Value, 6u);
    EXPECT_EQ(seq.items[5].arm.u16Value, 3u);
    EXPECT_EQ(seq.items[6].arm.u16Value, 2u);
    EXPECT_FALSE(a.Encode().empty());

    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].routine, 4u);
    Decoded<TagNotifyParameters> tags(XdrTagNotifyParameters, host.calls[0].bytes);
    ASSERT_TRUE(tags.ok);
    EXPECT_EQ(tags.record.serviceId, 4u);
    EXPECT_EQ(tags.record.moduleId.u16Value, 1u);
    EXPECT_EQ(tags.record.choice.kind, 0u);
    ASSERT_EQ(tags.record.choice.arm.tagSequence.count, 2u);
    EXPECT_EQ(tags.record.choice.arm.tagSequence.items[0], 20u);
    EXPECT_EQ(tags.record.choice.arm.tagSequence.items[1], 21u);

    WriteSetup("");
    SimAnswer b = Call(kMark, 4, XdrMarkModuleLOAParameters, &req);
    EXPECT_EQ(Result<MarkModuleAVPSeq>(b)->items[2].arm.u8Value, 4u);
}

// The tray number of the request comes back in the first three attributes. Attribute 126 is
// derived from it as tray + 75, so tray 1 gives 76 and tray 3 gives 78.
TEST_F(SimServices, TrayAttributes) {
    for (uint16_t tray : {uint16_t{1}, uint16_t{3}}) {
        MarkTrayLOAParameters req{{{0, 1}, tray}, {}};
        SimAnswer a = Call(kMark, 10, XdrMarkTrayLOAParameters, &req);
        const MarkTrayAVPSeq& seq = *Result<MarkTrayAVPSeq>(a);
        ASSERT_EQ(seq.count, 5u);
        EXPECT_EQ(seq.items[0].attributeId, 110u);
        EXPECT_EQ(seq.items[0].arm.trayId.u16Value, tray);
        EXPECT_EQ(seq.items[1].arm.enumValue, tray);
        EXPECT_EQ(seq.items[2].arm.enumValue, tray);
        EXPECT_EQ(seq.items[3].attributeId, 126u);
        EXPECT_EQ(seq.items[3].arm.u8Value, tray + 75);
        EXPECT_EQ(seq.items[4].arm.moduleId.u16Value, 216u);
        EXPECT_EQ(seq.items[4].arm.moduleId.u16Value2, 279u);
        EXPECT_FALSE(a.Encode().empty());
    }
}

// Fixes the status, the posted actions and the direct call-backs for each routine and code.
// Routine 56 posts action 5 first, which reports the start, and then the action with the outcome:
// code 1 gives {5, 1} and {1, 1}. Status 2 goes with the codes that a routine does not carry out,
// and those leave no trace in the host. The posted actions are only compared, never run.
TEST_F(SimServices, DiagCommands) {
    using Posted = std::vector<std::pair<uint32_t, intptr_t>>;
    struct Case {
        uint32_t routine, code;
        uint32_t status;
        Posted posted;
        Lines calls;
    } cases[] = {
        {55, 0, 1, {{3, 0}}, {}},
        {55, 1, 1, {{1, 1}}, {}},
        {55, 10, 1, {}, {}},
        {55, 34, 1, {}, {"292 k15 sub4 obj34 st1 res1 faults0"}},
        {55, 37, 1, {}, {"292 k16 sub1 svc2 {1,3,5} a1 b2 c0"}},
        {55, 8, 1, {}, {}},
        {56, 0, 1, {{5, 0}, {3, 0}}, {}},
        {56, 1, 1, {{5, 1}, {1, 1}}, {}},
        {56, 4, 2, {}, {}},
        {56, 9, 1, {}, {}},
        {56, 10, 1, {{4, 0}}, {}},
        {56, 11, 1, {{2, 0}}, {}},
        {56, 18, 1, {{5, 18}, {1, 18}}, {}},
        {56, 32, 1, {{5, 32}}, {"232 attr81:0", "292 k15 sub2 obj32 st3 res0 faults0", "255 job{22,39} 13:0"}},
        {56, 34, 2, {}, {}},
        {57, 0, 1, {}, {}},
        {57, 32, 1, {}, {}},
        {57, 4, 2, {}, {}},
        {57, 34, 2, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.routine) + "/" + std::to_string(c.code));
        // The host is shared by the cases, so both logs are emptied. Code 32 leaves the
        // simulator's timers on, which does no harm here as the clock is not advanced.
        host.posted.clear();
        host.Clear();
        SimAnswer a = Command(c.routine, c.code, {0, {0, 0}, {1, 3, 5}, 1});
        ASSERT_FALSE(a.IsEmpty());
        EXPECT_EQ(Result<DiagRequestStatus>(a)->enumValue, c.status);
        EXPECT_EQ(Result<DiagRequestStatus>(a)->enumValue2, 0u);
        EXPECT_EQ(host.posted, c.posted);
        EXPECT_EQ(host.Texts(), c.calls);
    }
}

// The steps build on each other, so their order matters. Through routine 55, sub-kinds 1 and 7 add
// the key and 8 removes it, for codes 7 and 9 alike. Routine 56 adds and routine 57 removes, both
// for sub-kind 1 only.
TEST_F(SimServices, DiagSubscriptionCommands) {
    struct Step {
        uint32_t routine, code, subKind;
        size_t subscriptions;
    } steps[] = {
        {55, 7, 1, 1}, {55, 7, 1, 1},                 // the same key twice
        {55, 7, 8, 0}, {55, 7, 7, 1}, {57, 7, 2, 1},  // stop with another sub-kind keeps it
        {57, 7, 1, 0}, {56, 7, 7, 0},                 // start adds only for sub-kind 1
        {56, 7, 1, 1}, {55, 9, 8, 0}, {55, 9, 7, 1}, {55, 9, 1, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.routine) + "/" + std::to_string(s.code) + "/" + std::to_string(s.subKind));
        SimAnswer a = Command(s.routine, s.code, {0, {0, 0}, {1, 3, 5}, s.subKind});
        EXPECT_EQ(simulator.Subscriptions().size(), s.subscriptions);
    }
}

// Attribute 50 carries the number of runs. When it is missing, 0 or above 9999 the job runs 10
// times, and when it is given twice the later value wins: 4 and then 6 gives 6.
TEST_F(SimServices, SubmitJobRepeatCount) {
    struct Case {
        const char* what;
        uint32_t kind;
        std::vector<std::pair<uint32_t, uint16_t>> attributes;
        uint32_t runs;
    } cases[] = {
        {"no attribute 50", 1, {{16, 5}}, 10}, {"zero", 1, {{50, 0}}, 10},
        {"10000", 1, {{50, 10000}}, 10},       {"9999", 1, {{50, 9999}}, 9999},
        {"three", 1, {{78, 1}, {50, 3}}, 3},   {"the last one counts", 1, {{50, 4}, {50, 6}}, 6},
        {"another kind", 0, {}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.Clear();
        Submit s{};
        s.params.diagSubmitJobUnion.kind = c.kind;
        IImageJobAVPSeq& avps = s.params.diagSubmitJobUnion.arm.arm1.iImageJobAVPSeq;
        // The sequence is allocated by the XDR library, so the record is released with
        // XdrFreeRecord once the call has encoded it.
        IImageJobAVP* items = XdrAllocSeq(avps, static_cast<uint32_t>(c.attributes.size()));
        for (size_t i = 0; i < c.attributes.size(); ++i) {
            SetAvpId(items[i], c.attributes[i].first);
            // The attribute id decides which arm gets encoded: 16 is an enum and the others used
            // here are 16-bit numbers. The value has to be stored in the matching arm.
            if (c.attributes[i].first == 16)
                items[i].value.arm.enumValue = c.attributes[i].second;
            else
                items[i].value.arm.u16Value = c.attributes[i].second;
        }
        SimAnswer a = Call(kDiag, 58, XdrSubmit, &s);
        XdrFreeRecord(XdrSubmit, &s);
        const DiagSubmitJobStatus& status = *Result<DiagSubmitJobStatus>(a);
        EXPECT_EQ(status.jobId.u32Value, 2u);
        EXPECT_EQ(status.jobId.u32Value2, 39u);
        EXPECT_EQ(status.enumValue, 1u);
        EXPECT_EQ(simulator.RepeatCount(), c.runs);
        // The job of the case before is still going, and a new submit starts over from state 0.
        // The answer carries job id {2, 39} while the call-backs use {22, 39}.
        EXPECT_EQ(host.Texts(), (Lines{"255 job{22,39} 13:0"}));
    }
}

// An argument has to decode completely before anything is done with it. A call that fails here
// must leave no call-back, posted action or mode change behind, not even for the part that could
// be read.
TEST_F(SimServices, ArgumentThatDoesNotDecodeGetsTheEmptyAnswerAndNoAction) {
    struct Case {
        uint32_t program, routine;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {kDiag, 55, {0, 0, 0, 1}},  // cut short
        {kDiag, 56, {}},
        {kDiag, 58, {0, 0, 0, 1, 0, 0}},
        {kCounters, 2, {0, 0, 0, 4, 0, 0, 0, 9}},  // nine counters announced, none there
        {kTripleA, 3, {0, 0, 0, 9, '7', '3'}},
        {kMark, 10, {0, 0}},
        {kEssPm, 6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.routine));
        std::vector<uint8_t> buffer(c.bytes);
        // The bytes after the argument are zeros inside a full-size buffer, so reading on would
        // succeed with false values. Only the length passed with the call makes the decode fail.
        buffer.resize(XdrBufferSize);
        SimAnswer a = AnswerSimCall(*FindSimService(c.program), 1, c.routine, buffer.data(),
                                    static_cast<uint16_t>(c.bytes.size()), host, &simulator);
        EXPECT_TRUE(a.IsEmpty());
    }
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(host.posted.empty());
    EXPECT_TRUE(host.modeChanges.empty());
}

// Some answers only report a status, and the data follows in a separate call-back. Each part
// checks both: the status in the answer, and the routine number and content of what the host was
// sent.
TEST_F(SimServices, CallBacksCausedByAnswers) {
    EssConfigGetSimpleObjectParams simple{3, 7};
    SimAnswer a = Call(kEssConfig, 1, XdrEssConfigGetSimpleObjectParams, &simple);
    EXPECT_EQ(*Result<ReturnStatusCallback>(a), 1u);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].routine, 19u);
    Decoded<EssConfigGetSimpleObjectResults> r(XdrEssConfigGetSimpleObjectResults, host.calls[0].bytes);
    // The second number of the request, 7, comes back as the service id, so the caller can tell
    // which request the result belongs to.
    EXPECT_EQ(r.record.serviceId, 7u);
    EXPECT_EQ(r.record.essConfigValue.kind, 9901u);
    EXPECT_EQ(r.record.essConfigValue.arm.u32Value, 210u);

    host.Clear();
    SimAnswer b = Call(kEssConfig, 5);
    EXPECT_EQ(*Result<ReturnStatusCallback>(b), 0u);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].routine, 23u);
    Decoded<EssConfigGetNextRowIndexResults> n(XdrEssConfigGetNextRowIndexResults, host.calls[0].bytes);
    EXPECT_EQ(n.record.serviceId, 12345u);
    EXPECT_EQ(n.record.essConfigIndex.kind, 9950u);
    EXPECT_EQ(n.record.essConfigIndex.arm.arm9950[2].arm.u32Value, 3u);

    host.Clear();
    SimAnswer c = Call(kCounters, 1);
    std::vector<CounterId> ids = {{4, {1, 1}, 1}, {4, {1, 1}, 2}, {4, {1, 1}, 3}};
    CounterReq req{4, {3, ids.data()}};
    SimAnswer d = Call(kCounters, 2, XdrCounterReq, &req);
    // The log is not emptied between the two counter calls, so their call-backs appear in call
    // order: the list as 14, then the values as 15.
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].routine, 14u);
    EXPECT_EQ(host.calls[1].routine, 15u);
    Decoded<CounterXFerData> values(XdrCounterXFerData, host.calls[1].bytes);
    ASSERT_EQ(values.record.items.count, 3u);
    // The counter at index 2 reads 31 * 2 = 62.
    EXPECT_EQ(values.record.items.items[2].u32Value, 62u);

    PMSystemModeParams mode{3, 4};
    SimAnswer e = Call(kEssPm, 6, XdrPMSystemModeParams, &mode);
    EXPECT_EQ(*Result<ReturnStatusCallback>(e), 1u);
    // The requested mode reaches the host unchanged, as a mode change and not as a call-back.
    EXPECT_EQ(host.modeChanges, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 4}}));
}

// The simulator pointer may be null. Routine 56 with code 32 would otherwise start routine 32 and
// send three call-backs; without a simulator the answer still has status 1, and nothing is sent.
TEST_F(SimServices, WithoutASimulatorAnswersStillCome) {
    struct Command c {};
    c.params.diagCommandUnion.code = 32;
    std::vector<uint8_t> buffer(XdrBufferSize);
    // Encoded by hand because the fixture's Call passes its own simulator each time.
    XdrResult r = XdrEncodeChecked(XdrCommand, &c, buffer.data());
    SimAnswer a = AnswerSimCall(*FindSimService(kDiag), 1, 56, buffer.data(), r.used, host, nullptr);
    EXPECT_EQ(Result<DiagRequestStatus>(a)->enumValue, 1u);
    EXPECT_TRUE(host.calls.empty());
}

}  // namespace
