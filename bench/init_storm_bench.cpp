// A hundred diagnostic programs starting at once while the interface manager runs: each one's
// first InitSystem launches a copy of Trellan32, which finds the running manager and ends. The
// figure is the median InitSystem time of the hundred; the reference, in the same run and against
// the same manager, is the same hundred launching a stand-in copy that ends at once: a program
// linked with everything Trellan32 is linked with whose main returns at once
// (bench_trellan32_standin), so the two differ by what the copy does before it ends. A third leg,
// a bare program that ends at once (/bin/true), is printed beside: what loading the manager's
// libraries costs. Rounds rotate the legs; each median is over every program of its leg. Aim:
// the manager's copy within 2x of the stand-in copy.
//
//   bench_init_storm [PROGRAMS [ROUNDS]]   (default 100 and 3)
//
// Every program has the run's own suite and runtime directories (Stand Alone, offscreen) and
// is ended by its pid; so is every process left with the run's runtime directory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestProcesses.h"
#include "platform/profile.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// One client program: its standard input and output on pipes.
struct Client {
    pid_t pid = 0;
    int in = -1, out = -1;
    std::string buffer;
    bool reaped = false;

    bool Start(const std::vector<std::string>& env, const std::string& err) {
        int a[2], b[2];
        if (pipe2(a, O_CLOEXEC) != 0 || pipe2(b, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, a[0], 0);
        posix_spawn_file_actions_adddup2(&actions, b[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<std::string> e = env;
        std::vector<char*> envp;
        for (auto& s : e) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = TKV_INIT_STORM_CLIENT;
        char* argv[] = {program.data(), nullptr};
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(a[0]);
        close(b[1]);
        in = a[1];
        out = b[0];
        if (rc != 0) pid = 0;
        return rc == 0;
    }
    bool Say(const char* line) { return write(in, line, std::strlen(line)) == static_cast<ssize_t>(std::strlen(line)); }
    // The next line, waiting at most until the deadline; "" when none came.
    std::string Line(steady_clock::time_point deadline) {
        for (;;) {
            if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
                std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return line;
            }
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0) return "";
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[256];
            const ssize_t n = read(out, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void End() {
        if (in >= 0) close(in);
        in = -1;
        if (pid > 0 && !reaped) {
            const auto end = steady_clock::now() + seconds(10);
            int status = 0;
            while (waitpid(pid, &status, WNOHANG) != pid) {
                if (steady_clock::now() > end) {
                    kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(milliseconds(5));
            }
            reaped = true;
        }
        if (out >= 0) close(out);
        out = -1;
    }
    ~Client() { End(); }
};

// Every process still running with the run's runtime directory in its environment.
std::vector<pid_t> Left(const std::string& runtime) { return testing_platform::ProcessesOf(runtime); }

// The manager's command line in the setup file ([PATHSET] OSTRAND); none when empty.
void SetManagerCommand(const std::string& home, const std::string& command) {
    WritePrivateProfileString("PATHSET", "OSTRAND", command.empty() ? nullptr : command.c_str(),
                              (home + "/tkvsetup32.ini").c_str());
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One leg: n programs started, all told to go at once; their InitSystem times in ms (false when
// one failed).
bool Storm(int n, const std::vector<std::string>& env, const std::string& err, std::vector<double>* ms) {
    std::vector<Client> clients(static_cast<std::size_t>(n));
    const auto deadline = steady_clock::now() + seconds(60);
    for (auto& c : clients)
        if (!c.Start(env, err)) return false;
    for (auto& c : clients)
        if (c.Line(deadline) != "ready") return false;
    for (auto& c : clients) c.Say("go\n");
    bool ok = true;
    for (auto& c : clients) {
        std::istringstream answer(c.Line(deadline + seconds(60)));
        int count = 0;
        long long us = 0;
        if (!(answer >> count >> us) || count < 1) {
            std::fprintf(stderr, "bench_init_storm: a program's InitSystem failed (%d)\n", count);
            ok = false;
            continue;
        }
        ms->push_back(static_cast<double>(us) / 1000.0);
    }
    for (auto& c : clients) c.Say("quit\n");
    for (auto& c : clients) c.End();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int programs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string base = (fs::temp_directory_path() / ("tkvis-" + std::to_string(getpid()))).string();
    const std::string home = base + "/home", runtime = base + "/run", err = base + "/programs.err";
    fs::create_directories(home);
    fs::copy(TKV_DATA_DIR, home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::vector<std::string> env = testing_platform::ProgramEnvironment(
        {"QT_QPA_PLATFORM=offscreen", "TKV_HOME=" + home, "TKV_RUNTIME_DIR=" + runtime,
         "TKV_INSTALL_DIR=" + std::string(TKV_PROGRAM_DIR), "HOME=" + home});

    int code = 1;
    {
        // The running manager, kept by one program for the whole run.
        Client holder;
        if (!holder.Start(env, err) || holder.Line(steady_clock::now() + seconds(60)) != "ready" ||
            !holder.Say("go\n")) {
            std::fprintf(stderr, "bench_init_storm: the holder did not start\n");
        } else if (std::string first = holder.Line(steady_clock::now() + seconds(60)); first.rfind("1 ", 0) != 0) {
            std::fprintf(stderr, "bench_init_storm: the holder's InitSystem answered \"%s\"\n", first.c_str());
        } else {
            // The legs: the default command line (Trellan32), the stand-in copy, the bare program.
            const std::string commands[3] = {"", TKV_TRELLAN32_STANDIN, "/bin/true"};
            std::vector<double> ms[3];
            bool ok = true;
            for (int r = 0; r < rounds && ok; ++r) {
                for (int i = 0; i < 3 && ok; ++i) {
                    const int leg = (r + i) % 3;
                    SetManagerCommand(home, commands[leg]);
                    ok = Storm(programs, env, err, &ms[leg]);
                }
            }
            if (ok) {
                const double copy = Median(ms[0]), standIn = Median(ms[1]), bare = Median(ms[2]);
                std::printf("InitSystem of %d programs at once, median over %d rounds:\n", programs, rounds);
                std::printf("  launching Trellan32 (a second copy, which finds the manager and ends): %.1f ms\n", copy);
                std::printf("  launching a stand-in copy that ends at once (Trellan32's libraries):   %.1f ms\n",
                            standIn);
                std::printf("  launching a bare program that ends at once (/bin/true):                %.1f ms\n", bare);
                std::printf("copy / stand-in copy = %.2f x (aim <= 2 x); copy / bare program = %.2f x\n",
                            standIn > 0 ? copy / standIn : 0.0, bare > 0 ? copy / bare : 0.0);
                code = 0;
            }
        }
        holder.Say("quit\n");
        holder.End();
    }
    // The manager closes with the holder's session; whatever is left is ended by its pid.
    const auto end = steady_clock::now() + seconds(15);
    while (!Left(runtime).empty() && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(20));
    for (pid_t pid : Left(runtime)) kill(pid, SIGKILL);
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return code;
}
