// The library's string table, keyed by string number.
#pragma once

#include <cstdint>

namespace ambrel {

enum StringId : uint32_t {
    kIdsServiceReadError = 4,
    kIdsModuleReadError = 5,
    kIdsDiagnosticTest = 9,
    kIdsUnknownFault = 12,
    kIdsInitFailed = 13,
    kIdsPasswordWrong = 2320,
    kIdsFaultReadError = 61204,
    kIdsStatusReadError = 61205,
    kIdsSessionValueFirst = 61269,  // 61269..61283: the session record's value names
    kIdsLaunchErrorFirst = 61602,   // 61602 + result 0..11
    kIdsLaunchSystemError = 61642,
    kIdsLaunchCompressed = 61643,
    kIdsUnknownStatus = 62011,
    kIdsTrailExtension = 62215,
    kIdsTrailCodeFirst = 62216,  // 62216 + code 0..9
    kIdsTrailOtherError = 62226,
    kIdsTrailCheckPath = 62227,
    kIdsTrailNoFileName = 62239,
};

// The string of that number; empty for a number the table does not hold.
const char* LoadString(uint32_t id);

// The display name of a diagnostic program ("Diagnostic Test" for an unknown id).
const char* DiagnosticName(int32_t programId);

}  // namespace ambrel
