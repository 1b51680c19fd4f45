/*
 * Answers lookups by code from constant tables whose rows all come from one .def file. Each table
 * defines the macro for its kind of row and includes that file again, so a new row needs no change
 * here. The lookups scan their table from the start, take the first match and otherwise return a
 * fixed fallback, or an empty answer where the caller has to decide.
 */
#include "DialogTables.h"

#include <vector>

#include "TrellanStrings.h"

namespace trellan {
namespace {

struct TextRow {
    std::int64_t key;
    const char* text;
};
struct StateRow {
    std::int64_t state;
    unsigned stringId;
    int key;
};
struct ValueRow {
    std::int64_t key;
    std::uint32_t value;
};
struct FamilyRow {
    std::uint32_t kind;
    StatusFamily family;
};

constexpr TextRow kJobTypes[] = {
#define JOB_TYPE(type, text) {type, text},
#include "DialogTables.def"
};
constexpr StateRow kJobStates[] = {
#define JOB_STATE(state, stringId, key) {state, stringId, key},
#include "DialogTables.def"
};
constexpr TextRow kSubStates[] = {
#define SUB_STATE(subState, text) {subState, text},
#include "DialogTables.def"
};
// The menu name is pasted onto POPUP_, so a Status row becomes POPUP_Status, which is empty here,
// and only the JobList rows remain, in file order. Both helpers are undefined afterwards because
// the next table defines them the other way round.
constexpr MenuItem kJobListPopup[] = {
#define POPUP(menu, command, text) POPUP_##menu(command, text)
#define POPUP_JobList(command, text) {command, text},
#define POPUP_Status(command, text)
#include "DialogTables.def"
#undef POPUP_JobList
#undef POPUP_Status
};
constexpr MenuItem kStatusPopup[] = {
#define POPUP(menu, command, text) POPUP_##menu(command, text)
#define POPUP_JobList(command, text)
#define POPUP_Status(command, text) {command, text},
#include "DialogTables.def"
#undef POPUP_JobList
#undef POPUP_Status
};
constexpr int kBarMenu[] = {
#define BAR_MENU(key, command) command,
#include "DialogTables.def"
};
constexpr ValueRow kColors[] = {
#define MEDIUM_COLOR(id, colorref) {id, colorref},
#include "DialogTables.def"
};
constexpr ValueRow kBitmaps[] = {
#define MEDIUM_BITMAP(type, bitmap) {type, bitmap},
#include "DialogTables.def"
};
constexpr FamilyRow kFamilies[] = {
#define STATUS_FAMILY(kind, family, first) {kind, {family, first}},
#include "DialogTables.def"
};

// Callers name Row explicitly, since it cannot be deduced from an array passed as a span.
template <class Row>
const Row* Find(std::span<const Row> rows, std::int64_t key) {
    for (const Row& r : rows)
        if (r.key == key) return &r;
    return nullptr;
}

// Separate from Find because the key of a StateRow is an answer, not the value searched for; Find
// would compile and compare the wrong column.
const StateRow* FindState(std::int64_t state) {
    for (const StateRow& r : kJobStates)
        if (r.state == state) return &r;
    return nullptr;
}

}  // namespace

const char* JobTypeText(std::int64_t type) {
    const TextRow* r = Find<TextRow>(kJobTypes, type);
    return r ? r->text : "Unknown";
}

unsigned JobStateStringId(std::int64_t state) {
    const StateRow* r = FindState(state);
    // The fallback is itself a string id, so JobStateText loads string 12 for a state without a
    // row.
    return r ? r->stringId : 12;
}

std::string JobStateText(std::int64_t state) { return LoadString(JobStateStringId(state)); }

int JobStatesKey(std::int64_t state) {
    const StateRow* r = FindState(state);
    return r ? r->key : 8;
}

// Null for a sub-state without a row, so callers have to check before using the text.
const char* SubStateText(std::int64_t subState) {
    const TextRow* r = Find<TextRow>(kSubStates, subState);
    return r ? r->text : nullptr;
}

std::span<const MenuItem> JobListPopup() { return kJobListPopup; }
std::span<const MenuItem> StatusPopup() { return kStatusPopup; }
std::span<const int> StatusBarMenuCommands() { return kBarMenu; }

COLORREF MediumColorFill(std::int64_t id) {
    const ValueRow* r = Find<ValueRow>(kColors, id);
    return r ? r->value : 0xFFFFFF;
}

int MediumTypeBitmap(std::int64_t id) {
    const ValueRow* r = Find<ValueRow>(kBitmaps, id);
    return r ? static_cast<int>(r->value) : 118;
}

std::optional<StatusFamily> StatusFamilyOf(std::uint32_t kind) {
    for (const FamilyRow& r : kFamilies)
        if (r.kind == kind) return r.family;
    return std::nullopt;
}

}  // namespace trellan
