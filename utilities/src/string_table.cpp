/*
 * Turns numbers into fixed texts from two constant tables. The first is sparse and searched by
 * number, so its rows must stay in ascending order; the second is dense and indexed directly, so a
 * name's position is its program id. A program id without a name falls back to a string of the
 * first table. Neither lookup returns null: an unknown string number yields an empty text, so
 * callers can build a std::string from the result without a check. The texts are literals that
 * live as long as the program, so nobody frees them.
 */
#include "string_table.h"

#include <algorithm>
#include <iterator>

namespace ambrel {
namespace {

// One row of the string table. Numbers may have gaps between them, and a new row has to go in at
// its sorted place, because the binary search can miss a row that is out of order.
struct Entry {
    uint32_t id;
    const char* text;
};

// Kept sorted by number.
constexpr Entry kStrings[] = {
    {4, "Problem opening the Service Codes .csv files"},
    {5, "Problem opening Module .csv file"},
    {9, "Diagnostic Test"},
    {12, "Unknown Fault"},
    {13, "Unable to initialize the TKV Ambrel library.  Error in csv file path?"},
    {2320, "The password you have entered is incorrect."},
    {61204, "Problem opening Fault Codes .csv files"},
    {61205, "Problem opening Status Codes .csv files"},
    {61269, "CreateDate"},
    {61270, "CloseDate"},
    {61271, "Status"},
    {61272, "Product"},
    {61273, "MachineSerialNumber"},
    {61274, "Activity"},
    {61275, "CustomerName"},
    {61276, "Problem"},
    {61277, "Id"},
    {61278, "EmployeeNumber"},
    {61279, "MachinePhonePrefix"},
    {61280, "MachinePhoneNumber"},
    {61281, "MachinePhoneSuffix"},
    {61282, "Remarks"},
    {61283, "Path"},
    {61602, "System error: cannot execute program"},
    {61603, " "},
    {61604, "Executable file not found"},
    {61605, "Incorrect path for executable"},
    {61606, " "},
    {61607, "Sharing or network-protection error"},
    {61608, "Unable to execute program"},
    {61609, " "},
    {61610, "Insufficient memory to start application"},
    {61611, " "},
    {61612, "Incorrect Windows version"},
    {61613, "Error in executable file"},
    {61642, "A system or incompatible version error has occurred."},
    {61643, "File must be decompressed before it can be loaded."},
    {62011, "Unknown Status"},
    {62215, ".txt"},
    {62216, "Adding Session Trrail Event Successful"},
    {62217, "Could not open trail file - check access"},
    {62218, "Could  not open trail file - check path in \ntkvsetup.ini file"},
    {62219, "Could not open trail file - disk full"},
    {62220, "Could not open trail file - file not found"},
    {62221, "Could not open trail file - hardware error"},
    {62222, "Could not open trail file - lock violation"},
    {62223, "Could not open trail file - sharing violation"},
    {62224, "Could not open tail file - too many open files"},
    {62225, "Logging service unavailable."},
    {62226, "error opening trail file"},
    {62227, "Check for correct Sessions path in tkvsetup.ini."},
    {62239, "Unable to create file - no file name."},
};

// Program ids 0..76; null marks the ids that have no name of their own.
constexpr const char* kDiagnosticNames[] = {
    "Software Upgrade",
    "Machine Configuration and Tag Matrix",
    "System, Imaging, and IOT Configuration",
    "Paper Tray Configuration",
    "CRUs",
    "Version Information",
    "Network Configuration",
    "Network Configuration and State Information",
    "Network Configuration Backup",
    "Component Control",
    "Control Panel Diagnostics",
    "Image Disk Format",
    "Communication Tests",
    "Status",
    "Reset Administrator PIN",
    "Reset Platforms",
    "System Disk Diagnostics",
    "Software Verification",
    "ESS Logs",
    "ESS Tool",
    "ESS Online/Offline",
    "Mailbox",
    "Finisher Tests",
    "Finisher Setup",
    "Counters Display",
    "Faults",
    "ESS Counters Display",
    "Print Test Pattern",
    "Xerographic Diagnostics",
    "Get Network Data",
    "Echo Test",
    "IOT Variable NVM Initialization",
    "All IOT NVM Initialization",
    "Dust-off IOT NVM Initialization",
    "NVM Tool",
    "NVM Read/Write",
    "ESS Variable NVM Initialization",
    "Network Configuration Initialization",
    "Dust-off ESS NVM Initialization",
    "Restore ESS NVM",
    "Backup ESS NVM",
    "IOT Paper Path Setup",
    "IOT Paper Path Timing",
    "System Registration Setup",
    "Fuser Drives Test",
    nullptr,  // 45
    nullptr,  // 46
    nullptr,  // 47
    "Configuration",
    "Dial Tone Test",
    "System Usage Report",
    "Quillon Billing Report",
    "Call For Service Report",
    "Runtime Report",
    "ESS System Configuration",
    "Scanner Calibration",
    "IIT Motor Tests",
    "Scanner Tests",
    "DADF Sensor Tests",
    "DADF Clutch / Solenoid Tests",
    "Scanner Lamp Profile",
    "DADF Document Timing",
    "Video Path Diagnostics",
    "Lamp Life Reset",
    "IIT Skew Check",
    "Video and Controls POST",
    "IIOC Controller Tests",
    "Configuration Test",
    "ESS Self Test",
    "FAX Self Test",
    "Mailbox POST/SelfTests",
    "ESS Test Jobs",
    "ESS Error Log",
    "Character Map",
    "Preferences Tool",
    "Diagnostic Wayfell",
    "ESS Alternate Boot",
};

// Ids 0 to 76 make 77 entries. A name added or dropped by accident would shift the ids after it,
// and this stops the build when the count changes.
static_assert(std::size(kDiagnosticNames) == 77);

}  // namespace

const char* LoadString(uint32_t id) {
    // Finds the first row whose number is not below id. For 61270 that is the "CloseDate" row; for
    // 14, which has no row, it is the row of 2320.
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const Entry& e, uint32_t v) { return e.id < v; });
    // The end test comes first because a number above 62239 leaves no row to read. The equality
    // test then rejects a neighbour, so 14 gives an empty text and not the password message.
    return it != std::end(kStrings) && it->id == id ? it->text : "";
}

const char* DiagnosticName(int32_t programId) {
    // The sign is tested before the cast, since -1 as size_t would be a huge number. The range is
    // tested before the entry is read: 77 stops there, while 45 is in range but holds null.
    if (programId >= 0 && size_t(programId) < std::size(kDiagnosticNames) && kDiagnosticNames[programId])
        return kDiagnosticNames[programId];
    // Ids outside the table and ids with a null entry share this one answer, so a caller cannot
    // tell them apart by the name.
    return LoadString(kIdsDiagnosticTest);
}

}  // namespace ambrel
