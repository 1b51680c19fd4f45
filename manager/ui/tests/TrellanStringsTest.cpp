// The string table: the texts by number, byte for byte, and the empty text for other numbers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TrellanStrings.h"

namespace trellan {
namespace {

// Pins the wording of the string table, which LoadString reads by number, and the order of its
// rows. Known numbers must give their exact text, blanks and line ends included, and numbers
// without a row an empty one.
TEST(TrellanStrings, TextsByNumber) {
    const struct {
        unsigned id;
        const char* text;
    } rows[] = {
        {4, "Job Is PreProcessing"},
        {9, "Job Is Interrupted"},
        {10, "Job Is Faulted"},
        {12, "Job State Unknown"},
        {16, "Job Is Aborting"},
        {17, " of "},
        {23, "Communications loss with User Interface!"},
        {24, "Communications loss with Ess!"},
        {25, "User Interface Communications Re-Established!"},
        {26, "Ess Communications Re-Established!"},
        {27, "Main Controller Communications Re-Established!"},
        {28, "Communications loss with Main  Controller!"},
        {79, "Machine Communications Has Failed.  Select OK to try to reconnect"},
        {73, "Other"},
        {81, "Queue Command Failed"},
        {84, "Establishing Machine Communications"},
        {86, "Please Wait ..."},
        {87, "Illegal Access."},
        {20, "Mark"},
        {88, "Unable to retrieve IOT configuration data."},
        {92, "Warning:  Simulation Mode - Machine Data not valid !!"},
        {100, "Machine configuration incomplete.  Some functions may not work.\r\nClick Close."},
    };
    for (const auto& row : rows) EXPECT_STREQ(LoadString(row.id), row.text) << row.id;
    // Numbers below, between and above the rows in use. The result must be an empty string and not
    // a null pointer, which EXPECT_STREQ would count as different.
    for (unsigned id : {0u, 3u, 18u, 22u, 29u, 80u, 89u, 4294967295u}) EXPECT_STREQ(LoadString(id), "") << id;
}

TEST(TrellanStrings, OneRowPerNumberInOrder) {
    // Starting from 0 also rules out a row numbered 0. The strict comparison catches a repeated
    // number as well as a misplaced one: 9 after 9 fails just as 9 after 10 does.
    unsigned previous = 0;
    for (const StringRow& row : StringTable()) {
        EXPECT_GT(row.id, previous) << "rows out of order or repeated at " << row.id;
        previous = row.id;
    }
}

}  // namespace
}  // namespace trellan
