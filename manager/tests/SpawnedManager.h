#pragma once
// The interface manager and its clients as separate processes, for the end-to-end tests and the
// benchmarks: a program started with posix_spawn, offscreen, with its own suite and runtime
// directories (and HOME pointing into the suite directory, so nothing touches a user's own), its
// standard error kept in a file; ended by pid when the object goes, also when a case fails.
// Every wait is bounded.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

#include "TestProcesses.h"

extern char** environ;

namespace trellan::test {

// The directories of one run: TKV_HOME, empty, so that the first program fills it from the
// suite's data (whose setup file starts Stand Alone without a dialog: CancelCommDlg=1,
// ConnectionType=2), and a short TKV_RUNTIME_DIR (its sockets must fit a socket address).
struct RunDirs {
    explicit RunDirs(const std::string& tag) {
        base = (std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(::getpid()))).string();
        home = base + "/home";
        runtime = base + "/run";
        std::filesystem::create_directories(home);
    }
    ~RunDirs() {
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
    RunDirs(const RunDirs&) = delete;
    RunDirs& operator=(const RunDirs&) = delete;
    // A setup file of the test's own instead (the suite is then not filled from the data).
    void WriteSetup(const std::string& text) const { std::ofstream(home + "/tkvsetup32.ini") << text; }
    // The environment a client of this run gets (PeerProcess adds it to its own).
    std::vector<std::string> ClientEnv() const {
        return {"TKV_HOME=" + home, "TKV_RUNTIME_DIR=" + runtime, "HOME=" + home, "QT_QPA_PLATFORM=offscreen"};
    }
    std::string base, home, runtime;
};

class SpawnedManager {
public:
    // extraEnv: NAME=VALUE entries the program gets besides (a test build's settings).
    SpawnedManager(const std::string& program, const RunDirs& dirs, const std::string& errFile,
                   const std::vector<std::string>& extraEnv = {})
        : errFile_(errFile) {
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "TKV_HOME=" + dirs.home,
                                        "TKV_RUNTIME_DIR=" + dirs.runtime, "HOME=" + dirs.home};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        env = testing_platform::ProgramEnvironment(std::move(env));
        std::vector<char*> envp, argv;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string path = program;
        argv.push_back(path.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SpawnedManager() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status;
            ::waitpid(pid_, &status, 0);
        }
    }
    SpawnedManager(const SpawnedManager&) = delete;
    SpawnedManager& operator=(const SpawnedManager&) = delete;

    pid_t Pid() const { return pid_; }
    bool Started() const { return pid_ > 0; }
    std::string Err() const {
        std::ifstream in(errFile_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Has(const std::string& text) const { return Err().find(text) != std::string::npos; }
    bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(90)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Has(text)) return true;
            if (Ended()) return Has(text);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // SIGTERM (the program closes its frame), then the exit code; -1 when it did not end in
    // time or ended by a signal.
    int Terminate(std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (pid_ <= 0 || exited_) return -1;
        ::kill(pid_, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    // Whether it has ended, without reaping it (Terminate and the destructor reap).
    bool Ended() const {
        if (exited_ || pid_ <= 0) return true;
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    }

    std::string errFile_;
    pid_t pid_ = 0;
    bool exited_ = false;
};

}  // namespace trellan::test
