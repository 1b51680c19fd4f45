/*
 * Holds the fixed data that ties a machine service to its queue, messages and coders, with plain
 * lookups over it. A handler finds a row by result message, failure id or queue, then passes that
 * row to FindKind to get the coder of the kind that arrived. The tables are constexpr, so the
 * pointers handed out stay valid for the life of the program and reading them needs no lock.
 */
#include "ServiceTable.h"

#include "OrvelXdr.hpp"
#include "PendingRequests.h"
#include "TrellanRelay.h"

namespace trellan {
namespace {

using namespace orvelxdr;

// Builds the name and the coder from one token, so the two cannot drift apart: KIND(2,
// DiagOpenSessionStatus) gives 2, the text DiagOpenSessionStatus and
// orvelxdr::XdrDiagOpenSessionStatus. A record without a coder of that exact name does not
// compile.
#define KIND(number, record) \
    ResultKind { number, #record, orvelxdr::Xdr##record }

// Result kinds, per service: kind, record (its coder is Xdr and the record's name).
constexpr ResultKind kDiag[] = {KIND(0, SyncReturnParams), KIND(1, DiagRequestStatus),   KIND(2, DiagOpenSessionStatus),
                                KIND(3, RDTConfigAVPSeq),  KIND(4, DiagSubmitJobStatus), KIND(6, DiagSDFaultSeq),
                                KIND(7, ReturnStatus),     KIND(8, SOAStatus),           KIND(9, DiagReturnStatus),
                                KIND(10, DiagTestStatus)};
// The CRUMgr row posts WM_RELAY_DIAG_REPLY, as the Diag row does, and kind 9 is CRUMgrAVPSeq here
// but DiagReturnStatus in kDiag. The rows carry different header constants, kHeaderCruManager here
// and kHeaderResult there, so that value must not be merged away.
constexpr ResultKind kCruMgr[] = {KIND(8, SOAStatus), KIND(9, CRUMgrAVPSeq)};
// Kind numbers have meaning only within a service: kind 0 is a CounterListReturn here and a
// FaultList in kFaultLog. A coder therefore has to be looked up through the row, never by the
// number alone.
constexpr ResultKind kCounters[] = {KIND(0, CounterListReturn), KIND(1, CounterReturn), KIND(7, ReturnStatus)};
constexpr ResultKind kEssConfig[] = {KIND(6, ReturnStatusCallback), KIND(7, ReturnStatus)};
constexpr ResultKind kEssFaultLog[] = {KIND(0, EssLogParams), KIND(1, EssFaultResetTimeReturn),
                                       KIND(6, ReturnStatusCallback), KIND(7, ReturnStatus)};
constexpr ResultKind kEssCounters[] = {KIND(0, CounterListReturn), KIND(7, ReturnStatus)};
// Kind 9 is left out, so FindKind returns null for it and the relay posts a zero payload under
// that kind.
constexpr ResultKind kSysManager[] = {KIND(0, StatusList),
                                      KIND(1, SMServiceAVPSeq),
                                      KIND(2, PlatformIdList),
                                      KIND(3, ServiceIdList),
                                      KIND(4, PlatformAvailabilityList),
                                      KIND(5, ExternalVersionStruct),
                                      KIND(6, ReturnStatusCallback),
                                      KIND(7, ReturnStatus),
                                      KIND(8, SOAStatus),
                                      KIND(10, InstallRequestReturn)};
constexpr ResultKind kMark[] = {KIND(0, MarkServiceAVPSeq), KIND(1, MarkModuleAVPSeq), KIND(2, MarkTrayAVPSeq),
                                KIND(3, MarkCRUAVPSeq),     KIND(4, MarkOutputAVPSeq), KIND(7, ReturnStatus),
                                KIND(8, SOAStatus)};
constexpr ResultKind kScan[] = {KIND(0, ScanServiceAVPSeq), KIND(1, JobAndServiceList), KIND(2, ScanCRUAVPSeq),
                                KIND(7, ReturnStatus), KIND(8, SOAStatus)};
constexpr ResultKind kCopy[] = {KIND(0, CopyServiceAVPSeq), KIND(1, JobId),        KIND(2, DocumentId),
                                KIND(4, JobDataList),       KIND(5, AttributeSeq), KIND(7, ReturnStatus),
                                KIND(8, SOAStatus)};
constexpr ResultKind kIP[] = {KIND(0, IPServiceAVPSeq), KIND(7, ReturnStatus), KIND(8, SOAStatus)};
// Kinds 7 and 8 have no entry here, although many other services list them; for this service they
// would be relayed without a payload.
constexpr ResultKind kUI[] = {KIND(0, UIClientServiceAVPSeq), KIND(1, PlatformVersionStruct), KIND(5, AttributeSeq),
                              KIND(6, ReturnStatusCallback)};
constexpr ResultKind kFaultLog[] = {KIND(0, FaultList), KIND(7, ReturnStatus)};
constexpr ResultKind kTripleA[] = {KIND(0, TripleAAccountAVPSeq),    KIND(1, TripleAAccountReturn),
                                   KIND(2, TripleAFindReturnParams), KIND(3, TripleAReturnStatus),
                                   KIND(4, TripleAServiceAVPSeq),    KIND(6, ReturnStatusCallback)};
constexpr ResultKind kQMPM[] = {KIND(0, QMPlatformManagerAVPSeq), KIND(1, PlatformVersionStruct),
                                KIND(2, EnterPowerSaverModeStatus), KIND(7, ReturnStatus), KIND(8, SOAStatus)};
constexpr ResultKind kVideoManager[] = {KIND(0, VMServiceAVPSeq), KIND(7, ReturnStatus), KIND(8, SOAStatus)};
constexpr ResultKind kReg[] = {KIND(3, ServiceIdList), KIND(5, Boolean), KIND(7, ReturnStatus)};
constexpr ResultKind kQueue[] = {KIND(0, ListJobsReturn), KIND(4, JobDataList), KIND(5, AttributeSeq),
                                 KIND(7, ReturnStatus)};
// The numbers need not be contiguous, because FindKind compares them and does not index. Kinds 0,
// 2 to 4 and 9 have no entry here.
constexpr ResultKind kESSPM[] = {KIND(1, PlatformVersionStruct),
                                 KIND(5, AttributeSeq),
                                 KIND(6, ReturnStatusCallback),
                                 KIND(7, ReturnStatus),
                                 KIND(8, SOAStatus),
                                 KIND(10, ReturnStatusCallbackStruct),
                                 KIND(11, ESSPlatformManagerAVPSeq),
                                 KIND(12, ESSPMConfigAVPSeq)};
#undef KIND

using namespace relay;

// queue, service, procedure, result message, relay message, failure id, header value, kinds
constexpr ServiceRow kRows[] = {
    {kPendingDiag, "Diag", 10, 1049, WM_RELAY_DIAG_REPLY, 0, kHeaderResult, kDiag},
    {kPendingMark, "Mark", 16, 1043, WM_RELAY_MARK_REPLY, 1048, kHeaderResult, kMark},
    {kPendingSysManager, "SysManager", 15, 1069, WM_RELAY_SYSMANAGER_REPLY, 1069, kHeaderResult, kSysManager},
    {kPendingQueue, "Queue", 26, 1063, WM_RELAY_QUEUE_REPLY, 1063, kHeaderResult, kQueue},
    {kPendingCounters, "Counters", 11, 1058, WM_RELAY_COUNTERS_REPLY, 1058, kHeaderResult, kCounters},
    {kPendingEssConfig, "EssConfig", 12, 1057, WM_RELAY_ESSCONFIG_REPLY, 1057, kHeaderResult, kEssConfig},
    {kPendingEssFaultLog, "EssFaultLog", 13, 1059, WM_RELAY_ESSFAULTLOG_REPLY, 1059, kHeaderResult, kEssFaultLog},
    {kPendingScan, "Scan", 17, 1061, WM_RELAY_SCAN_REPLY, 1061, kHeaderResult, kScan},
    {kPendingCopy, "Copy", 18, 1060, WM_RELAY_COPY_REPLY, 1060, kHeaderResult, kCopy},
    {kPendingIP, "IP", 19, 1055, WM_RELAY_IP_REPLY, 1055, kHeaderResult, kIP},
    {kPendingUI, "UI", 20, 1053, WM_RELAY_UI_REPLY, 1053, kHeaderResult, kUI},
    {kPendingCRUMgr, "CRUMgr", 27, 1054, WM_RELAY_DIAG_REPLY, 1054, kHeaderCruManager, kCruMgr},
    {kPendingFaultLog, "FaultLog", 21, 1052, WM_RELAY_FAULTLOG_REPLY, 1052, kHeaderResult, kFaultLog},
    {kPendingTripleA, "TripleA", 22, 1051, WM_RELAY_TRIPLEA_REPLY, 1051, kHeaderResult, kTripleA},
    {kPendingQMPlatformManager, "QMPlatformManager", 23, 1050, WM_RELAY_QMPM_REPLY, 1050, kHeaderResult, kQMPM},
    {kPendingVideoManager, "VideoManager", 24, 1046, WM_RELAY_VIDEOMANAGER_REPLY, 1046, kHeaderResult, kVideoManager},
    {kPendingReg, "Reg", 25, 1047, WM_RELAY_REG_REPLY, 1047, kHeaderResult, kReg},
    {kPendingEssCounters, "EssCounters", 14, 1044, WM_RELAY_ESSCOUNTERS_REPLY, 1044, kHeaderResult, kEssCounters},
    {kPendingESSPlatformManager, "ESSPlatformManager", 30, 1042, WM_RELAY_ESSPM_REPLY, 1042, kHeaderResult, kESSPM},
};

}  // namespace

// The span covers the static table itself, so callers may keep it or pointers into it.
std::span<const ServiceRow> ServiceRows() { return kRows; }

// The result messages in the table are all different, so the first match is the only one. A new
// row that repeated a number would never be found behind the earlier row.
const ServiceRow* RowForResultMessage(std::uint32_t message) {
    for (const ServiceRow& row : kRows)
        if (row.resultMessage == message) return &row;
    return nullptr;
}

// This is not the same lookup as by result message. Mark answers with 1043 but fails with 1048,
// and Diag answers with 1049 but has failure id 0, so 0 finds the Diag row and is not a mark for
// none. The other rows use one number for both.
const ServiceRow* RowForFailureId(std::uint32_t failureId) {
    for (const ServiceRow& row : kRows)
        if (row.failureId == failureId) return &row;
    return nullptr;
}

// Queue numbers are compared, not used as an index, so a number outside the table gives null.
const ServiceRow* RowForQueue(int queue) {
    for (const ServiceRow& row : kRows)
        if (row.queue == queue) return &row;
    return nullptr;
}

// Null is an ordinary outcome, not an error: OnResult turns it into a null coder, and
// BuildResultRecord then leaves the payload zero.
const ResultKind* FindKind(const ServiceRow& row, std::uint32_t kind) {
    for (const ResultKind& k : row.kinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

}  // namespace trellan
