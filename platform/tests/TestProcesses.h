// What a test that starts programs needs to watch them: a spawned process with its output in
// files (ended by pid when it goes), whether a process has ended, its command line, and which
// process serves a local socket.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_platform {

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gone once /proc no longer lists it or it is a zombie.
inline bool Gone(pid_t pid) {
    const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

inline bool WaitGone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (Gone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Waits (bounded) until the child has ended, leaving it unreaped.
inline bool WaitZombie(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline std::vector<std::string> CommandLineOf(pid_t pid) {
    const std::string raw = ReadWhole("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> words;
    std::string word;
    for (char c : raw) {
        if (c) {
            word += c;
        } else {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// How many descriptors the process holds open now; -1 when its /proc entry cannot be read.
inline int DescriptorsOf(pid_t pid) {
    DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return pid == ::getpid() ? n - 1 : n;  // less the one reading the folder
}

// The lowest descriptor number the process does not use (-1 when its /proc entry cannot be
// read): as its soft limit of open files, it leaves the process no descriptor to open.
inline int FirstFreeDescriptor(pid_t pid) {
    DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return -1;
    std::vector<bool> used;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::size_t fd = std::stoul(e->d_name);
        if (fd >= used.size()) used.resize(fd + 1);
        used[fd] = true;
    }
    ::closedir(d);
    std::size_t n = 0;
    while (n < used.size() && used[n]) ++n;
    return static_cast<int>(n);
}

// Sets another process's soft limit of open files (its hard limit stays): false when refused.
inline bool LimitDescriptors(pid_t pid, rlim_t soft) {
    rlimit now{};
    if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &now) != 0) return false;
    rlimit next{soft, now.rlim_max};
    return soft <= now.rlim_max && ::prlimit(pid, RLIMIT_NOFILE, &next, nullptr) == 0;
}

// The pid of the process accepting on the local socket, from its peer credentials; 0 when none
// accepts.
inline pid_t PeerPid(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    pid_t pid = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
    }
    ::close(fd);
    return pid;
}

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

// The environment for a program a test starts: own (the run's directories and settings), then
// this process's environment less every entry that begins with one of dropped (those the run
// sets itself, and the user's own directories).
inline std::vector<std::string> ProgramEnvironment(std::vector<std::string> own,
                                                   const std::vector<std::string>& dropped = {
                                                       "TKV_", "QT_QPA_PLATFORM=", "XDG_", "HOME="}) {
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        bool drop = false;
        for (const std::string& prefix : dropped) drop = drop || s.rfind(prefix, 0) == 0;
        if (!drop) own.push_back(s);
    }
    return own;
}

// Where a spawned process starts (cwd, when given) and what it reads and writes: standard input
// is /dev/null; standard output and error go to the files named (created; emptied, or errors
// appended to).
struct SpawnFiles {
    std::string cwd = {};
    std::string out = "/dev/null";
    std::string err = "/dev/null";
    bool appendErr = false;
};

// A process a test started (posix_spawn), ended by pid and reaped when the object goes.
class SpawnedProcess {
public:
    SpawnedProcess(const std::vector<std::string>& command, const std::vector<std::string>& env,
                   const SpawnFiles& files) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, files.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, files.err.c_str(),
                                         O_WRONLY | O_CREAT | (files.appendErr ? O_APPEND : O_TRUNC), 0600);
        if (!files.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, files.cwd.c_str());
        std::vector<std::string> e = env, c = command;
        std::vector<char*> envp, argv;
        for (auto& s : e) envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& s : c) argv.push_back(s.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;
    ~SpawnedProcess() { End(); }

    pid_t Pid() const { return pid_; }
    void End() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status;
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
        }
    }
    // The exit code once it ended within the limit (128 + the signal when one ended it); -1 when
    // it did not end in time or never started.
    int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        if (pid_ <= 0) return -1;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    bool Running() {
        if (pid_ <= 0 || reaped_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
        return !reaped_;
    }

private:
    pid_t pid_ = 0;
    bool reaped_ = false;
};

}  // namespace testing_platform
