// CNvmLoader: the NVM load engine. It walks a location list and asks the machine's diagnostics
// service for the values of runs of consecutive locations, one perform-action request per run,
// and posts the requester its progress in percent (0 to 100, lParam 0). The values themselves
// reach every subscriber of notification category 2; the engine never sees them.
//
// A load enters the diagnostics intrusive routine first and takes its first step on the
// answer (no time-out: the Warning dialog may hold the Enter as long as the engineer wants).
// Each later step is taken on the answer to the previous run's request, guarded by a frame
// timer: a load whose answer never comes ends when the timer expires. Every end of a load that
// entered leaves the routine and withdraws the owner's registration exactly once. A new Start
// while a load runs begins again from the first location without entering again (also while the
// first Enter is still unanswered: that answer starts the new load); answers still outstanding
// from the old load are counted and not taken as the new load's. An Enter the manager refuses at
// once ends the load at once, since no answer will come.
//
// An "EndNow" location is counted into its run but moves neither the run's end index nor the
// cursor; whatever ends the run after it, the next run starts behind it.
//
// It runs on the GUI thread only: Start, the answers and the timer all arrive there. The reader
// is the caller's and must outlive the load (Start with another reader replaces it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "OrvelXdr.hpp"
#include "platform/Types.h"

class CNvmCsvFile;

namespace nvm {

// The engine's messages.
inline constexpr UINT kNvmEndNotice = 1116;    // to the owner when a load ends
inline constexpr UINT kNvmNotifyReply = 1230;  // the owner's category-2 notifications
inline constexpr UINT kNvmEnterReply = 1231;   // answer to entering the intrusive routine
inline constexpr UINT kNvmModuleReply = 1232;  // answer to a request with a module entry
inline constexpr UINT kNvmEngineReply = 1233;  // answer to a request without one
inline constexpr UINT kNvmGuardMs = 15000;
inline constexpr uint32_t kNvmNotifyCategory = 2;

// The client-library calls, posts and timers the engine makes, and its trace.
class NvmLoaderCalls {
public:
    virtual ~NvmLoaderCalls() = default;
    virtual std::string ProfileString(const char* section, const char* key, const char* defaultValue,
                                      uint32_t size) = 0;
    virtual BOOL EnterIntrusiveRoutine(HWND window, UINT message, const orvelxdr::DiagActivityParams& record) = 0;
    virtual BOOL ExitIntrusiveRoutine(HWND window, UINT message, const orvelxdr::DiagActivityParams& record) = 0;
    virtual BOOL PerformAction(HWND window, UINT message, const orvelxdr::DiagCommandParams& record) = 0;
    virtual BOOL RegisterForNotify(HWND window, UINT message, uint32_t category) = 0;
    virtual BOOL UnRegisterForNotify(HWND window, UINT message, uint32_t category) = 0;
    virtual BOOL Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual void StartTimer(HWND window, std::uintptr_t id, UINT ms) = 0;
    virtual void StopTimer(HWND window, std::uintptr_t id) = 0;
    virtual void Trace(const std::string& line) = 0;
};

class CNvmLoader {
public:
    // Reads NVM MAXPRINTENGINERANGE (default "16") as a decimal integer: text that is no number
    // gives 0, so every run holds one location. guardTimer is the owner's timer id for the guard.
    CNvmLoader(HWND owner, std::uintptr_t guardTimer, NvmLoaderCalls& calls);
    CNvmLoader(const CNvmLoader&) = delete;
    CNvmLoader& operator=(const CNvmLoader&) = delete;

    // Begins a load of the reader's list for (replyWindow, replyMessage). A list that is empty or
    // starts with the end marker "0" ends at once: 100 to the requester and the end notice.
    void Start(HWND replyWindow, UINT replyMessage, CNvmCsvFile* reader);
    // Takes the next run and sends its request; continuing counts the run in flight as done.
    void Step(bool continuing);

    // The owner's messages: 1231, 1232 and 1233 (any status); true when it was one of them.
    bool OnAnswer(UINT message);
    // The guard timer expired.
    void OnGuardTimer();
    bool Running() const { return running_; }
    int32_t RangeMaximum() const { return rangeMax_; }
    std::uintptr_t GuardTimer() const { return guardTimer_; }

private:
    // The end of a load: leaves the routine when it was entered, 100 and the end notice.
    void Finish(bool markerOrder);
    void Post(HWND window, UINT message, WPARAM wParam);
    static uint32_t Low16(int32_t index);
    void TraceCut(int32_t index);
    uint32_t Total() const;

    NvmLoaderCalls& calls_;
    CNvmCsvFile* reader_ = nullptr;
    HWND owner_;
    HWND replyWindow_ = 0;
    UINT replyMessage_ = 0;
    std::size_t groupStart_ = 0;
    std::size_t cursor_ = 0;  // == list size: at the end
    uint32_t done_ = 0;
    int32_t groupSize_ = 0;
    int32_t rangeMax_ = 0;

    std::uintptr_t guardTimer_;
    bool running_ = false;      // a load is under way (entered or waiting for the Enter)
    bool entered_ = false;      // the Enter was answered
    bool registered_ = false;   // the owner is registered for category 2
    uint32_t entersOut_ = 0;    // Enters sent and not yet answered
    uint32_t outstanding_ = 0;  // run requests sent and not yet answered, of any load
};

}  // namespace nvm
