// The service calls with steps of their own, and the handler rules: what goes on the wire, what
// the client window sees, and what a handler keeps between calls.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "Brannoc32.h"
#include "ServiceFixture.h"

namespace tkv::svc::test {
namespace {

using namespace tkv::svc::types;

// Writes each value as four bytes, highest first, the way XDR puts integers on the wire: 34
// becomes 00 00 00 22.
std::vector<std::uint8_t> Units(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : values) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return bytes;
}

// Encodes into a full-size buffer and cuts it to the bytes used, as FakeRpc::Call does, so the
// result can be compared directly with Sent::bytes. A record that does not encode fails the test,
// but the function still returns.
std::vector<std::uint8_t> Encode(XdrCoder coder, const void* record) {
    std::vector<std::uint8_t> bytes(XdrBufferSize);
    auto r = orvelxdr::XdrEncodeChecked(coder, record, bytes.data());
    EXPECT_TRUE(r.ok);
    bytes.resize(r.used);
    return bytes;
}

using EnsCalls = ServiceFixture;

TEST_F(EnsCalls, RegistrationsWriteTheServiceIdAndTargetIntoTheCallersRecord) {
    struct Case {
        std::uint32_t serviceId;
    } cases[] = {{kTkvServiceIdLocal}, {kTkvServiceIdRemote}};
    // Each round must begin with an empty call queue, because the count of four and the indexes 0
    // and 3 below are absolute. The loop of Succeed at the end of the round sees to that.
    for (const Case& c : cases) {
        api->SetTkvServiceId(c.serviceId);
        char name[] = "abc";
        // The record starts with values that differ from the expected ones (7, 1, 2, 99), so a
        // field that the export leaves alone shows up in the checks.
        RegForSrvEventParams withFourth{};
        withFourth.serviceId = 7;
        withFourth.eventCallbackTarget = {name, 1, 2, 99};
        EXPECT_EQ(ENSRegisterForServiceEventV1(&withFourth), 1);
        EXPECT_EQ(withFourth.serviceId, c.serviceId);
        EXPECT_EQ(withFourth.eventCallbackTarget.program, kTkvProgram);
        EXPECT_EQ(withFourth.eventCallbackTarget.version, 1u);
        EXPECT_EQ(withFourth.eventCallbackTarget.u32Value, 0u);
        EXPECT_STREQ(withFourth.eventCallbackTarget.name, "abc");

        // This export fills in the id, program and version like the one before, but leaves the
        // caller's fourth value: 99 stays 99 here, while it became 0 above.
        RegForCapStateTransEventParams keepsFourth{};
        keepsFourth.eventCallbackTarget = {name, 1, 2, 99};
        EXPECT_EQ(ENSRegForCapStateTransEventV1(&keepsFourth), 1);
        EXPECT_EQ(keepsFourth.serviceId, c.serviceId);
        EXPECT_EQ(keepsFourth.eventCallbackTarget.program, kTkvProgram);
        EXPECT_EQ(keepsFourth.eventCallbackTarget.u32Value, 99u);

        UnregSrvObjAttChngEventParams idOnly{};
        idOnly.serviceId = 5;
        EXPECT_EQ(ENSUnregForSrvObjAttChngEventV1(&idOnly), 1);
        EXPECT_EQ(idOnly.serviceId, c.serviceId);

        // The one export of the four that does not touch the id: the caller's 5 stays in the
        // record and goes out as 5.
        UnregSrvEventParams unchanged{};
        unchanged.serviceId = 5;
        EXPECT_EQ(ENSUnregisterForServiceEventV1(&unchanged), 1);
        EXPECT_EQ(unchanged.serviceId, 5u);

        ASSERT_EQ(rpc.calls.size(), 4u);
        // The records are encoded again after the calls have changed them. Equal bytes therefore
        // show that the export wrote its fields before the argument was encoded, not just
        // afterwards.
        EXPECT_EQ(rpc.calls[0].bytes, Encode(XdrRegForSrvEventParams, &withFourth));
        EXPECT_EQ(rpc.calls[3].bytes, Encode(XdrUnregSrvEventParams, &unchanged));
        while (!rpc.calls.empty()) rpc.Succeed();
        EXPECT_TRUE(client.received.empty()) << "a registration reports nothing on success";
    }
}

TEST_F(EnsCalls, RegisterForEventBuildsItsOwnRecordWithTheNameTKV) {
    api->SetTkvServiceId(kTkvServiceIdRemote);
    EXPECT_EQ(ENSRegisterForEvent(0x1234), 1);
    EXPECT_EQ(ENSUnregisterForEvent(0x99), 1);
    ASSERT_EQ(rpc.calls.size(), 2u);
    EXPECT_EQ(rpc.calls[0].procedure, 2u);
    std::vector<std::uint8_t> expected = Units({34, 3});
    // An XDR string is its length followed by its characters, filled up with zeros to a multiple
    // of four. The length 3 stands before these bytes, so the '\0' is the one fill byte and not a
    // counted terminator.
    for (char ch : {'T', 'K', 'V', '\0'}) expected.push_back(static_cast<std::uint8_t>(ch));
    auto rest = Units({kTkvProgram, 1, 0, 0x1234});
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(rpc.calls[0].bytes, expected);
    EXPECT_EQ(rpc.calls[1].procedure, 102u);
    EXPECT_EQ(rpc.calls[1].bytes, Units({34, 0x99}));
    // Completes the older call, the registration; the other one stays in the queue. A call that
    // reports nothing on success has its own mark, so the receiver does not wait for a result or
    // look for one.
    rpc.Fail();
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);
    EXPECT_EQ(client.received[0].wParam, 0u);
    EXPECT_EQ(client.received[0].lParam, kFailedNoResultCall);
}

using ShutdownFaults = ServiceFixture;

TEST_F(ShutdownFaults, TheCopyIsReportedReplacedAndKeptOnFailure) {
    ModuleId module{0, 0};
    EXPECT_EQ(DiagReadShutdownFaults(&module), 1);
    ASSERT_EQ(rpc.calls.size(), 1u);
    EXPECT_EQ(rpc.calls[0].procedure, 18u);
    EXPECT_EQ(rpc.calls[0].bytes, Units({0, 0}));

    // Collects each report as its count followed by its values. The final {2, 40, 41, 0} thus
    // reads as one report of two elements and one of none, with nothing from the failed call
    // between them.
    std::vector<std::uint32_t> seen;
    // The record is read during the send itself. The next reply replaces the copy, so an lParam
    // taken from client.received afterwards may point to elements that are gone.
    client.onReceive = [&](const Received& r) {
        // The failure message passes through this hook too, and its lParam is a mark, not a
        // pointer.
        if (r.message != WM_TKV_DIAG_RESULT) return;
        EXPECT_EQ(r.wParam, 6u);
        auto* copy = reinterpret_cast<const DiagSDFaultSeq*>(r.lParam);
        seen.push_back(copy->count);
        if (copy->count == 0) {
            EXPECT_EQ(copy->items, nullptr);
        }
        for (std::uint32_t i = 0; i < copy->count; ++i) seen.push_back(copy->items[i].u32Value);
    };
    DiagSDFaultSeq_Item items[2] = {{{1, 2, 3}, 40, 0}, {{4, 5, 6}, 41, 0}};
    DiagSDFaultSeq two{2, items};
    rpc.Reply(XdrDiagSDFaultSeq, &two);
    auto& handler = api->c_DiagClient->shutdownFault;
    // The fake frees the decoded record as soon as the handler has completed. What is read from
    // here on must therefore be the handler's own copy, with elements of its own.
    ASSERT_NE(handler.copy(), nullptr);
    EXPECT_EQ(handler.copy()->count, 2u);
    EXPECT_EQ(handler.copy()->items[1].faultCode.u32Value3, 6u);

    // A failed call keeps the copy; an empty reply replaces it with one without elements.
    EXPECT_EQ(DiagReadShutdownFaults(&module), 1);
    rpc.Fail();
    EXPECT_EQ(handler.copy()->count, 2u);
    EXPECT_EQ(DiagReadShutdownFaults(&module), 1);
    DiagSDFaultSeq none{0, nullptr};
    rpc.Reply(XdrDiagSDFaultSeq, &none);
    EXPECT_EQ(handler.copy()->count, 0u);
    EXPECT_EQ(handler.copy()->items, nullptr);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 40, 41, 0}));
}

using HandlerRules = ServiceFixture;

TEST_F(HandlerRules, CallsOnASharedHandlerReportInCallOrderWithTheirOwnResult) {
    rpc.encode = false;  // the argument's content does not matter here
    JobMngParameters job{};
    EXPECT_EQ(CopyDeleteJobV1(&job), 1);
    EXPECT_EQ(CopyPauseJobV1(&job), 1);
    EXPECT_EQ(CopySubmitJobV1(&job), 1);
    std::vector<std::uint32_t> statuses;
    client.onReceive = [&](const Received& r) {
        if (r.message == WM_TKV_COPY_RESULT) {
            EXPECT_EQ(r.wParam, 7u);
            statuses.push_back(*reinterpret_cast<const ReturnStatus*>(r.lParam));
        }
    };
    // The fake completes the oldest call first, so 11 belongs to the delete and 22 to the pause,
    // although all three calls share one handler.
    const ReturnStatus values[] = {11, 22};
    rpc.Reply(XdrReturnStatus, &values[0]);
    rpc.Reply(XdrReturnStatus, &values[1]);
    rpc.Fail();  // the third times out after two successes on the same handler
    // The list stays at two entries: the time-out reports a failure and must not report a status
    // left in the shared handler by the calls before it.
    EXPECT_EQ(statuses, (std::vector<std::uint32_t>{11, 22}));
    ASSERT_EQ(client.received.size(), 3u);
    EXPECT_EQ(client.received[2].message, WM_TKV_CALL_FAILED);
    EXPECT_EQ(client.received[2].wParam, 1060u);
    EXPECT_EQ(client.received[2].lParam, kFailedAfterSend);
}

TEST_F(HandlerRules, AFailedDecodeAfterASuccessReportsAFailureAndFreesNothingStale) {
    std::uint32_t attributes[2] = {7, 8};
    AttributeSeq list{2, attributes};
    ObjectId object{};
    EXPECT_EQ(CopyListObjectAttributesV1(&object), 1);
    EXPECT_EQ(CopyListObjectAttributesV1(&object), 1);
    // The two elements decoded here are freed once this call completes. The second decode uses the
    // same handler, so it has to start from an empty result; a pointer left over from this reply
    // could be freed again.
    rpc.Reply(XdrAttributeSeq, &list);
    // A count of 3 with one element: the decode stops short and allocates nothing it keeps.
    rpc.ReplyBytes(Units({3, 1}));
    ASSERT_EQ(client.received.size(), 2u);
    EXPECT_EQ(client.received[0].message, WM_TKV_COPY_RESULT);
    EXPECT_EQ(client.received[1].message, WM_TKV_CALL_FAILED);
    EXPECT_EQ(client.received[1].wParam, 1060u);
    EXPECT_EQ(api->c_CopyClient->attributeList.result.items, nullptr);
}

TEST_F(HandlerRules, MarkReportsOn1043FailsWith1048AndRejectsUnknownDefaults) {
    CapStateTransitionSeq transitions{};
    EXPECT_EQ(MarkCapabilityDefaultsLOAValuesV1(&transitions), 1);
    EXPECT_EQ(MarkCapabilityDefaultsLOAValuesV1(&transitions), 1);
    // The decoder goes by the attribute id. It accepts 0 and 485, so this reply decodes and stays
    // silent; the id 7 in the next reply is one that it refuses.
    MarkCapabilityDefault good[2]{};
    good[0].attributeId = 0;
    good[0].arm.u32Value = 5;
    good[1].attributeId = 485;
    MarkCapabilityDefaultsSeq seq{2, good};
    rpc.Reply(XdrMarkCapabilityDefaultsSeq, &seq);
    EXPECT_TRUE(client.received.empty()) << "capability defaults report failures only";
    // One element with the attribute id 7 and the value 0. The length is right for one element, so
    // it is the id that makes the decode fail.
    rpc.ReplyBytes(Units({1, 7, 0}));
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);
    EXPECT_EQ(client.received[0].wParam, TKV_MARK_FAILURE_ID);
    EXPECT_EQ(client.received[0].lParam, kFailedNoResultCall);
}

TEST_F(HandlerRules, ArgumentsThatCannotBeSentAreRefusedInsideTheExport) {
    char longPin[] = "0123456789012345";  // more than a PIN holds
    char* pin = longPin;
    struct Case {
        const char* what;
        std::function<int()> call;
        WPARAM failureId;
    } cases[] = {
        {"no record", [] { return CopyCreateJobV1(nullptr); }, 1060},
        {"no module id", [] { return DiagReadShutdownFaults(nullptr); }, 0},
        {"no ENS record", [] { return ENSRegisterForServiceEventV1(nullptr); }, 0},
        {"a PIN too long", [&] { return TripleAGetAccountV1(&pin); }, 1051},
    };
    // Every case has to leave exactly one message, so the list is cleared before each call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.received.clear();
        EXPECT_EQ(c.call(), 0);
        ASSERT_EQ(client.received.size(), 1u);
        EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);
        EXPECT_EQ(client.received[0].wParam, c.failureId);
        // The message is already in the list when the export returns 0. The mark tells the
        // receiver just that: the failure came from inside the call and not from a later answer.
        EXPECT_EQ(client.received[0].lParam, kFailedBeforeReturn);
    }
    // However an argument is refused, no call may stay queued. For one that does not encode,
    // FakeRpc::Call completes the handler as failed before it stores anything.
    EXPECT_TRUE(rpc.calls.empty());
}

TEST_F(HandlerRules, DiagResultsGoToTheWindowTheClientIsAimedAt) {
    // SetUp has aimed the Diag client at the client window. Only this client is moved to the core
    // window, so the Copy result below must still reach the client.
    api->AimDiagClient(core.handle());
    EXPECT_EQ(DiagSyncV1(), 1);
    EXPECT_EQ(CopyPingV1(), 1);
    rpc.Succeed();
    rpc.Succeed();
    ASSERT_EQ(core.received.size(), 1u);
    EXPECT_EQ(core.received[0].message, WM_TKV_DIAG_RESULT);
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_EQ(client.received[0].message, WM_TKV_COPY_RESULT);
    EXPECT_EQ(client.received[0].wParam, kPingKind);
}

}  // namespace
}  // namespace tkv::svc::test

#include "services/CallRows.h"
#include "services/EnsRoutines.h"

namespace tkv::svc::test {
namespace {

TEST(EnsRoutineTable, ItsExportsAreTheEnsRowsOfTheCallTable) {
    std::size_t ensCount = 0;
    const EnsRoutine* ens = EnsRoutines(&ensCount);
    std::size_t callCount = 0;
    const CallRow* calls = CallTable(&callCount);
    // Both tables are turned into maps from name to routine number, so the comparison does not
    // depend on the order of the rows.
    std::map<std::string, int> ensExports;
    // Rows with an empty export name have no exported function and are left out; the call table
    // has no counterpart for them.
    for (std::size_t i = 0; i < ensCount; ++i)
        if (*ens[i].exportName) ensExports[ens[i].exportName] = static_cast<int>(ens[i].routine);
    std::map<std::string, int> callExports;
    for (std::size_t i = 0; i < callCount; ++i)
        if (calls[i].service == ServiceKey::ENS) callExports[calls[i].name] = calls[i].routine;
    EXPECT_EQ(ensExports, callExports);
    // Numbers without a row, such as 7 and 112, give null instead of a neighbouring row.
    EXPECT_EQ(FindEnsRoutine(7), nullptr);
    EXPECT_EQ(FindEnsRoutine(112), nullptr);
}

TEST(EnsRoutineTable, BracedRecordsCodeTheirFieldsInOrder) {
    // Each field gets a different number, 5 to 11 in the order of declaration, so a field that is
    // swapped, skipped or coded twice changes the expected bytes.
    ENS123Args record{};
    record.serviceId = 5;
    record.onlineOfflineParams = {6, 7};
    record.moduleEntry = {8, {9, 10}};
    record.sessionKey = 11;
    const EnsRoutine* row = FindEnsRoutine(123);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Encode(row->coder, &record), Units({5, 6, 7, 8, 9, 10, 11}));
}

}  // namespace
}  // namespace tkv::svc::test
