// The interface manager's idle memory: Trellan32 in Stand Alone mode, offscreen, with a suite and
// runtime directory of its own, against a bare Qt Widgets program with one main window
// (bare_qt_window) started and measured the same way in the same run.
//
// Each case starts its program with posix_spawn, waits (bounded) for the program's ready line on
// its standard error ("Trellan32: link established", "bare_qt_window: window shown"), lets it
// settle for a few seconds, reads VmRSS from /proc/<pid>/status and ends the program by its pid
// (SIGTERM, then SIGKILL after a bounded wait). The case's time is the time to the ready line;
// its counter rss_MB is the figure compared. Without build/bin/Trellan32 the manager's case
// says so and is skipped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Ratio.h"

extern char** environ;

namespace {

using namespace std::chrono;

constexpr auto kReadyWait = seconds(60);
constexpr auto kSettle = seconds(3);
constexpr auto kEndWait = seconds(10);

const std::string kManager = std::string(TKV_PROGRAM_DIR) + "/Trellan32";

// One measured program: its own temporary suite and runtime directories, its standard error on
// a pipe, ended by pid and its directories removed when the object goes.
class MeasuredProgram {
public:
    explicit MeasuredProgram(const std::string& program) {
        char tmpl[] = "/tmp/tkv-bench-XXXXXX";
        if (!mkdtemp(tmpl)) {
            error_ = "no temporary directory";
            return;
        }
        root_ = tmpl;
        const std::string home = root_ + "/home", runtime = root_ + "/run";
        mkdir(home.c_str(), 0700);
        mkdir(runtime.c_str(), 0700);

        std::vector<std::string> env;
        for (char** e = environ; e && *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("TKV_HOME=", 0) != 0 &&
                v.rfind("TKV_RUNTIME_DIR=", 0) != 0)
                env.push_back(v);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("TKV_HOME=" + home);
        env.push_back("TKV_RUNTIME_DIR=" + runtime);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int errPipe[2];
        if (pipe2(errPipe, O_CLOEXEC) != 0) {
            error_ = "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        std::string path = program;
        char* argv[] = {path.data(), nullptr};
        started_ = steady_clock::now();
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(errPipe[1]);
        errFd_ = errPipe[0];
        if (rc != 0) {
            pid_ = 0;
            error_ = "cannot start " + program + ": " + std::strerror(rc);
        }
    }

    ~MeasuredProgram() {
        End();
        if (errFd_ >= 0) close(errFd_);
        if (!root_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
        }
    }
    MeasuredProgram(const MeasuredProgram&) = delete;
    MeasuredProgram& operator=(const MeasuredProgram&) = delete;

    const std::string& error() const { return error_; }
    const std::string& stderrText() const { return stderr_; }

    // Reads standard error until `line` has appeared or the time runs out; the seconds from the
    // start to the line, or a negative value.
    double WaitForLine(const std::string& line, steady_clock::duration limit) {
        const auto deadline = steady_clock::now() + limit;
        while (stderr_.find(line) == std::string::npos) {
            if (!Drain(deadline)) return -1;
        }
        return duration<double>(steady_clock::now() - started_).count();
    }

    // Keeps reading standard error (so the program never blocks on it) for the given time.
    void Settle(steady_clock::duration time) {
        const auto until = steady_clock::now() + time;
        while (steady_clock::now() < until && Drain(until)) {
        }
    }

    // VmRSS in MB, or a negative value when it cannot be read.
    double RssMegabytes() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        while (status >> key) {
            if (key == "VmRSS:") {
                double kb = -1;
                status >> kb;
                return kb / 1024.0;
            }
            status.ignore(1 << 16, '\n');
        }
        return -1;
    }

    // SIGTERM, then SIGKILL when it has not ended within the bounded wait; reaps it.
    void End() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        const auto deadline = steady_clock::now() + kEndWait;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            Drain(steady_clock::now() + milliseconds(20));
        }
        pid_ = 0;
    }

private:
    // Waits for standard error until the deadline; false at the deadline or at end of file.
    bool Drain(steady_clock::time_point deadline) {
        if (errFd_ < 0) return false;
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{errFd_, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0) return errno == EINTR;
        if (n == 0) return false;
        char buf[4096];
        const ssize_t got = read(errFd_, buf, sizeof buf);
        if (got <= 0) {
            close(errFd_);
            errFd_ = -1;
            return false;
        }
        stderr_.append(buf, static_cast<size_t>(got));
        return true;
    }

    std::string root_, error_, stderr_;
    pid_t pid_ = 0;
    int errFd_ = -1;
    steady_clock::time_point started_;
};

void MeasureIdle(benchmark::State& state, const std::string& program, const std::string& readyLine) {
    for (auto _ : state) {
        MeasuredProgram p(program);
        if (!p.error().empty()) {
            state.SkipWithError(p.error().c_str());
            break;
        }
        const double ready = p.WaitForLine(readyLine, kReadyWait);
        if (ready < 0) {
            std::fprintf(stderr, "%s: no \"%s\" (it ended, or %llds passed); its standard error:\n%s\n",
                         program.c_str(), readyLine.c_str(), static_cast<long long>(kReadyWait.count()),
                         p.stderrText().c_str());
            state.SkipWithError("no ready line");
            break;
        }
        p.Settle(kSettle);
        const double rss = p.RssMegabytes();
        if (rss < 0) {
            state.SkipWithError("no VmRSS");
            break;
        }
        state.SetIterationTime(ready);
        state.counters["rss_MB"] = rss;
    }
}

void BM_BareQtWindowIdleRss(benchmark::State& state) {
    MeasureIdle(state, TKV_BARE_QT_WINDOW, "bare_qt_window: window shown");
}
BENCHMARK(BM_BareQtWindowIdleRss)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Trellan32IdleRss(benchmark::State& state) {
    if (access(kManager.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "%s does not exist (the interface manager is not built): skipped\n", kManager.c_str());
        state.SkipWithError("build/bin/Trellan32 not built: skipped");
        return;
    }
    MeasureIdle(state, kManager, "Trellan32: link established");
}
BENCHMARK(BM_Trellan32IdleRss)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

const int registered =
    tkv_bench::RegisterCounterRatio("Trellan32 idle in Stand Alone, VmRSS / bare Qt main window", "BM_Trellan32IdleRss",
                                    "BM_BareQtWindowIdleRss", "rss_MB", "MB", 60, 40);

}  // namespace
