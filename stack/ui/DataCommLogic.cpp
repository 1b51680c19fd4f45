/*
 * Hands monitor lines to the window by post, and keeps the bounded list of those shown.
 */
#include "ui/DataCommLogic.h"

#include "platform/Messages.h"

namespace tkv::eng {

bool PostMonitorLine(const std::string& line) {
    const HWND window = FindWindow(nullptr, kDataCommTitle);
    if (window == 0) return false;
    auto* copy = new std::string(line);
    if (PostMessage(window, WM_TKV_MONITOR_LINE, 0, reinterpret_cast<LPARAM>(copy))) return true;
    delete copy;  // the window went between the look-up and the post
    return false;
}

bool DataCommLogic::AddLine(const std::string& line) {
    // Tested before adding: with 1000 lines held, the next call empties the list and leaves one.
    const bool cleared = lines_.size() >= kMaxLines;
    if (cleared) lines_.clear();
    lines_.push_back(line);
    return cleared;
}

}  // namespace tkv::eng
