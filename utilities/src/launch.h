// Launching programs with the launch errors turned into texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ambrel {

// The text shown for a program-start result, or nothing when it is not a failure
// (above 31, and 16).
std::optional<std::string> LaunchErrorText(uint32_t result);

using Launcher = std::function<uint32_t(const char* commandLine, uint32_t showState)>;

// Starts the program through the launcher; a failure with showErrors set is shown
// in the suite's box with the stop icon. Returns the launcher's result.
uint32_t WinExecReporting(const Launcher& launch, const char* commandLine, uint32_t showState, bool showErrors);

}  // namespace ambrel
