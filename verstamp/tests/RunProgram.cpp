/*
 * Starts a program with its output and error going into two pipes, collects both until they close,
 * then waits for the exit status. One deadline covers reading and waiting. When it passes, the
 * function just returns with timedOut set, and Child's destructor kills and reaps the process.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>

extern char** environ;

namespace testing_verstamp {
namespace {

// The monotonic clock does not jump when the system time is set, so deadlines hold.
long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Ends the child by pid on every way out of RunProgram, and reaps it.
struct Child {
    pid_t pid = -1;
    bool reaped = false;
    int status = -1;
    ~Child() {
        // The pid test matters: kill with -1 would signal every process this one may signal.
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
};

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        // Keyed by name, so a later entry replaces an earlier one and each name appears once. The
        // result comes out sorted by name.
        vars[kv.substr(0, kv.find('='))] = kv;
    }
    for (const std::string& kv : set) vars[kv.substr(0, kv.find('='))] = kv;
    std::vector<std::string> env;
    for (auto& [name, kv] : vars) env.push_back(kv);
    return env;
}

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
                      int timeoutMs) {
    ProgramRun run;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the pipe ends out of the child; the copies dup2 makes as 1 and 2 do not
    // carry the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return run;
    }
    // posix_spawn wants non-const char pointers, so these are copies. They must not change once
    // argp and envp point into them.
    std::vector<std::string> args = argv, vars = env;
    std::vector<char*> argp, envp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    Child child;
    const int rc = posix_spawn(&child.pid, args[0].c_str(), &fa, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // While this process held a write end, the reads below would never see the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        child.pid = -1;
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }
    run.started = true;

    const long long deadline = NowMs() + timeoutMs;
    // Both pipes are watched together, since a child blocked on a full error pipe would otherwise
    // never finish its output.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        const long long left = deadline - NowMs();
        if (left <= 0) {
            run.timedOut = true;
            break;
        }
        const int r = poll(fds, 2, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the closed pipe drops out while the other is
                // still read.
                fds[i].fd = -1;
                --open;
                continue;
            }
            sinks[i]->append(buf, static_cast<std::size_t>(n));
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    // Closed pipes do not mean the child has ended, so it is polled every 2 ms until the same
    // deadline. After a timeout the status stays -1.
    while (!run.timedOut) {
        const pid_t r = waitpid(child.pid, &child.status, WNOHANG);
        if (r == child.pid) {
            child.reaped = true;
            run.status = child.status;
            break;
        }
        if (NowMs() >= deadline) {
            run.timedOut = true;
            break;
        }
        timespec ts{0, 2 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return run;
}

}  // namespace testing_verstamp
