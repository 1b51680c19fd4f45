/*
 * Reads setup values through the Windows-style profile calls, keeping nothing between reads.
 */
#include "SimHost.h"

#include "platform/profile.h"

#include <vector>

namespace sim {

std::string SimHost::ProfileString(const char* section, const char* key, const char* defaultValue,
                                   const std::string& file) {
    std::vector<char> buffer(1024);
    uint32_t n = GetPrivateProfileString(section, key, defaultValue, buffer.data(),
                                         static_cast<uint32_t>(buffer.size()), file.c_str());
    // Built from the returned length, which leaves out the terminator. Text beyond 1023 characters
    // is cut to fit the buffer.
    return std::string(buffer.data(), n);
}

int32_t SimHost::ProfileInt(const char* section, const char* key, int32_t defaultValue) {
    return GetPrivateProfileInt(section, key, defaultValue, "tkvsetup32.ini");
}

}  // namespace sim
