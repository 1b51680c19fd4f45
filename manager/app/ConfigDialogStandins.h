#pragma once
// Stand-ins for the Reading Configuration and Paper Tray Configuration dialogs until the real
// ones are wired: the reading one keeps its texts (for tests) and writes each line to the
// trace; the tray one matches no tray and ends every read at once, so the configuration read
// ends and its subscribers are told.
#include <string>
#include <vector>

#include "ConfigDialogs.h"

namespace trellan {

class ReadingConfigStandin final : public ReadingConfigDialog {
public:
    void Open() override;
    bool IsOpen() const override { return open_; }
    void AppendLine(const std::string& line) override;
    void SetStatusText(const std::string& text) override;
    void SetSummaryText(const std::string& text) override;
    // Closes, as the real dialog does with its auto close flag set.
    void RequestClose() override;

    // What it shows, and how often it was opened and asked to close.
    const std::string& Status() const { return status_; }
    const std::string& Summary() const { return summary_; }
    int Opens() const { return opens_; }
    int CloseRequests() const { return closeRequests_; }

private:
    bool open_ = false;
    std::string status_, summary_;
    int opens_ = 0, closeRequests_ = 0;
};

class TrayConfigStandin final : public TrayConfigDialog {
public:
    bool ByTrayId(const orvelxdr::TrayId&, orvelxdr::MarkTrayAVPSeq&) override { return false; }
    bool ByMediumSize(const orvelxdr::MediumSize&, orvelxdr::MarkTrayAVPSeq&) override { return false; }
    void SetCompletionTarget(HWND window, UINT message) override;
    void ClearCompletionTarget() override;
    // Posts the end of the read to the target at once.
    void CreateHiddenOrRead() override;

    int Reads() const { return reads_; }

private:
    HWND target_ = 0;  // GUI thread only
    UINT message_ = 0;
    int reads_ = 0;
};

}  // namespace trellan
