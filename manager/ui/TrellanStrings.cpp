/*
 * Finds a text by its number with a binary search over a constant array, so a row added out of
 * order could make look-ups miss without any error. StringTable exposes the same rows as a span.
 * Both hand out static storage, which callers must not free.
 */
#include "TrellanStrings.h"

#include <algorithm>
#include <iterator>

namespace trellan {
namespace {

// Kept sorted by number.
constexpr StringRow kStrings[] = {
    {4, "Job Is PreProcessing"},
    {5, "Job Is Pending"},
    {6, "Job Is Deferred"},
    {7, "Job Is Processing"},
    {8, "Job Is Paused"},
    {9, "Job Is Interrupted"},
    {10, "Job Is Faulted"},
    {11, "Job Has Completed"},
    {12, "Job State Unknown"},
    {13, "Job Has Been Cancelled"},
    {14, "Job Is Terminating"},
    {15, "Job Has Been Held"},
    {16, "Job Is Aborting"},
    {17, " of "},
    {20, "Mark"},
    {23, "Communications loss with User Interface!"},
    {24, "Communications loss with Ess!"},
    {25, "User Interface Communications Re-Established!"},
    {26, "Ess Communications Re-Established!"},
    {27, "Main Controller Communications Re-Established!"},
    {28, "Communications loss with Main  Controller!"},
    {73, "Other"},
    {79, "Machine Communications Has Failed.  Select OK to try to reconnect"},
    {81, "Queue Command Failed"},
    {84, "Establishing Machine Communications"},
    {85,
     "Installation has not been completed on this machine.\r\nUse configuration tools to complete "
     "this process before proceeding."},
    {86, "Please Wait ..."},
    {87, "Illegal Access."},
    {88, "Unable to retrieve IOT configuration data."},
    {92, "Warning:  Simulation Mode - Machine Data not valid !!"},
    {95,
     "Unable to get Service List from machine.\r\nSelect OK to re-initialize communications, or "
     "cancel to proceed."},
    {100, "Machine configuration incomplete.  Some functions may not work.\r\nClick Close."},
    {61446,
     "Cannot enter Intrusive diagnostics.\nLocal Connection is currently active!\nTry "
     "reconnecting again at a  Later Time!"},
};

}  // namespace

std::span<const StringRow> StringTable() { return kStrings; }

// The search lands on the first row whose number is not below id, so the number must still be
// compared. For 18 it stops at row 20, which differs, and the result is "". For 70000 it reaches
// the end.
const char* LoadString(unsigned id) {
    const auto* row = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                       [](const StringRow& r, unsigned n) { return r.id < n; });
    // The end test comes first because the end position must not be dereferenced.
    return row != std::end(kStrings) && row->id == id ? row->text : "";
}

}  // namespace trellan
