/*
 * Keeps the text and the auto-close setting of a progress dialog. The setting has two copies: the
 * box's state, which follows each tick, and autoClose_, which CloseRequested answers with and
 * Closed writes; they meet only in Open and Close.
 */
#include "ReadingConfigLogic.h"

#include <Ambrel32.h>

#include <cstring>

namespace trellan {

void ReadingConfigLogic::Open() {
    char value[261] = {};
    GetTkvProfileString("OSTRAND", "AutoCloseCfg", "FALSE", value, sizeof value);
    autoClose_ = std::strcmp(value, "TRUE") == 0;
    view_.autoCloseChecked = autoClose_;
    // Each read shows its own lines: those of the read before go with it.
    view_.status = kStatusText;
    view_.progress.clear();
    initialised_ = true;
}

void ReadingConfigLogic::AppendLine(const std::string& line) {
    if (!initialised_) return;
    // The break goes before the new line and is left out while the text is empty.
    if (!view_.progress.empty()) view_.progress += "\r\n";
    view_.progress += line;
}

void ReadingConfigLogic::SetStatusText(const std::string& text) {
    if (initialised_) view_.status = text;
}

void ReadingConfigLogic::SetProgressText(const std::string& text) {
    if (initialised_) view_.progress = text;
}

void ReadingConfigLogic::Closed() { WriteTkvProfileString("OSTRAND", "AutoCloseCfg", autoClose_ ? "TRUE" : "FALSE"); }

}  // namespace trellan
