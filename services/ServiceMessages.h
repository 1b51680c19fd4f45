// Window messages the service modules and the call-back servers send to the client window.
#pragma once

#include <cstdint>

namespace tkv::svc {

inline constexpr std::uint32_t WM_TKV_CALL_FAILED = 1041;
inline constexpr std::uint32_t WM_TKV_ESSPM_RESULT = 1042;
inline constexpr std::uint32_t WM_TKV_MARK_RESULT = 1043;
inline constexpr std::uint32_t WM_TKV_ESSCOUNTERS_RESULT = 1044;
inline constexpr std::uint32_t WM_TKV_VIDEOMANAGER_RESULT = 1046;
inline constexpr std::uint32_t WM_TKV_REG_RESULT = 1047;
inline constexpr std::uint32_t TKV_MARK_FAILURE_ID = 1048;
inline constexpr std::uint32_t WM_TKV_DIAG_RESULT = 1049;
inline constexpr std::uint32_t WM_TKV_QMPM_RESULT = 1050;
inline constexpr std::uint32_t WM_TKV_TRIPLEA_RESULT = 1051;
inline constexpr std::uint32_t WM_TKV_FAULTLOG_RESULT = 1052;
inline constexpr std::uint32_t WM_TKV_UI_RESULT = 1053;
inline constexpr std::uint32_t WM_TKV_CRUMGR_RESULT = 1054;
inline constexpr std::uint32_t WM_TKV_IP_RESULT = 1055;
inline constexpr std::uint32_t WM_TKV_MACHINE_NOTIFY = 1056;
inline constexpr std::uint32_t WM_TKV_ESSCONFIG_RESULT = 1057;
inline constexpr std::uint32_t WM_TKV_COUNTERS_RESULT = 1058;
inline constexpr std::uint32_t WM_TKV_ESSFAULTLOG_RESULT = 1059;
inline constexpr std::uint32_t WM_TKV_COPY_RESULT = 1060;
inline constexpr std::uint32_t WM_TKV_SCAN_RESULT = 1061;
inline constexpr std::uint32_t WM_TKV_COMM_STATUS = 1062;
inline constexpr std::uint32_t WM_TKV_QUEUE_RESULT = 1063;
inline constexpr std::uint32_t WM_TKV_SYSMANAGER_RESULT = 1069;
inline constexpr std::uint32_t WM_TKV_MACHINE_EVENT = 1083;
inline constexpr std::uint32_t WM_TKV_SIM_MODE_CHANGE = 1038;
inline constexpr std::uint32_t WM_TKV_SIM_COMMAND = 1124;

// lParam of WM_TKV_CALL_FAILED: which kind of failure it reports.
inline constexpr std::intptr_t kFailedAfterSend = 0;     // sent, then failed or timed out
inline constexpr std::intptr_t kFailedNoResultCall = 1;  // a call without a result message
inline constexpr std::intptr_t kFailedBeforeReturn = 2;  // refused inside the export
// A waiting call failed while a call of its program that reports a result is still in flight:
// that call's answer or failure comes after this one.
inline constexpr std::intptr_t kFailedAheadOfInFlight = 3;

// The result kind of a ping's answer, used by no other call.
inline constexpr std::uintptr_t kPingKind = 100;

// The workstation's own service id in event registrations.
inline constexpr std::uint32_t kTkvServiceIdLocal = 18;
inline constexpr std::uint32_t kTkvServiceIdRemote = 34;
inline constexpr std::uint32_t kTkvProgram = 0x20000035;
inline constexpr std::uint32_t kRdtProgram = 0x20000013;

}  // namespace tkv::svc
