// Every export of the call table against a second transcription of the service tables: the
// program and routine it sends, the message a success gives, and the failure it reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "ServiceFixture.h"
#include "services/CallRows.h"

namespace tkv::svc::test {
namespace {

constexpr std::uint32_t NONE = 0;  // no message on success

// One expected row: what the export sends, the message for a success, and the message for a
// failure. Both tests below walk these rows, and find the export by its name.
struct Expect {
    const char* name;
    std::uint32_t program;
    // Signed so that -1 can stand for an export that sends no call; both tests test for a negative
    // value before they use it.
    int routine;
    // The message number the client window gets after a good reply, or NONE when it must get
    // nothing.
    std::uint32_t okMessage;
    // The wParam of the success message. It is not unique to an export, as several in one service
    // may share it, and in a row with NONE it is not looked at.
    WPARAM kind;
    // The wParam of WM_TKV_CALL_FAILED, the same whether the call fails after the export returned
    // or is refused inside it.
    WPARAM failureId;
    // The lParam of a failure that comes after the export returned. It is 1 for the exports that
    // send a call but give no success message, and also for TKVGetSWVersionV1; a refusal carries
    // kFailedBeforeReturn whatever stands here.
    LPARAM failureMark;
};

// Written out as numbers and not taken from the service tables, so a wrong program there shows up
// as a mismatch instead of changing both sides.
constexpr std::uint32_t DIAG = 0x20000008, ENS = 0x20000002, SM = 0x20000016, ESSPM = 0x20000005, QMPM = 0x20000029,
                        COPY = 0x20000004, SCAN = 0x20000036, MARK = 0x20000034, IP = 0x20000033, UI = 0x20000038,
                        VM = 0x20000037, QUEUE = 0x20000032, ESSCFG = 0x20000017, CNT = 0x20000012, ESSCNT = 0x20000043,
                        ESSFL = 0x20000011, FL = 0x20000015, REG = 0x20000003, CRU = 0x20000039, AAA = 0x20000010,
                        RDTM = 0x20000042, TKV = 0x20000035;

// The order of rows does not matter, but an export added to the call table needs a row here or the
// size check fails. Some rows depart from their neighbours: IPPingV1 calls program IP and yet
// expects 1061 for success and failure, where the other IP rows have 1055. MARK rows succeed with
// 1043 and fail with 1048, except RetryV1, which is silent on success and fails with id 0.
const Expect kExpected[] = {
    {"DiagSyncV1", DIAG, 1, 1049, 0, 0, 0},
    {"DiagServiceRDTLOAValuesV1", DIAG, 2, 1049, 3, 0, 0},
    {"DiagServiceRDTSOAValuesV1", DIAG, 3, 1049, 8, 0, 0},
    {"DiagReadShutdownFaults", DIAG, 18, 1049, 6, 0, 0},
    {"EnterIntrusiveRoutineV1", DIAG, 51, 1049, 1, 0, 0},
    {"ExitIntrusiveRoutineV1", DIAG, 52, 1049, 1, 0, 0},
    {"EnterNonIntrusiveSequenceV1", DIAG, 53, 1049, 1, 0, 0},
    {"ExitNonIntrusiveSequenceV1", DIAG, 54, 1049, 1, 0, 0},
    {"PerformActionV1", DIAG, 55, 1049, 1, 0, 0},
    {"StartIntrusiveActionV1", DIAG, 56, 1049, 1, 0, 0},
    {"StopIntrusiveActionV1", DIAG, 57, 1049, 1, 0, 0},
    {"SubmitJobV1", DIAG, 58, 1049, 4, 0, 0},
    {"StopJobV1", DIAG, 59, 1049, 1, 0, 0},
    {"ResumeJobV1", DIAG, 60, 1049, 1, 0, 0},
    {"DeleteJobV1", DIAG, 61, 1049, 1, 0, 0},
    {"DeleteAllJobsV1", DIAG, 62, 1049, 1, 0, 0},
    {"OpenSessionV1", DIAG, 63, 1049, 2, 0, 0},
    {"CloseSessionV1", DIAG, 64, 1049, 7, 0, 0},
    {"DiagChangeSystemModeV1", DIAG, 67, 1049, 1, 0, 0},
    {"DiagCreateLogV1", DIAG, 68, NONE, 0, 0, 1},
    {"DiagInitiateSysOperationV1", DIAG, 69, 1049, 1, 0, 0},
    {"DiagEssVideoPathTransferV1", DIAG, 74, NONE, 0, 0, 1},
    {"ResetCounterV1", DIAG, 75, 1049, 9, 0, 0},
    {"DiagResetCounterGroupV1", DIAG, 76, 1049, 9, 0, 0},
    {"ChangeCounterAttributeV1", DIAG, 78, 1049, 9, 0, 0},
    {"ENSRegisterForServiceEventV1", ENS, 1, NONE, 0, 0, 1},
    {"ENSRegisterForEvent", ENS, 2, NONE, 0, 0, 1},
    {"ENSRegForCapStateTransEventV1", ENS, 8, NONE, 0, 0, 1},
    {"ENSRegisterForServiceAttributeChangedEventV1", ENS, 11, NONE, 0, 0, 1},
    {"ENSRegisterForJobAttributeChangedEventV1", ENS, 13, NONE, 0, 0, 1},
    {"ENSRegisterForAllJobsAttributeChangedEventV1", ENS, 14, NONE, 0, 0, 1},
    {"ENSRegisterForAllJobsInServiceAttributeChangedEventV1", ENS, 15, NONE, 0, 0, 1},
    {"ENSRegisterForDocumentAttributeChangedEventV1", ENS, 16, NONE, 0, 0, 1},
    {"ENSRegForSrvObjAttChngEventV1", ENS, 19, NONE, 0, 0, 1},
    {"ENSUnregisterForServiceEventV1", ENS, 101, NONE, 0, 0, 1},
    {"ENSUnregisterForEvent", ENS, 102, NONE, 0, 0, 1},
    {"ENSUnregisterForServiceAttributeChangedEventV1", ENS, 111, NONE, 0, 0, 1},
    {"ENSUnregisterForJobAttributeChangedEventV1", ENS, 113, NONE, 0, 0, 1},
    {"ENSUnregisterForAllJobAttributeChangedEventV1", ENS, 114, NONE, 0, 0, 1},
    {"ENSUnregisterForAllJobsInServiceAttributeChangedEventV1", ENS, 115, NONE, 0, 0, 1},
    {"ENSUnregForSrvObjAttChngEventV1", ENS, 119, NONE, 0, 0, 1},
    {"SMGetBasicServiceStateV1", SM, 1, 1069, 7, 1069, 0},
    {"SMListBasicServiceJobsV1", SM, 2, NONE, 0, 1069, 1},
    {"SMListPlatformIdsV1", SM, 3, 1069, 2, 1069, 0},
    {"SMClearStatusV1", SM, 5, 1069, 7, 1069, 0},
    {"SMListStatusesV1", SM, 6, 1069, 0, 1069, 0},
    {"SMGetSWVersionV1", SM, 8, 1069, 5, 1069, 0},
    {"SMSystemSyncV1", SM, 9, 1069, 7, 1069, 0},
    {"SMServiceLOAValuesV1", SM, 10, 1069, 1, 1069, 0},
    {"SMServiceSOAValuesV1", SM, 11, 1069, 8, 1069, 0},
    {"SMPowerSaverCompletedV1", SM, 12, NONE, 0, 1069, 1},
    {"ChangeSystemModeV1", SM, 14, 1069, 6, 1069, 0},
    {"SMInitiateSysOperationV1", SM, 16, 1069, 7, 1069, 0},
    {"SMListPlatformsV1", SM, 20, 1069, 4, 1069, 0},
    {"SMProcessConfigurationV1", SM, 23, 1069, 7, 1069, 0},
    {"SMSetSWVersionV1", SM, 24, 1069, 7, 1069, 0},
    {"SMInstallRequestV1", SM, 26, 1069, 10, 1069, 0},
    {"ESSPlatformManagerGetSWVersionV1", ESSPM, 2, 1042, 1, 1042, 0},
    {"ESSPMChangeSystemModeV1", ESSPM, 6, 1042, 6, 1042, 0},
    {"ESSPMOnlineOfflineV1", ESSPM, 7, 1042, 10, 1042, 0},
    {"ESSPMInitiateOperationV1", ESSPM, 8, 1042, 6, 1042, 0},
    {"ESSPlatformManagerSetTimeDateV1", ESSPM, 9, 1042, 7, 1042, 0},
    {"ESSPlatformManagerListObjectAttributesV1", ESSPM, 10, 1042, 5, 1042, 0},
    {"ESSPlatformManagerLOAValuesV1", ESSPM, 11, 1042, 11, 1042, 0},
    {"ESSPlatformManagerSOAValuesV1", ESSPM, 15, 1042, 8, 1042, 0},
    {"ESSPMProcessConfigurationV1", ESSPM, 16, 1042, 7, 1042, 0},
    {"ESSPMConfigLOAValuesV1", ESSPM, 25, 1042, 12, 1042, 0},
    {"ESSPMDetectedConfigLOAValuesV1", ESSPM, 26, 1042, 12, 1042, 0},
    {"ESSPMWatchDogPingV1", ESSPM, 30, 1042, 7, 1042, 0},
    {"QMPlatformManagerGetSWVersionV1", QMPM, 2, 1050, 1, 1050, 0},
    {"QMPlatformManagerEnterPowerSaverModeV1", QMPM, 5, 1050, 2, 1050, 0},
    {"QMPlatformManagerLOAValuesV1", QMPM, 11, 1050, 0, 1050, 0},
    {"QMPMProcessConfigurationV1", QMPM, 13, 1050, 7, 1050, 0},
    {"QMPlatformManagerSOAValuesV1", QMPM, 14, 1050, 8, 1050, 0},
    {"CopyPingV1", COPY, 0, 1060, 100, 1060, 0},
    {"CopyListObjectAttributesV1", COPY, 1, 1060, 5, 1060, 0},
    {"CopyServiceLOAValuesV1", COPY, 3, 1060, 0, 1060, 0},
    {"CopyServiceSOAValuesV1", COPY, 4, 1060, 8, 1060, 0},
    {"CopyDeleteJobV1", COPY, 8, 1060, 7, 1060, 0},
    {"CopyCreateJobV1", COPY, 9, 1060, 1, 1060, 0},
    {"CopyPauseJobV1", COPY, 11, 1060, 7, 1060, 0},
    {"CopyResumeJobV1", COPY, 13, 1060, 7, 1060, 0},
    {"CopySubmitJobV1", COPY, 14, 1060, 7, 1060, 0},
    {"CopyCreateDocumentV1", COPY, 19, 1060, 2, 1060, 0},
    {"CopyDeleteDocumentV1", COPY, 20, 1060, 7, 1060, 0},
    {"CopyListJobsV1", COPY, 34, NONE, 0, 1060, 1},
    {"ScanPingV1", SCAN, 0, 1061, 100, 1061, 0},
    {"ScanServiceLOAValuesV1", SCAN, 2, 1061, 0, 1061, 0},
    {"ScanServiceSOAValuesV1", SCAN, 3, 1061, 8, 1061, 0},
    {"ScanServiceStopV1", SCAN, 4, 1061, 7, 1061, 0},
    {"ScanServiceResumeV1", SCAN, 5, 1061, 7, 1061, 0},
    {"ScanServiceListJobsV1", SCAN, 6, 1061, 1, 1061, 0},
    {"ScanServiceCRULOAValuesV1", SCAN, 7, 1061, 2, 1061, 0},
    {"ScanServiceCRUSOAValuesV1", SCAN, 8, 1061, 8, 1061, 0},
    {"ScanProcessConfigurationV1", SCAN, 9, 1061, 7, 1061, 0},
    {"MarkServiceLOAValues", MARK, 2, 1043, 0, 1048, 0},
    {"MarkServiceSOAValues", MARK, 3, 1043, 8, 1048, 0},
    {"MarkModuleLOAValues", MARK, 4, 1043, 1, 1048, 0},
    {"MarkModuleSOAValues", MARK, 5, 1043, 8, 1048, 0},
    {"MarkCRULOAValues", MARK, 6, 1043, 3, 1048, 0},
    {"MarkCRUSOAValuesV1", MARK, 7, 1043, 8, 1048, 0},
    {"MarkOutputLOAValues", MARK, 8, 1043, 4, 1048, 0},
    {"MarkTrayLOAValues", MARK, 10, 1043, 2, 1048, 0},
    {"MarkTraySOAValues", MARK, 11, 1043, 8, 1048, 0},
    {"MarkStop", MARK, 14, 1043, 7, 1048, 0},
    {"MarkResume", MARK, 15, 1043, 7, 1048, 0},
    {"MarkCapabilityDefaultsLOAValuesV1", MARK, 16, NONE, 0, 1048, 1},
    {"RetryV1", MARK, 19, NONE, 0, 0, 1},
    {"MarkProcessConfigurationV1", MARK, 20, 1043, 7, 1048, 0},
    {"IPPingV1", IP, 0, 1061, 100, 1061, 0},
    {"IPServiceLOAValuesV1", IP, 2, 1055, 0, 1055, 0},
    {"IPServiceSOAValuesV1", IP, 3, 1055, 8, 1055, 0},
    {"IPProcessConfigurationV1", IP, 4, 1055, 7, 1055, 0},
    {"UIClientPingV1", UI, -1, NONE, 0, 0, 0},
    {"UIClientGetSWVersionV1", UI, 2, 1053, 1, 1053, 0},
    {"UIClientServiceLOAValuesV1", UI, 8, 1053, 0, 1053, 0},
    {"UIClientListObjectAttributesV1", UI, 9, 1053, 5, 1053, 0},
    {"UIClientChangeSystemModeV1", UI, 13, 1053, 6, 1053, 0},
    {"UIClientInitiateOperationV1", UI, 14, 1053, 6, 1053, 0},
    {"VideoManagerServiceLOAValuesV1", VM, 2, 1046, 0, 1046, 0},
    {"VideoManagerServiceSOAValuesV1", VM, 3, 1046, 8, 1046, 0},
    {"VMProcessConfigurationV1", VM, 4, 1046, 7, 1046, 0},
    {"ListJobsV1", QUEUE, 2, 1063, 0, 1063, 0},
    {"QueueDeleteJobV1", QUEUE, 6, 1063, 7, 1063, 0},
    {"EssConfigGetSimpleObjectV1", ESSCFG, 1, 1057, 6, 1057, 0},
    {"EssConfigSetSimpleObjectV1", ESSCFG, 2, 1057, 6, 1057, 0},
    {"EssConfigGetColumnarObjectV1", ESSCFG, 3, 1057, 6, 1057, 0},
    {"EssConfigSetColumnarObjectV1", ESSCFG, 4, 1057, 6, 1057, 0},
    {"EssConfigGetNextRowIndexV1", ESSCFG, 5, 1057, 6, 1057, 0},
    {"EssConfigSearchNextV1", ESSCFG, 6, 1057, 6, 1057, 0},
    {"EssConfigSearchNextAndGetV1", ESSCFG, 7, 1057, 6, 1057, 0},
    {"ESSConfigGetESSCounterListV1", ESSCFG, 8, 1057, 7, 1057, 0},
    {"ESSConfigGetESSCounterV1", ESSCFG, 9, 1057, 7, 1057, 0},
    {"GetCounterListV1", CNT, 1, 1058, 0, 1058, 0},
    {"GetCounterV1", CNT, 2, 1058, 0, 1058, 0},
    {"ModifyDisplayableV1", CNT, 3, 1058, 7, 1058, 0},
    {"GetESSCounterListV1", ESSCNT, 1, 1044, 0, 1044, 0},
    {"GetESSCounterV1", ESSCNT, 2, 1044, 0, 1044, 0},
    {"ESSModifyDisplayableV1", ESSCNT, 3, 1044, 7, 1044, 0},
    {"ESSResetCounterGroupV1", ESSCNT, 11, 1044, 7, 1044, 0},
    {"EssGetTotalLoggedV1", ESSFL, 1, 1059, 0, 1059, 0},
    {"EssGetSDFaultLogV1", ESSFL, 2, 1059, 6, 1059, 0},
    {"EssGetSDFaultDescV1", ESSFL, 3, 1059, 6, 1059, 0},
    {"EssGetErrWrngLogV1", ESSFL, 4, 1059, 6, 1059, 0},
    {"EssGetErrWrngDescV1", ESSFL, 5, 1059, 6, 1059, 0},
    {"EssResetLogV1", ESSFL, 6, 1059, 7, 1059, 0},
    {"EssGetLastResetTimeV1", ESSFL, 7, 1059, 1, 1059, 0},
    {"FaultLogListFaultsV1", FL, 1, 1052, 0, 1052, 0},
    {"FaultLogDeclareFaultV1", FL, 2, 1052, 7, 1052, 0},
    {"FaultLogResetV1", FL, 3, 1052, 7, 1052, 0},
    {"RegRegisterV1", REG, 1, 1047, 7, 1047, 0},
    {"RegUnRegisterV1", REG, 2, 1047, 7, 1047, 0},
    {"RegListSEV1", REG, 3, 1047, 3, 1047, 0},
    {"ReqQuerySEV1", REG, 4, 1047, 5, 1047, 0},
    {"ReqListPlatformSEV1", REG, 5, 1047, 3, 1047, 0},
    {"ReqQueryPlatformSEV1", REG, 6, 1047, 5, 1047, 0},
    {"RegListAllSEV1", REG, 8, 1047, 3, 1047, 0},
    {"CRUMgrLOAValuesV1", CRU, 1, 1054, 9, 1054, 0},
    {"CRUMgrSOAValuesV1", CRU, 2, 1054, 8, 1054, 0},
    {"TripleAGetAccountV1", AAA, 3, 1051, 1, 1051, 0},
    {"TripleAServiceLOAValuesV1", AAA, 4, 1051, 4, 1051, 0},
    {"TripleAFindNextAccountV1", AAA, 16, 1051, 6, 1051, 0},
    {"TripleAAccountLOAValuesV1", AAA, 18, 1051, 0, 1051, 0},
    {"TripleAResetZNAPINV1", AAA, 34, 1051, 3, 1051, 0},
    {"RDTMgrServiceListObjectAttributesV1", RDTM, 1, NONE, 0, 0, 1},
    {"RDTMgrServiceLOAValuesV1", RDTM, 2, NONE, 0, 0, 1},
    {"TKVGetSWVersionV1", TKV, 2, 1056, 8, 0, 1},
};

// Calls exports through their table rows and plays the other side with the fixture's rpc: a test
// lets the recorded call succeed or fail, or has it refused, and then reads what reached the
// client window.
class ExportSweep : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A pass in these tests therefore says nothing about the encoded argument bytes.
        rpc.encode = false;  // zeroed records are not all encodable; the routing is under test
    }
    // Calls one export with a zeroed argument record.
    int Invoke(const CallRow& row) {
        // A row with argument size 0 still gets 8 zero bytes, so the export is never handed the
        // pointer of an empty vector. The record is gone when Invoke returns, which is before
        // Succeed or Fail runs, so nothing may read the argument from then on.
        std::vector<std::uint8_t> argument(row.argumentSize ? row.argumentSize : 8, 0);
        return row.invoke(argument.data());
    }
};

// Each row is invoked three times, for a success, a late failure and a refusal, with the client's
// messages cleared before each. The rounds share one rpc, so each must leave it without pending
// calls. A failed ASSERT ends the whole test, and the rows after it are then not checked.
TEST_F(ExportSweep, EveryExportIsInTheTableOnceAndMatchesItsRow) {
    std::size_t count = 0;
    const CallRow* rows = CallTable(&count);
    std::map<std::string, const CallRow*> byName;
    for (std::size_t i = 0; i < count; ++i) {
        // emplace keeps the first row and reports false when a name comes twice.
        EXPECT_TRUE(byName.emplace(rows[i].name, &rows[i]).second) << rows[i].name;
    }
    // Equal sizes, together with the lookup of every expected name below, mean that neither table
    // has an export the other lacks.
    EXPECT_EQ(byName.size(), std::size(kExpected));
    for (const Expect& e : kExpected) {
        SCOPED_TRACE(e.name);
        auto it = byName.find(e.name);
        // Must stop here on a missing name, since the next step dereferences the iterator.
        ASSERT_NE(it, byName.end());
        const CallRow& row = *it->second;
        client.received.clear();

        // A success: exactly the row's message, or none.
        EXPECT_EQ(Invoke(row), 1);
        // The export still returns 1, but with no call there is nothing to answer, fail or refuse,
        // so the other rounds are skipped.
        if (e.routine < 0) {
            EXPECT_TRUE(rpc.calls.empty());
            EXPECT_TRUE(client.received.empty());
            continue;
        }
        // Exactly one call may be pending. One left over from the row before would make it two, so
        // this also checks that the earlier rounds cleaned up.
        ASSERT_EQ(rpc.calls.size(), 1u);
        EXPECT_EQ(rpc.calls.front().program, e.program);
        EXPECT_EQ(rpc.calls.front().procedure, static_cast<std::uint32_t>(e.routine));
        // Read before the reply is played, so it shows the state the export itself leaves behind.
        EXPECT_EQ(rpc.entered, 0);
        // The reply comes only now, after the export returned. Messages are counted from before
        // the call, so one sent too early would add to the reply's own and break the count of one
        // below.
        rpc.Succeed();
        if (e.okMessage == NONE) {
            EXPECT_TRUE(client.received.empty());
        } else {
            // For CopyPingV1 this means message 1060 with wParam 100.
            ASSERT_EQ(client.received.size(), 1u);
            EXPECT_EQ(client.received[0].message, e.okMessage);
            EXPECT_EQ(client.received[0].wParam, e.kind);
            // A ping has no result to hand over, so its lParam is 0. For the other kinds only a
            // nonzero lParam is asked for; what it refers to is not looked at.
            if (e.kind == kPingKind)
                EXPECT_EQ(client.received[0].lParam, 0);
            else
                EXPECT_NE(client.received[0].lParam, 0);
        }

        // A failure after the call went out: one 1041 with the failure id and its mark.
        client.received.clear();
        // The export gives 1 here too, because the call was accepted and fails only later. A
        // caller cannot take the return value for the outcome.
        EXPECT_EQ(Invoke(row), 1);
        // Exports that are silent on success must still report this: DiagCreateLogV1 gives no
        // message for a good reply, but WM_TKV_CALL_FAILED with wParam 0 and lParam 1 for a
        // failure.
        rpc.Fail();
        ASSERT_EQ(client.received.size(), 1u);
        EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);
        EXPECT_EQ(client.received[0].wParam, e.failureId);
        EXPECT_EQ(client.received[0].lParam, e.failureMark);

        // Refused inside the export: marked 2, and the export gives 0.
        client.received.clear();
        // No Succeed or Fail follows in this round, so the failure message has to be sent while
        // the export is still running. The flag is taken back straight after the call, because the
        // next row starts with a success on the same rpc.
        rpc.refuseAll = true;
        EXPECT_EQ(Invoke(row), 0);
        rpc.refuseAll = false;
        ASSERT_EQ(client.received.size(), 1u);
        EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);
        EXPECT_EQ(client.received[0].wParam, e.failureId);
        EXPECT_EQ(client.received[0].lParam, kFailedBeforeReturn);
        // A refused call must not stay pending, or the next row would find two.
        EXPECT_TRUE(rpc.calls.empty());
    }
}

// With no service API installed, an export must give the same result as a refused call: return 0
// and send one failure with the service's own id and kFailedBeforeReturn. The client window has to
// be reached even though there is no API to go through.
TEST_F(ExportSweep, WithoutARunningStackEveryCallFailsOnceToTheClientWindow) {
    {
        // The API is replaced under the stack lock, and the inner block gives the lock back before
        // the first export is invoked.
        platform::MutexLock lock(StackLock());
        InstallServiceApi(nullptr);
    }
    std::size_t count = 0;
    const CallRow* rows = CallTable(&count);
    std::map<std::string, const CallRow*> byName;
    for (std::size_t i = 0; i < count; ++i) byName[rows[i].name] = &rows[i];
    for (const Expect& e : kExpected) {
        // An export that sends no call has no failure to report, so it is left out.
        if (e.routine < 0) continue;
        SCOPED_TRACE(e.name);
        client.received.clear();
        // at throws on a name the table lacks, where the index operator would add a null row and
        // the call would dereference it.
        EXPECT_EQ(Invoke(*byName.at(e.name)), 0);
        ASSERT_EQ(client.received.size(), 1u);
        EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);
        EXPECT_EQ(client.received[0].wParam, e.failureId);
        EXPECT_EQ(client.received[0].lParam, kFailedBeforeReturn);
    }
    // Checked once after the loop, as calls would pile up: a single export that still reached the
    // rpc would leave its call here.
    EXPECT_TRUE(rpc.calls.empty());
}

}  // namespace
}  // namespace tkv::svc::test
