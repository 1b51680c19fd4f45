// The machine dialogs' message texts: qzmsg.xlt, an INI file in the folder PATHSET csvPath
// names (the folder's text followed directly by the file name, "c:\" by default, the suite
// directory). A text is read by section and decimal key, at most 259 characters, "Unknown" when
// the file, the section or the key is missing.
#pragma once

#include <string>

namespace trellan {

inline constexpr const char* kQzStatusBarMenu = "STATUSBARMENU";
inline constexpr const char* kQzJobStates = "JOBSTATES";
inline constexpr const char* kQzMiscMsg = "MISCMSG";

// The file's path as the dialogs read it.
std::string QzMsgPath();
std::string QzMsgText(const char* section, int key);

}  // namespace trellan
