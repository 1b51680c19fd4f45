#include "Phases.h"

#include <cstdio>

namespace trellan {

void PhaseLine(const std::string& what) {
    // One write per line, so lines of several threads never interleave.
    const std::string line = "Trellan32: " + what + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace trellan
