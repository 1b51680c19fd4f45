// The platform's message-box call, as the library uses it.
#pragma once

#include <cstdint>
#include <string>

namespace ambrel {

int32_t PlatformMessageBox(uint32_t owner, const std::string& text, const std::string& caption, uint32_t style);

}  // namespace ambrel
