/*
 * Connects an NVM value load to the running manager: profile reads, client-library requests,
 * posts, timers, trace lines and message boxes each go straight to the platform or library call
 * that does the work. One calls object serves as both interfaces the load's base asks for, and the
 * factory at the end builds the pair for a frame. Calls that can wait on the library or the
 * operator first assert that this thread does not hold the manager lock.
 */
#include "NvmCalls.h"

#include <vector>

#include "Ambrel32.h"
#include "MainFrame.h"
#include "ManagerLock.h"
#include "Phases.h"
#include "Selvane32.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Timer.h"
#include "platform/profile.h"

namespace trellan {

std::string ProgramNvmCalls::ProfileString(const char* section, const char* key, const char* defaultValue,
                                           std::uint32_t size) {
    // A size of 0 still gives one byte, so there is room for the terminator. The buffer starts
    // zeroed, so a read that writes nothing gives an empty string.
    std::vector<char> buffer(size ? size : 1);
    GetTkvProfileString(section, key, defaultValue, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    return buffer.data();
}

std::string ProgramNvmCalls::ProfileString(const char* section, const char* key, const char* defaultValue,
                                           std::uint32_t size, const char* fileName) {
    // With no file name the read goes to the other overload, so GetPrivateProfileString never gets
    // a null name.
    if (!fileName) return ProfileString(section, key, defaultValue, size);
    std::vector<char> buffer(size ? size : 1);
    GetPrivateProfileString(section, key, defaultValue, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                            fileName);
    return buffer.data();
}

BOOL ProgramNvmCalls::EnterIntrusiveRoutine(HWND window, UINT message, const orvelxdr::DiagActivityParams& r) {
    // The library call can come back to the manager's own server, whose routines take the manager
    // lock on other threads. Waiting here with the lock held could block both sides.
    ManagerLock::AssertNotHeld("the NVM load's Enter");
    return ::SELVANEEnterIntrusiveRoutineV1(window, message, &r);
}

BOOL ProgramNvmCalls::ExitIntrusiveRoutine(HWND window, UINT message, const orvelxdr::DiagActivityParams& r) {
    ManagerLock::AssertNotHeld("the NVM load's Exit");
    return ::SELVANEExitIntrusiveRoutineV1(window, message, &r);
}

BOOL ProgramNvmCalls::PerformAction(HWND window, UINT message, const orvelxdr::DiagCommandParams& r) {
    ManagerLock::AssertNotHeld("the NVM load's request");
    return ::SELVANEPerformActionV1(window, message, &r);
}

BOOL ProgramNvmCalls::RegisterForNotify(HWND window, UINT message, std::uint32_t category) {
    return ::SELVANERegisterForNotify(window, message, category);
}

BOOL ProgramNvmCalls::UnRegisterForNotify(HWND window, UINT message, std::uint32_t category) {
    return ::SELVANEUnRegisterForNotify(window, message, category);
}

BOOL ProgramNvmCalls::Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessage(window, message, wParam, lParam);
}

// With no callback the expiry arrives as WM_TIMER at the window. Starting the same window and id
// again replaces the running timer.
void ProgramNvmCalls::StartTimer(HWND window, std::uintptr_t id, UINT ms) { SetTimer(window, id, ms, nullptr); }

void ProgramNvmCalls::StopTimer(HWND window, std::uintptr_t id) { KillTimer(window, id); }

void ProgramNvmCalls::Trace(const std::string& line) { PhaseLine(line); }

std::int32_t ProgramNvmCalls::ServiceNumberOfModules(std::uint32_t service) {
    ManagerLock::AssertNotHeld("a configuration query");
    return static_cast<std::int32_t>(::DIAGCfgGetServiceNumberOfModules(service));
}

const orvelxdr::ModuleSeq* ProgramNvmCalls::ServiceModuleSeq(std::uint32_t service) {
    ManagerLock::AssertNotHeld("a configuration query");
    // The library's answer holder of this thread, valid until its next query of the kind.
    return static_cast<const orvelxdr::ModuleSeq*>(::SELVANECfgGetServiceModuleSeq(service));
}

void ProgramNvmCalls::MessageBox(const std::string& text) {
    // The box blocks until it is answered, so a held lock would stall the server's threads for
    // that long.
    ManagerLock::AssertNotHeld("a message box");
    ::MessageBox(owner_, text.c_str(), kFrameCaption, MB_OK);
}

namespace {

// The load and the calls it makes, gone together (the load first).
class ProgramNvmLoad final : public nvm::NvmValueLoad {
public:
    // The base is built before calls_, so it takes its references while the parameter still owns
    // the object. The move then passes on only the pointer, and the references stay valid.
    ProgramNvmLoad(HWND frame, std::uintptr_t guardTimer, std::unique_ptr<ProgramNvmCalls> calls)
        : nvm::NvmValueLoad(frame, guardTimer, *calls, *calls), calls_(std::move(calls)) {}

private:
    std::unique_ptr<ProgramNvmCalls> calls_;
};

}  // namespace

std::unique_ptr<nvm::NvmValueLoad> MakeProgramNvmLoad(HWND frame, std::uintptr_t guardTimer) {
    return std::make_unique<ProgramNvmLoad>(frame, guardTimer, std::make_unique<ProgramNvmCalls>(frame));
}

}  // namespace trellan
