// The setup-file keys the driver's dialogs read and write.
#pragma once

#include <string>

namespace corbel::ui {

inline constexpr char kSetupFile[] = "tkvsetup32.ini";
inline constexpr char kModemTypeFile[] = "tvkmodms.ini";

int SettingInt(const char* section, const char* key, int defaultValue);
std::string SettingText(const char* section, const char* key, const char* defaultValue);
// False when the profile engine refused the value (CR or LF in it) or could not write.
bool WriteSetting(const char* section, const char* key, const std::string& value);

}  // namespace corbel::ui
