/*
 * Keeps the configuration dialogs' state in plain members and traces the texts. A tray read
 * finishes by posting the message set through SetCompletionTarget, so the target must be set
 * first.
 */
#include "ConfigDialogStandins.h"

#include "CoreTrace.h"

namespace {
// One trace line per text: its line breaks shown as " | ".
std::string OneLine(std::string text) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " | ");
    return text;
}
}  // namespace
#include "platform/Messages.h"

namespace trellan {

void ReadingConfigStandin::Open() {
    // Opening again while open neither clears the texts nor adds to the count.
    if (open_) return;
    open_ = true;
    ++opens_;
    status_ = "Please Wait ...Reading Configuration";
    summary_.clear();
    CoreTrace("reading configuration");
}

void ReadingConfigStandin::AppendLine(const std::string& line) {
    if (!summary_.empty()) summary_ += "\r\n";
    summary_ += line;
    CoreTrace("configuration: %s", line.c_str());
}

void ReadingConfigStandin::SetStatusText(const std::string& text) {
    status_ = text;
    CoreTrace("configuration status: %s", OneLine(text).c_str());
}

void ReadingConfigStandin::SetSummaryText(const std::string& text) {
    summary_ = text;
    CoreTrace("configuration summary: %s", OneLine(text).c_str());
}

void ReadingConfigStandin::RequestClose() {
    // Counted even when already closed.
    ++closeRequests_;
    open_ = false;
}

void TrayConfigStandin::SetCompletionTarget(HWND window, UINT message) {
    target_ = window;
    message_ = message;
}

void TrayConfigStandin::ClearCompletionTarget() {
    target_ = 0;
    message_ = 0;
}

void TrayConfigStandin::CreateHiddenOrRead() {
    // A read without a target still counts, but posts nothing. A failed post is traced and not
    // retried.
    ++reads_;
    if (target_ && !PostMessage(target_, message_, 0, 0)) CoreTrace("tray read: the end was not posted");
}

}  // namespace trellan
