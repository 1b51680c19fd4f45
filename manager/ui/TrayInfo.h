// The paper trays as the Paper Tray Configuration dialog last read them: twenty tray records
// (CTrayInfo), each with the texts its row shows, the ids it was read with and a copy of the
// attribute entries the machine sent, and the look-ups between those ids and their texts in
// syscfg.xlt.
//
// The rule it keeps: the records are read and written under the manager lock, one access at a
// time, because the tray queries of the configuration interface read them on RPC threads; an
// empty record matches no query.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OrvelXdr.hpp"

namespace trellan {

// The text of a key in a section of syscfg.xlt ("Unknown" when missing).
using SysCfgLookup = std::function<std::string(const std::string& section, std::uint32_t key)>;
// The lookup on the installation's syscfg.xlt.
SysCfgLookup InstalledSysCfg();

inline constexpr const char* kSectionTrayType = "TrayType";
inline constexpr const char* kSectionMediumColor = "MediumColor";
inline constexpr const char* kSectionMediumType = "MediumType";
inline constexpr const char* kSectionTrayAssignments = "TrayAssignments";

// Tray attributes the dialogs read and write.
enum TrayAttribute : std::uint32_t {
    kAttrMediumColor = 61,
    kAttrMediumType = 63,
    kAttrPriority = 102,
    kAttrTrayId = 110,
    kAttrTrayAssignment = 119,
    kAttrMediumSize = 125,
    kAttrWeight = 126,
    kAttrTrayType = 288,
};

struct CTrayInfo {
    bool filled = false;
    // The row's texts.
    std::string trayNumberText, lengthText, widthText, colorText, moduleNameText, mediumTypeText, weightText,
        trayAssignmentText, trayTypeText, spareText;
    // The attribute entries as the machine sent them, encoded (decoded again for each query).
    std::vector<std::uint8_t> attributes;
    std::uint32_t moduleKind = 0;
    std::uint32_t moduleWord = 0;
    orvelxdr::TrayId trayId{};
    std::uint32_t trayType = 0;
    std::uint32_t mediumColorId = 0;
    std::uint32_t mediumSize = 0;  // low 16 bits the width, high 16 bits the length
    std::uint32_t mediumTypeId = 0;
    std::uint8_t weight = 0;
    std::uint32_t trayAssignmentId = 0;
    std::uint8_t priority = 0;

    std::uint16_t Width() const { return static_cast<std::uint16_t>(mediumSize & 0xFFFF); }
    std::uint16_t Length() const { return static_cast<std::uint16_t>(mediumSize >> 16); }
};

// A record filled from one tray's answer: the ids its attributes carry (a copy of the entries
// kept), the tray type by module kind and tray number, and the texts. moduleName is the name
// of the module being read.
CTrayInfo TrayFromAnswer(const orvelxdr::MarkTrayAVPSeq& answer, std::uint32_t moduleKind,
                         const std::string& moduleName, const SysCfgLookup& lookup);

class TrayTable {
public:
    static constexpr int kRecords = 20;

    void Store(int index, CTrayInfo record);
    // Empties every record from index on.
    void EmptyFrom(int index);
    std::optional<CTrayInfo> At(int index) const;
    // The first filled record of that tray id (all three 16-bit parts): a copy of its entries.
    bool ByTrayId(const orvelxdr::TrayId& id, orvelxdr::MarkTrayAVPSeq& out) const;
    // The first filled record whose tray type is not 0 and whose size is {low, high}.
    bool ByMediumSize(const orvelxdr::MediumSize& size, orvelxdr::MarkTrayAVPSeq& out) const;

private:
    static bool Decode(const CTrayInfo& record, orvelxdr::MarkTrayAVPSeq& out);
    std::array<CTrayInfo, kRecords> records_;
};

// Text to id, through the sections of syscfg.xlt.
std::uint32_t MediumTypeIdOf(const std::string& text, const SysCfgLookup& lookup);
std::uint32_t MediumColorIdOf(const std::string& text, const SysCfgLookup& lookup);
std::uint32_t TrayAssignmentIdOf(const std::string& text, const SysCfgLookup& lookup);

}  // namespace trellan
