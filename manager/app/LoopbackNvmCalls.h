#pragma once
// The NVM dialogs in the program: their client-library calls in loopback through Selvane32 (the
// configuration queries among them), the utilities' name tables, the boxes through the platform,
// and the marking service's modules read in process from the manager's current model (copied
// under the manager lock). NvmManagerDialogs runs the
// two dialogs modally for the frame.
#include "NvmDialogCalls.h"
#include "Standins.h"

namespace trellan {

class MachineModel;

class LoopbackNvmDialogCalls final : public NvmDialogCalls {
public:
    explicit LoopbackNvmDialogCalls(MachineModel& model) : model_(model) {}

    BOOL SELVANEEnterIntrusiveRoutineV1(HWND window, UINT message, const orvelxdr::DiagActivityParams& r) override;
    BOOL SELVANEExitIntrusiveRoutineV1(HWND window, UINT message, const orvelxdr::DiagActivityParams& r) override;
    BOOL SELVANEPerformActionV1(HWND window, UINT message, const orvelxdr::DiagCommandParams& r) override;
    BOOL SELVANERegisterForNotify(HWND window, UINT message, std::uint32_t category) override;
    BOOL SELVANEUnRegisterForNotify(HWND window, UINT message, std::uint32_t category) override;
    std::optional<std::vector<std::uint32_t>> ServiceList() override;
    std::optional<std::vector<orvelxdr::ModuleEntry>> ServiceModules(std::uint32_t service) override;
    std::optional<std::vector<orvelxdr::ModuleEntry>> ModelModules(std::uint32_t service) override;
    const void* GetNVMListReference() override;
    std::string ServiceName(std::uint32_t serviceId) override;
    std::string ModuleName(std::uint32_t kind) override;
    std::uint32_t ServiceIdFromString(const std::string& name) override;
    std::uint32_t ModuleEnumFromName(const std::string& name) override;
    void MessageBox(HWND owner, const std::string& text, bool error) override;
    void Post(HWND window, UINT message, WPARAM wParam) override;

private:
    MachineModel& model_;
};

// The frame's dialogs with the two NVM dialogs filled in.
class NvmManagerDialogs : public ManagerDialogs {
public:
    explicit NvmManagerDialogs(MachineModel& model) : calls_(model) {}
    void RunNvmApi() override;
    void RunNvmReadWrite() override;

private:
    LoopbackNvmDialogCalls calls_;
};

}  // namespace trellan
