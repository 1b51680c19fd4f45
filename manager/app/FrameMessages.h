#pragma once
// The window messages, system commands and menu commands of the interface manager's frame.
#include "platform/Types.h"

namespace trellan {

// Window messages the frame's map knows that the platform does not define. The values are the
// Windows ones, so the tables read like the program's own.
inline constexpr UINT WM_QUERYOPEN = 0x0013;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;

inline constexpr UINT WM_TRELLAN_MODE_REPLY = 1037;
inline constexpr UINT WM_TKV_SIM_MODE_CHANGE = 1038;
inline constexpr UINT WM_TKV_CALL_FAILED = 1041;
inline constexpr UINT WM_TKV_DIAG_RESULT = 1049;
inline constexpr UINT WM_TKV_MACHINE_NOTIFY = 1056;
inline constexpr UINT WM_TKV_COMM_STATUS = 1062;
inline constexpr UINT WM_TKV_MACHINE_EVENT = 1083;
inline constexpr UINT WM_TRELLAN_NVM_FTP_LOAD = 1136;
inline constexpr UINT WM_TRELLAN_UI_COMMAND = 1137;
inline constexpr UINT WM_TRELLAN_CFG_ENGINE_VALUES = 1224;
inline constexpr UINT WM_TRELLAN_CFG_MODULE_VALUES = 1225;
inline constexpr UINT WM_TRELLAN_CFG_TAGS = 1227;
inline constexpr UINT WM_TRELLAN_STATUS_DLG_CLOSED = 1228;
inline constexpr UINT WM_TRELLAN_JOBQ_DLG_CLOSED = 1229;
// The NVM load engine's: the frame's category-2 notifications (ignored), the answer to its
// Enter, and the answers to its location requests with and without a module entry.
inline constexpr UINT WM_TRELLAN_NVM_NOTIFY = 1230;
inline constexpr UINT WM_TRELLAN_NVM_ENTERED = 1231;
inline constexpr UINT WM_TRELLAN_NVM_MODULE_REPLY = 1232;
inline constexpr UINT WM_TRELLAN_NVM_REPLY = 1233;
inline constexpr UINT WM_TRELLAN_CLOSE_CALL = 1235;
inline constexpr UINT WM_TRELLAN_STARTUP = 1236;
inline constexpr UINT WM_TRELLAN_CFG_PLATFORMS = 1237;
inline constexpr UINT WM_TRELLAN_CFG_SERVICES = 1238;
inline constexpr UINT WM_TRELLAN_FTP_COMMAND = 1241;
inline constexpr UINT WM_TRELLAN_CFG_SYSTEM_VALUES = 1242;
inline constexpr UINT WM_TRELLAN_CFG_TRAYS_DONE = 1243;
inline constexpr UINT WM_TRELLAN_CLOSE_SESSION = 1244;
inline constexpr UINT WM_TRELLAN_CFG_STATUS_LIST = 1245;
inline constexpr UINT WM_TRELLAN_CFG_TIMER = 1246;
inline constexpr UINT WM_TRELLAN_ENTER_INTRUSIVE = 1247;
inline constexpr UINT WM_TRELLAN_CFG_SW_VERSION = 1248;
inline constexpr UINT WM_TRELLAN_RECONNECT = 1249;
inline constexpr UINT WM_TRELLAN_MESSAGE_BOX = 1250;
// A client asked for the NVM location load (wParam its reply message, lParam its window).
inline constexpr UINT WM_TRELLAN_NVM_LOAD = 1251;
inline constexpr UINT WM_TRELLAN_CFG_LAST_REPLY = 1252;
inline constexpr UINT WM_TRELLAN_CFG_IOT55 = 1254;

// Link status words of WM_TKV_COMM_STATUS.
inline constexpr WPARAM kCommLinkBack = 3;     // posted by the frame when the link came back
inline constexpr WPARAM kCommDriverLink = 77;  // lParam 2 link lost, 3 ping received
inline constexpr LPARAM kDriverLinkLost = 2;
inline constexpr LPARAM kDriverPing = 3;

inline constexpr std::uintptr_t kRestartTimer = 100;
inline constexpr UINT kRestartDelayMs = 10000;
// The NVM load engine's guard on each location request's answer.
inline constexpr std::uintptr_t kNvmGuardTimer = 160;

// Menu commands.
inline constexpr UINT ID_CLOSE_CALL = 32774;
inline constexpr UINT ID_SEND_REQUESTS = 32780;
inline constexpr UINT ID_PING_ON = 32781;
inline constexpr UINT ID_PING_OFF = 32782;
inline constexpr UINT ID_SHOW_CLIENTS = 32793;
inline constexpr UINT ID_SETUP_COMM = 32812;
inline constexpr UINT ID_TRAYS = 32813;
inline constexpr UINT ID_NEW_API = 32814;
inline constexpr UINT ID_READ_CONFIG = 32818;
inline constexpr UINT ID_VIEW_JOBQUEUE = 32819;
inline constexpr UINT ID_VIEW_STATUS = 32820;
inline constexpr UINT ID_DIAL = 32827;
inline constexpr UINT ID_DISCONNECT = 32828;
inline constexpr UINT ID_CONNECT = 32829;
inline constexpr UINT ID_FILE_NEW = 57600;
inline constexpr UINT ID_FILE_OPEN = 57601;
inline constexpr UINT ID_FILE_PRINT_SETUP = 57606;
inline constexpr UINT ID_FILE_PRINT = 57607;
inline constexpr UINT ID_FILE_PRINT_DIRECT = 57608;
inline constexpr UINT ID_FILE_PRINT_PREVIEW = 57609;
inline constexpr UINT ID_APP_ABOUT = 57664;

inline constexpr int kToolbarId = 0xE800;
inline constexpr int kStatusBarId = 59393;

}  // namespace trellan
