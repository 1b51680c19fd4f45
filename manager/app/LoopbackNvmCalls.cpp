/*
 * Gives the NVM dialogs their way to the library, the configuration model and the message
 * functions, and runs the two dialogs over one shared calls object. Enter, the action request and
 * the library's configuration queries assert first that the manager lock is not held. Lists come
 * back as copies in an optional, so a missing list stays distinct from an empty one.
 */
#include "LoopbackNvmCalls.h"

#include "Ambrel32.h"
#include "ConfigurationInfo.h"
#include "MainFrame.h"
#include "ManagerLock.h"
#include "NvmDialogs.h"
#include "Selvane32.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"

namespace trellan {

BOOL LoopbackNvmDialogCalls::SELVANEEnterIntrusiveRoutineV1(HWND window, UINT message,
                                                            const orvelxdr::DiagActivityParams& r) {
    ManagerLock::AssertNotHeld("an NVM dialog's Enter");
    return ::SELVANEEnterIntrusiveRoutineV1(window, message, &r);
}

BOOL LoopbackNvmDialogCalls::SELVANEExitIntrusiveRoutineV1(HWND window, UINT message,
                                                           const orvelxdr::DiagActivityParams& r) {
    return ::SELVANEExitIntrusiveRoutineV1(window, message, &r);
}

BOOL LoopbackNvmDialogCalls::SELVANEPerformActionV1(HWND window, UINT message, const orvelxdr::DiagCommandParams& r) {
    ManagerLock::AssertNotHeld("an NVM dialog's request");
    return ::SELVANEPerformActionV1(window, message, &r);
}

BOOL LoopbackNvmDialogCalls::SELVANERegisterForNotify(HWND window, UINT message, std::uint32_t category) {
    return ::SELVANERegisterForNotify(window, message, category);
}

BOOL LoopbackNvmDialogCalls::SELVANEUnRegisterForNotify(HWND window, UINT message, std::uint32_t category) {
    return ::SELVANEUnRegisterForNotify(window, message, category);
}

std::optional<std::vector<std::uint32_t>> LoopbackNvmDialogCalls::ServiceList() {
    ManagerLock::AssertNotHeld("a configuration query");
    const auto* ids = static_cast<const orvelxdr::ServiceIdList*>(::SELVANECfgGetServiceListSeq());
    if (!ids) return std::nullopt;
    // Copies the range from items up to but not including items + count: with count 3, entries 0
    // to 2. The caller's list then no longer depends on the library's storage.
    return std::vector<std::uint32_t>(ids->items, ids->items + ids->count);
}

std::optional<std::vector<orvelxdr::ModuleEntry>> LoopbackNvmDialogCalls::ServiceModules(std::uint32_t service) {
    ManagerLock::AssertNotHeld("a configuration query");
    const auto* seq = static_cast<const orvelxdr::ModuleSeq*>(::SELVANECfgGetServiceModuleSeq(service));
    if (!seq) return std::nullopt;
    return std::vector<orvelxdr::ModuleEntry>(seq->items, seq->items + seq->count);
}

std::optional<std::vector<orvelxdr::ModuleEntry>> LoopbackNvmDialogCalls::ModelModules(std::uint32_t service) {
    // Asks the manager's own model instead of the library. The lambda returns moduleSeq by value,
    // so the copy is made while With is still running and no pointer into the model leaves it.
    return model_.With([&](CConfigurationInfo* info) -> std::optional<std::vector<orvelxdr::ModuleEntry>> {
        // A null model and an unknown service both end as nullopt.
        const ServiceConfig* s = info ? info->FindService(service) : nullptr;
        if (!s) return std::nullopt;
        return s->moduleSeq;
    });
}

const void* LoopbackNvmDialogCalls::GetNVMListReference() { return ::GetNVMListReference(); }

std::string LoopbackNvmDialogCalls::ServiceName(std::uint32_t serviceId) {
    char buffer[256] = "";
    ::GetServiceNameFromServiceId(static_cast<std::int32_t>(serviceId), buffer, sizeof buffer);
    // Copies up to the first zero byte, since the buffer itself ends with this method.
    return buffer;
}

std::string LoopbackNvmDialogCalls::ModuleName(std::uint32_t kind) {
    char buffer[256] = "";
    ::GetModuleNameFromId(static_cast<std::int32_t>(kind), buffer, sizeof buffer);
    return buffer;
}

std::uint32_t LoopbackNvmDialogCalls::ServiceIdFromString(const std::string& name) {
    // The signed result is converted to unsigned: a -1 would come out as 4294967295.
    return static_cast<std::uint32_t>(::GetServiceIdFromString(name.c_str()));
}

std::uint32_t LoopbackNvmDialogCalls::ModuleEnumFromName(const std::string& name) {
    return static_cast<std::uint32_t>(::GetModuleEnumFromModuleName(name.c_str()));
}

void LoopbackNvmDialogCalls::MessageBox(HWND owner, const std::string& text, bool error) {
    ::MessageBox(owner, text.c_str(), kFrameCaption, MB_OK | (error ? MB_ICONHAND : 0));
}

// Queues the message and returns without waiting for the window to handle it; lParam is always 0.
void LoopbackNvmDialogCalls::Post(HWND window, UINT message, WPARAM wParam) { PostMessage(window, message, wParam, 0); }

void NvmManagerDialogs::RunNvmApi() {
    // Made afresh for each run and destroyed after RunModal returns, so nothing kept in the dialog
    // itself carries over to the next run.
    CNvmApiDlg dialog(calls_);
    dialog.RunModal();
}

void NvmManagerDialogs::RunNvmReadWrite() {
    CNvmReadWriteDlg dialog(calls_);
    dialog.RunModal();
}

}  // namespace trellan
