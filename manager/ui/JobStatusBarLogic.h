// The job status bar (CJobStatusBar) without widgets: four panes at the bottom of a dialog, the
// machine and job state in pane 0, job progress in pane 1, and two LEDs (panes 2 and 3) that
// blink with link activity; a right-click menu of service commands, among them the change of
// the machine to mode 0 followed by a system operation.
//
// It is a client of the manager's own interface: Initialize registers the bar's window for the
// link notice (category 22), machine events 27, 28 and 1, the all-jobs attribute changes of
// attributes 13 and 192 and the marking service's service events; every answer and notice comes
// back as a message of that window, lParam the decoded record, valid only while it is handled.
// Unregister withdraws them all once; from then on nothing changes.
//
// The category-33 registration of a mode change lives only while that mode change runs: it is
// withdrawn when the change ends in any way and by Unregister, so a later mode notice reaches
// no bar that did not ask.
#pragma once

#include <array>
#include <vector>
#include <cstdint>
#include <string>

#include <platform/Types.h>

#include "DialogCalls.h"
#include "DialogTables.h"

namespace trellan {

class JobStatusBarLogic {
public:
    static constexpr int kBarId = 59393;
    static constexpr int kIndicatorId = 61443;
    static constexpr std::uint32_t kCreateStyle = 0x50008200;
    // Window messages.
    static constexpr UINT kFaultEvent = 1224;    // event 27, StatusChngNotifyParams
    static constexpr UINT kJobAttribute = 1225;  // attributes 13 and 192, JobAttChngNotifyParams
    static constexpr UINT kJobEvent = 1227;      // event 1, JobNotifyParams
    static constexpr UINT kServiceEvent = 1228;  // marking service, BJSStateChangedReport
    static constexpr UINT kLinkNotice = 1230;    // category 22, lParam the value
    static constexpr UINT kNoticeEvent = 1244;   // event 28, JobNotifyParams
    static constexpr UINT kSysOperationAnswer = 1245;
    static constexpr UINT kModeAnswer = 1246;
    static constexpr UINT kModeNotice = 1247;  // category 33, SystemModeChangedParams
    static constexpr UINT kModeExpired = 1248;
    static constexpr UINT kBox = 1249;  // wParam the style, lParam the MISCMSG key
    static constexpr UINT kRetryQuestion = 1250;
    // Menu commands.
    static constexpr int kCmdHelp = 1234;
    static constexpr int kCmdStatus = 1236;
    static constexpr int kCmdJobQueue = 1237;
    static constexpr int kCmdModeChange = 1238;
    static constexpr int kCmdReInit = 1239;
    static constexpr int kCmdAbout = 1240;
    static constexpr std::uintptr_t kModeTimer = 100;
    static constexpr UINT kModeTimeoutMs = 60000;
    static constexpr int kHelpContext = 19;

    static constexpr COLORREF kRed = 0x0000FF;
    static constexpr COLORREF kGreen = 0x00FF00;

    struct View {
        std::array<std::string, 4> panes;
        std::array<COLORREF, 4> colours{kRed, kRed, kRed, kGreen};
    };

    // Every fixed text that pane 0 can show (the composed machine and job states and the sub-state
    // texts); the bar keeps pane 0 wide enough for the longest. The JOBSTATES texts come on top.
    static std::vector<std::string> StateTexts();

    explicit JobStatusBarLogic(DialogCalls& calls) : calls_(calls) {}
    ~JobStatusBarLogic();
    JobStatusBarLogic(const JobStatusBarLogic&) = delete;
    JobStatusBarLogic& operator=(const JobStatusBarLogic&) = delete;

    // window: the bar's own window (reply window of every call); owner: the dialog's window that
    // owns the bar's boxes.
    void Initialize(HWND window, HWND owner);
    void Unregister();
    // A message of the bar's window; true when it was the bar's.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // A menu command (1234, 1236 to 1240).
    void OnCommand(int command);
    // The right-click: both LEDs toggle; the menu then shows menuTexts().
    void OnRightClick();
    // The menu's items: STATUSBARMENU 0 to 5 with their commands.
    std::array<MenuItem, 6> Menu() const;

    const View& view() const { return view_; }
    const std::array<std::string, 6>& menuTexts() const { return menuTexts_; }
    const std::string& caption() const { return caption_; }
    bool closed() const { return closed_; }
    bool modeChangeRunning() const { return modeChange_; }
    HWND window() const { return window_; }
    // The program-wide retry question is open.
    static bool RetryQuestionOpen();

private:
    void Toggle(int pane);
    void Compose();
    void ApplySubState();
    void ModeChange(std::uint32_t mode);
    void EndModeChange();
    void SystemOperation();
    void PostBox(UINT style, int key);
    void ShowBox(UINT style, int key);
    void AskRetry();
    std::string Misc(int key) const;

    DialogCalls& calls_;
    View view_;
    HWND window_ = 0;
    HWND owner_ = 0;
    bool closed_ = true;
    bool registered_ = false;
    std::array<std::string, 6> menuTexts_;
    std::string caption_;
    std::string stateText_;
    std::int64_t jobState_ = -1;  // no job before the first job event
    std::int64_t subState_ = -1;
    std::uint32_t condition_ = 0;
    std::uint32_t runState_ = 0;
    std::uint32_t modeRequest_ = 0;
    bool modeChange_ = false;  // registered for category 33 for this bar's mode change
    bool timerRunning_ = false;
};

}  // namespace trellan
