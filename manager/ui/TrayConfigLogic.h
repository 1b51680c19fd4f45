// The Paper Tray Configuration dialog (126) without widgets: it reads every paper tray of the
// marking service into the tray records, one module at a time, and keeps one row per tray.
//
// A read (message 1127, posted at creation, on each show and when the machine says a tray's
// attribute changed) withdraws the dialog's two registrations, walks the marking service's
// modules of kinds 1, 5, 55, 57 and 58, asks each for its trays' attributes (1124), and when the
// last answer is in registers again and posts the completion message to its target.
//
// Rules it keeps beyond the plain walk: a module's answers that never come are given up after
// kTrayTimeoutMs without one (a failed call is never answered), so a read always ends; an
// answer while none is expected is dropped; an answer past the twentieth record is neither
// stored nor shown, yet counts; a record the read did not fill is emptied at its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <platform/Types.h>

#include "TrayCalls.h"
#include "TrayInfo.h"

namespace trellan {

class TrayConfigLogic {
public:
    enum : int {
        kDialogId = 126,
        kListId = 1042,
        kModuleHeaderId = 1046,
        kIdHeaderId = 1045,
        kLengthHeaderId = 1080,
        kWidthHeaderId = 1081,
        kWeightHeaderId = 1082,
        kColorHeaderId = 1083,
        kTypeHeaderId = 1084,
    };
    static constexpr UINT kTrayAnswer = 1124;        // WM_USER + 100
    static constexpr UINT kServiceEvent = 1125;      // WM_USER + 101
    static constexpr UINT kAttributeChanged = 1126;  // WM_USER + 102
    static constexpr UINT kRefresh = 1127;           // WM_USER + 103
    static constexpr std::uintptr_t kTrayTimerId = 160;
    static constexpr UINT kTrayTimeoutMs = 15000;

    // One cell of a row: text on its fill, with a bitmap when bitmap is not 0.
    struct Cell {
        std::string text;
        std::uint32_t fill = 0xC0C0C0;  // COLORREF
        int bitmap = 0;
        bool bitmapCell = false;
    };
    struct Row {
        std::vector<Cell> cells;  // tray type, number, length, width, weight, colour, medium type
    };

    TrayConfigLogic(TrayCalls& calls, TrayTable& table, SysCfgLookup lookup);
    ~TrayConfigLogic();
    TrayConfigLogic(const TrayConfigLogic&) = delete;
    TrayConfigLogic& operator=(const TrayConfigLogic&) = delete;

    void SetCompletionTarget(HWND window, UINT message);
    void ClearCompletionTarget();

    // The dialog's window exists: its first read is posted to it.
    void Created(HWND window);
    // A message of the dialog's window; true when it was one of the dialog's.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // The window is going: registrations withdrawn, the timer killed.
    void Destroyed();

    // The record a Modify opens with: the one at the selected row; none when no row is selected
    // (row negative) or there is no such tray.
    std::optional<CTrayInfo> RecordForModify(int row) const;

    const std::vector<Row>& rows() const { return rows_; }
    // The trays whose answers the last read gave up waiting for: the rows shown are not all.
    int traysMissing() const { return traysMissing_; }
    bool readDone() const { return readDone_; }
    bool reading() const { return reading_; }
    int traysRead() const { return traysRead_; }
    HWND window() const { return window_; }

private:
    void Refresh();
    void Clear();
    void NextModule();
    void RequestTrays();
    void OnAnswer(const orvelxdr::MarkTrayAVPSeq* answer);
    void CountDown();
    void EndRead();
    std::string ModuleName(std::uint32_t kind) const;

    TrayCalls& calls_;
    TrayTable& table_;
    SysCfgLookup lookup_;
    HWND window_ = 0;
    std::vector<Row> rows_;
    std::vector<orvelxdr::ModuleEntry> modules_;
    orvelxdr::ModuleEntry current_{};
    std::size_t moduleIndex_ = 0;
    std::uint8_t outstanding_ = 0;
    int traysRead_ = 0;
    int traysMissing_ = 0;
    bool reading_ = false;
    bool readDone_ = false;
    bool registered_ = false;
    HWND completionWindow_ = 0;
    UINT completionMessage_ = 0;
};

}  // namespace trellan
