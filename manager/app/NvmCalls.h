#pragma once
// The NVM value load's calls in the program: the client library's, in loopback to the manager's
// own interface, the platform's posts and frame timers, the setup and location files, and the
// marking service's modules through the library's configuration queries.
#include <cstdint>
#include <memory>
#include <vector>

#include "OrvelXdr.hpp"
#include "nvm/NvmValueLoad.h"

namespace trellan {

class ProgramNvmCalls final : public nvm::NvmLoaderCalls, public nvm::NvmLocationCalls {
public:
    explicit ProgramNvmCalls(HWND owner) : owner_(owner) {}

    std::string ProfileString(const char* section, const char* key, const char* defaultValue,
                              std::uint32_t size) override;
    BOOL EnterIntrusiveRoutine(HWND window, UINT message, const orvelxdr::DiagActivityParams& record) override;
    BOOL ExitIntrusiveRoutine(HWND window, UINT message, const orvelxdr::DiagActivityParams& record) override;
    BOOL PerformAction(HWND window, UINT message, const orvelxdr::DiagCommandParams& record) override;
    BOOL RegisterForNotify(HWND window, UINT message, std::uint32_t category) override;
    BOOL UnRegisterForNotify(HWND window, UINT message, std::uint32_t category) override;
    BOOL Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void StartTimer(HWND window, std::uintptr_t id, UINT ms) override;
    void StopTimer(HWND window, std::uintptr_t id) override;
    void Trace(const std::string& line) override;

    std::string ProfileString(const char* section, const char* key, const char* defaultValue, std::uint32_t size,
                              const char* fileName) override;
    std::int32_t ServiceNumberOfModules(std::uint32_t service) override;
    const orvelxdr::ModuleSeq* ServiceModuleSeq(std::uint32_t service) override;
    void MessageBox(const std::string& text) override;

private:
    HWND owner_;
};

// The frame's NVM value load over the program's calls; the calls live as long as the load.
std::unique_ptr<nvm::NvmValueLoad> MakeProgramNvmLoad(HWND frame, std::uintptr_t guardTimer);

}  // namespace trellan
