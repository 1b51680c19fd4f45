#pragma once
// The calls the echo build of the manager answers with what they carried: one service value
// read (an AttributeSeq argument) per service whose results can carry such a sequence back.
// The echo stack answers each of them with that same sequence, as the kind given here (8, a
// SOAStatus, or 5, the AttributeSeq itself); a client that puts its process id and a sequence
// number into the sequence can tell its own answers, in its own order, from any other's.
//
// Spread over these services, a hundred clients with one call outstanding each stay inside the
// stack's limit of one call in flight and 25 waiting per service.
#include <cstdint>
#include <span>

#include "TrellanRelay.h"

namespace trellan::echo {

struct EchoRow {
    std::uint16_t procedure;
    std::uint16_t subOperation;
    std::uint32_t relayMessage;  // the service's relay message
    std::uint32_t kind;          // the answer's result kind: 8 SOAStatus, 5 AttributeSeq
    const char* name;            // the export
};

inline std::span<const EchoRow> EchoRows() {
    using namespace trellan::relay;
    static constexpr EchoRow rows[] = {
        {10, 23, WM_RELAY_DIAG_REPLY, 8, "DiagServiceRDTLOAValuesV1"},
        {15, 4, WM_RELAY_SYSMANAGER_REPLY, 8, "SMServiceLOAValuesV1"},
        {16, 1, WM_RELAY_MARK_REPLY, 8, "MarkServiceLOAValues"},
        {17, 4, WM_RELAY_SCAN_REPLY, 8, "ScanServiceLOAValuesV1"},
        {18, 2, WM_RELAY_COPY_REPLY, 8, "CopyServiceLOAValuesV1"},
        {19, 0, WM_RELAY_IP_REPLY, 8, "IPServiceLOAValuesV1"},
        {20, 1, WM_RELAY_UI_REPLY, 5, "UIClientServiceLOAValuesV1"},
        {23, 1, WM_RELAY_QMPM_REPLY, 8, "QMPlatformManagerLOAValuesV1"},
        {24, 0, WM_RELAY_VIDEOMANAGER_REPLY, 8, "VideoManagerServiceLOAValuesV1"},
        {30, 5, WM_RELAY_ESSPM_REPLY, 8, "ESSPlatformManagerLOAValuesV1"},
    };
    return rows;
}

}  // namespace trellan::echo
