// A DialogCalls that records every call as one line ("SMListStatuses own 1129 10"; the window
// is written "own" when it is one of the windows named in owns when the lines are taken, else
// its number) and answers from its fields.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "DialogCalls.h"

namespace trellan::test {

// Turns the calls a dialog makes into text lines that a test can compare. Overrides that take a
// window go through Add, which keeps the name, the window and the numbers in calls_; the recorded
// ones without a window go through Line. Both return answer, so one field makes the recorded calls
// succeed or fail together. Take formats the stored calls in order and empties the list, so a test
// lets its dialog act, takes the lines and compares them. The two connection type getters return
// their own fields and leave no line.
class RecordingDialogCalls : public DialogCalls {
public:
    BOOL SELVANERegisterForNotify(HWND w, UINT m, std::uint32_t c) override {
        return Add("RegisterForNotify", w, m, c);
    }
    BOOL SELVANEUnRegisterForNotify(HWND w, UINT m, std::uint32_t c) override {
        // This name and UnRegisterForEvent have a capital R, while the V1 withdrawals are written
        // "Unregister". Tests compare the text with case, so expected lines and prefix checks must
        // keep the difference.
        return Add("UnRegisterForNotify", w, m, c);
    }
    BOOL SELVANERegisterForEvent(HWND w, UINT m, std::uint32_t e) override { return Add("RegisterForEvent", w, m, e); }
    BOOL SELVANEUnRegisterForEvent(HWND w, UINT m, std::uint32_t e) override {
        return Add("UnRegisterForEvent", w, m, e);
    }
    BOOL SELVANERegisterForAllJobsAttributeChangedEventV1(HWND w, UINT m, std::uint32_t a) override {
        return Add("RegisterForAllJobsAttributeChanged", w, m, a);
    }
    BOOL SELVANEUnregisterForAllJobsAttributeChangedEventV1(HWND w, UINT m, std::uint32_t a) override {
        return Add("UnregisterForAllJobsAttributeChanged", w, m, a);
    }
    // No event number is passed here, so the line ends with the message: "UnregisterForEventV1 own
    // 1125".
    BOOL SELVANEUnregisterForEventV1(HWND w, UINT m) override { return Add("UnregisterForEventV1", w, m); }
    BOOL SELVANERegisterForServiceEventV1(HWND w, UINT m, std::uint32_t s) override {
        return Add("RegisterForServiceEvent", w, m, s);
    }
    BOOL SELVANEUnregisterForServiceEventV1(HWND w, UINT m, std::uint32_t s) override {
        return Add("UnregisterForServiceEvent", w, m, s);
    }
    BOOL SELVANEListJobsV1(HWND w, UINT m, std::uint32_t s) override { return Add("ListJobs", w, m, s); }
    BOOL SELVANEStopJobV1(HWND w, UINT m, JobIdPair j) override { return Add("StopJob", w, m, j.first, j.second); }
    BOOL SELVANEResumeJobV1(HWND w, UINT m, JobIdPair j) override { return Add("ResumeJob", w, m, j.first, j.second); }
    BOOL QSvcDeleteJobV1(HWND w, UINT m, JobIdPair j) override { return Add("DeleteJob", w, m, j.first, j.second); }
    BOOL SMListStatuses(HWND w, UINT m, std::uint32_t n) override { return Add("SMListStatuses", w, m, n); }
    BOOL ClientReadShutdownFaults(HWND w, UINT m) override { return Add("ReadShutdownFaults", w, m); }
    BOOL ChangeSystemMode(HWND w, UINT m, std::uint32_t s, std::uint32_t mode) override {
        return Add("ChangeSystemMode", w, m, s, mode);
    }
    BOOL SMInitiateSysOperation(HWND w, UINT m, std::uint32_t k) override {
        return Add("SMInitiateSysOperation", w, m, k);
    }
    std::int32_t TKVConnectionType() override { return stackConnectionType; }
    std::int32_t SELVANEGetConnectionType() override { return libraryConnectionType; }
    BOOL SELVANEPeRetry() override { return Line("PeRetry"); }
    BOOL SELVANEReInitCommunications() override { return Line("ReInitCommunications"); }
    BOOL ShowSystemStatusDialog() override { return Line("ShowSystemStatusDialog"); }
    BOOL ShowJobQueueDialog() override { return Line("ShowJobQueueDialog"); }
    BOOL CloseJobQueueDialog() override { return Line("CloseJobQueueDialog"); }

    // The calls since the last Take.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        // The window is named here and not when the call is made, so a test can build a dialog,
        // put its handle in owns afterwards and still see "own" for the calls of its constructor.
        for (const Call& c : calls_) out.push_back(c.window ? c.name + " " + Name(c.window) + c.rest : c.name);
        calls_.clear();
        return out;
    }

    std::int32_t stackConnectionType = 2;
    std::int32_t libraryConnectionType = 2;
    BOOL answer = TRUE;
    std::vector<HWND> owns;  // windows written "own"

private:
    template <class... N>
    BOOL Add(const char* name, HWND w, UINT m, N... numbers) {
        // The fold appends the numbers in argument order, each after a space: message 1129 and the
        // number 10 give " 1129 10".
        std::string rest = " " + std::to_string(m);
        ((rest += " " + std::to_string(numbers)), ...);
        // A null window is stored as kNoWindow because 0 in Call marks a call without a window.
        // Take would otherwise drop the window, the message and the numbers from the line; this
        // way it writes "0" for the window.
        calls_.push_back({name, w ? w : kNoWindow, rest});
        return answer;
    }
    BOOL Line(std::string line) {
        calls_.push_back({std::move(line), 0, {}});
        return answer;
    }
    std::string Name(HWND w) const {
        if (w == kNoWindow) return "0";
        for (HWND o : owns)
            if (o && o == w) return "own";
        return std::to_string(w);
    }
    static constexpr HWND kNoWindow = ~HWND{0};
    struct Call {
        std::string name;
        HWND window;  // 0: a call without a window
        std::string rest;
    };
    std::vector<Call> calls_;
};

}  // namespace trellan::test
