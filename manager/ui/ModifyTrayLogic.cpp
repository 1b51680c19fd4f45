/*
 * Edits one tray's attributes by comparing two sets of values: starting_, taken from the tray's
 * record, and what view_ holds after the engineer's edits. Picks and edits change view_ and enable
 * Apply; Apply() checks the numbers, builds one entry for each attribute that differs and sends
 * them in a single request. The answer comes back through OnMessage(), and success makes the sent
 * values the new starting_. Open() must run first, since it fills the lists that the selections
 * index.
 */
#include "ModifyTrayLogic.h"

#include <platform/MessageBox.h>

#include <utility>

#include "TrellanStrings.h"

namespace trellan {
namespace x = orvelxdr;
namespace {

constexpr char kBoxCaption[] = "Trellan32";
constexpr char kModifyFailed[] = "Modify Failed";
constexpr std::uint32_t kColorKeys = 35;       // keys 0 to 34
constexpr std::uint32_t kMediumTypeKeys = 37;  // keys 0 to 36, without 3
constexpr std::uint32_t kMediumTypeLeftOut = 3;

// Digits only, at most max; false otherwise.
bool ParseValue(const std::string& text, std::uint32_t max, std::uint32_t& out) {
    // Ten characters reach at most 9999999999, so the 64-bit sum cannot overflow. Leading zeros
    // count towards the ten.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // On failure out keeps its old value, which SelectPaperOfSize() relies on. With max 65535,
    // "65535" passes and "65536" does not.
    if (value > max) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// Gives a zeroed entry with its id set; the caller must fill the arm that belongs to that id.
x::MarkTrayUnion Entry(std::uint32_t id) {
    x::MarkTrayUnion entry{};
    entry.attributeId = id;
    return entry;
}

}  // namespace

// The calls object is held by reference and must outlive this one. The lists are not filled here
// but in Open().
ModifyTrayLogic::ModifyTrayLogic(TrayCalls& calls, SysCfgLookup lookup, const CTrayInfo& record, std::string paperFile)
    : calls_(calls), lookup_(std::move(lookup)), paperFile_(std::move(paperFile)), trayId_(record.trayId) {
    starting_.color = record.colorText;
    starting_.mediumType = record.mediumTypeText;
    starting_.assignment = record.trayAssignmentText;
    starting_.length = record.Length();
    starting_.width = record.Width();
    starting_.weight = record.weight;
    starting_.priority = record.priority;
}

// Takes the first item that matches exactly, so of duplicates the earlier one is selected. Without
// a match the selection is -1.
void ModifyTrayLogic::Select(Combo& combo, const std::string& text) {
    combo.selection = -1;
    for (std::size_t i = 0; i < combo.items.size(); ++i) {
        if (combo.items[i] == text) {
            combo.selection = static_cast<int>(i);
            return;
        }
    }
}

// Falling back to the starting text makes an unselected combo compare equal in Apply(), so a text
// the lists do not know is never sent as a change.
std::string ModifyTrayLogic::TextOf(const Combo& combo, const std::string& starting) {
    if (combo.selection < 0 || combo.selection >= static_cast<int>(combo.items.size())) return starting;
    return combo.items[static_cast<std::size_t>(combo.selection)];
}

void ModifyTrayLogic::Open(HWND window) {
    window_ = window;
    view_ = View{};
    const std::int32_t systemCfg = calls_.SELVANECfgGetSystemCfg();
    view_.applyEnabled = false;
    papers_.Load(paperFile_);
    for (int i = 0; i < papers_.Count(); ++i) view_.size.items.push_back(papers_.At(i)->name);
    // This entry must stay last: EditLength() and EditWidth() select it by taking the final index.
    view_.size.items.push_back(LoadString(kStrOther));
    for (std::uint32_t key = 0; key < kColorKeys; ++key) view_.color.items.push_back(lookup_(kSectionMediumColor, key));
    // With key 3 skipped, item 3 is key 4, so an index is no key here. Apply() therefore finds the
    // id from the text.
    for (std::uint32_t key = 0; key < kMediumTypeKeys; ++key)
        if (key != kMediumTypeLeftOut) view_.mediumType.items.push_back(lookup_(kSectionMediumType, key));
    for (std::uint32_t key = 0; key < (systemCfg == 0 ? 3u : 2u); ++key)
        view_.assignment.items.push_back(lookup_(kSectionTrayAssignments, key));
    Select(view_.color, starting_.color);
    Select(view_.mediumType, starting_.mediumType);
    Select(view_.assignment, starting_.assignment);
    view_.length = std::to_string(starting_.length);
    view_.width = std::to_string(starting_.width);
    view_.weight = std::to_string(starting_.weight);
    view_.priority = std::to_string(starting_.priority);
    // Reads the length and width texts, so they must be filled before it.
    SelectPaperOfSize();
    // The size controls start locked whatever the assignment is; Changed() is what looks at the
    // assignment.
    view_.sizeEditsReadOnly = true;
    view_.size.enabled = false;
}

// A text that does not parse counts as 0 here, without a box. The lookup takes the width first,
// then the length.
void ModifyTrayLogic::SelectPaperOfSize() {
    std::uint32_t length = 0, width = 0;
    ParseValue(view_.length, 0xFFFF, length);
    ParseValue(view_.width, 0xFFFF, width);
    view_.size.selection = papers_.FindBySize(width, length);
}

// Runs after each edit or pick. Apply is enabled even when the old value was typed back; Apply()
// then finds no difference and sends nothing. The size can be edited only while the assignment's
// id is 0.
void ModifyTrayLogic::Changed() {
    view_.applyEnabled = true;
    const bool usable = TrayAssignmentIdOf(TextOf(view_.assignment, starting_.assignment), lookup_) == 0;
    view_.sizeEditsReadOnly = !usable;
    view_.size.enabled = usable;
}

void ModifyTrayLogic::PickColor(int index) {
    view_.color.selection = index;
    Changed();
}
void ModifyTrayLogic::PickMediumType(int index) {
    view_.mediumType.selection = index;
    Changed();
}
void ModifyTrayLogic::PickAssignment(int index) {
    view_.assignment.selection = index;
    Changed();
}

void ModifyTrayLogic::PickSize(int index) {
    view_.size.selection = index;
    // In a paper entry first is the width and second the length. An index without a paper, such as
    // the added last entry, sets both to 0.
    if (const CPaperSizeArray::Entry* paper = papers_.At(index)) {
        view_.length = std::to_string(paper->second);
        view_.width = std::to_string(paper->first);
    } else {
        view_.length = "0";
        view_.width = "0";
    }
    Changed();
}

void ModifyTrayLogic::EditLength(const std::string& text) {
    view_.length = text;
    Changed();
    // A typed size shows as the last entry even if it equals a listed paper; SelectPaperOfSize()
    // at the end of Apply() matches it again.
    view_.size.selection = static_cast<int>(view_.size.items.size()) - 1;
}
void ModifyTrayLogic::EditWidth(const std::string& text) {
    view_.width = text;
    Changed();
    view_.size.selection = static_cast<int>(view_.size.items.size()) - 1;
}
void ModifyTrayLogic::EditWeight(const std::string& text) {
    view_.weight = text;
    Changed();
}
void ModifyTrayLogic::EditPriority(const std::string& text) {
    view_.priority = text;
    Changed();
}

// Stops at the first field that fails, so one box is shown and out may be partly filled. The
// caller must drop it on false.
bool ModifyTrayLogic::ReadEdits(Values& out) const {
    const bool ok = ParseValue(view_.length, 0xFFFF, out.length) && ParseValue(view_.width, 0xFFFF, out.width) &&
                    ParseValue(view_.weight, 0xFF, out.weight) && ParseValue(view_.priority, 0xFF, out.priority);
    if (!ok)
        MessageBox(window_, "Length and width take whole numbers from 0 to 65535, weight and priority from 0 to 255.",
                   kBoxCaption, MB_OK | MB_ICONEXCLAMATION);
    return ok;
}

void ModifyTrayLogic::Apply() {
    Values now;
    if (!ReadEdits(now)) return;
    now.color = TextOf(view_.color, starting_.color);
    now.mediumType = TextOf(view_.mediumType, starting_.mediumType);
    now.assignment = TextOf(view_.assignment, starting_.assignment);
    std::vector<x::MarkTrayUnion> changes;
    if (now.color != starting_.color) {
        changes.push_back(Entry(kAttrMediumColor));
        changes.back().arm.enumValue = MediumColorIdOf(now.color, lookup_);
    }
    if (now.mediumType != starting_.mediumType) {
        changes.push_back(Entry(kAttrMediumType));
        changes.back().arm.enumValue = MediumTypeIdOf(now.mediumType, lookup_);
    }
    if (now.assignment != starting_.assignment) {
        changes.push_back(Entry(kAttrTrayAssignment));
        changes.back().arm.enumValue = TrayAssignmentIdOf(now.assignment, lookup_);
    }
    // Length and width form one attribute, so both go out when either differs. Changing length 297
    // to 420 at width 297 sends {297, 420}, width first. The narrowing casts lose nothing because
    // ReadEdits() has held these to 65535, and weight and priority to 255.
    if (now.length != starting_.length || now.width != starting_.width) {
        changes.push_back(Entry(kAttrMediumSize));
        changes.back().arm.moduleId = {static_cast<std::uint16_t>(now.width), static_cast<std::uint16_t>(now.length)};
    }
    if (now.weight != starting_.weight) {
        changes.push_back(Entry(kAttrWeight));
        changes.back().arm.u8Value = static_cast<std::uint8_t>(now.weight);
    }
    if (now.priority != starting_.priority) {
        changes.push_back(Entry(kAttrPriority));
        changes.back().arm.u8Value = static_cast<std::uint8_t>(now.priority);
    }
    if (!changes.empty()) {
        // The request points into the local vector, whose storage lasts until Apply() returns.
        x::MarkTraySOAParameters request{trayId_, {static_cast<std::uint32_t>(changes.size()), changes.data()}};
        // Set before the call, so that an answer arriving during it already finds the values.
        sent_ = now;
        calls_.SELVANEPeTraySOAValues(window_, kModifyAnswer, request);
    }
    view_.applyEnabled = false;
    SelectPaperOfSize();
}

bool ModifyTrayLogic::OnMessage(UINT message, WPARAM, LPARAM lParam) {
    // Once Closed() has zeroed window_, a late answer is left unhandled.
    if (message != kModifyAnswer || !window_) return false;
    const auto* status = reinterpret_cast<const x::SOAStatus*>(lParam);
    // A missing status counts as a failure. starting_ stays as it was, so the next Apply() still
    // sees the refused values as changes.
    if (!status || status->enumValue != 0) {
        MessageBox(window_, kModifyFailed, kBoxCaption, MB_OK);
        return true;
    }
    // The values the machine took become the ones a later Apply compares with.
    if (sent_) starting_ = *sent_;
    sent_.reset();
    return true;
}

}  // namespace trellan
