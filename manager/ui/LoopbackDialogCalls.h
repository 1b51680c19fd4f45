// The dialogs' client-library calls through Selvane32's exports, the manager calling its own
// local RPC interface as any client would (the library must have been started, as the frame does
// at start-up). The records are built here, on the stack, and only read by the exports.
//
// The library's control calls that a build of Selvane32 may lack are looked up when first called;
// without one, the manager's own path for the same control operation (given at construction)
// runs instead, so the dialogs behave the same either way.
#pragma once

#include <functional>

#include "DialogCalls.h"

namespace trellan {

class LoopbackDialogCalls final : public DialogCalls {
 public:
  // The manager's own effects of the control operations, for a library without those exports.
  struct Fallbacks {
    std::function<void(int uiCommand)> postUiCommand;  // WM_TRELLAN_UI_COMMAND to the frame
    std::function<void()> retry;                       // the stack's retry
    std::function<void()> restartCommunications;
    std::function<std::int32_t()> connectionType;
  };
  LoopbackDialogCalls() = default;
  explicit LoopbackDialogCalls(Fallbacks fallbacks) : fallbacks_(std::move(fallbacks)) {}

  BOOL SELVANERegisterForNotify(HWND window, UINT message, std::uint32_t category) override;
  BOOL SELVANEUnRegisterForNotify(HWND window, UINT message, std::uint32_t category) override;
  BOOL SELVANERegisterForEvent(HWND window, UINT message, std::uint32_t eventId) override;
  BOOL SELVANEUnRegisterForEvent(HWND window, UINT message, std::uint32_t eventId) override;
  BOOL SELVANERegisterForAllJobsAttributeChangedEventV1(HWND window, UINT message,
                                                        std::uint32_t attribute) override;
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
  BOOL ChangeSystemMode(HWND window, UINT message, std::uint32_t requestingService,
                        std::uint32_t mode) override;
  BOOL SMInitiateSysOperation(HWND window, UINT message, std::uint32_t kind) override;
  std::int32_t TKVConnectionType() override;
  std::int32_t SELVANEGetConnectionType() override;
  BOOL SELVANEPeRetry() override;
  BOOL SELVANEReInitCommunications() override;
  BOOL ShowSystemStatusDialog() override;
  BOOL ShowJobQueueDialog() override;
  BOOL CloseJobQueueDialog() override;

 private:
  BOOL Control(std::int32_t (*exported)(), int uiCommand, const std::function<void()>& other);
  Fallbacks fallbacks_;
};

}  // namespace trellan
