// An end-to-end fault soak of the serial path: what a program above the line sees. The stack
// started with InitCoreDLL in Local mode, the real serial driver on the slave of a
// pseudo-terminal pair, the machine (its simulated services and TFTP server on a stack of its
// own) behind its end of the datalink on the master, with no line-rate model. The line soak's
// fault schedule runs through it: a fault every 20 of the PC's data frames, one armed at a time,
// and every 1000 a silence until the PC declares the link lost.
// Two streams run at once:
// - calls, one after another, DiagSyncV1 and SMListPlatformIdsV1 in turn, each waited for at
//   the client window: answered once (the right result), answered twice (a result or failure
//   for a call that had one already, or for none), answered wrong (a result that is not the
//   simulator's), reported failed (WM_TKV_CALL_FAILED), or neither within its bound;
// - TFTP transfers, gets and puts in turn, of random content and length (0 to 64 KiB, one in four
//   an exact multiple of 512): byte-exact, ended with an error (the transfer's result "not
//   completed", after its box or trace), ended "successfully" with content that differs, or
//   not ended within its bound.
// Resident memory is sampled at the start, every 1000 calls and at the end.
// Usage: tkv_line_e2e_soak [calls] [transfers]; defaults 10000 and 500. TKV_SOAK_SEED sets the
// random seed; TKV_SOAK_JOURNAL=FILE writes every frame the machine's end hears and sends. Exit
// status 0 when every aim holds: no call answered twice or wrong, none neither answered nor
// reported, no transfer ending successfully with wrong content or not ending, memory flat.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <platform/Messages.h>
#include <platform/Window.h>

#include "Brannoc32.h"
#include "LineFaults.h"
#include "MachineLink.h"
#include "OrvelXdrTypes.hpp"

namespace {

using tkv_bench::ResidentKb;

using namespace std::chrono;
using Bytes = std::vector<std::uint8_t>;

constexpr UINT kCallFailed = 1041;  // WM_TKV_CALL_FAILED: wParam the failure id
constexpr UINT kDiagResult = 1049;  // WM_TKV_DIAG_RESULT
constexpr UINT kSmResult = 1069;    // the system manager's result message
constexpr UINT kCommStatus = 1062;  // WM_TKV_COMM_STATUS
constexpr WPARAM kLinkEvent = 77;   // WM_TKV_COMM_STATUS: a driver link status in lParam
constexpr LPARAM kLinkLost = 2;
constexpr std::size_t kMaxFile = 64 * 1024;
constexpr long kRssEvery = 1000;
// Bounds: a call can wait for four port lookups of 15 s each; a transfer at most 3 periods of
// 2 s without progress a block, then its closing.
constexpr seconds kCallBound{90};
constexpr seconds kTransferIdleBound{60};
constexpr seconds kMachineEndBound{30};
constexpr seconds kSilenceBound{15};

std::optional<Bytes> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& content) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

// Set by SIGINT or SIGTERM: the run stops where it is and reports what it counted so far.
volatile std::sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

enum class CallKind { kDiagSync, kPlatformIds };

// What the client window was told, decoded while the message was handled (its records are
// valid only then).
struct Event {
    enum Kind { kResult, kFailure, kTransferEnd, kLinkLost } kind;
    CallKind call = CallKind::kDiagSync;
    bool right = false;  // a result: the simulator's answer
    int transferResult = -1;
};

class ClientWindow : public platform::Window {
public:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case kDiagResult: {
                const char* text = wParam == 0 && lParam ? *reinterpret_cast<char**>(lParam) : nullptr;
                events.push_back({Event::kResult, CallKind::kDiagSync, text && std::strcmp(text, "Simulation") == 0});
                break;
            }
            case kSmResult: {
                const auto* ids = wParam == 2 ? reinterpret_cast<const orvelxdr::PlatformIdList*>(lParam) : nullptr;
                events.push_back({Event::kResult, CallKind::kPlatformIds,
                                  ids && ids->count == 2 && ids->items[0] == 0 && ids->items[1] == 1});
                break;
            }
            case kCallFailed:
                if (wParam == 0)
                    events.push_back({Event::kFailure, CallKind::kDiagSync});
                else if (wParam == kSmResult)
                    events.push_back({Event::kFailure, CallKind::kPlatformIds});
                else
                    ++strayFailures;
                break;
            case kCommStatus:
                if (wParam == 1) {
                    Event e{Event::kTransferEnd};
                    e.transferResult = static_cast<int>(lParam);
                    events.push_back(e);
                } else if (wParam == kLinkEvent && lParam == kLinkLost) {
                    events.push_back({Event::kLinkLost});
                }
                break;
            default: break;
        }
        return platform::Window::onMessage(message, wParam, lParam);
    }
    std::vector<Event> events;
    long strayFailures = 0;
};

void Pump() {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

struct CallTotals {
    long issued = 0, once = 0, twice = 0, wrong = 0, failed = 0, neither = 0;
    std::vector<long> oddCalls;  // numbers of the calls answered twice, wrong or neither
    void Note(long call) {
        if (oddCalls.size() < 20) oddCalls.push_back(call);
    }
};

struct TransferTotals {
    long issued = 0, exact = 0, failed = 0, wrongSuccess = 0, neither = 0, endedTwice = 0;
    std::vector<long> oddTransfers;
    void Note(long t) {
        if (oddTransfers.size() < 20) oddTransfers.push_back(t);
    }
};

}  // namespace

int main(int argc, char** argv) {
    long calls = 10000, transfers = 500;
    if (argc > 1) calls = std::atol(argv[1]);
    if (argc > 2) transfers = std::atol(argv[2]);
    if (calls < 0 || transfers < 0 || calls + transfers == 0) {
        std::fprintf(stderr, "usage: %s [calls] [transfers]\n", argv[0]);
        return 2;
    }
    unsigned seed = 32;
    if (const char* env = std::getenv("TKV_SOAK_SEED")) seed = static_cast<unsigned>(std::atol(env));
    std::mt19937 random(seed);

    char name[] = "/tmp/tkv-e2esoak-XXXXXX";
    if (!::mkdtemp(name)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path home = name;
    const std::filesystem::path pcDir = home / "pc", machineDir = home / "machine";
    for (const auto& dir : {home / "run", pcDir, machineDir}) std::filesystem::create_directories(dir);
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ::setenv("TKV_HOME", home.c_str(), 1);
    ::setenv("TKV_RUNTIME_DIR", (home / "run").c_str(), 1);
    std::FILE* journal = nullptr;
    if (const char* path = std::getenv("TKV_SOAK_JOURNAL"); path && *path) {
        journal = std::fopen(path, "w");
        if (!journal) std::fprintf(stderr, "cannot write the journal %s\n", path);
    }

    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    int status = 1;
    {
        sim::SimulatorProcessState simState;
        tkvpeer::PeerOptions options;  // no line-rate model
        options.journal = journal;
        tkvpeer::MachineLink machine(
            simState, options, 3, [] { return 0u; }, machineDir.string());
        if (!machine.ok()) {
            std::fprintf(stderr, "no pseudo-terminal\n");
            return 1;
        }
        // The machine's end keeps no record of what it carried: the memory is the PC's.
        machine.ForgetConsumed();
        tkvpeer::DatalinkPeer& line = machine.line();
        std::ofstream(home / "tkvsetup32.ini")
            << "[TKVCORE]\nCancelCommDlg=1\nConnectionType=0\nLocalPort=0\nTftpDirectory=" << pcDir.string()
            << "\n[COMPORTS]\nCOM1=" << machine.slavePath() << "\n[PATHSET]\ncsvPath=" << home.string() << "/\n";
        ClientWindow client;
        SetClientWindowHandle(client.handle());
        if (InitCoreDLL(0, 0, 0) != 1 || TKVConnectionType() != 0) {
            std::fprintf(stderr, "no Local start over a pseudo-terminal\n");
            SetClientWindowHandle(0);
            return 1;
        }

        tkv_bench::LineFaults faults(line);
        line.SetFaultReport([&](const std::string&) { faults.Fired(); });
        std::vector<long> rss{ResidentKb()};
        std::printf("calls: %ld, transfers: %ld, seed %u; VmRSS at the start: %ld kB\n", calls, transfers, seed,
                    rss[0]);
        std::fflush(stdout);
        const auto start = steady_clock::now();

        CallTotals ct;
        TransferTotals tt[2];  // get, put
        // The call waiting for its answer.
        bool callPending = false;
        CallKind pendingKind = CallKind::kDiagSync;
        steady_clock::time_point callSince;
        // The transfer under way: its number, direction, content, names; ended at the PC, and then
        // (for a put) waiting for the machine's transfer to close its file.
        bool transferPending = false, transferEnded = false;
        long transferNo = 0;
        int direction = 0;
        Bytes content;
        std::string fileName;
        int transferResult = -1;
        steady_clock::time_point transferSince, lastProgress;
        std::size_t lastSize = 0;

        // Faults and silences, by the PC's data frames the machine heard.
        long nextFault = tkv_bench::LineFaults::kFaultEvery;
        long nextSilence = tkv_bench::LineFaults::kSilenceEvery;
        bool faultDue = false, silent = false;
        int silences = 0, silencesUnrecovered = 0;
        long linkLosses = 0;
        steady_clock::time_point silentSince, lastLook;
        long pcFrames = 0;

        auto startCall = [&] {
            pendingKind = ct.issued % 2 == 0 ? CallKind::kDiagSync : CallKind::kPlatformIds;
            ++ct.issued;
            callPending = true;
            callSince = steady_clock::now();
            if (pendingKind == CallKind::kDiagSync)
                DiagSyncV1();
            else
                SMListPlatformIdsV1();
            if (ct.issued % kRssEvery == 0) {
                rss.push_back(ResidentKb());
                const TransferTotals& g = tt[0];
                const TransferTotals& p = tt[1];
                std::printf(
                    "%ld calls after %.0f s: once %ld, twice %ld, wrong %ld, failed %ld, neither %ld;"
                    " transfers %ld: exact %ld, failed %ld, wrong %ld; link losses %ld; VmRSS %ld kB\n",
                    ct.issued, duration<double>(steady_clock::now() - start).count(), ct.once, ct.twice, ct.wrong,
                    ct.failed, ct.neither, g.issued + p.issued, g.exact + p.exact, g.failed + p.failed,
                    g.wrongSuccess + p.wrongSuccess, linkLosses, rss.back());
                std::fflush(stdout);
            }
        };
        auto startTransfer = [&] {
            direction = static_cast<int>(transferNo % 2);
            std::size_t size = random() % (kMaxFile + 1);
            if (random() % 4 == 0) size = (random() % (kMaxFile / 512 + 1)) * 512;
            content.resize(size);
            for (auto& b : content) b = static_cast<std::uint8_t>(random());
            char text[32];
            std::snprintf(text, sizeof text, "%c%05ld.bin", direction ? 'p' : 'g', transferNo);
            fileName = text;
            WriteFile((direction ? pcDir : machineDir) / fileName, content);
            ++tt[direction].issued;
            transferPending = true;
            transferEnded = false;
            transferResult = -1;
            transferSince = lastProgress = steady_clock::now();
            lastSize = 0;
            std::string source = fileName, target = fileName, mode = "octet";
            orvelxdr::FtpCommand command{static_cast<std::uint32_t>(direction), source.data(), target.data(),
                                         mode.data(), 1};
            FtpClientCall(&command);
        };
        auto settleTransfer = [&] {
            TransferTotals& t = tt[direction];
            const auto copy = ReadFile((direction ? machineDir : pcDir) / fileName);
            if (transferResult != 0) {
                ++t.failed;
            } else if (copy && *copy == content) {
                ++t.exact;
            } else {
                ++t.wrongSuccess;
                t.Note(transferNo);
                std::printf("  transfer %ld (%s, %zu bytes) ended successfully with %s\n", transferNo,
                            direction ? "put" : "get", content.size(),
                            copy ? ("a copy of " + std::to_string(copy->size()) + " bytes").c_str() : "no copy");
            }
            std::error_code ec;
            std::filesystem::remove(pcDir / fileName, ec);
            std::filesystem::remove(machineDir / fileName, ec);
            transferPending = false;
            ++transferNo;
            if (transferNo % 25 == 0) {
                std::printf(
                    "%ld transfers after %.0f s: get exact %ld, failed %ld, wrong %ld; put exact %ld,"
                    " failed %ld, wrong %ld\n",
                    transferNo, duration<double>(steady_clock::now() - start).count(), tt[0].exact, tt[0].failed,
                    tt[0].wrongSuccess, tt[1].exact, tt[1].failed, tt[1].wrongSuccess);
                std::fflush(stdout);
            }
        };
        auto handle = [&](const Event& e) {
            switch (e.kind) {
                case Event::kResult:
                case Event::kFailure:
                    if (callPending && e.call == pendingKind) {
                        callPending = false;
                        if (e.kind == Event::kFailure) {
                            ++ct.failed;
                        } else if (e.right) {
                            ++ct.once;
                        } else {
                            ++ct.wrong;
                            ct.Note(ct.issued - 1);
                        }
                    } else {
                        // A second answer (or failure) of a call already settled.
                        ++ct.twice;
                        ct.Note(ct.issued - 1);
                        std::printf("  a second %s for call %ld (%s)\n",
                                    e.kind == Event::kFailure ? "failure" : "answer", ct.issued - 1,
                                    e.call == CallKind::kDiagSync ? "DiagSyncV1" : "SMListPlatformIdsV1");
                    }
                    break;
                case Event::kTransferEnd:
                    if (transferPending && !transferEnded) {
                        transferEnded = true;
                        transferResult = e.transferResult;
                        transferSince = steady_clock::now();
                    } else {
                        ++tt[direction].endedTwice;
                    }
                    break;
                case Event::kLinkLost:
                    ++linkLosses;
                    if (silent) {
                        line.SetSilent(false);
                        silent = false;
                    }
                    break;
            }
        };

        // A bound on the whole run, far beyond what it takes: 2 s a call, 2 min a transfer.
        const auto runBound = start + seconds(600 + 2 * calls + 120 * transfers);
        const bool finished = [&] {
            for (;;) {
                if (steady_clock::now() > runBound || g_stop) return false;
                Pump();
                std::vector<Event> events;
                events.swap(client.events);
                for (const Event& e : events) handle(e);
                const auto now = steady_clock::now();

                // Faults by the PC's data frames heard so far (looked at every few milliseconds).
                if (now - lastLook >= milliseconds(5)) {
                    lastLook = now;
                    pcFrames = line.Stats().dataFrames;
                }
                if (!silent && pcFrames >= nextSilence) {
                    nextSilence += tkv_bench::LineFaults::kSilenceEvery;
                    ++silences;
                    silent = true;
                    silentSince = now;
                    line.SetSilent(true);
                }
                if (silent && now - silentSince > kSilenceBound) {
                    ++silencesUnrecovered;
                    line.SetSilent(false);
                    silent = false;
                }
                if (pcFrames >= nextFault) {
                    nextFault += tkv_bench::LineFaults::kFaultEvery;
                    faultDue = true;
                }
                if (faultDue && !silent && faults.ArmNext()) faultDue = false;

                if (callPending && now - callSince > kCallBound) {
                    callPending = false;
                    ++ct.neither;
                    ct.Note(ct.issued - 1);
                }
                if (!callPending && ct.issued < calls) startCall();

                if (transferPending && !transferEnded) {
                    // Progress: the copy grows (a get) or the machine's file does (a put).
                    std::error_code ec;
                    const auto size = std::filesystem::file_size((direction ? machineDir : pcDir) / fileName, ec);
                    if (!ec && size != lastSize) {
                        lastSize = size;
                        lastProgress = now;
                    }
                    if (now - lastProgress > kTransferIdleBound) {
                        ++tt[direction].neither;
                        tt[direction].Note(transferNo);
                        transferEnded = true;
                        transferResult = -2;
                    }
                }
                // Settled once the machine's own transfer has closed too (its file is then whole, and
                // its server is free for the next request).
                if (transferPending && transferEnded &&
                    (!machine.ServerTransferRunning() || now - transferSince > kMachineEndBound)) {
                    if (transferResult == -2) {
                        transferPending = false;
                        ++transferNo;
                    } else {
                        settleTransfer();
                    }
                }
                if (!transferPending && transferNo < transfers) startTransfer();

                if (!callPending && ct.issued >= calls && !transferPending && transferNo >= transfers && !silent)
                    return true;
                std::this_thread::sleep_for(microseconds(200));
            }
        }();
        // Late answers: a quiet few seconds.
        for (const auto end = steady_clock::now() + seconds(3); steady_clock::now() < end;) {
            Pump();
            std::vector<Event> events;
            events.swap(client.events);
            for (const Event& e : events) handle(e);
            std::this_thread::sleep_for(milliseconds(1));
        }
        rss.push_back(ResidentKb());
        const double took = duration<double>(steady_clock::now() - start).count();
        const tkvpeer::PeerStats stats = line.Stats();

        std::printf("\n%s in %.1f s (%ld faults, %d silences, %ld link losses)\n",
                    finished ? "finished"
                    : g_stop ? "STOPPED by a signal"
                             : "NOT FINISHED",
                    took, faults.count(), silences, linkLosses);
        if (callPending) std::printf("  a call still waiting for its answer (not counted)\n");
        if (transferPending) std::printf("  a transfer still under way (not counted)\n");
        std::printf("  %-44s %9s\n", "calls (DiagSyncV1 and SMListPlatformIdsV1 in turn)", "");
        auto row = [](const char* what, long a) { std::printf("  %-44s %9ld\n", what, a); };
        row("issued", ct.issued);
        row("answered once", ct.once);
        row("answered twice", ct.twice);
        row("answered wrong", ct.wrong);
        row("reported failed (WM_TKV_CALL_FAILED)", ct.failed);
        row("neither answered nor reported", ct.neither);
        row("failures with another failure id", client.strayFailures);
        std::printf("  %-44s %9s %9s\n", "transfers", "get", "put");
        auto row2 = [](const char* what, long a, long b) { std::printf("  %-44s %9ld %9ld\n", what, a, b); };
        row2("issued", tt[0].issued, tt[1].issued);
        row2("byte-exact", tt[0].exact, tt[1].exact);
        row2("ended with an error (box or trace)", tt[0].failed, tt[1].failed);
        row2("ended \"successfully\" with wrong content", tt[0].wrongSuccess, tt[1].wrongSuccess);
        row2("not ended within its bound", tt[0].neither, tt[1].neither);
        row2("ended twice", tt[0].endedTwice, tt[1].endedTwice);
        std::printf(
            "  silences without a loss %d; machine: %d frames refused, %d duplicates swallowed,"
            " %d own packets given up\n",
            silencesUnrecovered, stats.protocolErrors, stats.duplicates, stats.sentDropped);
        if (!ct.oddCalls.empty()) {
            std::printf("  odd calls:");
            for (long c : ct.oddCalls) std::printf(" %ld", c);
            std::printf("\n");
        }
        for (const TransferTotals& t : tt) {
            if (t.oddTransfers.empty()) continue;
            std::printf("  odd transfers:");
            for (long n : t.oddTransfers) std::printf(" %ld", n);
            std::printf("\n");
        }
        std::printf("  VmRSS kB:");
        for (long kb : rss) std::printf(" %ld", kb);
        std::printf(" (start, every %ld calls, end)\n", kRssEvery);

        // Memory flat after the first sample past the start: within 2 MiB of it.
        bool flat = true;
        for (std::size_t i = 2; i < rss.size(); ++i) flat = flat && rss[i] <= rss[1] + 2048;
        const bool aims = finished && ct.twice == 0 && ct.wrong == 0 && ct.neither == 0 && client.strayFailures == 0 &&
                          tt[0].wrongSuccess == 0 && tt[1].wrongSuccess == 0 && tt[0].neither == 0 &&
                          tt[1].neither == 0 && tt[0].endedTwice == 0 && tt[1].endedTwice == 0 &&
                          ct.once + ct.failed + ct.wrong + ct.neither == ct.issued && flat;
        std::printf("aims %s\n", aims ? "met" : "NOT met");
        std::fflush(stdout);
        status = aims ? 0 : 1;

        line.SetFaultReport(nullptr);
        TerminateTKVCore();
        SetClientWindowHandle(0);
    }
    if (journal) std::fclose(journal);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}
