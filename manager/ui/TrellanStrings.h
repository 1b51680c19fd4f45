// The interface manager's string table: the texts its dialogs and boxes show, looked up by the
// resource number the rest of the manager uses for them (a message-box request names its text by
// number). Stands in for the program's STRINGTABLE resource and LoadString; the rule it keeps is
// the resource's: one text per number, and an unknown number reads as the empty string.
#pragma once

#include <span>

namespace trellan {

// The numbers the manager's own code names.
enum StringId : unsigned {
    kStrJobStateFirst = 4,  // 4 to 16: the job state texts
    kStrOf = 17,
    kStrLossUserInterface = 23,
    kStrLossEss = 24,
    kStrUserInterfaceBack = 25,
    kStrEssBack = 26,
    kStrMainControllerBack = 27,
    kStrLossMainController = 28,
    kStrOther = 73,
    kStrCommFailed = 79,
    kStrQueueCommandFailed = 81,
    kStrEstablishing = 84,
    kStrPleaseWait = 86,
    kStrIllegalAccess = 87,
    kStrCannotEnterIntrusive = 61446,
};

// One row of the table.
//   id:   the resource number.
//   text: the text, byte for byte as shown (blanks included).
struct StringRow {
    unsigned id;
    const char* text;
};

// The rows, sorted by number.
std::span<const StringRow> StringTable();

// The text of id; "" when the table has no such row. The pointer stays valid for the program's life.
const char* LoadString(unsigned id);

}  // namespace trellan
