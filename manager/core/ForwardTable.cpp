/*
 * Maps a procedure and sub-operation to a stack export through a constant table, and writes the
 * record fields that the manager decides. Forwarder::Forward finds a row with FindForwardRow,
 * decodes the client's buffer at the row's offset and then runs ApplyFills, so the fills replace
 * whatever the client sent in those fields. A row's argument, its fill bits and the record layouts
 * must agree, because ApplyFills writes through plain offsets and unchecked casts; the static
 * assertions pin the offsets it takes for granted. The table never changes, so lookups take no
 * lock.
 */
#include "ForwardTable.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "OrvelXdr.hpp"
#include "PendingRequests.h"

namespace trellan {

namespace {

using namespace orvelxdr;

// Its coder is null, so ForwardRecord allocates no block and the export is called with a null
// record. A row with this argument must therefore carry no fill that writes. Row 10/25 does pair
// it with kThroughDiagSession, but ApplyFills has no branch for that bit, and Forwarder::Forward
// finishes such a row before it builds a record.
constexpr ForwardArgument kNoArgument{};

// The client's record is what the export receives.
#define ARG(T) \
    ForwardArgument { &orvelxdr::Xdr##T, #T, sizeof(orvelxdr::T), 0, 0 }
// A 32-bit value.
#define ARG_U32 \
    ForwardArgument { &orvelxdr::XdrLongNatural, "LongNatural", sizeof(std::uint32_t), 0, 0 }
// The client's record T is decoded into member m of the record Outer the export receives.
#define IN_FRONT(T, Outer, m) \
    ForwardArgument { &orvelxdr::Xdr##T, #T, sizeof(orvelxdr::Outer), offsetof(orvelxdr::Outer, m), 0 }
// As ARG, with the ServiceId that kInnerService fills at the member path given.
#define ARG_INNER(T, path) \
    ForwardArgument { &orvelxdr::Xdr##T, #T, sizeof(orvelxdr::T), 0, offsetof(orvelxdr::T, path) }

// The rules write through these layouts: the session field first, the service first.
static_assert(offsetof(DiagSessionActivityParams, sessionKey) == 0);
// The Diag session records are the outer records of IN_FRONT rows: the client's buffer has no key,
// its record is decoded behind the key's place, and kSession then writes the key at offset 0. If
// the key moved, the session id would land in another field with no error at run time.
static_assert(offsetof(DiagSessionCommandParams, sessionKey) == 0);
static_assert(offsetof(DiagSessionSubmitJobParams, sessionKey) == 0);
static_assert(offsetof(DiagSessionJobParams, sessionKey) == 0);
// In this record and the next five the session field is called u32Value, and kSession writes it by
// position. TKVCounterGroupParams is used in two ways: row 10/15 decodes a DiagClientParams into
// its rec member, while row 10/17 decodes the client's buffer as the whole record and then
// overwrites this first word.
static_assert(offsetof(TKVCounterGroupParams, u32Value) == 0);
static_assert(offsetof(TKVCounterParams, u32Value) == 0);
static_assert(offsetof(TKVCounterAttribute, u32Value) == 0);
static_assert(offsetof(TKVSystemModeParams, u32Value) == 0);
static_assert(offsetof(TKVSysOperationParams, u32Value) == 0);
static_assert(offsetof(DiagRDTSOAParameters, u32Value) == 0);
// From here the assertions serve kService, which writes at the start of the client's record,
// wherever that stands in the outer one. ApplyFills cannot see the record's type, so a row that
// gives kService to a further type needs its own assertion here.
static_assert(offsetof(DiagActivityParams, serviceId) == 0);
static_assert(offsetof(DiagCommandParams, serviceId) == 0);
static_assert(offsetof(DiagClientParams, serviceId) == 0);
static_assert(offsetof(DiagOpenSessionParams, serviceId) == 0);
// Rows 12/7 and 12/8 take this record and CounterReq without kService, so there the service id
// sent by the client goes through as it came. The fill depends on the row and never on the record
// type.
static_assert(offsetof(CounterTypeRequest, serviceId) == 0);
static_assert(offsetof(CounterReq, serviceId) == 0);
static_assert(offsetof(CounterDisplayReq, serviceId) == 0);
static_assert(offsetof(SystemModeParameters, serviceId) == 0);
static_assert(offsetof(SystemOperationParams, serviceId) == 0);
static_assert(offsetof(MarkModuleLOAParameters, serviceId) == 0);
static_assert(offsetof(MarkCRULOAParameters, serviceId) == 0);
// Needed for row 26/0. Row 18/10 passes the same record without kService, and so keeps the
// client's value.
static_assert(offsetof(ListJobsParameters, serviceId) == 0);
// The close-session triple: the client's DiagClientParams behind the session id.
static_assert(sizeof(DiagClientParams) == sizeof(TKVCounterGroupParams_Rec));

// procedure, sub-operation, export, argument, fills, queue
const ForwardRow kRows[] = {
    {10, 1, StackExport::DiagSyncV1, kNoArgument, 0, kPendingDiag},
    {10, 2, StackExport::EnterIntrusiveRoutineV1,
     IN_FRONT(DiagActivityParams, DiagSessionActivityParams, diagActivityParams), kSession | kService, kPendingDiag},
    {10, 3, StackExport::ExitIntrusiveRoutineV1,
     IN_FRONT(DiagActivityParams, DiagSessionActivityParams, diagActivityParams), kSession | kService, kPendingDiag},
    {10, 4, StackExport::EnterNonIntrusiveSequenceV1,
     IN_FRONT(DiagActivityParams, DiagSessionActivityParams, diagActivityParams), kSession | kService, kPendingDiag},
    {10, 5, StackExport::ExitNonIntrusiveSequenceV1,
     IN_FRONT(DiagActivityParams, DiagSessionActivityParams, diagActivityParams), kSession | kService, kPendingDiag},
    {10, 6, StackExport::PerformActionV1, IN_FRONT(DiagCommandParams, DiagSessionCommandParams, diagCommandParams),
     kSession | kService | kCommandService, kPendingDiag},
    {10, 7, StackExport::StartIntrusiveActionV1,
     IN_FRONT(DiagCommandParams, DiagSessionCommandParams, diagCommandParams), kSession | kService | kCommandService,
     kPendingDiag},
    {10, 8, StackExport::StopIntrusiveActionV1,
     IN_FRONT(DiagCommandParams, DiagSessionCommandParams, diagCommandParams), kSession | kService | kCommandService,
     kPendingDiag},
    {10, 9, StackExport::SubmitJobV1, IN_FRONT(DiagSubmitJobParams, DiagSessionSubmitJobParams, diagSubmitJobParams),
     kSession, kPendingDiag},
    {10, 10, StackExport::StopJobV1, IN_FRONT(JobId, DiagSessionJobParams, jobId), kSession, kPendingDiag},
    {10, 11, StackExport::ResumeJobV1, IN_FRONT(JobId, DiagSessionJobParams, jobId), kSession, kPendingDiag},
    {10, 12, StackExport::DeleteJobV1, IN_FRONT(JobId, DiagSessionJobParams, jobId), kSession, kPendingDiag},
    {10, 13, StackExport::DeleteAllJobsV1, ARG(SessionKey), 0, kPendingDiag},
    {10, 14, StackExport::OpenSessionV1, ARG(DiagOpenSessionParams), kService | kRemoteAccess, kPendingDiag},
    {10, 15, StackExport::CloseSessionV1, IN_FRONT(DiagClientParams, TKVCounterGroupParams, rec), kSession | kService,
     kPendingDiag},
    {10, 16, StackExport::ResetCounterV1, ARG(TKVCounterParams), kSession, kPendingDiag},
    {10, 17, StackExport::DiagResetCounterGroupV1, ARG_INNER(TKVCounterGroupParams, rec.serviceId),
     kSession | kInnerService, kPendingDiag},
    {10, 18, StackExport::ChangeCounterAttributeV1, ARG(TKVCounterAttribute), kSession, kPendingDiag},
    {10, 19, StackExport::DiagChangeSystemModeV1, ARG_INNER(TKVSystemModeParams, systemModeParameters.serviceId),
     kSession | kInnerService, kPendingDiag},
    {10, 20, StackExport::DiagInitiateSysOperationV1,
     ARG_INNER(TKVSysOperationParams, sysOperationParameters.serviceId), kSession | kInnerService, kPendingDiag},
    {10, 21, StackExport::DiagEssVideoPathTransferV1, ARG(EssVideoPathTransferParams), 0, kNoQueue},
    {10, 22, StackExport::DiagCreateLogV1, ARG(DiagCreateLogParameters), 0, kNoQueue},
    {10, 23, StackExport::DiagServiceRDTLOAValuesV1, ARG(AttributeSeq), 0, kPendingDiag},
    {10, 24, StackExport::DiagServiceRDTSOAValuesV1, ARG(DiagRDTSOAParameters), kSession, kPendingDiag},
    {10, 25, StackExport::DiagReadShutdownFaults, kNoArgument, kThroughDiagSession, kPendingDiag},

    {11, 0, StackExport::GetCounterListV1, ARG(CounterTypeRequest), kService, kPendingCounters},
    {11, 1, StackExport::GetCounterV1, ARG(CounterReq), kService, kPendingCounters},
    {11, 3, StackExport::ModifyDisplayableV1, ARG(CounterDisplayReq), kService, kPendingCounters},

    {12, 0, StackExport::EssConfigGetSimpleObjectV1, ARG(EssConfigGetSimpleObjectParams), 0, kPendingEssConfig},
    {12, 1, StackExport::EssConfigSetSimpleObjectV1, ARG(EssConfigSetSimpleObjectParams), 0, kPendingEssConfig},
    {12, 2, StackExport::EssConfigGetColumnarObjectV1, ARG(EssConfigGetColumnarObjectParams), 0, kPendingEssConfig},
    {12, 3, StackExport::EssConfigSetColumnarObjectV1, ARG(EssConfigSetColumnarObjectParams), 0, kPendingEssConfig},
    {12, 4, StackExport::EssConfigGetNextRowIndexV1, ARG(EssConfigGetNextRowIndexParams), 0, kPendingEssConfig},
    {12, 5, StackExport::EssConfigSearchNextV1, ARG(EssConfigSearchNextParams), 0, kPendingEssConfig},
    {12, 6, StackExport::EssConfigSearchNextAndGetV1, ARG(EssConfigSearchNextAndGetParams), 0, kPendingEssConfig},
    {12, 7, StackExport::ESSConfigGetESSCounterListV1, ARG(CounterTypeRequest), 0, kPendingEssConfig},
    {12, 8, StackExport::ESSConfigGetESSCounterV1, ARG(CounterReq), 0, kPendingEssConfig},

    {13, 0, StackExport::EssGetTotalLoggedV1, kNoArgument, 0, kPendingEssFaultLog},
    {13, 1, StackExport::EssGetSDFaultLogV1, ARG(EssLogRequestParams), 0, kPendingEssFaultLog},
    {13, 2, StackExport::EssGetSDFaultDescV1, ARG(EssFaultDescParams), 0, kPendingEssFaultLog},
    {13, 3, StackExport::EssGetErrWrngLogV1, ARG(EssLogRequestParams), 0, kPendingEssFaultLog},
    {13, 4, StackExport::EssGetErrWrngDescV1, ARG(EssErrWrngDescParams), 0, kPendingEssFaultLog},
    {13, 5, StackExport::EssResetLogV1, kNoArgument, 0, kPendingEssFaultLog},
    {13, 6, StackExport::EssGetLastResetTimeV1, kNoArgument, 0, kPendingEssFaultLog},

    {14, 0, StackExport::GetESSCounterListV1, ARG(CounterTypeRequest), kService, kPendingEssCounters},
    {14, 1, StackExport::GetESSCounterV1, ARG(CounterReq), kService, kPendingEssCounters},
    {14, 2, StackExport::ESSModifyDisplayableV1, ARG(CounterDisplayReq), kService, kPendingEssCounters},
    {14, 3, StackExport::ESSResetCounterGroupV1, ARG(CounterTypeRequest), kService, kPendingEssCounters},

    {15, 0, StackExport::SMGetBasicServiceStateV1, ARG(ServiceId), 0, kPendingSysManager},
    {15, 1, StackExport::SMListBasicServiceJobsV1, ARG(ListBSJobParameters), 0, kNoQueue},
    {15, 2, StackExport::SMListStatusesV1, ARG_U32, 0, kPendingSysManager},
    {15, 3, StackExport::SMClearStatusV1, ARG(ClearStatusParameters), 0, kPendingSysManager},
    {15, 4, StackExport::SMServiceLOAValuesV1, ARG(AttributeSeq), 0, kPendingSysManager},
    {15, 5, StackExport::SMListPlatformIdsV1, kNoArgument, 0, kPendingSysManager},
    {15, 7, StackExport::SMGetSWVersionV1, kNoArgument, 0, kPendingSysManager},
    {15, 8, StackExport::SMSetSWVersionV1, ARG(ExternalVersionStruct), 0, kPendingSysManager},
    {15, 9, StackExport::SMSystemSyncV1, ARG(SMSystemSyncParams), 0, kPendingSysManager},
    {15, 10, StackExport::SMServiceSOAValuesV1, ARG(SMServiceSOAParameters), 0, kPendingSysManager},
    {15, 13, StackExport::ChangeSystemModeV1, ARG(SystemModeParameters), kService, kPendingSysManager},
    {15, 14, StackExport::SMProcessConfigurationV1, ARG(ProcessConfigParameters), 0, kPendingSysManager},
    {15, 15, StackExport::SMInitiateSysOperationV1, ARG(SystemOperationParams), kService, kPendingSysManager},
    {15, 16, StackExport::SMListPlatformsV1, kNoArgument, 0, kPendingSysManager},
    {15, 17, StackExport::SMInstallRequestV1, ARG(ServiceId), 0, kPendingSysManager},

    {16, 0, StackExport::MarkServiceSOAValues, ARG(MarkWriteAVPSeq), 0, kPendingMark},
    {16, 1, StackExport::MarkServiceLOAValues, ARG(AttributeSeq), 0, kPendingMark},
    {16, 2, StackExport::MarkModuleLOAValues, ARG(MarkModuleLOAParameters), kService, kPendingMark},
    {16, 3, StackExport::MarkTrayLOAValues, ARG(MarkTrayLOAParameters), 0, kPendingMark},
    {16, 4, StackExport::MarkModuleSOAValues, ARG(MarkModuleWriteParams), 0, kPendingMark},
    {16, 5, StackExport::MarkCRULOAValues, ARG(MarkCRULOAParameters), kService, kPendingMark},
    {16, 6, StackExport::MarkCRUSOAValuesV1, ARG(MarkCRUSOAParameters), 0, kPendingMark},
    {16, 7, StackExport::MarkOutputLOAValues, ARG(MarkOutputLOAParameters), 0, kPendingMark},
    {16, 8, StackExport::MarkTraySOAValues, ARG(MarkTraySOAParameters), 0, kPendingMark},
    {16, 10, StackExport::MarkStop, kNoArgument, 0, kPendingMark},
    {16, 11, StackExport::MarkProcessConfigurationV1, ARG(ProcessConfigParameters), 0, kPendingMark},
    {16, 12, StackExport::MarkResume, kNoArgument, 0, kPendingMark},

    {17, 0, StackExport::ScanPingV1, kNoArgument, 0, kPendingScan},
    {17, 1, StackExport::ScanServiceSOAValuesV1, ARG(ScanServiceSOAParameters), 0, kPendingScan},
    {17, 2, StackExport::ScanServiceResumeV1, kNoArgument, 0, kPendingScan},
    {17, 3, StackExport::ScanServiceStopV1, kNoArgument, 0, kPendingScan},
    {17, 4, StackExport::ScanServiceLOAValuesV1, ARG(AttributeSeq), 0, kPendingScan},
    {17, 6, StackExport::ScanServiceCRULOAValuesV1, ARG(ScanCRULOAParameters), 0, kPendingScan},
    {17, 7, StackExport::ScanServiceCRUSOAValuesV1, ARG(ScanCRUSOAParameters), 0, kPendingScan},
    {17, 8, StackExport::ScanProcessConfigurationV1, ARG(ProcessConfigParameters), 0, kPendingScan},

    {18, 0, StackExport::CopyPingV1, kNoArgument, 0, kPendingCopy},
    {18, 1, StackExport::CopyListObjectAttributesV1, ARG(ObjectId), 0, kPendingCopy},
    {18, 2, StackExport::CopyServiceLOAValuesV1, ARG(AttributeSeq), 0, kPendingCopy},
    {18, 3, StackExport::CopyServiceSOAValuesV1, ARG(CopyServiceSOAParameters), 0, kPendingCopy},
    {18, 4, StackExport::CopyCreateJobV1, ARG(CopyCreateJobParameters), 0, kPendingCopy},
    {18, 5, StackExport::CopyPauseJobV1, ARG(JobMngParameters), 0, kPendingCopy},
    {18, 6, StackExport::CopyResumeJobV1, ARG(JobMngParameters), 0, kPendingCopy},
    {18, 7, StackExport::CopySubmitJobV1, ARG(JobMngParameters), 0, kPendingCopy},
    {18, 8, StackExport::CopyCreateDocumentV1, ARG(CopyCreateDocumentParameters), 0, kPendingCopy},
    {18, 9, StackExport::CopyDeleteDocumentV1, ARG(DeleteDocumentParameters), 0, kPendingCopy},
    {18, 10, StackExport::CopyListJobsV1, ARG(ListJobsParameters), 0, kNoQueue},

    {19, 0, StackExport::IPServiceLOAValuesV1, ARG(AttributeSeq), 0, kPendingIP},
    {19, 1, StackExport::IPServiceSOAValuesV1, ARG(IPServiceSOAParameters), 0, kPendingIP},
    {19, 2, StackExport::IPProcessConfigurationV1, ARG(ProcessConfigParameters), 0, kPendingIP},

    {20, 0, StackExport::UIClientGetSWVersionV1, kNoArgument, 0, kPendingUI},
    {20, 1, StackExport::UIClientServiceLOAValuesV1, ARG(AttributeSeq), 0, kPendingUI},
    {20, 2, StackExport::UIClientChangeSystemModeV1, ARG(PMSystemModeParams), 0, kPendingUI},
    {20, 3, StackExport::UIClientInitiateOperationV1, ARG(PMSystemOperationParams), 0, kPendingUI},

    {21, 0, StackExport::FaultLogListFaultsV1, ARG(FaultLogParams), 0, kPendingFaultLog},
    {21, 1, StackExport::FaultLogResetV1, kNoArgument, 0, kPendingFaultLog},

    {22, 0, StackExport::TripleAAccountLOAValuesV1, ARG(TripleAAccountLOAParameters), 0, kPendingTripleA},
    {22, 1, StackExport::TripleAGetAccountV1, ARG(PINNumber), 0, kPendingTripleA},
    {22, 2, StackExport::TripleAFindNextAccountV1, ARG(TripleAFindAccountParams), 0, kPendingTripleA},
    {22, 3, StackExport::TripleAServiceLOAValuesV1, ARG(AttributeSeq), 0, kPendingTripleA},
    {22, 4, StackExport::TripleAResetZNAPINV1, ARG(PINNumber), 0, kPendingTripleA},

    {23, 0, StackExport::QMPlatformManagerGetSWVersionV1, kNoArgument, 0, kPendingQMPlatformManager},
    {23, 1, StackExport::QMPlatformManagerLOAValuesV1, ARG(AttributeSeq), 0, kPendingQMPlatformManager},
    {23, 2, StackExport::QMPlatformManagerSOAValuesV1, ARG(QMPlatformManagerWriteAVPSeq), 0, kPendingQMPlatformManager},
    {23, 3, StackExport::QMPMProcessConfigurationV1, ARG(ProcessConfigParameters), 0, kPendingQMPlatformManager},

    {24, 0, StackExport::VideoManagerServiceLOAValuesV1, ARG(AttributeSeq), 0, kPendingVideoManager},
    {24, 1, StackExport::VideoManagerServiceSOAValuesV1, ARG(VMServiceWriteAVPSeq), 0, kPendingVideoManager},
    {24, 2, StackExport::VMProcessConfigurationV1, ARG(ProcessConfigParameters), 0, kPendingVideoManager},

    {25, 0, StackExport::RegListSEV1, ARG(SEType), 0, kPendingReg},
    {25, 1, StackExport::ReqListPlatformSEV1, ARG(ListPlatformSEParams), 0, kPendingReg},
    {25, 2, StackExport::RegListAllSEV1, kNoArgument, 0, kPendingReg},
    {25, 3, StackExport::ReqQuerySEV1, ARG(ServiceId), 0, kPendingReg},

    {26, 0, StackExport::ListJobsV1, ARG(ListJobsParameters), kService, kPendingQueue},
    {26, 1, StackExport::QueueDeleteJobV1, ARG(JobMngParameters), kEmptyPin, kPendingQueue},

    {27, 0, StackExport::CRUMgrLOAValuesV1, ARG(CRUMgrLOAParameters), 0, kPendingCRUMgr},
    {27, 1, StackExport::CRUMgrSOAValuesV1, ARG(CRUMgrSOAParameters), 0, kPendingCRUMgr},

    {30, 0, StackExport::ESSPMChangeSystemModeV1, ARG(PMSystemModeParams), 0, kPendingESSPlatformManager},
    {30, 1, StackExport::ESSPMOnlineOfflineV1, ARG(OnlineOfflineParams), 0, kPendingESSPlatformManager},
    {30, 2, StackExport::ESSPMInitiateOperationV1, ARG(PMSystemOperationParams), 0, kPendingESSPlatformManager},
    {30, 3, StackExport::ESSPlatformManagerSetTimeDateV1, ARG(TimeValue), 0, kPendingESSPlatformManager},
    {30, 4, StackExport::ESSPlatformManagerListObjectAttributesV1, ARG(ObjectId), 0, kPendingESSPlatformManager},
    {30, 5, StackExport::ESSPlatformManagerLOAValuesV1, ARG(AttributeSeq), 0, kPendingESSPlatformManager},
    {30, 6, StackExport::ESSPlatformManagerSOAValuesV1, ARG(ESSPlatformManagerWriteAVPSeq), 0,
     kPendingESSPlatformManager},
    {30, 7, StackExport::ESSPMProcessConfigurationV1, ARG(ProcessConfigParameters), 0, kPendingESSPlatformManager},
    {30, 8, StackExport::ESSPlatformManagerGetSWVersionV1, kNoArgument, 0, kPendingESSPlatformManager},
    {30, 9, StackExport::ESSPMConfigLOAValuesV1, ARG(AttributeSeq), 0, kPendingESSPlatformManager},
    {30, 10, StackExport::ESSPMDetectedConfigLOAValuesV1, ARG(AttributeSeq), 0, kPendingESSPlatformManager},
    {30, 14, StackExport::ESSPMWatchDogPingV1, kNoArgument, 0, kPendingESSPlatformManager},
};

#undef ARG
#undef ARG_U32
#undef IN_FRONT
#undef ARG_INNER

// Copies the four bytes of the value to a byte offset in a record whose type is not known here.
// Using memcpy avoids any demand on alignment or on the type of the field. There is no bounds
// check: the caller must make sure that the offset plus 4 lies within the record.
void WriteU32(void* record, std::size_t at, std::uint32_t value) {
    std::memcpy(static_cast<unsigned char*>(record) + at, &value, sizeof value);
}

// The command's own ServiceId, by command code (11 carries none).
void FillCommandService(DiagCommandParams& params, std::uint32_t service) {
    DiagCommandUnion& command = params.diagCommandUnion;
    // The arms share storage, so the code has to pick the arm before anything is written; a
    // service id written through the wrong arm would overwrite some other field of the command.
    // The code itself comes from the client's record, so this may run only after a successful
    // decode.
    switch (command.code) {
        case 0:
        // Codes 0 and 40 use the same arm, so one assignment serves both.
        case 40: command.arm.arm0.serviceId = service; break;
        case 3:
        // Codes 3 and 4 share diagCmd3Params. With code 4 and service 18, for example, 18 goes to
        // that arm's serviceId and the rest of the command stays as decoded.
        case 4: command.arm.diagCmd3Params.serviceId = service; break;
        case 5: command.arm.arm5.serviceId = service; break;
        case 6: command.arm.arm6.serviceId = service; break;
        case 52: command.arm.arm52.serviceId = service; break;
        // Code 11 and any code not listed leave the union exactly as the client sent it.
        default: break;
    }
}

}  // namespace

// The span views the static table and takes its length from the array, so a new row is included
// without a count to update. It stays valid for the life of the program.
std::span<const ForwardRow> ForwardRows() { return kRows; }

// Scans the table from the top and returns the first match, so a second row with the same pair
// would never be reached. The pointer leads into the static table: nobody frees it, and equal
// pointers mean the same row, which Forwarder uses to recognise row 10/2.
const ForwardRow* FindForwardRow(std::uint16_t procedure, std::uint16_t subOperation) {
    for (const ForwardRow& row : kRows)
        if (row.procedure == procedure && row.subOperation == subOperation) return &row;
    // Sub-operation numbers have gaps, so this is an ordinary result: procedure 11 has rows for 0,
    // 1 and 3, and a lookup of 11/2 ends here. Procedure 28 has no rows at all, since
    // Forwarder::Forward handles it before it looks in the table.
    return nullptr;
}

// Tests each fill bit in turn and writes into the decoded record. For row 10/2 with session 7 and
// service 18, the 7 goes to offset 0 of the outer record and the 18 to the start of
// diagActivityParams. It must run after the decode, which would otherwise put the client's values
// back over the fills. A row with no writing fill leaves the record untouched, and that is what
// lets rows without an argument pass a null record.
void ApplyFills(const ForwardRow& row, void* record, const FillValues& values) {
    const ForwardArgument& a = row.argument;
    // Two base addresses are in play: record is what the export receives, client is where the
    // decoded part begins. They are equal when the offset is 0, as in rows built with ARG and
    // ARG_INNER, and differ for IN_FRONT rows.
    void* client = static_cast<unsigned char*>(record) + a.at;
    if (row.fills & kSession) WriteU32(record, 0, values.sessionId);
    // Goes through client and not record, so that in IN_FRONT rows it lands behind the session id.
    // In a row whose offset is 0, kSession and kService together would both write offset 0 and the
    // service would replace the session id.
    if (row.fills & kService) WriteU32(client, 0, values.tkvServiceId);
    // The answer for records that hold the session field and the service in one decoded block: the
    // session id stays at offset 0 and the service goes to the offset named in ARG_INNER. In row
    // 10/19 that is systemModeParameters.serviceId. A row with this bit but without that offset
    // would write over the first field instead.
    if (row.fills & kInnerService) WriteU32(record, a.innerService, values.tkvServiceId);
    // The cast holds only where the client's record is a DiagCommandParams, as in rows 10/6 to
    // 10/8. Those rows set kService as well, so the service is written twice: with service 18 and
    // code 5, both the record's first field and arm5.serviceId become 18.
    if (row.fills & kCommandService) FillCommandService(*static_cast<DiagCommandParams*>(client), values.tkvServiceId);
    // The test reads the manager's own service id, not a value from the client's record. With 34
    // the client's enumValue is replaced by 4; with another id, such as the default 18, the
    // client's choice stands.
    if ((row.fills & kRemoteAccess) && values.tkvServiceId == 34)
        static_cast<DiagOpenSessionParams*>(client)->enumValue = 4;
    if (row.fills & kEmptyPin) {
        auto* job = static_cast<JobMngParameters*>(client);
        // The decoded string belongs to the record, so it has to be released before its pointer is
        // overwritten, or it would leak.
        XdrRelease(job->pinNumber);
        // One byte is just enough for the terminator. Nothing is stored in it here, so the string
        // is empty only because XdrAllocate returns zeroed memory. The block must come from the
        // Xdr allocator, since ForwardRecord later frees it along with the rest of the record.
        job->pinNumber = static_cast<char*>(XdrAllocate(1));
    }
}

}  // namespace trellan
