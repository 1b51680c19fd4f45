// The Communications Status dialog (123) without widgets: it brings the link up. While
// establishing, it asks the machine for a diagnostic sync every CommRecoveryDelay ms, dropping
// the waiting Diag and SysManager requests before each retry so that a late answer reaches
// nobody, and counts the retries on its status line; the first answer posts the target message
// (wParam 2) and ends the dialog. After a link loss it shows the failure until the engineer
// presses OK.
//
// It stands in for the dialog procedure and its timer: the messages of the dialog's window (its
// timer, the sync's answer) come in through OnMessage, and the view state says what the widget
// shows. The rule it keeps: it ends only by OK in mode 0, the sync's answer or the frame's close
// path (End); Escape and the title bar's close do nothing while an establish runs and act as OK
// otherwise, since one stray Escape would stop the retries for good.
#pragma once

#include <cstdint>
#include <string>

#include <platform/Types.h>

#include "CommHost.h"

namespace trellan {

class CommStatusLogic {
public:
    enum : int { kDialogId = 123, kTextId = 1075, kOkId = 1 };
    static constexpr std::uintptr_t kTimerId = 10;
    // The reply message the sync is asked for; the other one is accepted as its answer too.
    static constexpr UINT kSyncReply = 1225;
    static constexpr UINT kSyncReplyOther = 1224;
    static constexpr int kDefaultDelayMs = 10000;

    enum Mode : int { kModeFailed = 0, kModeEstablishing = 1 };

    struct View {
        std::string text;  // control 1075, lines separated by "\r\n"
        bool okEnabled = true;
        bool ended = false;  // the dialog is to close now
        int result = 0;      // IDOK or IDCANCEL, once ended
    };

    explicit CommStatusLogic(CommHost& host) : host_(host) {}
    // Kills the timer when the window is still there.
    ~CommStatusLogic();
    CommStatusLogic(const CommStatusLogic&) = delete;
    CommStatusLogic& operator=(const CommStatusLogic&) = delete;

    // Mode 1 with that target, without starting: the next opening starts establishing.
    void SetEstablish(HWND targetWindow, UINT targetMessage);
    // Mode 0. An establish that runs in the open dialog goes on.
    void SetModeFailed();

    // The dialog has opened with its own window: mode 0 shows the failure with OK enabled, mode 1
    // starts establishing.
    void Open(HWND dialogWindow);
    // Establishes (again) in the open dialog; without a window only mode and target are kept.
    void StartEstablishing(HWND targetWindow, UINT targetMessage);
    // A message of the dialog's window; true when it was the timer or the sync's answer.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // The OK button (only while enabled).
    void Ok();
    // Escape or the title bar's close.
    void Cancel();
    // The frame's close path: ends the open dialog with result.
    void End(int result);
    // The dialog's window is gone: the timer is killed and the view is ready for the next opening.
    void Closed();

    const View& view() const { return view_; }
    Mode mode() const { return mode_; }
    bool establishing() const { return establishing_; }
    HWND window() const { return window_; }
    HWND targetWindow() const { return targetWindow_; }
    UINT targetMessage() const { return targetMessage_; }
    int attempts() const { return attempts_; }
    int delayMs() const { return delayMs_; }

private:
    // OSTRAND CommRecoveryDelay; 0 or below is written back as "10000" and used as 10000.
    static int ReadDelay();
    void Finish(int result);

    CommHost& host_;
    View view_;
    Mode mode_ = kModeFailed;
    bool establishing_ = false;  // the retry timer runs
    HWND window_ = 0;
    HWND targetWindow_ = 0;
    UINT targetMessage_ = 0;
    int attempts_ = 0;
    int delayMs_ = 0;
};

}  // namespace trellan
