#include "Phases.h"

#include <cstdio>

#include "platform/MessageBox.h"

namespace trellan {

void PhaseLine(const std::string& what) {
    // One write per line, so lines of several threads never interleave.
    const std::string line = "Trellan32: " + what + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void TraceMessageBoxes() {
    platform::MessageBoxHandler shown = platform::SetMessageBoxHandler({});
    platform::SetMessageBoxHandler(
        [shown](HWND owner, const std::string& text, const std::string& caption, UINT type) {
            PhaseLine("message box: " + caption + ": " + text);
            return shown ? shown(owner, text, caption, type) : platform::MessageBoxDefaultAnswer(type);
        });
}

}  // namespace trellan
