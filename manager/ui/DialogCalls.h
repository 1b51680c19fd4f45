// The client-library calls the manager's machine dialogs (status bars, Status, Job Queue, paper
// trays, Warning) make, each as the export it stands for: registrations, forwards and control
// calls in loopback to the manager's own local RPC interface. LoopbackDialogCalls makes them
// through Selvane32; tests record them.
//
// Every call names its reply window and reply message first where the export has them; the
// answer arrives later at that window, lParam the decoded record, valid only while the message
// is handled. Records the exports take are built by the implementation from the arguments
// (requesting service 18, the consumer fields the library fills, and so on), so a dialog passes
// only what varies. Called on the GUI thread, never with a lock held.
#pragma once

#include <cstdint>

#include <platform/Types.h>

namespace trellan {

// A job's identity as the machine gives it (JobId).
struct JobIdPair {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    bool operator==(const JobIdPair&) const = default;
};

// The requesting service of the dialogs' calls, and the one used over a remote connection.
inline constexpr std::uint32_t kServiceDiagnostics = 18;
inline constexpr std::uint32_t kServiceRemoteDiagnostics = 34;
// ConnectionType 1.
inline constexpr std::int32_t kConnectionTypeRemote = 1;

class DialogCalls {
public:
    virtual ~DialogCalls() = default;

    // Notification categories and machine events by id.
    virtual BOOL SELVANERegisterForNotify(HWND window, UINT message, std::uint32_t category) = 0;
    virtual BOOL SELVANEUnRegisterForNotify(HWND window, UINT message, std::uint32_t category) = 0;
    virtual BOOL SELVANERegisterForEvent(HWND window, UINT message, std::uint32_t eventId) = 0;
    virtual BOOL SELVANEUnRegisterForEvent(HWND window, UINT message, std::uint32_t eventId) = 0;
    // {18, consumer, event kind 0, attribute}.
    virtual BOOL SELVANERegisterForAllJobsAttributeChangedEventV1(HWND window, UINT message,
                                                                  std::uint32_t attribute) = 0;
    // {18, 0, attribute}.
    virtual BOOL SELVANEUnregisterForAllJobsAttributeChangedEventV1(HWND window, UINT message,
                                                                    std::uint32_t attribute) = 0;
    // {18, 0}.
    virtual BOOL SELVANEUnregisterForEventV1(HWND window, UINT message) = 0;
    // {18, {2, service}, consumer, event kind 5}.
    virtual BOOL SELVANERegisterForServiceEventV1(HWND window, UINT message, std::uint32_t service) = 0;
    // {18, {2, service}, 5}.
    virtual BOOL SELVANEUnregisterForServiceEventV1(HWND window, UINT message, std::uint32_t service) = 0;

    // {requesting service, 0, attributes 8, 82, 77, 13, 0}.
    virtual BOOL SELVANEListJobsV1(HWND window, UINT message, std::uint32_t requestingService) = 0;
    virtual BOOL SELVANEStopJobV1(HWND window, UINT message, JobIdPair job) = 0;
    virtual BOOL SELVANEResumeJobV1(HWND window, UINT message, JobIdPair job) = 0;
    // {the job's first word, the job, empty PIN}.
    virtual BOOL QSvcDeleteJobV1(HWND window, UINT message, JobIdPair job) = 0;
    virtual BOOL SMListStatuses(HWND window, UINT message, std::uint32_t count) = 0;
    virtual BOOL ClientReadShutdownFaults(HWND window, UINT message) = 0;
    // {requesting service, platforms {0}, mode, 0}.
    virtual BOOL ChangeSystemMode(HWND window, UINT message, std::uint32_t requestingService, std::uint32_t mode) = 0;
    // {18, platforms {0}, kind, value 0}.
    virtual BOOL SMInitiateSysOperation(HWND window, UINT message, std::uint32_t kind) = 0;

    // The stack's connection type (TKVConnectionType) and the library's (3 when no answer).
    virtual std::int32_t TKVConnectionType() = 0;
    virtual std::int32_t SELVANEGetConnectionType() = 0;
    // Control calls.
    virtual BOOL SELVANEPeRetry() = 0;
    virtual BOOL SELVANEReInitCommunications() = 0;
    virtual BOOL ShowSystemStatusDialog() = 0;
    virtual BOOL ShowJobQueueDialog() = 0;
    virtual BOOL CloseJobQueueDialog() = 0;
};

// The requesting service for a connection type.
inline std::uint32_t RequestingService(std::int32_t connectionType) {
    return connectionType == kConnectionTypeRemote ? kServiceRemoteDiagnostics : kServiceDiagnostics;
}

// The job-state and job-progress subscriptions (all-jobs attribute changes of 13 and 192) the
// Status dialog and the job status bar make, and their withdrawal as both make it.
inline void RegisterJobProgress(DialogCalls& calls, HWND window, UINT message) {
    calls.SELVANERegisterForAllJobsAttributeChangedEventV1(window, message, 13);
    calls.SELVANERegisterForAllJobsAttributeChangedEventV1(window, message, 192);
}
inline void UnregisterJobProgress(DialogCalls& calls, HWND window, UINT message) {
    calls.SELVANEUnregisterForEventV1(window, message);
    calls.SELVANEUnregisterForAllJobsAttributeChangedEventV1(window, message, 13);
    calls.SELVANEUnregisterForAllJobsAttributeChangedEventV1(window, message, 192);
}

}  // namespace trellan
