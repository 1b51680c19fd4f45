// The "NVM R/W " dialog (103) without widgets: it works on the marking service (service 4), its
// print engine ("None") or one of its modules from the current configuration. It reads a
// location (and, with Read Range, a run of them) and writes a 32-bit value, holding the
// diagnostics intrusive routine while open. A read without Read Range sends the single-location
// read of the Nvm Read-Write dialog; the answers count status 1 as success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <platform/Types.h>

#include "NvmDialogCalls.h"

namespace trellan {

class NvmApiLogic {
public:
    enum : int {
        kDialogId = 103,
        kNameId = 1001,
        kModuleId = 1002,
        kModuleLocationId = 1004,
        kCurrentId = 1005,
        kMinId = 1006,
        kMaxId = 1007,
        kNominalId = 1008,
        kReadLocationId = 1009,
        kModifyLocationId = 1010,
        kIndexId = 1011,
        kReadRangeId = 1012,
        kLengthId = 1013,
        kLengthLabelId = 1014,
        kListId = 1015,
        kDisplayListId = 1016,
    };
    static constexpr UINT kActionReply = 1124;
    static constexpr UINT kNotifyMessage = 1125;  // category 3
    static constexpr UINT kShortNotify = 1126;    // category 2
    static constexpr UINT kModuleReply = 1232;    // a module's range read; not acted on
    // A single read's answer is waited for this long: none by then shows the failure.
    static constexpr std::uintptr_t kReadTimerId = 103;
    static constexpr UINT kReadTimeoutMs = 15000;

    struct View {
        std::vector<std::string> list;  // 1015
        int listExtent = 0;
        std::vector<std::string> moduleLocations;  // 1004
        int selection = -1;                        // none
        std::string current, minimum, maximum, nominal, name, module;
        std::string index = "0";     // 1011
        bool readRange = false;      // 1012
        std::string length = "0";    // 1013
        bool lengthEnabled = false;  // 1013 and 1014
    };

    explicit NvmApiLogic(NvmDialogCalls& calls) : calls_(calls) {}

    void Open(HWND window);
    void Close();

    void SelectionChanged();
    void ReadRangeToggled();
    // A single read clears the values shown until its value comes; none within kReadTimeoutMs
    // shows "NVM Operation Failed".
    void ReadLocation();
    void ModifyLocation();
    void DisplayList(int clientWidth);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // The perform-action answer's status word.
    void OnActionAnswer(std::uint32_t status);
    void OnNotify(const orvelxdr::DiagNVMNotifyParameters* record);
    void OnShortNotify(const orvelxdr::DiagNVMShortNotifyParameters* record);

    View& view() { return view_; }
    const View& view() const { return view_; }

    // The name a module kind shows (1004's selection).
    static std::string ModuleKindText(std::uint32_t kind);

private:
    bool TakeData();
    orvelxdr::ModuleEntry Entry() const;
    void StopWaiting();

    NvmDialogCalls& calls_;
    View view_;
    HWND window_ = 0;
    std::vector<orvelxdr::ModuleEntry> modules_;
    std::uint32_t index_ = 0;
    std::uint32_t length_ = 0;
    bool awaiting_ = false;  // a single read is waiting for its value
};

}  // namespace trellan
