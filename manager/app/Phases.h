#pragma once
// One line on standard error per phase of the program's life, so that a headless run says
// where it is and why it stopped: "Trellan32: <what>".
#include <string>

namespace trellan {

void PhaseLine(const std::string& what);

}  // namespace trellan
