// The processes a test of the report tool started or made others start: whether one has ended,
// and which still run with the test's runtime directory in their environment, so that every one
// of them is ended by pid when the test ends.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestProcesses.h"

namespace lorrim::test {

using testing_platform::Gone;
using testing_platform::ReadWhole;

// The live processes (this one aside) whose environment names the runtime directory; with a
// program name, only those running that program.
inline std::vector<pid_t> ProcessesOf(const std::string& runtime, const std::string& program = {}) {
    namespace fs = std::filesystem;
    std::vector<pid_t> found;
    const std::string mark = "TKV_RUNTIME_DIR=" + runtime + '\0';
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid() || Gone(pid)) continue;
        if (ReadWhole(e.path().string() + "/environ").find(mark) == std::string::npos) continue;
        if (!program.empty() && fs::path(ReadWhole(e.path().string() + "/cmdline").c_str()).filename() != program)
            continue;
        found.push_back(pid);
    }
    return found;
}

}  // namespace lorrim::test
