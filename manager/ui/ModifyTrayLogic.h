// The Modify Attributes - Tray dialog (131) without widgets: it changes one tray's size,
// weight, colour, medium type, tray assignment and priority, sending only what the engineer
// changed (SELVANEPeTraySOAValues, answered on 1124).
//
// Rules it keeps beyond the plain form: only the engineer's edits count as changes (filling the
// controls at opening does not); a combo whose starting text is not among its items starts
// without a selection and counts as changed only once an item is picked; a value the attribute
// cannot carry (length and width above 65535, weight and priority above 255, anything but
// digits) is refused with a box and nothing is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <platform/Types.h>

#include "PaperSizes.h"
#include "TrayCalls.h"
#include "TrayInfo.h"

namespace trellan {

class ModifyTrayLogic {
public:
    enum : int {
        kDialogId = 131,
        kSizeComboId = 1086,
        kAssignmentComboId = 1097,
        kMediumTypeComboId = 1094,
        kColorComboId = 1093,
        kLengthId = 1096,
        kWidthId = 1007,
        kWeightId = 1008,
        kPriorityId = 1010,
        kApplyId = 1009,
    };
    static constexpr UINT kModifyAnswer = 1124;  // WM_USER + 100

    struct Combo {
        std::vector<std::string> items;
        int selection = -1;
        bool enabled = true;
    };
    struct View {
        Combo size, assignment, mediumType, color;
        std::string length, width, weight, priority;
        bool sizeEditsReadOnly = true;
        bool applyEnabled = false;
    };

    ModifyTrayLogic(TrayCalls& calls, SysCfgLookup lookup, const CTrayInfo& record, std::string paperFile = {});

    // The dialog's window exists: the controls are filled from the record.
    void Open(HWND window);
    void Closed() { window_ = 0; }

    // The engineer's edits and picks.
    void PickColor(int index);
    void PickMediumType(int index);
    void PickAssignment(int index);
    void PickSize(int index);
    void EditLength(const std::string& text);
    void EditWidth(const std::string& text);
    void EditWeight(const std::string& text);
    void EditPriority(const std::string& text);
    void Apply();
    // A message of the dialog's window; true when it was the answer.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    const View& view() const { return view_; }
    HWND window() const { return window_; }

private:
    struct Values {
        std::string color, mediumType, assignment;
        std::uint32_t length = 0, width = 0, weight = 0, priority = 0;
    };
    static void Select(Combo& combo, const std::string& text);
    // The combo's text: its selected item, or the starting text while nothing is picked.
    static std::string TextOf(const Combo& combo, const std::string& starting);
    void Changed();
    void SelectPaperOfSize();
    // The edits as numbers, or false (and a box) when one cannot be sent.
    bool ReadEdits(Values& out) const;

    TrayCalls& calls_;
    SysCfgLookup lookup_;
    std::string paperFile_;
    CPaperSizeArray papers_;
    orvelxdr::TrayId trayId_{};
    Values starting_;
    std::optional<Values> sent_;  // what the last Apply sent, until its answer
    View view_;
    HWND window_ = 0;
};

}  // namespace trellan
