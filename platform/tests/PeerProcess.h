#pragma once
// The test side of the peer program (peer/PeerCommands.h): starts it with posix_spawn, speaks
// to it line by line through pipes, and ends it by pid when the object goes, also when a test
// fails half-way. Every read has a time-out, so a silent peer fails the test instead of hanging.
#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

namespace testing_platform {

class PeerProcess {
public:
    // Starts the peer with this process's environment plus `env` ("NAME=value", replacing).
    // args: the program's arguments.
    explicit PeerProcess(const std::vector<std::string>& env = {}, const std::string& program = {},
                         const std::vector<std::string>& args = {});
    ~PeerProcess();  // SIGKILL and reap when still running
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Sends one command line and returns its reply ("ok ...", "err ..."), or "timeout" /
    // "eof" when none came. Notices read meanwhile are kept for WaitNotice.
    std::string Command(const std::string& line, int timeoutMs = 20000);
    // Writes a command line without waiting for its reply (read it later with Reply()). False
    // when it cannot be written (the peer has ended): the reason is in LastError() and on
    // standard error, and this process is not ended by SIGPIPE.
    bool Send(const std::string& line);
    const std::string& LastError() const { return error_; }
    std::string Reply(int timeoutMs = 20000);
    // The reply's words after "ok"; empty when it was not "ok".
    static std::vector<std::string> Words(const std::string& reply);
    // Waits for a notice line ("! ...") starting with prefix; its text (without "! ") in *line.
    bool WaitNotice(const std::string& prefix, std::string* line = nullptr, int timeoutMs = 20000);

    // The exit status as waitpid gives it, or -1 when it has not ended within the time.
    int Wait(int timeoutMs = 20000);
    void Kill(int sig = 9);
    // The pid of a peer started, killed and reaped here: an id no process has now; 0 when the
    // peer did not start or end.
    static pid_t Reaped();

private:
    bool ReadLine(std::string* line, int timeoutMs);

    pid_t pid_ = -1;
    int in_ = -1;   // the peer's standard input
    int out_ = -1;  // the peer's standard output
    std::string buffer_;
    std::deque<std::string> notices_;
    bool reaped_ = false;
    int status_ = 0;
    std::string error_;
};

}  // namespace testing_platform
