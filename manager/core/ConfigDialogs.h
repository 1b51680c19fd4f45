#pragma once
// The two dialogs the configuration read drives: the Reading Configuration dialog (dialog 111),
// which shows the read's progress, and the Paper Tray Configuration dialog (dialog 126), whose
// first complete read of the trays is the read's last step and whose tray records answer the
// tray queries. The configuration manager owns one of each through these interfaces, so the
// read chain runs and is tested without widgets.
//
// The rule they keep: every operation is called on the GUI thread, and none of them calls back
// into the configuration manager synchronously; the tray dialog tells the end of its read by a
// post to its completion target.
#include <cstdint>
#include <string>

#include "ConfigurationRoutines.h"
#include "platform/Types.h"

namespace trellan {

class ReadingConfigDialog {
public:
    virtual ~ReadingConfigDialog() = default;
    // Shows the dialog (modal in the real one: its loop keeps serving the frame's messages, so
    // the read goes on while it is open). Does nothing while it is open.
    virtual void Open() = 0;
    virtual bool IsOpen() const = 0;
    // A progress line (the dialog's static 1007 while it is initialised).
    virtual void AppendLine(const std::string& line) = 0;
    virtual void SetStatusText(const std::string& text) = 0;   // static 1000
    virtual void SetSummaryText(const std::string& text) = 0;  // static 1007
    // The owner's request that it closes (the read is done).
    virtual void RequestClose() = 0;
};

class TrayConfigDialog : public TrayLookups {
public:
    // Where the end of a complete read is posted (wParam 0, lParam 0).
    virtual void SetCompletionTarget(HWND window, UINT message) = 0;
    virtual void ClearCompletionTarget() = 0;
    // Creates the dialog hidden on the first call (its first refresh reads every tray), and
    // reads every tray again on each later call.
    virtual void CreateHiddenOrRead() = 0;
};

}  // namespace trellan
