// The whole suite over a serial line: the stack started with InitCoreDLL in Local mode, the real
// serial driver on the slave of a pseudo-terminal pair, the simulated machine on the master with
// its line-rate model at 19200 baud. The benchmark's thread is the GUI thread: it owns the core
// and client windows and serves them while it waits.
// - BM_LineDiagSyncV1: DiagSyncV1 calls one after the other, each waited for at the client
//   window; reference BM_LineDiagSyncV1WireFloor: the wire time of the frames the calls took
//   (call, reply and both ACKs, counted by the machine) at the model's byte time.
// - BM_StandAloneDiagSyncV1: the same calls answered inside the stack, for comparison.
// - BM_LineTftpGet256K: a TFTP get of 256 KiB from the machine, timed up to the moment the
//   machine has taken in the PC's acknowledgement of the last block (the transfer's last frame on
//   the wire; the transfer task lingers some 7 s longer before it ends, counted apart as
//   close_s). References: BM_LineCapacity256K, the file's bytes at the line's raw capacity
//   (baud / 10 bytes a second), and BM_LineTftpLockStep256K, the wire time of the frames the
//   transfer took (each data frame, its ACK, the acknowledgement's frame and its ACK, counted by
//   the machine): one block at a time, nothing of the next block can be on the line before its
//   acknowledgement has arrived, so this is the least any get can take at this block size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <platform/Messages.h>
#include <platform/Window.h>

#include "Brannoc32.h"
#include "MachineLink.h"
#include "OrvelXdrTypes.hpp"
#include "Ratio.h"

namespace {

using namespace std::chrono;
constexpr int kBaud = 19200;
constexpr std::size_t kFileSize = 256 * 1024;
constexpr std::size_t kTftpBlock = 512;
// The get's blocks: the full ones, then the short (here empty) one that ends it.
constexpr unsigned kLastBlock = kFileSize / kTftpBlock + 1;
constexpr UINT kDiagResult = 1049;  // WM_TKV_DIAG_RESULT
constexpr UINT kCommStatus = 1062;  // WM_TKV_COMM_STATUS

double WireSeconds(double bytes) { return bytes * 10.0 / kBaud; }

// One suite directory and runtime directory for the run, set before the first window.
struct Directories {
    Directories() {
        // In the bench's folder; the runtime directory is the process's.
        home = tkv_bench::Subdir("line-home");
        std::filesystem::create_directories(home + "/machine");
        ::setenv("TKV_HOME", home.c_str(), 1);
        std::ofstream(home + "/machine/file.bin", std::ios::binary) << std::string(kFileSize, 'x');
    }
    ~Directories() {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    void WriteSetup(int connectionType, const std::string& com1) const {
        std::ofstream(home + "/tkvsetup32.ini")
            << "[TKVCORE]\nCancelCommDlg=1\nConnectionType=" << connectionType
            << "\nLocalPort=0\nTftpDirectory=" << home << "/pc\n[COMPORTS]\nCOM1=" << com1
            << "\n[PATHSET]\ncsvPath=" << home << "/\n";
    }
    std::string home;
};

Directories& Dirs() {
    static Directories dirs;
    return dirs;
}

class ClientWindow : public platform::Window {
public:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kDiagResult && wParam == 0) ++answers;
        if (message == kCommStatus && wParam == 1) {
            ++transfers;
            lastTransfer = lParam;
        }
        return platform::Window::onMessage(message, wParam, lParam);
    }
    long answers = 0;
    long transfers = 0;
    LPARAM lastTransfer = -1;
};

// Serves this thread's windows until done holds or the bound passes.
bool Serve(const std::function<bool()>& done, milliseconds bound) {
    const auto end = steady_clock::now() + bound;
    while (!done()) {
        if (steady_clock::now() > end) return false;
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        std::this_thread::sleep_for(microseconds(50));
    }
    return true;
}

// One start of the stack, in Local mode against the machine or in Stand Alone mode.
struct Session {
    explicit Session(bool line) {
        if (line) {
            tkvpeer::PeerOptions options;
            options.baud = kBaud;
            // TKV_BENCH_LINE_JOURNAL=FILE: every frame the machine hears and sends, with its time
            // (on the line model's clock), for a look at each block's exchange.
            if (const char* path = std::getenv("TKV_BENCH_LINE_JOURNAL"); path && *path) {
                journal = std::fopen(path, "w");
                options.journal = journal;
            }
            machine = std::make_unique<tkvpeer::MachineLink>(
                state, options, 3, [] { return 0u; }, Dirs().home + "/machine");
        }
        Dirs().WriteSetup(line ? 0 : 2, machine ? machine->slavePath() : "");
        SetClientWindowHandle(client.handle());
        started = (!line || machine->ok()) && InitCoreDLL(0, 0, 0) == 1;
    }
    ~Session() {
        TerminateTKVCore();
        SetClientWindowHandle(0);
        machine.reset();
        if (journal) std::fclose(journal);
    }
    // One DiagSyncV1, waited for.
    bool Call() {
        const long before = client.answers;
        return DiagSyncV1() == 1 && Serve([&] { return client.answers > before; }, seconds(10));
    }
    std::FILE* journal = nullptr;
    sim::SimulatorProcessState state;
    std::unique_ptr<tkvpeer::MachineLink> machine;
    ClientWindow client;
    bool started = false;
};

// Frames and ACK bytes the machine counted, both ways.
double LineBytes(const tkvpeer::PeerStats& s) {
    return static_cast<double>(s.dataBytesReceived + s.dataBytesSent + s.acksSent + s.acksAccepted + s.acksRefused);
}

double g_floorPerCall = 0;  // from the measured case, for its reference

void BM_LineDiagSyncV1(benchmark::State& state) {
    Session session(true);
    if (!session.started) {
        state.SkipWithError("no Local start over a pseudo-terminal");
        return;
    }
    // Warm up: the first call also looks the service's port up.
    if (!session.Call() || !session.Call()) {
        state.SkipWithError("no answer");
        return;
    }
    const double bytesBefore = LineBytes(session.machine->line().Stats());
    long calls = 0;
    for (auto _ : state) {
        const auto start = steady_clock::now();
        if (!session.Call()) {
            state.SkipWithError("no answer within 10 s");
            return;
        }
        state.SetIterationTime(duration<double>(steady_clock::now() - start).count());
        ++calls;
    }
    const double bytes = LineBytes(session.machine->line().Stats()) - bytesBefore;
    g_floorPerCall = WireSeconds(bytes / static_cast<double>(calls));
    state.counters["wire_bytes_per_call"] = bytes / static_cast<double>(calls);
    state.counters["floor_ms"] = 1000.0 * g_floorPerCall;
}
BENCHMARK(BM_LineDiagSyncV1)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_LineDiagSyncV1WireFloor(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(g_floorPerCall);
    if (g_floorPerCall <= 0) state.SkipWithError("the round trips were not measured");
}
BENCHMARK(BM_LineDiagSyncV1WireFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StandAloneDiagSyncV1(benchmark::State& state) {
    Session session(false);
    if (!session.started || !session.Call()) {
        state.SkipWithError("no Stand Alone start");
        return;
    }
    for (auto _ : state) {
        const auto start = steady_clock::now();
        if (!session.Call()) {
            state.SkipWithError("no answer within 10 s");
            return;
        }
        state.SetIterationTime(duration<double>(steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_StandAloneDiagSyncV1)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// A payload the machine received that ends in the TFTP acknowledgement (opcode 4) of `block`.
bool IsTftpAckOf(const tkvpeer::Bytes& payload, unsigned block) {
    const std::size_t n = payload.size();
    return n >= 4 && payload[n - 4] == 0 && payload[n - 3] == 4 &&
           payload[n - 2] == static_cast<std::uint8_t>(block >> 8) &&
           payload[n - 1] == static_cast<std::uint8_t>(block & 0xFF);
}

double g_tftpLockStep = 0;  // from the measured get, for its reference
double g_tftpToEnd = 0;     // the same get, from the request to its reported completion

void BM_LineTftpGet256K(benchmark::State& state) {
    Session session(true);
    if (!session.started || !session.Call()) {
        state.SkipWithError("no Local start over a pseudo-terminal");
        return;
    }
    tkvpeer::DatalinkPeer& line = session.machine->line();
    double total = 0, ended = 0, lineBytes = 0;
    for (auto _ : state) {
        std::filesystem::remove(Dirs().home + "/pc/copy.bin");
        char source[] = "file.bin", target[] = "copy.bin", mode[] = "octet";
        orvelxdr::FtpCommand get{0, source, target, mode, 1};
        const long before = session.client.transfers;
        std::size_t seen = line.Received().size();
        const double bytesBefore = LineBytes(line.Stats());
        steady_clock::time_point lastAck{};
        const auto start = steady_clock::now();
        FtpClientCall(&get);
        const bool done = Serve(
            [&] {
                if (lastAck == steady_clock::time_point{}) {
                    for (const tkvpeer::Bytes& payload : line.ReceivedFrom(seen)) {
                        ++seen;
                        if (IsTftpAckOf(payload, kLastBlock)) lastAck = steady_clock::now();
                    }
                }
                return session.client.transfers > before;
            },
            seconds(600));
        const auto end = steady_clock::now();
        if (!done || session.client.lastTransfer != 0 || lastAck == steady_clock::time_point{} ||
            std::filesystem::file_size(Dirs().home + "/pc/copy.bin") != kFileSize) {
            state.SkipWithError("the transfer failed");
            return;
        }
        const double took = duration<double>(lastAck - start).count();
        state.SetIterationTime(took);
        total += took;
        ended += duration<double>(end - start).count();
        lineBytes += LineBytes(line.Stats()) - bytesBefore;
    }
    const auto runs = static_cast<double>(state.iterations());
    g_tftpLockStep = WireSeconds(lineBytes / runs);
    state.counters["efficiency_%"] = 100.0 * WireSeconds(kFileSize) * runs / total;
    state.counters["lockstep_ceiling_%"] = 100.0 * WireSeconds(kFileSize) / g_tftpLockStep;
    state.counters["to_end_%"] = 100.0 * WireSeconds(kFileSize) * runs / ended;
    // The lock-step ceiling's share of what the get took: to its last acknowledgement on the wire,
    // and from the request to the completion reported to the client window (WM_TKV_COMM_STATUS),
    // which comes after the transfer's closing wait (2000 ms closing, then 5000 ms done, on its
    // 500 ms timer).
    state.counters["lockstep_share_%"] = 100.0 * g_tftpLockStep * runs / total;
    state.counters["lockstep_share_to_end_%"] = 100.0 * g_tftpLockStep * runs / ended;
    g_tftpToEnd = ended / runs;
    state.counters["close_s"] = (ended - total) / runs;
    state.counters["per_block_ms"] = 1000.0 * total / runs / kLastBlock;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_LineTftpGet256K)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LineCapacity256K(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(WireSeconds(kFileSize));
}
BENCHMARK(BM_LineCapacity256K)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The measured get again, timed from the request to the completion the client window is told.
void BM_LineTftpGet256KToEnd(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(g_tftpToEnd);
    if (g_tftpToEnd <= 0) state.SkipWithError("the get was not measured");
}
BENCHMARK(BM_LineTftpGet256KToEnd)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LineTftpLockStep256K(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(g_tftpLockStep);
    if (g_tftpLockStep <= 0) state.SkipWithError("the get was not measured");
}
BENCHMARK(BM_LineTftpLockStep256K)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

const int ratios = [] {
    tkv_bench::RegisterRatio("Local DiagSyncV1 round trip at 19200 baud vs the wire time of its frames",
                             "BM_LineDiagSyncV1", "BM_LineDiagSyncV1WireFloor", 1.3);
    // At least 90 % of the raw capacity: at most 1 / 0.9 the reference time.
    tkv_bench::RegisterRatio("TFTP get of 256 KiB from the machine at 19200 baud vs raw line capacity",
                             "BM_LineTftpGet256K", "BM_LineCapacity256K", 1.0 / 0.9);
    // What the datalink's own steps add to each block's exchange at the PC (its gaps around the
    // ACK, the idle test and the gap before the acknowledgement's frame, some 16 ms on about
    // 300 ms), and the hand-offs on both ends.
    tkv_bench::RegisterRatio(
        "TFTP get of 256 KiB from the machine at 19200 baud vs the wire time of its lock-step frames",
        "BM_LineTftpGet256K", "BM_LineTftpLockStep256K", 1.1);
    // From the request to the completion the client window is told. The protocols' own waits
    // alone come to some 1.09x: three message gaps of 5 ms a block at the PC (before and after its
    // ACK, before the acknowledgement's frame) on some 302 ms of wire, and the transfer's closing
    // (2000 ms closing, then 5000 ms done, on its 500 ms timer) after the last block.
    tkv_bench::RegisterRatio(
        "TFTP get of 256 KiB from the machine at 19200 baud, request to reported completion, vs the wire time of its "
        "lock-step frames",
        "BM_LineTftpGet256KToEnd", "BM_LineTftpLockStep256K", 1.1);
    return 0;
}();

}  // namespace
