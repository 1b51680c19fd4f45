// The interface manager's local RPC interface, end to end with real processes:
// - BM_ManagerForwardedDiagSync: a client process (bench_sync_client manager) calls DiagSyncV1
//   through Trellan32 in Stand Alone and waits for the answer's record; reference
//   BM_StandAloneDiagSyncInProcess: the same calls in a process that runs the stack itself in
//   Stand Alone with its own client window. Both draw their delays before each call from one
//   seeded sequence. The time is the mean round trip; the added milliseconds are printed.
// - BM_ManagerManyClients/N: N client processes (EchoLoadClient) against Trellan32Echo, spread
//   over the echo services, one call outstanding each; every answer must be the client's own, in
//   its order, and no record may be left at the end; then the same processes making two
//   TrellanPing round trips per call (the forward and the fetch every call pays) as the
//   reference. Printed per N: the manager's CPU time per forwarded call and its socket, connect
//   and file-open calls per forwarded call (bench_syscall_count, preloaded into the manager).
//   TKV_BENCH_MANY_CALLS sets the calls per client (1000).
// - BM_StoppedClientCost: ten clients' DiagSyncV1 round trips while an eleventh with answers due
//   is stopped, against the same with it running (TKV_BENCH_STOPPED_CALLS calls per client and
//   run, 10; TKV_BENCH_STOPPED_PAIRS pairs, 3).
// - BM_ManagerThreadChurn: a client process (bench_sync_client) whose threads, one after another,
//   each make one TrellanPing through Trellan32 in Stand Alone and end: the manager's open
//   descriptors and resident memory after 10,000 such threads against the same before them
//   (after a warm-up of 100; TKV_BENCH_CHURN_THREADS sets the count). Each figure is read once
//   the manager's descriptors have stopped changing; the client's own descriptors, and the
//   manager's once the client has exited, are printed beside.
// Every program has its own suite and runtime directories and is ended by pid.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "EchoRows.h"
#include "PeerProcess.h"
#include "Ratio.h"
#include "SpawnedManager.h"

namespace {

using namespace std::chrono;
using testing_platform::PeerProcess;
using trellan::test::RunDirs;
using trellan::test::SpawnedManager;

constexpr long kSyncCalls = 40;
constexpr unsigned kSeed = 14;
constexpr int kReplyWaitMs = 600000;

long Setting(const char* name, long fallback) {
    const char* v = std::getenv(name);
    const long n = v ? std::atol(v) : 0;
    return n > 0 ? n : fallback;
}

// The mean round trip of kSyncCalls synchronisations, in seconds; negative when it failed.
// chained: each call made as soon as the previous answer arrived, else after a seeded delay.
double MeanSync(const std::string& mode, const RunDirs& dirs, std::string* why, bool chained = false) {
    std::vector<std::string> env = dirs.ClientEnv();
    env.push_back("TKV_INSTALL_DIR=" + std::string(TKV_PROGRAM_DIR));  // where InitSystem launches from
    PeerProcess client(env, std::string(TKV_SYNC_CLIENT));
    if (!client.Started()) {
        *why = "no client";
        return -1;
    }
    std::string r = client.Command("init " + mode, 120000);
    if (r != "ok") {
        *why = "init: " + r;
        return -1;
    }
    r = client.Command(chained ? "chain " + std::to_string(kSyncCalls)
                               : "run " + std::to_string(kSyncCalls) + " " + std::to_string(kSeed),
                       kReplyWaitMs);
    const auto words = PeerProcess::Words(r);
    if (words.size() != 1) {
        *why = "run: " + r;
        return -1;
    }
    client.Send("exit");
    client.Wait(20000);
    return std::atof(words[0].c_str()) / 1e6;
}

// Times the sync client's way once per iteration against a Trellan32 of its own, once that has
// its link; the mean round trip, negative when the case was skipped.
double TimedThroughManager(benchmark::State& state, const char* tag, const std::string& way, bool chained) {
    RunDirs dirs(tag);
    SpawnedManager manager(std::string(TKV_PROGRAM_DIR) + "/Trellan32", dirs, dirs.base + "/trellan32.err");
    if (!manager.WaitFor("Trellan32: link established", seconds(90))) {
        std::fprintf(stderr, "Trellan32 did not establish its link:\n%s\n", manager.Err().c_str());
        state.SkipWithError("no link");
        return -1;
    }
    double mean = -1;
    for (auto _ : state) {
        std::string why;
        mean = MeanSync(way, dirs, &why, chained);
        if (mean < 0) {
            state.SkipWithError(why.c_str());
            return -1;
        }
        state.SetIterationTime(mean);
    }
    state.counters["mean_ms"] = 1000 * mean;
    manager.Terminate();
    return mean;
}

// The same with the stack in the sync client's own process.
double TimedInProcess(benchmark::State& state, const char* tag, bool chained) {
    RunDirs dirs(tag);
    double mean = -1;
    for (auto _ : state) {
        std::string why;
        mean = MeanSync("stack", dirs, &why, chained);
        if (mean < 0) {
            state.SkipWithError(why.c_str());
            return -1;
        }
        state.SetIterationTime(mean);
    }
    state.counters["mean_ms"] = 1000 * mean;
    return mean;
}

double g_forwardedMean = -1;

void BM_ManagerForwardedDiagSync(benchmark::State& state) {
    g_forwardedMean = TimedThroughManager(state, "tkvb", "manager", false);
}

void BM_StandAloneDiagSyncInProcess(benchmark::State& state) {
    const double mean = TimedInProcess(state, "tkvs", false);
    if (mean > 0 && g_forwardedMean > 0) {
        state.counters["added_ms"] = 1000 * (g_forwardedMean - mean);
        std::fprintf(stderr, "DiagSyncV1 through the manager adds %.2f ms to a %.2f ms round trip\n",
                     1000 * (g_forwardedMean - mean), 1000 * mean);
    }
}

constexpr double kPollMs = 100;
double g_selvaneMean = -1;

void BM_SelvaneDiagSyncChained(benchmark::State& state) {
    g_selvaneMean = TimedThroughManager(state, "tkvl", "selvane", true);
    state.counters["poll_ms"] = kPollMs;
}

void BM_StandAloneDiagSyncChainedInProcess(benchmark::State& state) {
    const double mean = TimedInProcess(state, "tkvc", true);
    state.counters["poll_ms"] = kPollMs;
    if (mean <= 0) return;
    std::fprintf(stderr, "Stand Alone round trip, chained: %.2f ms in process", 1000 * mean);
    if (g_selvaneMean > 0) std::fprintf(stderr, ", %.2f ms through Selvane32 and Trellan32", 1000 * g_selvaneMean);
    std::fprintf(stderr, " (the stack's poll: %.0f ms)\n", kPollMs);
}

// The manager's CPU time so far (user and system, all its threads), in seconds; -1 when unread.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    double utime = -1, stime = -1;
    for (int i = 3; fields >> f; ++i) {  // field 3 is the state; 14 and 15 the times
        if (i == 14) utime = std::atof(f.c_str());
        if (i == 15) {
            stime = std::atof(f.c_str());
            break;
        }
    }
    if (utime < 0 || stime < 0) return -1;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The calls a manager makes to the C library's socket, connect and file opens, counted by the
// bench_syscall_count library preloaded into it, in a file it maps.
class SyscallCounts {
public:
    explicit SyscallCounts(const std::string& file) : file_(file) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        if (ftruncate(fd, sizeof(std::uint64_t) * 3) == 0) {
            void* p = mmap(nullptr, sizeof(std::uint64_t) * 3, PROT_READ, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) counts_ = static_cast<const std::uint64_t*>(p);
        }
        ::close(fd);
    }
    ~SyscallCounts() {
        if (counts_) munmap(const_cast<std::uint64_t*>(counts_), sizeof(std::uint64_t) * 3);
    }
    bool ok() const { return counts_ != nullptr; }
    // socket, connect, open (open, openat, fopen)
    std::array<std::uint64_t, 3> Read() const {
        std::array<std::uint64_t, 3> r{};
        for (int i = 0; i < 3 && counts_; ++i) r[i] = __atomic_load_n(&counts_[i], __ATOMIC_RELAXED);
        return r;
    }
    // The environment that makes a program count into this file.
    std::vector<std::string> Env() const {
        return {"LD_PRELOAD=" + std::string(TKV_SYSCALL_COUNT_LIB), "BENCH_SYSCALL_COUNTS=" + file_};
    }

private:
    std::string file_;
    const std::uint64_t* counts_ = nullptr;
};

// Sets variables in this process's environment for the programs started within a scope.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::vector<std::string>& vars) {
        for (const std::string& v : vars) {
            const auto eq = v.find('=');
            names_.push_back(v.substr(0, eq));
            setenv(names_.back().c_str(), v.substr(eq + 1).c_str(), 1);
        }
    }
    ~ScopedEnv() {
        for (const std::string& n : names_) unsetenv(n.c_str());
    }

private:
    std::vector<std::string> names_;
};

// The echo manager and n clients, with the manager's calls counted.
struct ManyClients {
    RunDirs dirs;
    std::unique_ptr<SyscallCounts> counts;
    std::unique_ptr<SpawnedManager> manager;
    std::vector<std::unique_ptr<PeerProcess>> clients;
    long calls = Setting("TKV_BENCH_MANY_CALLS", 1000);
    bool counting = false;
    std::string error;

    explicit ManyClients(long n) : dirs("tkvm" + std::to_string(n)) {
        counts = std::make_unique<SyscallCounts>(dirs.base + "/syscalls");
        {
            ScopedEnv preload(counts->ok() ? counts->Env() : std::vector<std::string>{});
            manager = std::make_unique<SpawnedManager>(TKV_TRELLAN32_ECHO, dirs, dirs.base + "/echo.err");
        }
        if (!manager->WaitFor("Trellan32: link established", seconds(90))) {
            error = "the echo manager did not establish its link";
            std::fprintf(stderr, "%s:\n%s\n", error.c_str(), manager->Err().c_str());
            return;
        }
        // A manager that counted nothing while it started (it opens its setup file, at least)
        // is not counting: no figures rather than zeros.
        const auto started = counts->Read();
        counting = started[2] > 0;
        if (!counting) std::fprintf(stderr, "many clients: the manager's calls are not counted\n");
        for (long i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<PeerProcess>(dirs.ClientEnv(), std::string(TKV_ECHO_CLIENT)));
            if (!clients.back()->Started() || PeerProcess::Words(clients.back()->Command("pid")).empty()) {
                error = "a client did not start";
                return;
            }
        }
    }
    // Every client runs command at once; true when each answered "ok" with its calls all
    // answered and nothing lost, foreign, out of order or refused.
    bool RunAll(const std::function<std::string(std::size_t, long)>& command, std::string* why) {
        for (std::size_t i = 0; i < clients.size(); ++i) clients[i]->Send(command(i, calls));
        const std::string expected = "ok calls=" + std::to_string(calls) + " answered=" + std::to_string(calls) +
                                     " lost=0 foreign=0 disorder=0 refused=0";
        bool all = true;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const std::string reply = clients[i]->Reply(kReplyWaitMs);
            if (reply.rfind(expected, 0) != 0) {
                if (all) *why = "client " + std::to_string(i) + ": " + reply;
                all = false;
            }
        }
        return all;
    }
    // Ends the clients and the manager; the manager's count of records left, or -1.
    long End() {
        for (auto& c : clients) c->Send("exit");
        for (auto& c : clients) c->Wait(20000);
        clients.clear();
        if (manager->Terminate() != 0) return -1;
        const std::string err = manager->Err();
        const auto at = err.find(" records left");
        if (at == std::string::npos) return -1;
        const auto from = err.rfind(' ', at - 1);
        return std::atol(err.substr(from + 1, at - from - 1).c_str());
    }
};

std::string ForwardCommand(std::size_t i, long calls) {
    return "run forward " + std::to_string(i % trellan::echo::EchoRows().size()) + " " + std::to_string(calls);
}
std::string PingCommand(std::size_t, long calls) { return "run ping " + std::to_string(calls); }

// n clients' forwarded calls through the echo manager, then the same clients' two TrellanPing
// round trips per call. The time is the forwarded run's; the counters say what the manager
// spent per forwarded call (CPU time, socket, connect and file opens) and the run times' ratio.
void BM_ManagerManyClients(benchmark::State& state) {
    const long n = state.range(0);
    ManyClients many(n);
    if (!many.error.empty()) return state.SkipWithError(many.error.c_str());
    double forwardSeconds = 0, pingSeconds = 0, cpu = 0;
    std::array<std::uint64_t, 3> before{}, after{};
    for (auto _ : state) {
        std::string why;
        const double cpuBefore = CpuSeconds(many.manager->Pid());
        before = many.counts->Read();
        auto start = steady_clock::now();
        if (!many.RunAll(ForwardCommand, &why)) {
            std::fprintf(stderr, "many clients: %s\n", why.c_str());
            return state.SkipWithError("an answer was lost, another's or out of order");
        }
        forwardSeconds = duration<double>(steady_clock::now() - start).count();
        after = many.counts->Read();
        cpu = CpuSeconds(many.manager->Pid()) - cpuBefore;
        state.SetIterationTime(forwardSeconds);
        start = steady_clock::now();
        if (!many.RunAll(PingCommand, &why)) {
            std::fprintf(stderr, "many clients' pings: %s\n", why.c_str());
            return state.SkipWithError("a ping failed");
        }
        pingSeconds = duration<double>(steady_clock::now() - start).count();
    }
    const double total = static_cast<double>(n) * static_cast<double>(many.calls);
    state.counters["clients"] = static_cast<double>(n);
    state.counters["calls_per_s"] = total / forwardSeconds;
    state.counters["manager_us_per_call"] = 1e6 * cpu / total;
    if (many.counting) {
        state.counters["socket_per_call"] = static_cast<double>(after[0] - before[0]) / total;
        state.counters["connect_per_call"] = static_cast<double>(after[1] - before[1]) / total;
        state.counters["open_per_call"] = static_cast<double>(after[2] - before[2]) / total;
    }
    state.counters["ratio"] = pingSeconds > 0 ? forwardSeconds / pingSeconds : 0;
    state.counters["measured_us"] = 1e6 * forwardSeconds / total;
    state.counters["reference_us"] = 1e6 * pingSeconds / total;
    std::fprintf(stderr,
                 "many clients: %ld clients, %ld calls each: the manager spends %.1f us of CPU per forwarded call", n,
                 many.calls, 1e6 * cpu / total);
    if (many.counting)
        std::fprintf(stderr, "; per call %.3f socket, %.3f connect, %.3f file opens",
                     static_cast<double>(after[0] - before[0]) / total,
                     static_cast<double>(after[1] - before[1]) / total,
                     static_cast<double>(after[2] - before[2]) / total);
    std::fprintf(stderr, "\n");
    const long left = many.End();
    if (left != 0) {
        std::fprintf(stderr, "many clients: %ld records left in the echo manager's table at the end\n", left);
        state.SkipWithError("records were left in the table");
    }
}

// A stopped program's cost to the others: ten client programs (the client library's way) make
// their DiagSyncV1 calls one after another through Trellan32 in Stand Alone while an eleventh,
// with 100 answers due (calls of six other services it made just before), is stopped (SIGSTOP)
// for the run; against the same run with the eleventh running. The runs alternate, the ratio is
// the median of the per-pair ratios of the ten's mean round trips.
constexpr int kOthers = 10;
constexpr long kDueCalls = 100;

struct StoppedClientRig {
    RunDirs dirs{"tkvp"};
    std::unique_ptr<SpawnedManager> manager;
    std::vector<std::unique_ptr<PeerProcess>> clients;  // the ten, then the eleventh
    long chain = Setting("TKV_BENCH_STOPPED_CALLS", 10);
    std::string error;

    StoppedClientRig() {
        manager = std::make_unique<SpawnedManager>(std::string(TKV_PROGRAM_DIR) + "/Trellan32", dirs,
                                                   dirs.base + "/trellan32.err");
        if (!manager->WaitFor("Trellan32: link established", seconds(90))) {
            error = "Trellan32 did not establish its link";
            std::fprintf(stderr, "%s:\n%s\n", error.c_str(), manager->Err().c_str());
            return;
        }
        std::vector<std::string> env = dirs.ClientEnv();
        env.push_back("TKV_INSTALL_DIR=" + std::string(TKV_PROGRAM_DIR));
        for (int i = 0; i <= kOthers; ++i) {
            clients.push_back(std::make_unique<PeerProcess>(env, std::string(TKV_SYNC_CLIENT)));
            const std::string r = clients.back()->Started() ? clients.back()->Command("init selvane", 120000) : "";
            if (r != "ok") {
                error = "a client did not start: " + r;
                return;
            }
        }
    }
    ~StoppedClientRig() {
        if (!clients.empty()) ::kill(clients.back()->Pid(), SIGCONT);
        for (auto& c : clients) c->Send("exit");
        for (auto& c : clients) c->Wait(20000);
    }
    // One run; the ten's mean round trip in seconds, or negative with *why.
    double Run(bool stop, std::string* why) {
        PeerProcess& eleventh = *clients.back();
        const auto due = PeerProcess::Words(eleventh.Command("due " + std::to_string(kDueCalls)));
        if (due.size() != 1) return *why = "the eleventh's calls were not made", -1;
        if (stop) ::kill(eleventh.Pid(), SIGSTOP);
        for (int i = 0; i < kOthers; ++i) clients[i]->Send("chain " + std::to_string(chain));
        double sum = 0;
        std::string failed;
        for (int i = 0; i < kOthers; ++i) {
            const auto words = PeerProcess::Words(clients[i]->Reply(kReplyWaitMs));
            if (words.size() == 1)
                sum += std::atof(words[0].c_str()) / 1e6;
            else if (failed.empty())
                failed = "a call of client " + std::to_string(i) + " got no answer within 10 s";
        }
        if (stop) ::kill(eleventh.Pid(), SIGCONT);
        // Every answer reaches the eleventh once it runs again, before the next run.
        const auto got = PeerProcess::Words(eleventh.Command("answers " + due[0] + " 30000", 40000));
        if ((got.size() != 1 || got[0] != due[0]) && failed.empty())
            failed = "the eleventh got " + (got.empty() ? std::string("?") : got[0]) + " of " + due[0] + " answers";
        if (!failed.empty()) return *why = failed, -1;
        dueTaken = std::atol(due[0].c_str());
        return sum / kOthers;
    }
    long dueTaken = 0;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_StoppedClientCost(benchmark::State& state) {
    StoppedClientRig rig;
    if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
    std::vector<double> stopped, running, ratios;
    bool stopFirst = false;  // the first run with the eleventh running, a figure even if the other fails
    for (auto _ : state) {
        std::string why;
        double a = -1, b = -1;
        if (stopFirst) {
            a = rig.Run(true, &why);
            if (a >= 0) b = rig.Run(false, &why);
        } else {
            b = rig.Run(false, &why);
            if (b >= 0) a = rig.Run(true, &why);
        }
        if (a < 0 || b < 0) {
            if (b > 0) std::fprintf(stderr, "stopped client: with the eleventh running: %.1f ms\n", 1e3 * b);
            std::fprintf(stderr, "stopped client: %s (the eleventh %s)\n", why.c_str(), a < 0 ? "stopped" : "running");
            return state.SkipWithError(why.c_str());
        }
        stopFirst = !stopFirst;
        state.SetIterationTime(a);
        stopped.push_back(a);
        running.push_back(b);
        ratios.push_back(a / b);
    }
    state.counters["measured_us"] = 1e6 * Median(stopped);
    state.counters["reference_us"] = 1e6 * Median(running);
    state.counters["ratio"] = Median(ratios);
    state.counters["pairs"] = static_cast<double>(ratios.size());
    state.counters["answers_due"] = static_cast<double>(rig.dueTaken);
}

// A process's open descriptors and resident memory (kB), read from /proc; -1 when unread.
long OpenDescriptors(pid_t pid) {
    std::error_code ec;
    long n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

long ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The manager's descriptors once they have stayed the same for 3 s (at most 30 s: the
// connections of ended threads close on their own time, and a serving thread that a burst of
// calls started ends after 2 s without work), and its resident memory then.
std::pair<long, long> SettledFigures(pid_t pid) {
    const auto end = steady_clock::now() + seconds(30);
    long last = OpenDescriptors(pid);
    int same = 0;
    while (same < 30 && steady_clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(100));
        const long now = OpenDescriptors(pid);
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return {last, ResidentKb(pid)};
}

constexpr long kChurnWarmUp = 100;

void BM_ManagerThreadChurn(benchmark::State& state) {
    const long threads = Setting("TKV_BENCH_CHURN_THREADS", 10000);
    RunDirs dirs("tkvt");
    SpawnedManager manager(std::string(TKV_PROGRAM_DIR) + "/Trellan32", dirs, dirs.base + "/trellan32.err");
    if (!manager.WaitFor("Trellan32: link established", seconds(90))) {
        std::fprintf(stderr, "Trellan32 did not establish its link:\n%s\n", manager.Err().c_str());
        return state.SkipWithError("no link");
    }
    PeerProcess client(dirs.ClientEnv(), std::string(TKV_SYNC_CLIENT));
    if (!client.Started()) return state.SkipWithError("no client");
    // "ok ANSWERED FDS_BEFORE FDS_AFTER"; ANSWERED negative when the command failed.
    auto churn = [&](long n, long* clientBefore, long* clientAfter) {
        const std::string reply = client.Command("churn " + std::to_string(n), kReplyWaitMs);
        const auto words = PeerProcess::Words(reply);
        if (words.size() != 3) {
            std::fprintf(stderr, "thread churn: the client answered \"%s\"\n", reply.c_str());
            return -1L;
        }
        *clientBefore = std::atol(words[1].c_str());
        *clientAfter = std::atol(words[2].c_str());
        return std::atol(words[0].c_str());
    };
    long clientBefore = 0, clientAfter = 0;
    if (churn(kChurnWarmUp, &clientBefore, &clientAfter) != kChurnWarmUp)
        return state.SkipWithError("the warm-up's calls were not answered");
    const auto before = SettledFigures(manager.Pid());
    long answered = -1;
    const auto start = steady_clock::now();
    for (auto _ : state) {
        answered = churn(threads, &clientBefore, &clientAfter);
        state.SetIterationTime(duration<double>(steady_clock::now() - start).count());
    }
    const auto after = SettledFigures(manager.Pid());
    client.Send("exit");
    client.Wait(20000);
    const auto exited = SettledFigures(manager.Pid());
    manager.Terminate();
    if (answered < 0) return state.SkipWithError("the churn command failed");
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["answered"] = static_cast<double>(answered);
    state.counters["fds_before"] = static_cast<double>(before.first);
    state.counters["fds_after"] = static_cast<double>(after.first);
    state.counters["rss_kB_before"] = static_cast<double>(before.second);
    state.counters["rss_kB_after"] = static_cast<double>(after.second);
    state.counters["client_fds_before"] = static_cast<double>(clientBefore);
    state.counters["client_fds_after"] = static_cast<double>(clientAfter);
    std::fprintf(stderr,
                 "thread churn: %ld of %ld threads' calls answered; the manager's descriptors %ld -> %ld (%ld once the "
                 "client exited), resident %ld kB -> %ld kB; the client's descriptors %ld -> %ld\n",
                 answered, threads, before.first, after.first, exited.first, before.second, after.second, clientBefore,
                 clientAfter);
}

BENCHMARK(BM_ManagerForwardedDiagSync)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandAloneDiagSyncInProcess)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelvaneDiagSyncChained)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandAloneDiagSyncChainedInProcess)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerManyClients)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Arg(100);
BENCHMARK(BM_ManagerThreadChurn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoppedClientCost)
    ->UseManualTime()
    ->Iterations(Setting("TKV_BENCH_STOPPED_PAIRS", 3))
    ->Unit(benchmark::kMillisecond);

const int ratios = [] {
    tkv_bench::RegisterRatio("DiagSyncV1 through Trellan32 vs the stack in the calling process (mean round trip)",
                             "BM_ManagerForwardedDiagSync", "BM_StandAloneDiagSyncInProcess", 1.10);
    tkv_bench::RegisterRatio(
        "Stand Alone SELVANEDiagSyncV1 through Selvane32 and Trellan32 vs Brannoc32 in process "
        "(chained, mean round trip)",
        "BM_SelvaneDiagSyncChained", "BM_StandAloneDiagSyncChainedInProcess", 1.10);
    for (const char* n : {"1", "10", "50", "100"})
        tkv_bench::RegisterPairedRatio(
            std::string("Many clients (") + n + "): forwarded calls vs two TrellanPing round trips per call (run time)",
            std::string("BM_ManagerManyClients/") + n, 3.0);
    tkv_bench::RegisterPairedRatio(
        "Ten clients' DiagSyncV1 round trip while an eleventh with answers due is stopped "
        "vs running",
        "BM_StoppedClientCost", 1.1);
    tkv_bench::RegisterBeforeAfter(
        "Thread churn (threads that each made one call and ended): the manager's resident "
        "memory",
        "BM_ManagerThreadChurn", "rss_kB", "kB", 1.01, false);
    tkv_bench::RegisterBeforeAfter("Thread churn: the manager's open descriptors", "BM_ManagerThreadChurn", "fds",
                                   "descriptors", 0, true);
    return 0;
}();

}  // namespace
