/*
 * Turns the dialogs' typed calls into calls on the C exports, packing loose arguments into the
 * parameter records those exports take by pointer. The window and message pass through unchanged.
 * Success results are reduced to TRUE or FALSE, while the two connection type queries return their
 * number. The class holds no state, so an unregister call has to be given the same values as its
 * register call.
 */
#include "LoopbackDialogCalls.h"

#include <OrvelXdr.hpp>
#include <Selvane32.h>

extern "C" {
// The stack's export (Brannoc32.h cannot be included beside Selvane32.h: both declare some of
// the same names differently).
int32_t TKVConnectionType(void);
}

namespace trellan {
namespace {

constexpr std::uint32_t kOnlineState = 2;
constexpr std::uint32_t kServiceEventKind = 5;

// Any nonzero result, negative ones included, becomes exactly TRUE, so a caller may compare with
// TRUE.
BOOL B(std::int32_t r) { return r ? TRUE : FALSE; }

}  // namespace

BOOL LoopbackDialogCalls::SELVANERegisterForNotify(HWND w, UINT m, std::uint32_t category) {
    return B(::SELVANERegisterForNotify(w, m, category));
}
BOOL LoopbackDialogCalls::SELVANEUnRegisterForNotify(HWND w, UINT m, std::uint32_t category) {
    return B(::SELVANEUnRegisterForNotify(w, m, category));
}
BOOL LoopbackDialogCalls::SELVANERegisterForEvent(HWND w, UINT m, std::uint32_t eventId) {
    return B(::SELVANERegisterForEvent(w, m, eventId));
}
BOOL LoopbackDialogCalls::SELVANEUnRegisterForEvent(HWND w, UINT m, std::uint32_t eventId) {
    return B(::SELVANEUnRegisterForEvent(w, m, eventId));
}

// The record names the diagnostics service as its serviceId; the caller chooses only the
// attribute. The empty braces zero any field not assigned below.
BOOL LoopbackDialogCalls::SELVANERegisterForAllJobsAttributeChangedEventV1(HWND w, UINT m, std::uint32_t attribute) {
    orvelxdr::RegForAllJobsAttChngEventParams p{};
    p.serviceId = kServiceDiagnostics;
    p.enumValue = 0;
    p.u32Value = attribute;
    return B(::SELVANERegisterForAllJobsAttributeChangedEventV1(w, m, &p));
}
BOOL LoopbackDialogCalls::SELVANEUnregisterForAllJobsAttributeChangedEventV1(HWND w, UINT m, std::uint32_t attribute) {
    // Carries the same three values as the registration above, given in field order, so a change
    // to one must be made in the other.
    orvelxdr::UnregAllJobAttChngEventParams p{kServiceDiagnostics, 0, attribute};
    return B(::SELVANEUnregisterForAllJobsAttributeChangedEventV1(w, m, &p));
}
BOOL LoopbackDialogCalls::SELVANEUnregisterForEventV1(HWND w, UINT m) {
    // Names only the diagnostics service and a zero enum value; no event id is passed, unlike
    // SELVANEUnRegisterForEvent.
    orvelxdr::UnregEventParams p{kServiceDiagnostics, 0};
    return B(::SELVANEUnregisterForEventV1(w, m, &p));
}
BOOL LoopbackDialogCalls::SELVANERegisterForServiceEventV1(HWND w, UINT m, std::uint32_t service) {
    orvelxdr::RegForSrvEventParams p{};
    p.serviceId = kServiceDiagnostics;
    // Two services are involved: serviceId is the diagnostics service, while the service passed by
    // the caller sits beside the online state in the nested record.
    p.onlineOfflineParams = {kOnlineState, service};
    p.enumValue = kServiceEventKind;
    return B(::SELVANERegisterForServiceEventV1(w, m, &p));
}
BOOL LoopbackDialogCalls::SELVANEUnregisterForServiceEventV1(HWND w, UINT m, std::uint32_t service) {
    orvelxdr::UnregSrvEventParams p{kServiceDiagnostics, {kOnlineState, service}, kServiceEventKind};
    return B(::SELVANEUnregisterForServiceEventV1(w, m, &p));
}

BOOL LoopbackDialogCalls::SELVANEListJobsV1(HWND w, UINT m, std::uint32_t requestingService) {
    std::uint32_t attributes[] = {8, 82, 77, 13};
    orvelxdr::ListJobsParameters p{};
    // The caller supplies the service here, where the registrations above fix it to diagnostics.
    p.serviceId = requestingService;
    // The count must match the array's length, so adding an attribute means changing both. The
    // sequence points at the local array, which lives until the export returns.
    p.attributeSeq = {4, attributes};
    return B(::SELVANEListJobsV1(w, m, &p));
}
BOOL LoopbackDialogCalls::SELVANEStopJobV1(HWND w, UINT m, JobIdPair job) {
    orvelxdr::JobId id{job.first, job.second};
    return B(::SELVANEStopJobV1(w, m, &id));
}
BOOL LoopbackDialogCalls::SELVANEResumeJobV1(HWND w, UINT m, JobIdPair job) {
    orvelxdr::JobId id{job.first, job.second};
    return B(::SELVANEResumeJobV1(w, m, &id));
}
BOOL LoopbackDialogCalls::QSvcDeleteJobV1(HWND w, UINT m, JobIdPair job) {
    char pin[1] = {0};
    // The first half of the job id goes in twice, once as the leading field and again inside the
    // full id.
    orvelxdr::JobMngParameters p{job.first, {job.first, job.second}, pin};
    return B(::QSvcDeleteJobV1(w, m, &p));
}
BOOL LoopbackDialogCalls::SMListStatuses(HWND w, UINT m, std::uint32_t count) {
    // The export takes a pointer, so it gets the address of this function's own copy of count.
    return B(::SMListStatuses(w, m, &count));
}
BOOL LoopbackDialogCalls::ClientReadShutdownFaults(HWND w, UINT m) { return B(::ClientReadShutdownFaults(w, m)); }

BOOL LoopbackDialogCalls::ChangeSystemMode(HWND w, UINT m, std::uint32_t requestingService, std::uint32_t mode) {
    std::uint32_t platforms[] = {0};
    // The platform list has one element, whose value is 0. The requesting service comes from the
    // caller, unlike in SMInitiateSysOperation.
    orvelxdr::SystemModeParameters p{requestingService, {1, platforms}, mode, 0};
    return B(::ChangeSystemMode(w, m, &p));
}
BOOL LoopbackDialogCalls::SMInitiateSysOperation(HWND w, UINT m, std::uint32_t kind) {
    std::uint32_t platforms[] = {0};
    orvelxdr::SystemOperationParams p{};
    p.serviceId = kServiceDiagnostics;
    p.platformIdList = {1, platforms};
    // The caller's kind selects the operation; the arm that goes with it is given a zero enum
    // value whatever the kind.
    p.choice.kind = kind;
    p.choice.arm.enumValue = 0;
    return B(::SMInitiateSysOperation(w, m, &p));
}

// Skips B because the number itself is the answer, and reducing it to TRUE or FALSE would lose the
// type.
std::int32_t LoopbackDialogCalls::TKVConnectionType() { return ::TKVConnectionType(); }

std::int32_t LoopbackDialogCalls::SELVANEGetConnectionType() {
    return static_cast<std::int32_t>(::SELVANEGetConnectionType());
}

// The leading :: matters in these forwarders: without it the name would find the member itself and
// the call would recurse without end.
BOOL LoopbackDialogCalls::SELVANEPeRetry() { return B(::SELVANEPeRetry()); }
BOOL LoopbackDialogCalls::SELVANEReInitCommunications() { return B(::SELVANEReInitCommunications()); }
BOOL LoopbackDialogCalls::ShowSystemStatusDialog() { return B(::ShowSystemStatusDialog()); }
BOOL LoopbackDialogCalls::ShowJobQueueDialog() { return B(::ShowJobQueueDialog()); }
BOOL LoopbackDialogCalls::CloseJobQueueDialog() { return B(::CloseJobQueueDialog()); }

}  // namespace trellan
