// The interface manager's local RPC interface, end to end with real processes:
// - BM_ManagerForwardedDiagSync: a client process (bench_sync_client manager) calls DiagSyncV1
//   through Trellan32 in Stand Alone and waits for the answer's record; reference
//   BM_StandAloneDiagSyncInProcess: the same calls in a process that runs the stack itself in
//   Stand Alone with its own client window. Both draw their delays before each call from one
//   seeded sequence. The time is the mean round trip; the added milliseconds are printed.
// - BM_ManagerManyClients: client processes (EchoLoadClient) against Trellan32Echo, spread over
//   the echo services, one call outstanding each; every answer must be the client's own, in
//   its order, and no record may be left at the end. Reference BM_ManagerManyClientsPings: the
//   same processes making two TrellanPing round trips per call (the forward and the fetch every
//   call pays). The time is the whole run's. TKV_BENCH_MANY_CLIENTS and TKV_BENCH_MANY_CALLS
//   set the counts (100 and 1000).
// Every program has its own suite and runtime directories and is ended by pid.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// The echo manager and its clients, kept from the measured case to its reference.
struct ManyClients {
    RunDirs dirs{"tkvm"};
    std::unique_ptr<SpawnedManager> manager;
    std::vector<std::unique_ptr<PeerProcess>> clients;
    long calls = Setting("TKV_BENCH_MANY_CALLS", 1000);
    std::string error;

    ManyClients() {
        manager = std::make_unique<SpawnedManager>(TKV_TRELLAN32_ECHO, dirs, dirs.base + "/echo.err");
        if (!manager->WaitFor("Trellan32: link established", seconds(90))) {
            error = "the echo manager did not establish its link";
            std::fprintf(stderr, "%s:\n%s\n", error.c_str(), manager->Err().c_str());
            return;
        }
        const long n = Setting("TKV_BENCH_MANY_CLIENTS", 100);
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

std::unique_ptr<ManyClients> g_many;

std::string ForwardCommand(std::size_t i, long calls) {
    return "run forward " + std::to_string(i % trellan::echo::EchoRows().size()) + " " + std::to_string(calls);
}
std::string PingCommand(std::size_t, long calls) { return "run ping " + std::to_string(calls); }

void BM_ManagerManyClients(benchmark::State& state) {
    g_many = std::make_unique<ManyClients>();
    if (!g_many->error.empty()) {
        state.SkipWithError(g_many->error.c_str());
        g_many.reset();
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = steady_clock::now();
        std::string why;
        if (!g_many->RunAll(ForwardCommand, &why)) {
            std::fprintf(stderr, "many clients: %s\n", why.c_str());
            state.SkipWithError("an answer was lost, another's or out of order");
            g_many.reset();
            return;
        }
        seconds = duration<double>(steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    const double total = static_cast<double>(g_many->clients.size()) * static_cast<double>(g_many->calls);
    state.counters["clients"] = static_cast<double>(g_many->clients.size());
    state.counters["calls_per_client"] = static_cast<double>(g_many->calls);
    state.counters["calls_per_s"] = total / seconds;
}

void BM_ManagerManyClientsPings(benchmark::State& state) {
    if (!g_many) {
        state.SkipWithError("the forwarded run did not run");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = steady_clock::now();
        std::string why;
        if (!g_many->RunAll(PingCommand, &why)) {
            std::fprintf(stderr, "many clients' pings: %s\n", why.c_str());
            state.SkipWithError("a ping failed");
            break;
        }
        seconds = duration<double>(steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    const double total = static_cast<double>(g_many->clients.size()) * static_cast<double>(g_many->calls);
    if (seconds > 0) state.counters["calls_per_s"] = total / seconds;
    const long left = g_many->End();
    std::fprintf(stderr, "many clients: %ld records left in the echo manager's table at the end\n", left);
    if (left != 0) state.SkipWithError("records were left in the table");
    g_many.reset();
}

BENCHMARK(BM_ManagerForwardedDiagSync)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandAloneDiagSyncInProcess)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelvaneDiagSyncChained)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandAloneDiagSyncChainedInProcess)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerManyClients)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerManyClientsPings)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

const int ratios = [] {
    tkv_bench::RegisterRatio("DiagSyncV1 through Trellan32 vs the stack in the calling process (mean round trip)",
                             "BM_ManagerForwardedDiagSync", "BM_StandAloneDiagSyncInProcess", 1.10);
    tkv_bench::RegisterRatio("Stand Alone SELVANEDiagSyncV1 through Selvane32 and Trellan32 vs Brannoc32 in process "
                             "(chained, mean round trip)",
                             "BM_SelvaneDiagSyncChained", "BM_StandAloneDiagSyncChainedInProcess", 1.10);
    tkv_bench::RegisterRatio("Many clients' forwarded calls vs two TrellanPing round trips per call (run time)",
                             "BM_ManagerManyClients", "BM_ManagerManyClientsPings", 3.0);
    return 0;
}();

}  // namespace
