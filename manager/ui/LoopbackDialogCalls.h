// The dialogs' client-library calls through Selvane32's exports, the manager calling its own
// local RPC interface as any client would (the library must have been started, as the frame does
// at start-up). The records are built here, on the stack, and only read by the exports.
#pragma once

#include "DialogCalls.h"

namespace trellan {

class LoopbackDialogCalls final : public DialogCalls {
public:
    BOOL SELVANERegisterForNotify(HWND window, UINT message, std::uint32_t category) override;
    BOOL SELVANEUnRegisterForNotify(HWND window, UINT message, std::uint32_t category) override;
    BOOL SELVANERegisterForEvent(HWND window, UINT message, std::uint32_t eventId) override;
    BOOL SELVANEUnRegisterForEvent(HWND window, UINT message, std::uint32_t eventId) override;
    BOOL SELVANERegisterForAllJobsAttributeChangedEventV1(HWND window, UINT message, std::uint32_t attribute) override;
    BOOL SELVANEUnregisterForAllJobsAttributeChangedEventV1(HWND window, UINT message,
                                                            std::uint32_t attribute) override;
    BOOL SELVANEUnregisterForEventV1(HWND window, UINT message) override;
    BOOL SELVANERegisterForServiceEventV1(HWND window, UINT message, std::uint32_t service) override;
    BOOL SELVANEUnregisterForServiceEventV1(HWND window, UINT message, std::uint32_t service) override;
    BOOL SELVANEListJobsV1(HWND window, UINT message, std::uint32_t requestingService) override;
    BOOL SELVANEStopJobV1(HWND window, UINT message, JobIdPair job) override;
    BOOL SELVANEResumeJobV1(HWND window, UINT message, JobIdPair job) override;
    BOOL QSvcDeleteJobV1(HWND window, UINT message, JobIdPair job) override;
    BOOL SMListStatuses(HWND window, UINT message, std::uint32_t count) override;
    BOOL ClientReadShutdownFaults(HWND window, UINT message) override;
    BOOL ChangeSystemMode(HWND window, UINT message, std::uint32_t requestingService, std::uint32_t mode) override;
    BOOL SMInitiateSysOperation(HWND window, UINT message, std::uint32_t kind) override;
    std::int32_t TKVConnectionType() override;
    std::int32_t SELVANEGetConnectionType() override;
    BOOL SELVANEPeRetry() override;
    BOOL SELVANEReInitCommunications() override;
    BOOL ShowSystemStatusDialog() override;
    BOOL ShowJobQueueDialog() override;
    BOOL CloseJobQueueDialog() override;
};

}  // namespace trellan
