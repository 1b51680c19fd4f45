/*
 * Turns one tray's decoded answer into a record of ids, row texts and re-encoded bytes, keeps such
 * records in a fixed table and answers queries from it. TrayFromAnswer builds a record without
 * taking the lock. Store then moves it into a slot under the manager lock, and the queries scan
 * the slots in index order under that lock, decoding the kept bytes afresh for the caller. The
 * reverse look-ups turn a text back into an id by probing the forward lookup key by key.
 */
#include "TrayInfo.h"

#include "ConfigurationInfo.h"
#include "ManagerLock.h"

namespace trellan {
namespace x = orvelxdr;
namespace {

// The reverse look-ups: keys searched in order; "Unknown" ends the search where it stops.
struct ReverseRule {
    const char* section;
    std::uint32_t keys;
    bool unknownStops;
    std::uint32_t none;
};
// Keys 0 to 39 are tried; 18 is the result both when "Unknown" comes first and when no key
// matches.
constexpr ReverseRule kMediumTypeRule{kSectionMediumType, 40, true, 18};
constexpr ReverseRule kMediumColorRule{kSectionMediumColor, 40, true, 16};
// A result of 0 can mean a match at key 0 or no match at all.
constexpr ReverseRule kAssignmentRule{kSectionTrayAssignments, 30, false, 0};

// The lowest matching key wins when texts repeat. With key 0 "White", key 1 "Blue" and key 2
// "Unknown", the color rule gives 1 for "Blue", but 16 for "Green", since the search ends at key
// 2.
std::uint32_t Reverse(const ReverseRule& rule, const std::string& text, const SysCfgLookup& lookup) {
    for (std::uint32_t key = 0; key < rule.keys; ++key) {
        const std::string value = lookup(rule.section, key);
        if (rule.unknownStops && value == "Unknown") return rule.none;
        if (value == text) return key;
    }
    return rule.none;
}

bool TrayTypeByNumber(std::uint32_t moduleKind) { return moduleKind == 55 || moduleKind == 57 || moduleKind == 58; }

}  // namespace

SysCfgLookup InstalledSysCfg() {
    return [](const std::string& section, std::uint32_t key) { return SysCfgText(section, key); };
}

CTrayInfo TrayFromAnswer(const x::MarkTrayAVPSeq& answer, std::uint32_t moduleKind, const std::string& moduleName,
                         const SysCfgLookup& lookup) {
    CTrayInfo t;
    t.filled = true;
    std::vector<std::uint8_t> buffer(XdrBufferSize);
    const x::XdrResult encoded = x::XdrEncodeChecked(x::XdrMarkTrayAVPSeq, &answer, buffer.data());
    // When encoding fails the bytes stay empty, which Decode turns into an empty list.
    if (encoded.ok) t.attributes.assign(buffer.begin(), buffer.begin() + encoded.used);
    for (std::uint32_t i = 0; i < answer.count; ++i) {
        const x::MarkTrayUnion& a = answer.items[i];
        switch (a.attributeId) {
            case kAttrMediumColor: t.mediumColorId = a.arm.enumValue; break;
            case kAttrMediumType: t.mediumTypeId = a.arm.enumValue; break;
            case kAttrPriority: t.priority = a.arm.u8Value; break;
            case kAttrTrayId: t.trayId = a.arm.trayId; break;
            case kAttrTrayAssignment: t.trayAssignmentId = a.arm.enumValue; break;
            case kAttrMediumSize:
                // Widened before the shift so that a large length cannot overflow a signed int.
                // Width 210 and length 297 give 297 * 65536 + 210 = 19464402.
                t.mediumSize = a.arm.moduleId.u16Value | (std::uint32_t{a.arm.moduleId.u16Value2} << 16);
                break;
            case kAttrWeight: t.weight = a.arm.u8Value; break;
            case kAttrTrayType: t.trayType = a.arm.enumValue; break;
            default: break;
        }
    }
    t.moduleWord = t.trayId.moduleId.u16Value | (std::uint32_t{t.trayId.moduleId.u16Value2} << 16);
    t.moduleKind = moduleKind;
    // Runs after the loop because it needs the tray id and overrides any type the answer carried.
    // For these kinds, trays other than 1 and 2 keep the answer's type, or 0 if it sent none.
    if (TrayTypeByNumber(moduleKind)) {
        if (t.trayId.u16Value == 1) t.trayType = 0;
        if (t.trayId.u16Value == 2) t.trayType = 1;
    } else {
        t.trayType = 2;
    }
    t.trayTypeText = lookup(kSectionTrayType, t.trayType);
    t.moduleNameText = moduleName;
    t.trayNumberText = std::to_string(t.trayId.u16Value);
    t.lengthText = std::to_string(t.Length());
    t.widthText = std::to_string(t.Width());
    t.weightText = std::to_string(t.weight);
    t.colorText = lookup(kSectionMediumColor, t.mediumColorId);
    t.mediumTypeText = lookup(kSectionMediumType, t.mediumTypeId);
    t.trayAssignmentText = lookup(kSectionTrayAssignments, t.trayAssignmentId);
    return t;
}

void TrayTable::Store(int index, CTrayInfo record) {
    if (index < 0 || index >= kRecords) return;
    ManagerLock::Hold hold;
    records_[static_cast<std::size_t>(index)] = std::move(record);
}

void TrayTable::EmptyFrom(int index) {
    ManagerLock::Hold hold;
    for (int i = index < 0 ? 0 : index; i < kRecords; ++i) records_[static_cast<std::size_t>(i)] = CTrayInfo{};
}

std::optional<CTrayInfo> TrayTable::At(int index) const {
    if (index < 0 || index >= kRecords) return std::nullopt;
    ManagerLock::Hold hold;
    const CTrayInfo& record = records_[static_cast<std::size_t>(index)];
    if (!record.filled) return std::nullopt;
    // The copy is made while the lock is still held, so the caller's record cannot change under
    // it.
    return record;
}

bool TrayTable::Decode(const CTrayInfo& record, x::MarkTrayAVPSeq& out) {
    if (record.attributes.empty()) {
        out = {};
        return true;
    }
    const x::XdrResult decoded = x::XdrDecodeChecked(x::XdrMarkTrayAVPSeq, &out, record.attributes.data(),
                                                     static_cast<std::uint16_t>(record.attributes.size()));
    // Releases whatever a partly decoded list had already allocated, so the caller has nothing to
    // free after false.
    if (!decoded.ok) x::XdrFreeRecord(x::XdrMarkTrayAVPSeq, &out);
    return decoded.ok != 0;
}

bool TrayTable::ByTrayId(const x::TrayId& id, x::MarkTrayAVPSeq& out) const {
    ManagerLock::Hold hold;
    for (const CTrayInfo& r : records_) {
        if (!r.filled) continue;
        // The first match settles the query: if its bytes fail to decode, later records are not
        // tried.
        if (SameModule(r.trayId.moduleId, id.moduleId) && r.trayId.u16Value == id.u16Value) return Decode(r, out);
    }
    return false;
}

bool TrayTable::ByMediumSize(const x::MediumSize& size, x::MarkTrayAVPSeq& out) const {
    ManagerLock::Hold hold;
    for (const CTrayInfo& r : records_) {
        if (!r.filled || r.trayType == 0) continue;
        if (r.Width() == size.u16Value && r.Length() == size.u16Value2) return Decode(r, out);
    }
    return false;
}

std::uint32_t MediumTypeIdOf(const std::string& text, const SysCfgLookup& lookup) {
    return Reverse(kMediumTypeRule, text, lookup);
}
std::uint32_t MediumColorIdOf(const std::string& text, const SysCfgLookup& lookup) {
    return Reverse(kMediumColorRule, text, lookup);
}
std::uint32_t TrayAssignmentIdOf(const std::string& text, const SysCfgLookup& lookup) {
    return Reverse(kAssignmentRule, text, lookup);
}

}  // namespace trellan
