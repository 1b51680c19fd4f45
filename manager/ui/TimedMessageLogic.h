// The Timed Message dialog (132) without widgets: one text for a while, then it closes itself.
// A time of 0 keeps it until OK; an empty caption keeps "Timed Message Dlg". Any timer of its
// window closes it, and OK destroys it (a hidden leftover would still be found by its caption).
#pragma once

#include <cstdint>
#include <string>

#include <platform/Types.h>

namespace trellan {

class TimedMessageLogic {
public:
    enum : int { kDialogId = 132, kTextId = 1091, kIconId = 1092, kOkId = 1, kIconResource = 133 };
    static constexpr std::uintptr_t kTimerId = 100;
    static constexpr const char* kTemplateCaption = "Timed Message Dlg";

    // From string-table ids (0: the template's caption, an empty text).
    static TimedMessageLogic FromIds(unsigned captionId, unsigned textId, DWORD milliseconds);
    TimedMessageLogic(std::string caption, std::string text, DWORD milliseconds)
        : caption_(caption.empty() ? kTemplateCaption : std::move(caption)),
          text_(std::move(text)),
          ms_(milliseconds) {}
    ~TimedMessageLogic();
    TimedMessageLogic(TimedMessageLogic&&) = default;

    void Open(HWND window);
    // A message of the dialog's window; true when it closes the dialog.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Closed();

    const std::string& caption() const { return caption_; }
    const std::string& text() const { return text_; }
    DWORD milliseconds() const { return ms_; }
    bool ended() const { return ended_; }

private:
    std::string caption_;
    std::string text_;
    DWORD ms_ = 0;
    HWND window_ = 0;
    bool ended_ = false;
};

}  // namespace trellan
