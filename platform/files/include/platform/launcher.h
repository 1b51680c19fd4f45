// Starting programs from a command line, without a shell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Starts the program named by the command line's first word with the other words
// as its arguments. Returns a value above 31 when it started, else the Windows
// program-start error: 2 file not found, 3 path not found, 5 access denied,
// 8 out of memory, 11 bad executable, 0 for anything else. The show state reaches
// the program in the environment variable TKV_SHOW_STATE. The child is reaped by a
// detached thread, so it never lingers as a zombie.
// The child inherits standard input, output and error only (every other descriptor is
// closed in it) and runs in a session of its own with no signal blocked, so a caller's
// sockets never live on in a program it started and an interrupt meant for one program
// does not end the other.
uint32_t WinExec(const char* commandLine, uint32_t showState);

namespace platform {

constexpr uint32_t kLaunchStarted = 33;

// A program the launcher started, as its starter sees it until it ends: whether it has ended and
// how, known from any thread once the launcher's reaping thread has collected it, and a
// descriptor that becomes readable then (and stays so), for a wait beside others.
class LaunchedProgram {
public:
    // program: the file started (the command line's first word as the launcher found it).
    LaunchedProgram(pid_t pid, std::string commandLine, std::string program = {});
    ~LaunchedProgram();
    LaunchedProgram(const LaunchedProgram&) = delete;
    LaunchedProgram& operator=(const LaunchedProgram&) = delete;

    pid_t Pid() const { return pid_; }
    const std::string& CommandLine() const { return commandLine_; }
    const std::string& Program() const { return program_; }
    // Readable once the program has ended; -1 when no descriptor could be made (Ended still
    // answers).
    int EndedFd() const { return endedFd_; }
    // True once it has ended, with its wait status in *waitStatus (when given).
    bool Ended(int* waitStatus = nullptr) const;
    // Called by the reaping thread.
    void SetEnded(int waitStatus);

private:
    const pid_t pid_;
    const std::string commandLine_;
    const std::string program_;
    int endedFd_ = -1;
    mutable std::mutex lock_;
    bool ended_ = false;
    int status_ = 0;
};

// WinExec, handing back the program it started (left as it was when none started).
uint32_t LaunchProgram(const char* commandLine, uint32_t showState, std::shared_ptr<LaunchedProgram>* started);

// A wait status as a trace names it: "exit status 1", "signal 6 (Aborted)".
std::string DescribeWaitStatus(int waitStatus);

// Splits a command line into words by the Windows rules: blanks separate words
// outside double quotes; 2n backslashes before a quote give n backslashes and the
// quote toggles quoting, 2n+1 give n backslashes and a literal quote; "" inside
// quotes is a literal quote. The first word (the program) takes no escapes.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The file a program word names: separators translated, a drive prefix read as the
// suite directory, a relative name against the install directory. When that file
// does not exist, a file of the same name in another letter case, or without its
// ".exe" ending, is taken instead.
std::string ResolveProgram(const std::string& word);

// The program-start error for an errno value.
uint32_t LaunchErrorFromErrno(int err);

}  // namespace platform
