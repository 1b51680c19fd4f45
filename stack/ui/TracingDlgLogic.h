// What the trace window does, without widgets: its mode and radio buttons, the lines it keeps,
// and where its list should scroll. The Qt dialog renders this.
#pragma once

#include <string>
#include <vector>

#include "trace/Trace.h"

namespace tkv {

class TracingDlgLogic {
public:
    // Dialog and control ids.
    enum : int {
        kDialogId = 126,
        kListId = 1011,
        kExitId = 1,
        kClearId = 2,
        kNormalId = 1054,
        kVerboseId = 1055,
        kNoTracingId = 1056,
        kRpcId = 1057,
        kTftpId = 1058,
    };
    // The list is emptied when a new line's index would be above this.
    static constexpr int kLastLineIndex = 1000;

    explicit TracingDlgLogic(int mode = kTraceInitialMode) : mode_(mode) {}

    int mode() const { return mode_; }
    // The mode a radio button selects, or -1 for an id that is not one of them.
    static int ModeOfRadio(int controlId);
    // A radio button was clicked; true when the mode changed.
    bool OnRadio(int controlId);
    // The radio button selected when the dialog opens: the buttons are numbered 0 to 4 in their
    // group and the mode is taken as that number, so Rpc (5) and Tftp (6) select none (-1).
    int CheckedRadioIndex() const { return mode_ >= 0 && mode_ <= 4 ? mode_ : -1; }
    // The control id of that button, or 0.
    int CheckedRadioId() const;

    // What one arriving line changed in the list.
    struct LineUpdate {
        bool appended = false;  // the line was added at the end
        bool cleared = false;   // the list was emptied (the line with it)
        int scrollTo = -1;      // row to scroll into view, -1: leave the list where it is
    };
    // A line arrived. Its writer already filtered it by the mode it read from the window, so a
    // line written before a mode change still shows. A line that would take the index above 1000
    // empties the list instead.
    LineUpdate AddLine(const TraceLine& line);
    // "Clear": empties the list; tracing goes on.
    void Clear();

    const std::vector<std::string>& lines() const { return lines_; }
    // The row the list was last asked to scroll to (-1: never, or since Clear).
    int scrollTarget() const { return scrollTarget_; }

private:
    int mode_;
    std::vector<std::string> lines_;
    int scrollTarget_ = -1;
};

}  // namespace tkv
