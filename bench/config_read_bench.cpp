// The configuration read in Stand Alone as a user waits for it: the whole interface manager in
// this process (its GUI thread is this program's main thread, so each round asks for the read
// with the frame's own "&Read Config Dlg" command) and a window of ours registered for category
// 98, timed from the command to the notice. Reference, same run, same manager: the same window
// makes the calls the read makes through the client library (the status list, the five system
// values, the platforms, the two print-engine requests, the module's attributes), each timed
// from the call to its answer, summed. Prints the medians and read / sum (aim at most 1.0).
//
//   bench_config_read [ROUNDS]   (default 20)
#include <QApplication>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ConfigDialogStandins.h"
#include "FrameMessages.h"
#include "InProcessManager.h"
#include "MainFrame.h"
#include "ManagerProgram.h"
#include "Selvane32.h"
#include "platform/Messages.h"
#include "platform/Window.h"
#include "platform/qt/QtBridge.h"

using namespace trellan;
using tkv_bench::Clock;
using tkv_bench::Median;
using tkv_bench::Ms;
using tkv_bench::PumpUntil;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string base = tkv_bench::PrivateDirectories("tkvcb");
    int code = 1;
    {
        QApplication qapp(argc, argv);
        platform::qt::InstallQtBridge();
        bool closed = false;
        const std::unique_ptr<ManagerProgram> started = tkv_bench::StartManager("bench_config_read", &closed);
        if (!started) return 1;
        ManagerProgram& program = *started;
        const HWND frame = program.App().Frame()->handle();
        if (!PumpUntil([&] { return program.App().DiagSession() && program.Reading().CloseRequests() >= 1; })) {
            std::fprintf(stderr, "bench_config_read: the first read did not end\n");
        } else {
            tkv_bench::CountingWindow window(5000, 5199);
            const auto w = static_cast<std::uint32_t>(window.handle());
            SELVANERegisterForNotify(w, 5000, 98);
            std::vector<double> reads, sums;
            const std::vector<std::uint32_t> system = {141, 142, 299, 294, 136}, engine = {2, 97, 130, 19}, iot = {488},
                                             module = {138, 136, 139, 158, 159, 160, 161, 162};
            const std::uint32_t statusArgument = 10;
            const orvelxdr::AttributeSeq systemSeq{5, const_cast<std::uint32_t*>(system.data())},
                engineSeq{4, const_cast<std::uint32_t*>(engine.data())},
                iotSeq{1, const_cast<std::uint32_t*>(iot.data())};
            const orvelxdr::MarkModuleLOAParameters moduleArgs{
                18, {0, 1}, {8, const_cast<std::uint32_t*>(module.data())}};
            const std::vector<std::pair<UINT, std::function<int()>>> calls = {
                {5101, [&] { return SMListStatuses(w, 5101, &statusArgument); }},
                {5102, [&] { return SMServiceLOAValues(w, 5102, &systemSeq); }},
                {5103, [&] { return SMListPlatformIds(w, 5103); }},
                {5104, [&] { return SELVANEPeServiceLOAValues(w, 5104, &engineSeq); }},
                {5105, [&] { return SELVANEPeServiceLOAValues(w, 5105, &iotSeq); }},
                {5106, [&] { return SELVANEPeModuleLOAValues(w, 5106, &moduleArgs); }},
            };
            bool ok = true;
            for (int round = 0; round < rounds && ok; ++round) {
                const int before = window.seen[5000];
                const auto t0 = Clock::now();
                SendMessage(frame, WM_COMMAND, ID_READ_CONFIG, 0);
                ok = PumpUntil([&] { return window.seen[5000] > before; });
                reads.push_back(Ms(Clock::now() - t0));
                double sum = 0;
                for (const auto& [message, call] : calls) {
                    const int had = window.seen[message];
                    const auto c0 = Clock::now();
                    ok = ok && call() == 1 && PumpUntil([&] { return window.seen[message] > had; });
                    sum += Ms(Clock::now() - c0);
                }
                sums.push_back(sum);
            }
            if (!ok) {
                std::fprintf(stderr, "bench_config_read: a read or a call was not answered\n");
            } else {
                const double read = Median(reads), sum = Median(sums);
                std::printf("configuration read (Stand Alone), median of %d: %.2f ms; the sum of its calls: %.2f ms\n",
                            rounds, read, sum);
                std::printf("configuration read / sum of its calls = %.2f x (aim <= 1.00 x)\n",
                            sum > 0 ? read / sum : 0);
                code = 0;
            }
        }
        PostMessage(frame, WM_TRELLAN_CLOSE_CALL, 0, 0);
        PumpUntil([&] { return closed; });
        program.Finish();
    }
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    return code;
}
