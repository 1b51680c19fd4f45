// The "Nvm Read-Write" dialog (122) without widgets: it reads one NVM location of any service,
// or of a module of the marking service, shows its value (a byte array ten bytes a page) and
// writes new values back. While open it holds the diagnostics intrusive routine; values arrive
// as NVM notifications of category 3 (any program's read: the subscription is by category).
//
// Rules it keeps beyond the plain dialog: a write goes out only for the location the last
// notification named (service, module entry, location), since another program's read can change
// what the dialog last saw; the "New Values" column shows the edit copy, so paging keeps the
// engineer's edits; a field outside its range is refused before anything is sent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <platform/Types.h>

#include "NvmDialogCalls.h"

namespace trellan {

class NvmReadWriteLogic {
public:
    enum : int {
        kDialogId = 122,
        kNameId = 1001,
        kLocationId = 1067,
        kServiceComboId = 1068,
        kManualServiceId = 1077,
        kManualPositionId = 1078,
        kNextId = 1080,
        kPreviousId = 1081,
        kModifyId = 1082,
        kReadId = 1083,
        kManualServiceLabelId = 1084,
        kManualPositionLabelId = 1085,
    };
    // The control tables: row labels, "Current Values", "New Values".
    static constexpr int kRows = 10;
    static constexpr int kRowLabelIds[kRows] = {1057, 1058, 1059, 1060, 1061, 1062, 1063, 1064, 1065, 1066};
    static constexpr int kCurrentIds[kRows] = {1037, 1038, 1039, 1040, 1041, 1042, 1043, 1044, 1045, 1046};
    static constexpr int kNewIds[kRows] = {1047, 1048, 1049, 1050, 1051, 1052, 1053, 1054, 1055, 1056};
    static constexpr int kManualIds[4] = {1084, 1077, 1085, 1078};

    // The dialog's window messages.
    static constexpr UINT kNotifyMessage = 1124;  // category 3
    static constexpr UINT kShowMessage = 1125;    // posted to itself, wParam the value type
    static constexpr UINT kActionReply = 1126;    // not acted on
    static constexpr UINT kWriteNotify = 1127;    // category 1: read again
    static constexpr UINT kRoutineReply = 1128;   // not acted on

    struct View {
        std::vector<std::string> services;  // combo 1068, sorted ignoring case
        std::string serviceText;            // its selection
        std::string location = "0";         // 1067
        std::string name;                   // 1001
        std::string manualServiceId = "0";  // 1077
        std::string manualPosition = "0";   // 1078
        bool manualShown = false;
        std::array<std::string, kRows> labels, current, edits;
        bool nextEnabled = false;
        bool previousEnabled = false;
    };

    struct Target {
        std::uint32_t service = 0;
        orvelxdr::ModuleEntry entry{};
        std::uint32_t location = 0;
        std::uint32_t type = 0;
    };

    explicit NvmReadWriteLogic(NvmDialogCalls& calls) : calls_(calls) {}

    // Initialisation with the dialog's window.
    void Open(HWND window);
    // The window is about to go: leaves the routine and withdraws the registrations.
    void Close();

    // Commands; the widget has copied its controls into view() first.
    void Read();
    void Modify();
    void Next();
    void Previous();
    // The dialog's messages; true when it was one of them.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnNotify(const orvelxdr::DiagNVMNotifyParameters* record);
    void Show(std::uint32_t type);

    View& view() { return view_; }
    const View& view() const { return view_; }
    bool manualMode() const { return manual_; }
    std::uint32_t pageOffset() const { return page_; }
    const std::vector<std::uint8_t>& editCopy() const { return edit_; }
    const std::optional<Target>& lastRead() const { return last_; }

    struct Resolved {
        std::uint32_t service = 0;
        orvelxdr::ModuleEntry entry{};
    };
    // The selection as (service, module entry); none when it names nothing.
    std::optional<Resolved> Resolve();

private:
    // Copies the fields into their values; false (after the box) for one out of range.
    bool TakeData();
    void TakeColumn();
    void SetPageButtons();
    void Invalid();

    NvmDialogCalls& calls_;
    View view_;
    HWND window_ = 0;
    bool manual_ = false;
    std::uint32_t location_ = 0;
    std::int32_t manualService_ = 0;
    std::uint32_t manualPosition_ = 0;
    std::uint32_t type_ = 0;
    std::uint32_t value_[4] = {0, 0, 0, 0};  // 16-bit values in the low halves for types 1 and 2
    std::vector<std::uint8_t> read_;
    std::vector<std::uint8_t> edit_;
    std::uint32_t page_ = 0;
    std::optional<Target> last_;
};

}  // namespace trellan
