/*
 * Reads and writes the dialogs' settings through the platform's profile functions, with kSetupFile
 * as the file in each call, so callers name just a section and a key.
 */
#include "Settings.h"

#include <platform/profile.h>

#include <vector>

namespace corbel::ui {

int SettingInt(const char* section, const char* key, int defaultValue) {
    return GetPrivateProfileInt(section, key, defaultValue, kSetupFile);
}

std::string SettingText(const char* section, const char* key, const char* defaultValue) {
    // Values written by these dialogs are short; 4096 leaves room for anything hand-edited.
    std::vector<char> buffer(4096);
    const uint32_t n = GetPrivateProfileString(section, key, defaultValue, buffer.data(),
                                               static_cast<uint32_t>(buffer.size()), kSetupFile);
    // The returned count sets the length, so the unused rest of the buffer stays out of the
    // string.
    return std::string(buffer.data(), n);
}

bool WriteSetting(const char* section, const char* key, const std::string& value) {
    return WritePrivateProfileString(section, key, value.c_str(), kSetupFile) != 0;
}

}  // namespace corbel::ui
