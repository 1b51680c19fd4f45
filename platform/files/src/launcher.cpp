#include "platform/launcher.h"

#include "platform/paths.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <spawn.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool Exists(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

// Looks in dir for name ignoring letter case; empty when there is none.
std::string FindNoCase(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = dir + "/" + e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0, n = line.size();
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) return words;

    // The program name: quotes delimit it, backslashes are plain characters.
    std::string program;
    if (line[i] == '"') {
        size_t close = line.find('"', i + 1);
        program = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? n : close + 1;
    }
    while (i < n && !IsBlank(line[i])) program += line[i++];
    words.push_back(program);

    for (;;) {
        while (i < n && IsBlank(line[i])) ++i;
        if (i >= n) break;
        std::string word;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(line[i]))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    word.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        word += '"';
                        ++i;
                    }
                } else {
                    word.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    word += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                word += line[i++];
            }
        }
        words.push_back(word);
    }
    return words;
}

std::string ResolveProgram(const std::string& word) {
    std::string path = word;
    for (char& c : path)
        if (c == '\\') c = '/';
    // A drive prefix stands for the suite directory; ".\" is relative like any other.
    if (path.size() >= 2 && path[1] == ':') path = TranslatePath(word);
    if (!path.empty() && path[0] != '/') {
        std::string rel = path;
        while (rel.size() >= 2 && rel[0] == '.' && rel[1] == '/') rel.erase(0, 2);
        path = InstallDirectory() + "/" + rel;
    }
    if (Exists(path)) return path;
    auto slash = path.rfind('/');
    std::string dir = path.substr(0, slash == 0 ? 1 : slash), name = path.substr(slash + 1);
    if (std::string f = FindNoCase(dir, name); !f.empty()) return f;
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) {
        if (std::string f = FindNoCase(dir, name.substr(0, name.size() - 4)); !f.empty()) return f;
    }
    return path;
}

LaunchedProgram::LaunchedProgram(pid_t pid, std::string commandLine, std::string program)
    : pid_(pid),
      commandLine_(std::move(commandLine)),
      program_(std::move(program)),
      endedFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LaunchedProgram::~LaunchedProgram() {
    if (endedFd_ >= 0) close(endedFd_);
}

bool LaunchedProgram::Ended(int* waitStatus) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (ended_ && waitStatus) *waitStatus = status_;
    return ended_;
}

void LaunchedProgram::SetEnded(int waitStatus) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
        status_ = waitStatus;
    }
    if (endedFd_ >= 0) {
        const uint64_t one = 1;
        (void)!write(endedFd_, &one, sizeof one);
    }
}

std::string DescribeWaitStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = sigdescr_np(sig);
        return "signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : std::string());
    }
    return "wait status " + std::to_string(status);
}

uint32_t LaunchErrorFromErrno(int err) {
    switch (err) {
        case ENOENT: return 2;
        case ENOTDIR: return 3;
        case EACCES: return 5;
        case ENOMEM: return 8;
        case ENOEXEC: return 11;
        default: return 0;
    }
}

}  // namespace platform

uint32_t WinExec(const char* commandLine, uint32_t showState) {
    return platform::LaunchProgram(commandLine, showState, nullptr);
}

uint32_t platform::LaunchProgram(const char* commandLine, uint32_t showState,
                                 std::shared_ptr<LaunchedProgram>* started) {
    if (!commandLine) return 2;
    std::vector<std::string> words = platform::SplitCommandLine(commandLine);
    if (words.empty() || words[0].empty()) return 2;
    std::string program = platform::ResolveProgram(words[0]);

    struct stat st {};
    if (stat(program.c_str(), &st) != 0) return platform::LaunchErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return platform::LaunchErrorFromErrno(EACCES);

    std::vector<char*> argv;
    words[0] = program;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "TKV_SHOW_STATE=", 15) != 0) env.emplace_back(*e);
    env.push_back("TKV_SHOW_STATE=" + std::to_string(showState));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child gets standard input, output and error and nothing else of ours: a socket of this
    // process that lived on in it would keep taking posts after we died. Its own session keeps a
    // terminal's interrupt to us from ending it; it starts with no signal blocked and the usual
    // handling of the ending signals, whatever this process changed for its own loop.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return platform::LaunchErrorFromErrno(rc);
    // The reaping thread outlives this call, and may outlive whoever asked for the launch: every
    // shared library of the suite that carries this code is linked never to be unloaded
    // (tkv_never_unloaded), so its code stays while the thread waits.
    auto child = std::make_shared<platform::LaunchedProgram>(pid, commandLine, program);
    try {
        std::thread([child] {
            int status = 0;
            pid_t got;
            while ((got = waitpid(child->Pid(), &status, 0)) < 0 && errno == EINTR) {
            }
            // Reaped by someone else (the host ignores SIGCHLD): how it ended is unknown, read as 0.
            child->SetEnded(got == child->Pid() ? status : 0);
        }).detach();
    } catch (const std::exception&) {
        // No thread to reap it (out of threads or memory): a program nobody would wait for is not
        // left running; the launch fails as out of memory.
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return platform::LaunchErrorFromErrno(ENOMEM);
    }
    if (started) *started = std::move(child);
    return platform::kLaunchStarted;
}
