#pragma once
// Runs a program to its end for a test: started with posix_spawn in a folder of the test's
// choosing, its standard output and error captured, ended by pid (SIGKILL) when it outlives the
// time limit or the test leaves early.
#include <string>
#include <vector>

namespace testing_verstamp {

struct ProgramRun {
    bool started = false;
    bool timedOut = false;
    int status = -1;  // as waitpid gives it
    std::string out, err;
};

// argv[0] is the program's path; env is the whole environment ("NAME=value"); cwd empty keeps
// the test's own.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& cwd = {}, int timeoutMs = 20000);

// This process's environment with `set` added or replacing ("NAME=value").
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set);

}  // namespace testing_verstamp
