#pragma once
// One line on standard error per phase of the program's life, so that a headless run says
// where it is and why it stopped: "Trellan32: <what>".
#include <string>

namespace trellan {

void PhaseLine(const std::string& what);

// Writes every message box as a phase line too (before the box's own handler answers it), so a
// headless run stopped by one says why.
void TraceMessageBoxes();

}  // namespace trellan
