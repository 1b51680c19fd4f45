// The NVM range load against single reads, same run, same manager: the whole interface manager
// in this process (its GUI thread is the program's main thread) and a window of ours as the
// client. The location file holds 64 consecutive locations of the marking service; the load
// (groups of 16 at most) is timed from ClientLoadNVMCurrentValues to the progress post of 100.
// The reference: the same window reads the 64 locations one by one as the NVM R/W dialog reads
// one location (a range read of length 1), each call waited for its answer, summed. Both legs
// run: Stand Alone on the simulator, and Local to the machine peer over a pseudo-terminal pair
// with its 19200-baud line model. Prints the medians and load / singles (aim at most 0.10).
//
//   bench_nvm_load [ROUNDS]                   (default 5) both legs, each a child process of
//                                             its own (a manager and its directories each)
//   bench_nvm_load --leg standalone|local ROUNDS
#include <QApplication>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FrameMessages.h"
#include "InProcessManager.h"
#include "MainFrame.h"
#include "ManagerProgram.h"
#include "NvmDialogCalls.h"
#include "OrvelXdr.hpp"
#include "PeerProcess.h"
#include "Selvane32.h"
#include "platform/Messages.h"
#include "platform/qt/QtBridge.h"

extern char** environ;

using namespace trellan;
using tkv_bench::Clock;
using tkv_bench::Median;
using tkv_bench::Ms;
using tkv_bench::PumpUntil;

namespace {

constexpr std::uint32_t kLocations = 64;
constexpr std::uint32_t kFirstIndex = 10;
constexpr std::uint32_t kMarkingService = 4;
constexpr std::uint32_t kTkvClient = 18;
constexpr UINT kProgress = 5000, kAnswer = 5001, kValues = 5002;

void WriteSuite(const std::string& home, const std::string& device) {
    for (const auto& entry : std::filesystem::directory_iterator(TKV_SUITE_DATA))
        if (entry.path().filename() != "tkvsetup32.ini")
            std::filesystem::copy_file(entry.path(), home + "/" + entry.path().filename().string());
    std::ofstream(home + "/tkvsetup32.ini")
        << "[TKVCORE]\nCancelCommDlg=1\nConnectionType=" << (device.empty() ? 2 : 0)
        << "\n[PATHSET]\ncsvPath=c:\\\n[OSTRAND]\nWindow=NORMAL\nKeepMin=0\n[NVM]\nMAXPRINTENGINERANGE=16\n"
        << (device.empty() ? "" : "[COMPORTS]\nCOM1=" + device + "\n");
    std::ofstream file(home + "/nvmx.csv");
    file << "[NVM Services]\nTotal=1\n0=MARKSERVICE\nseg,MARKSERVICE,none\n";
    for (std::uint32_t i = kFirstIndex; i < kFirstIndex + kLocations; ++i)
        file << "M" << i << "," << i << ",Nat,1,0,0,9\n";
}

// One leg: prints "leg LOAD_MS SINGLES_MS" (the medians) on success.
int RunLeg(int argc, char** argv, bool local, int rounds) {
    const std::string base = tkv_bench::PrivateDirectories("tkvnb");
    int code = 1;
    {
        std::unique_ptr<testing_platform::PeerProcess> machine;
        std::string device;
        if (local) {
            machine = std::make_unique<testing_platform::PeerProcess>(
                std::vector<std::string>{}, TKV_MACHINEPEER,
                std::vector<std::string>{"--pc-address", "3", "--baud", "19200"});
            device = machine->Reply();
            if (device.rfind("/dev/", 0) != 0) {
                std::fprintf(stderr, "bench_nvm_load: the machine peer gave no device: %s\n", device.c_str());
                return 1;
            }
        }
        WriteSuite(base + "/home", device);
        QApplication qapp(argc, argv);
        platform::qt::InstallQtBridge();
        bool closed = false;
        const std::unique_ptr<ManagerProgram> started = tkv_bench::StartManager("bench_nvm_load", &closed);
        if (!started) return 1;
        ManagerProgram& program = *started;
        CMainFrame& frame = *program.App().Frame();
        tkv_bench::CountingWindow window(kProgress, kValues);
        const auto w = static_cast<std::uint32_t>(window.handle());
        // Outside intrusive mode the load's Enter is held for the Warning dialog. The mode is
        // made 4 before timing through the path the dialog's Yes takes (the frame's change of
        // system mode), so no timed load waits for an engineer.
        const bool ready =
            PumpUntil([&] { return program.App().DiagSession() != nullptr; }, std::chrono::seconds(120)) &&
            (frame.ChangeSystemMode(4, 0), PumpUntil([&] { return frame.CurrentSystemMode() == 4; }));
        if (!ready) {
            std::fprintf(stderr, "bench_nvm_load: no link, or the mode did not become intrusive\n");
        } else {
            // Registered as the dialog registers before a range read; the load's values reach it too.
            SELVANERegisterForNotify(w, kValues, 2);
            std::vector<double> loads, singles;
            bool ok = true;
            for (int round = 0; round < rounds + 1 && ok; ++round) {  // round 0 warms up
                const int before = window.seen[kProgress];
                const auto t0 = Clock::now();
                ClientLoadNVMCurrentValues(0, w, kProgress);
                ok = PumpUntil([&] { return window.seen[kProgress] > before && window.lastWParam[kProgress] == 100; });
                const double load = Ms(Clock::now() - t0);
                double sum = 0;
                for (std::uint32_t i = kFirstIndex; ok && i < kFirstIndex + kLocations; ++i) {
                    orvelxdr::DiagCommandParams p = NvmCommand(kMarkingService, 4, {4, 2});
                    p.diagCommandUnion.arm.diagCmd3Params = {kTkvClient, kMarkingService, {}, {i, i}};
                    const int had = window.seen[kAnswer];
                    const auto c0 = Clock::now();
                    ok = SELVANEPerformActionV1(w, kAnswer, &p) == 1 &&
                         PumpUntil([&] { return window.seen[kAnswer] > had; });
                    sum += Ms(Clock::now() - c0);
                }
                if (round > 0) {
                    loads.push_back(load);
                    singles.push_back(sum);
                }
            }
            if (!ok) {
                std::fprintf(stderr, "bench_nvm_load: a load or a read was not answered\n");
            } else {
                std::printf("leg %.2f %.2f\n", Median(loads), Median(singles));
                code = 0;
            }
        }
        PostMessage(frame.handle(), WM_TRELLAN_CLOSE_CALL, 0, 0);
        PumpUntil([&] { return closed; });
        program.Finish();
    }
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    return code;
}

// Runs one leg as a child process; its medians, or false.
bool Leg(const char* self, const char* name, int rounds, double* load, double* singles) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string roundsText = std::to_string(rounds);
    std::string program = self, leg = "--leg", legName = name;
    char* argv[] = {program.data(), leg.data(), legName.data(), roundsText.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return false;
    }
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto at = text.rfind("leg ");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && at != std::string::npos &&
           std::sscanf(text.c_str() + at, "leg %lf %lf", load, singles) == 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--leg") == 0)
        return RunLeg(argc, argv, std::strcmp(argv[2], "local") == 0, argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    struct Row {
        const char* leg;
        const char* title;
        double load = 0, singles = 0;
        bool ok = false;
    } rows[] = {{"standalone", "Stand Alone"}, {"local", "machine peer, 19200 baud"}};
    for (Row& r : rows) r.ok = Leg(argv[0], r.leg, rounds, &r.load, &r.singles);
    for (const Row& r : rows) {
        if (!r.ok) {
            std::printf("NVM load of %u locations (%s): did not run\n", kLocations, r.title);
            continue;
        }
        std::printf("NVM load of %u locations (%s), median of %d: %.2f ms; %u single reads: %.2f ms\n", kLocations,
                    r.title, rounds, r.load, kLocations, r.singles);
    }
    std::printf("NVM load / single reads = ");
    for (const Row& r : rows) {
        if (r.ok) std::printf("%.3f x (%s)   ", r.singles > 0 ? r.load / r.singles : 0, r.title);
    }
    std::printf("(aim <= 0.10 x)\n");
    return rows[0].ok && rows[1].ok ? 0 : 1;
}
