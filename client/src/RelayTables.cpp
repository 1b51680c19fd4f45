/*
 * Decides, for each number the interface manager posts, which record its payload decodes to and
 * what goes on to the reply window. Results are found in two steps, first the table of the relay
 * message and then the row of the kind and header, after which ResultWParamFor gives the wParam.
 * Events and notifications take one step, by code. The lookups are linear scans over constant
 * arrays, so they need no lock, and the row pointers they return stay valid as long as the library
 * is loaded. The macros build the rows and are undefined again after the last table.
 */
#include "RelayTables.h"

#include "OrvelXdr.hpp"
#include "TrellanRelay.h"

namespace selvane {
namespace {

using namespace trellan::relay;
using trellan::kHeaderCruManager;

// One record name fills all three fields: TYPE(ReturnStatus) gives the text "ReturnStatus", the
// coder orvelxdr::XdrReturnStatus and the size of orvelxdr::ReturnStatus. A row therefore cannot
// pair one record's coder with another's size, and a name that lacks either its coder or its
// struct does not compile.
#define TYPE(record) \
    PayloadType { #record, orvelxdr::Xdr##record, sizeof(orvelxdr::record) }
// The primitive coders: a 32-bit unit each.
#define UNIT(name, coder) \
    PayloadType { #name, orvelxdr::coder, sizeof(std::uint32_t) }
// The null coder and the size 0 belong together, so code that decodes has to test the coder before
// it uses either.
#define NONE \
    PayloadType { "none", nullptr, 0 }

// kind, payload type[, header value]
constexpr ResultRow kDiag[] = {
    {0, TYPE(SyncReturnParams)}, {1, TYPE(DiagRequestStatus)},   {2, TYPE(DiagOpenSessionStatus)},
    {3, TYPE(RDTConfigAVPSeq)},  {4, TYPE(DiagSubmitJobStatus)}, {6, TYPE(DiagSDFaultSeq)},
    {7, TYPE(ReturnStatus)},     {8, TYPE(SOAStatus)},           {9, TYPE(CRUMgrAVPSeq), kHeaderCruManager},
    {9, TYPE(DiagReturnStatus)}, {10, TYPE(DiagTestStatus)}};
// Rows are found by their kind and not by their position, so gaps are fine: kind 7 is the third
// row here, and kinds 2 to 6 have none.
constexpr ResultRow kCounters[] = {{0, TYPE(CounterListReturn)}, {1, TYPE(CounterReturn)}, {7, TYPE(ReturnStatus)}};
constexpr ResultRow kEssConfig[] = {{6, TYPE(ReturnStatusCallback)}, {7, TYPE(ReturnStatus)}};
// A kind has meaning only within its own table. Kind 1 is EssFaultResetTimeReturn here but
// CounterReturn in kCounters, so a row cannot be copied between tables by its number alone.
constexpr ResultRow kEssFaultLog[] = {{0, TYPE(EssLogParams)},
                                      {1, TYPE(EssFaultResetTimeReturn)},
                                      {6, TYPE(ReturnStatusCallback)},
                                      {7, TYPE(ReturnStatus)}};
constexpr ResultRow kEssCounters[] = {{0, TYPE(CounterListReturn)}, {7, TYPE(ReturnStatus)}};
// Kind 10 is InstallRequestReturn here, DiagTestStatus in kDiag and ReturnStatusCallbackStruct in
// kESSPM. Kind 9 has no row.
constexpr ResultRow kSysManager[] = {{0, TYPE(StatusList)},
                                     {1, TYPE(SMServiceAVPSeq)},
                                     {2, TYPE(PlatformIdList)},
                                     {3, TYPE(ServiceIdList)},
                                     {4, TYPE(PlatformAvailabilityList)},
                                     {5, TYPE(ExternalVersionStruct)},
                                     {6, TYPE(ReturnStatusCallback)},
                                     {7, TYPE(ReturnStatus)},
                                     {8, TYPE(SOAStatus)},
                                     {10, TYPE(InstallRequestReturn)}};
constexpr ResultRow kMark[] = {{0, TYPE(MarkServiceAVPSeq)}, {1, TYPE(MarkModuleAVPSeq)}, {2, TYPE(MarkTrayAVPSeq)},
                               {3, TYPE(MarkCRUAVPSeq)},     {4, TYPE(MarkOutputAVPSeq)}, {7, TYPE(ReturnStatus)},
                               {8, TYPE(SOAStatus)}};
constexpr ResultRow kScan[] = {{0, TYPE(ScanServiceAVPSeq)},
                               {1, TYPE(JobAndServiceList)},
                               {2, TYPE(ScanCRUAVPSeq)},
                               {7, TYPE(ReturnStatus)},
                               {8, TYPE(SOAStatus)}};
// Kind 3 has a row although the manager encodes no payload for it: it arrives zeroed.
constexpr ResultRow kCopy[] = {{0, TYPE(CopyServiceAVPSeq)}, {1, TYPE(JobId)},       {2, TYPE(DocumentId)},
                               {3, TYPE(ImageId)},           {4, TYPE(JobDataList)}, {5, TYPE(AttributeSeq)},
                               {7, TYPE(ReturnStatus)},      {8, TYPE(SOAStatus)}};
constexpr ResultRow kIP[] = {{0, TYPE(IPServiceAVPSeq)}, {7, TYPE(ReturnStatus)}, {8, TYPE(SOAStatus)}};
// Has no row for kind 7, so a record of that kind under this relay message finds nothing and is
// dropped.
constexpr ResultRow kUI[] = {{0, TYPE(UIClientServiceAVPSeq)},
                             {1, TYPE(PlatformVersionStruct)},
                             {5, TYPE(AttributeSeq)},
                             {6, TYPE(ReturnStatusCallback)}};
constexpr ResultRow kFaultLog[] = {{0, TYPE(FaultList)}, {7, TYPE(ReturnStatus)}};
// Status travels as kind 3 with a record type of its own; there is no row for kind 7 here either.
constexpr ResultRow kTripleA[] = {{0, TYPE(TripleAAccountAVPSeq)},    {1, TYPE(TripleAAccountReturn)},
                                  {2, TYPE(TripleAFindReturnParams)}, {3, TYPE(TripleAReturnStatus)},
                                  {4, TYPE(TripleAServiceAVPSeq)},    {6, TYPE(ReturnStatusCallback)}};
constexpr ResultRow kQMPM[] = {{0, TYPE(QMPlatformManagerAVPSeq)},
                               {1, TYPE(PlatformVersionStruct)},
                               {2, TYPE(EnterPowerSaverModeStatus)},
                               {7, TYPE(ReturnStatus)},
                               {8, TYPE(SOAStatus)}};
constexpr ResultRow kVideoManager[] = {{0, TYPE(VMServiceAVPSeq)}, {7, TYPE(ReturnStatus)}, {8, TYPE(SOAStatus)}};
// Kind 5 is a bare 32-bit Boolean, hence UNIT with a size of 4 bytes, whereas kCopy, kUI, kQueue
// and kESSPM decode an AttributeSeq for the same kind.
constexpr ResultRow kReg[] = {{3, TYPE(ServiceIdList)}, {5, UNIT(Boolean, XdrBoolean)}, {7, TYPE(ReturnStatus)}};
constexpr ResultRow kQueue[] = {
    {0, TYPE(ListJobsReturn)}, {4, TYPE(JobDataList)}, {5, TYPE(AttributeSeq)}, {7, TYPE(ReturnStatus)}};
// Kinds 6 and 10 name two different types, ReturnStatusCallback and ReturnStatusCallbackStruct;
// the similar names are not interchangeable.
constexpr ResultRow kESSPM[] = {{1, TYPE(PlatformVersionStruct)},
                                {5, TYPE(AttributeSeq)},
                                {6, TYPE(ReturnStatusCallback)},
                                {7, TYPE(ReturnStatus)},
                                {8, TYPE(SOAStatus)},
                                {10, TYPE(ReturnStatusCallbackStruct)},
                                {11, TYPE(ESSPlatformManagerAVPSeq)},
                                {12, TYPE(ESSPMConfigAVPSeq)}};

using W = ResultWParam;

// relay message, wParam sent, kinds
constexpr ResultTable kResultTables[] = {
    {WM_RELAY_DIAG_REPLY, W::Zero, kDiag},
    {WM_RELAY_COUNTERS_REPLY, W::Zero, kCounters},
    {WM_RELAY_ESSCONFIG_REPLY, W::Zero, kEssConfig},
    {WM_RELAY_ESSFAULTLOG_REPLY, W::Zero, kEssFaultLog},
    {WM_RELAY_ESSCOUNTERS_REPLY, W::Zero, kEssCounters},
    {WM_RELAY_SYSMANAGER_REPLY, W::HeaderButZeroForKind7, kSysManager},
    {WM_RELAY_MARK_REPLY, W::Header, kMark},
    {WM_RELAY_SCAN_REPLY, W::HeaderButZeroForKind7, kScan},
    {WM_RELAY_COPY_REPLY, W::HeaderButZeroForKind7, kCopy},
    {WM_RELAY_IP_REPLY, W::HeaderButZeroForKind7, kIP},
    {WM_RELAY_UI_REPLY, W::Header, kUI},
    {WM_RELAY_FAULTLOG_REPLY, W::Header, kFaultLog},
    {WM_RELAY_TRIPLEA_REPLY, W::Header, kTripleA},
    {WM_RELAY_QMPM_REPLY, W::Header, kQMPM},
    {WM_RELAY_VIDEOMANAGER_REPLY, W::Header, kVideoManager},
    {WM_RELAY_REG_REPLY, W::Header, kReg},
    {WM_RELAY_QUEUE_REPLY, W::Header, kQueue},
    {WM_RELAY_ESSPM_REPLY, W::Zero, kESSPM},
};

using L = EventLParam;

// code, payload type, lParam, wParam 0
constexpr EventRow kEvents[] = {
    {0, TYPE(TagNotifyParameters)},
    {4, TYPE(CopyServiceUnion)},
    {5, TYPE(PrintServiceUnion)},
    {8, TYPE(MarkServiceUnion)},
    {9, TYPE(ScanServiceUnion)},
    {23, TYPE(FaultServiceEventUnion)},
    {24, TYPE(DiagServiceEventUnion)},
    {32, TYPE(StatusChngNotifyParams)},
    {37, TYPE(EssFaultItem)},
    {38, TYPE(EssErrWrngItem)},
    {39, TYPE(JobNotifyParams)},
    {40, TYPE(MarkServiceObjectUnion)},
    {42, TYPE(BJSStateChangedReport)},
    {43, TYPE(BJSStateChangedReport)},
    {50, NONE, L::None, true},
    {51, TYPE(ConnectionType), L::Value},
    {52, TYPE(DiagNVMNotifyParameters)},
    {53, TYPE(DiagNVMShortNotifyParameters)},
    {54, TYPE(NVMInitNotifyParameters)},
    {55, TYPE(NVMWriteNotifyParameters)},
    {56, NONE, L::None},
    {57, TYPE(PlatformNotifyParams)},
    {58, TYPE(PlatformUnavailableNotifyParams)},
    {59, TYPE(RDTStateReport)},
    {60, TYPE(ESSPlatformManagerUnion)},
    {61, TYPE(CopyJobAttNotifyParams)},
    {62, TYPE(PrintJobAttNotifyParams)},
    {63, TYPE(S2FJobAttNotifyParams)},
    {64, TYPE(SDCJobAttNotifyParams)},
    {65, TYPE(IImageJobAttNotifyParams)},
    {100, TYPE(ConnectionType)},
};

// code, payload type (none: lParam 0)
constexpr NotifyRow kNotify[] = {
    {2, TYPE(TripleAFindReturnParams)},
    {3, TYPE(TripleAReturnStatus)},
    {50, TYPE(DiagXETestReportData)},
    {51, TYPE(DiagComponentsList)},
    {52, TYPE(DiagSWVNotifyParams)},
    {53, TYPE(ListJobsXFerData)},
    {54, TYPE(ListJobsXFerData)},
    {55, TYPE(CounterStatusRptXferData)},
    {56, TYPE(PMPlatformAvailableParams)},
    {57, TYPE(SystemModeChangedParams)},
    {58, TYPE(DiagDiskBadBlockList)},
    {59, TYPE(DiagNVMCategNotifyParameters)},
    {60, TYPE(DiagXEFFTReportData)},
    {61, TYPE(OnlineOfflineCallbackParams)},
    {62, TYPE(TripleAReturnStatus)},
    {63, TYPE(CounterXFerData)},
    {64, TYPE(CounterListXFerData)},
    {65, TYPE(CounterStatusRptXferData)},
    {66, TYPE(EssConfigGetSimpleObjectResults)},
    {67, TYPE(EssConfigSetSimpleObjectResults)},
    {68, TYPE(EssConfigGetColumnarObjectResults)},
    {69, TYPE(EssConfigSetColumnarObjectResults)},
    {70, TYPE(EssConfigSearchNextResults)},
    {71, TYPE(EssConfigSearchNextAndGetResults)},
    {72, TYPE(EssConfigGetNextRowIndexResults)},
    {73, TYPE(EssFaultList)},
    {74, TYPE(EssErrWrngList)},
    {75, TYPE(EssFaultDescData)},
    {76, TYPE(EssErrWrngDescData)},
    {77, UNIT(Enum, XdrEnum)},
    {78, NONE},
};

#undef TYPE
#undef UNIT
#undef NONE

// The tables write this kind as a plain 7, so the constant and those rows have to change together.
constexpr std::uint32_t kReturnStatusKind = 7;

}  // namespace

// The spans view the static arrays without copying them, and their lengths follow from the arrays,
// so an added row needs no count updated.
std::span<const ResultTable> ResultTables() { return kResultTables; }
std::span<const EventRow> EventRows() { return kEvents; }
std::span<const NotifyRow> NotifyRows() { return kNotify; }

// The result has to be tested for null before it is passed on, because FindResultRow and
// ResultWParamFor take the table by reference.
const ResultTable* FindResultTable(std::uint32_t relayMessage) {
    for (const ResultTable& table : kResultTables)
        if (table.relayMessage == relayMessage) return &table;
    return nullptr;
}

// The first fitting row wins, so a row tied to a header must stand before the general row of its
// kind. In kDiag, kind 9 with kHeaderCruManager gives CRUMgrAVPSeq, and with another header it
// falls through to DiagReturnStatus. With the two rows swapped, the general one would match first
// and CRUMgrAVPSeq would never be found.
const ResultRow* FindResultRow(const ResultTable& table, std::uint32_t kind, std::uint32_t header) {
    for (const ResultRow& row : table.kinds)
        if (row.kind == kind && (row.header == 0 || row.header == header)) return &row;
    return nullptr;
}

// The payload type alone does not tell how a row is sent: codes 51 and 100 both decode a
// ConnectionType, but 51 sends the value itself and 100 a pointer to it. Code 50 is the one row
// that replaces its code with wParam 0.
const EventRow* FindEventRow(std::uint32_t code) {
    for (const EventRow& row : kEvents)
        if (row.code == code) return &row;
    return nullptr;
}

// Notification codes are numbered apart from event codes, so the two lookups must not be
// exchanged: 50 is DiagXETestReportData here, while event 50 has no payload.
const NotifyRow* FindNotifyRow(std::uint32_t code) {
    for (const NotifyRow& row : kNotify)
        if (row.code == code) return &row;
    return nullptr;
}

// With header 5 and kind 7, kMark's table gives 5, while kSysManager's and kDiag's give 0. With
// header 5 and kind 0, kSysManager's gives 5 and kDiag's still 0.
std::uint32_t ResultWParamFor(const ResultTable& table, std::uint32_t kind, std::uint32_t header) {
    switch (table.wParam) {
        case ResultWParam::Zero: return 0;
        case ResultWParam::Header: return header;
        case ResultWParam::HeaderButZeroForKind7: return kind == kReturnStatusKind ? 0 : header;
    }
    // Reached only when wParam holds a value outside the enumeration, since each enumerator
    // returns above; without it the function would run off its end.
    return 0;
}

}  // namespace selvane
