// The line monitor's window, "Data Communications", without widgets: the lines it keeps, and
// how the driver's read thread hands it a line. Lines arrive by post, never by a send, so the
// thread that writes them never waits for the GUI: each post carries an owned copy of the line,
// which the window frees when it has added it, or when it closes with the line still queued.
#pragma once

#include <string>
#include <vector>

#include "platform/Types.h"
#include "platform/Window.h"

namespace tkv::eng {

inline constexpr char kDataCommTitle[] = "Data Communications";
// Posted to the window titled "Data Communications": lParam a std::string* the window owns.
inline constexpr UINT WM_TKV_MONITOR_LINE = WM_USER + 0x2F1;

// Posts a copy of `line` to the window titled "Data Communications"; false (nothing written)
// when there is no such window.
bool PostMonitorLine(const std::string& line);

class DataCommLogic {
public:
    enum : int { kListId = 1011 };
    // When the list holds this many lines, the next line empties it first.
    static constexpr std::size_t kMaxLines = 1000;

    // Adds a line; true when the list was emptied first. The list is then scrolled to its last line.
    bool AddLine(const std::string& line);
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

}  // namespace tkv::eng
