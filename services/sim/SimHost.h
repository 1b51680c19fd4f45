// What the simulated services and the machine simulator need from the stack they
// run in: the call-back road to the service PC, the core window's timers and
// posted actions, the client window, the setup file, tracing and boxes.
#pragma once

#include "OrvelXdr.hpp"

#include <cstdint>
#include <string>

namespace sim {

// Window timers of the core window that drive the simulator, each 1000 ms.
inline constexpr uint32_t kStatusTimer = 11;
inline constexpr uint32_t kRoutineTimer = 12;
inline constexpr uint32_t kDataTimer = 13;
inline constexpr uint32_t kSimTimerPeriodMs = 1000;

// Posted to the core window by the simulated Diag service; wParam names the action.
inline constexpr uint32_t WM_TKV_SIM_COMMAND = 1124;
// Sent to the client window by the simulated ESS platform manager.
inline constexpr uint32_t WM_TKV_SIM_MODE_CHANGE = 1038;

// The service PC's call-back program.
inline constexpr uint32_t TKV_PROGRAM = 0x20000035;

class SimHost {
public:
    virtual ~SimHost() = default;

    // One call of TKV_PROGRAM version 1 with the failure-only handler of the Diag
    // client. The record is encoded before this returns; the caller keeps it.
    virtual void CallTkv(uint32_t routine, XdrCoder coder, void* record) = 0;
    virtual void StartSimTimer(uint32_t id) = 0;
    virtual void StopSimTimer(uint32_t id) = 0;
    // PostMessage(core window, WM_TKV_SIM_COMMAND, action, value).
    virtual void PostSimCommand(uint32_t action, intptr_t value) = 0;
    // SendMessage(client window, WM_TKV_SIM_MODE_CHANGE, 0, &params).
    virtual void SendModeChange(const orvelxdr::PMSystemModeParams& params) = 0;
    virtual void Trace(const std::string& line) = 0;
    // Shows a box later, on the GUI thread and without the stack lock.
    virtual void PostMessageBox(const std::string& text, const std::string& caption) = 0;

    // Setup values; by default from tkvsetup32.ini through the profile API, read
    // afresh at every call. A file name other than the setup file may be given.
    virtual std::string ProfileString(const char* section, const char* key, const char* defaultValue,
                                      const std::string& file = "tkvsetup32.ini");
    virtual int32_t ProfileInt(const char* section, const char* key, int32_t defaultValue);
};

}  // namespace sim
