// The Reading Configuration dialog (111) without widgets: the configuration read's progress
// lines, and its "Auto Close" box, kept in OSTRAND AutoCloseCfg. The setting is read at each
// opening (on only for exactly "TRUE") and written at each closing; "Close" takes the box's
// state, Escape does not, and a close request at the end of a read closes the dialog only when
// the setting taken was on, so a tick during a read never closes that read's dialog.
#pragma once

#include <string>

namespace trellan {

class ReadingConfigLogic {
public:
    enum : int {
        kDialogId = 111,
        kStatusId = 1000,
        kProgressId = 1007,
        kCloseId = 1,
        kAutoCloseId = 1070,
        kBarId = 59393
    };
    static constexpr const char* kStatusText = "Please Wait ...Reading Configuration";

    struct View {
        std::string status = kStatusText;  // static 1000
        std::string progress;              // static 1007, lines separated by "\r\n"
        bool autoCloseChecked = false;     // check box 1070
    };

    // The dialog opens: the setting is read into the box.
    void Open();
    // Writes into the dialog; nothing before its first opening.
    void AppendLine(const std::string& line);
    void SetStatusText(const std::string& text);
    void SetProgressText(const std::string& text);
    // The engineer ticks or clears the box.
    void SetChecked(bool checked) { view_.autoCloseChecked = checked; }
    // "Close": the box's state becomes the flag.
    void Close() { autoClose_ = view_.autoCloseChecked; }
    // The window is going: the flag is written.
    void Closed();
    // True when the owner's close request is to close the dialog.
    bool CloseRequested() const { return autoClose_; }

    bool initialised() const { return initialised_; }
    bool autoClose() const { return autoClose_; }
    const View& view() const { return view_; }

private:
    View view_;
    bool autoClose_ = false;
    bool initialised_ = false;
};

}  // namespace trellan
