// The Status dialog (104) without widgets: the current job's state ("System Status"), its
// progress ("Completed"), the statuses the machine declares now, and on request the faults
// recorded at shut-down. A client of the manager's own interface: Open registers the dialog's
// window for events 27 and 1, the all-jobs attribute changes of 13 and 192 and the scanner's
// service events, and asks for the status list; everything arrives as messages of that window,
// lParam the decoded record, valid only while it is handled. Close withdraws the registrations
// and tells the owner (1228).
//
// A status is nine words: w0 the kind (1 to 8), w1-w5 its code, w6 a word, w7 the ordering word,
// w8 the declaration flag. Two statuses are the same when their kinds share a family and their
// fault numbers (w2-w4 for kinds 2, 4 and 7, else w1-w3) are equal.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <platform/Types.h>

#include "DialogCalls.h"

namespace orvelxdr {
struct StatusEntry;
}

namespace trellan {

using StatusWords = std::array<std::uint32_t, 9>;

// The nine words of a machine status record.
StatusWords ToStatusWords(const orvelxdr::StatusEntry& entry);
bool SameStatus(const StatusWords& a, const StatusWords& b);
// "(aa-bbb-cc) Mmm dd hh:mm:ss yyyy\tcount"; the date empty when the time does not convert.
std::string FaultLine(std::uint32_t first, std::uint32_t second, std::uint32_t third, std::uint32_t time,
                      std::uint32_t count);

class StatusLogic {
public:
    enum : int {
        kDialogId = 104,
        kSystemStatusId = 1017,
        kStatusListId = 1018,
        kFaultListId = 1020,
        kCompletedId = 1022,
    };
    static constexpr UINT kStatusEvent = 1124;   // event 27, StatusChngNotifyParams
    static constexpr UINT kJobAttribute = 1125;  // JobAttChngNotifyParams
    static constexpr UINT kJobEvent = 1127;      // event 1, JobNotifyParams
    static constexpr UINT kFaults = 1128;        // DiagSDFaultSeq
    static constexpr UINT kStatusList = 1129;    // StatusList
    static constexpr UINT kScannerEvent = 1136;  // service 20, BJSStateChangedReport
    static constexpr UINT kClosedToOwner = 1228;
    static constexpr int kCmdClose = 1130;
    static constexpr int kCmdFaults = 1131;
    static constexpr int kCmdHelp = 1132;
    static constexpr int kHelpContext = 1;
    static constexpr std::size_t kCompletedLimit = 30;

    struct View {
        std::vector<std::string> statusLines{"<None>"};
        std::vector<std::string> faultLines;
        std::string systemStatus;
        std::string completed;
        bool faultsShown = false;
        bool destroyed = false;  // Close was chosen: the window is to go
    };

    explicit StatusLogic(DialogCalls& calls) : calls_(calls) {}

    // window: the dialog's own window; owner: the window told of the end (0: none).
    void Open(HWND window, HWND owner);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCommand(int command);
    // The window goes: withdraws the registrations and posts 1228 to the owner (once).
    void Close();
    // The popup's second item: "Hide Faults" while shown, else "Show Faults".
    const char* FaultsItemText() const { return view_.faultsShown ? "Hide Faults" : "Show Faults"; }

    const View& view() const { return view_; }
    const std::vector<StatusWords>& statuses() const { return statuses_; }
    HWND window() const { return window_; }

private:
    void Update(StatusWords status);
    void Refill();
    void SetCompleted(std::string text);

    DialogCalls& calls_;
    View view_;
    std::vector<StatusWords> statuses_;
    // The family and compared words of every listed status of kinds 1 to 8, so that a long list
    // is not searched for each status that arrives.
    std::set<std::array<std::uint32_t, 4>> listed_;
    HWND window_ = 0;
    HWND owner_ = 0;
    bool open_ = false;
};

}  // namespace trellan
