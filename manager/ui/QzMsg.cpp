/*
 * Looks up message texts in an INI file; the path is built again for each lookup, so nothing is
 * kept between calls.
 */
#include "QzMsg.h"

#include <Ambrel32.h>
#include <platform/profile.h>

namespace trellan {

std::string QzMsgPath() {
    char folder[AMBREL_TEXT_SIZE] = {};
    GetTkvProfileString("PATHSET", "csvPath", "c:\\", folder, sizeof folder);
    return std::string(folder) + "qzmsg.xlt";
}

std::string QzMsgText(const char* section, int key) {
    char text[AMBREL_TEXT_SIZE] = {};
    GetPrivateProfileString(section, std::to_string(key).c_str(), "Unknown", text, sizeof text, QzMsgPath().c_str());
    return text;
}

}  // namespace trellan
