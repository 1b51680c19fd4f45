// Look-ups over the machine dialogs' fixed tables (DialogTables.def): job type and state texts,
// the bar's JOBSTATES keys and sub-state texts, the popup menus, the tray colours and bitmaps,
// and the status families.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace trellan {

// A COLORREF, 0x00BBGGRR.
using COLORREF = std::uint32_t;

struct MenuItem {
    int command;
    const char* text;
};

// "Unknown" for a type without a row.
const char* JobTypeText(std::int64_t type);
// The string table number of a job state's text (12 for a state without a row) and the text.
unsigned JobStateStringId(std::int64_t state);
std::string JobStateText(std::int64_t state);
// The JOBSTATES key of a job state (8 for a state without a row).
int JobStatesKey(std::int64_t state);
// The text of a processing job's sub-state; null when the sub-state has none.
const char* SubStateText(std::int64_t subState);

std::span<const MenuItem> JobListPopup();
std::span<const MenuItem> StatusPopup();
// The bar's menu: the command of each STATUSBARMENU key 0 to 5, in order.
std::span<const int> StatusBarMenuCommands();

// Fill of a medium colour id (white for others) and bitmap of a medium type id (118 for others).
COLORREF MediumColorFill(std::int64_t id);
int MediumTypeBitmap(std::int64_t id);

// A status kind's family and the first word compared (1 or 2); nullopt for kinds outside 1-8.
struct StatusFamily {
    int family;
    int firstWord;
};
std::optional<StatusFamily> StatusFamilyOf(std::uint32_t kind);

}  // namespace trellan
