// The Warning dialog (124) without widgets: before an intrusive routine runs outside intrusive
// diagnostics mode, it asks the engineer. Yes asks the frame once for system mode 4, shows
// "Please Wait ...", disables both answers and closes itself 10 s later, answered or not; No
// closes at once; Queue opens the Job Queue dialog. While open it is raised every 3 s. Its
// close always asks for the Job Queue dialog to close.
#pragma once

#include <cstdint>
#include <string>

#include <platform/Types.h>

namespace trellan {

// What the Warning dialog asks of the manager around it.
class WarningHost {
public:
    virtual ~WarningHost() = default;
    // The frame's change of system mode for every platform; false when there is no frame.
    virtual bool ChangeSystemMode(int mode) = 0;
    virtual void ShowJobQueueDialog() = 0;
    virtual void CloseJobQueueDialog() = 0;
};

class WarningLogic {
public:
    enum : int { kDialogId = 124, kYesId = 1045, kNoId = 1046, kQueueId = 1080, kMessageId = 1076 };
    static constexpr std::uintptr_t kCloseTimerId = 100;
    static constexpr std::uintptr_t kRaiseTimerId = 110;
    static constexpr UINT kCloseAfterMs = 10000;
    static constexpr UINT kRaiseEveryMs = 3000;
    static constexpr int kIntrusiveMode = 4;

    struct View {
        std::string message;  // control 1076
        bool messageVisible = false;
        bool yesEnabled = true;
        bool noEnabled = true;
        bool ended = false;  // the dialog is to close now
        int raises = 0;      // times it asked to be brought to the top
    };

    explicit WarningLogic(WarningHost& host) : host_(host) {}
    ~WarningLogic();
    WarningLogic(const WarningLogic&) = delete;
    WarningLogic& operator=(const WarningLogic&) = delete;

    void Open(HWND window);
    void Yes();
    void No();
    void Queue();
    // A message of the dialog's window; true when it was one of its timers.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // The window is going: timers killed, the Job Queue dialog asked to close.
    void Closed();

    const View& view() const { return view_; }

private:
    void KillTimers();
    WarningHost& host_;
    View view_;
    HWND window_ = 0;
};

}  // namespace trellan
