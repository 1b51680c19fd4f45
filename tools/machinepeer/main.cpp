// machinepeer: the simulated machine at the far end of a serial line, for trying the suite
// without a machine. Serves on a new pseudo-terminal pair (prints the slave device to map a COM
// port to) or on a given serial device, until SIGINT, SIGTERM or "quit" on its console, which
// also takes line faults while it runs.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MachineLink.h"
#include "PeerCommands.h"

int main(int argc, char** argv) {
    const tkvpeer::PeerArguments args = tkvpeer::ParsePeerArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (args.help) {
        std::fputs(tkvpeer::PeerUsage().c_str(), stdout);
        return 0;
    }
    if (!args.error.empty()) {
        std::fprintf(stderr, "machinepeer: %s\n%s", args.error.c_str(), tkvpeer::PeerUsage().c_str());
        return 2;
    }
    // Blocked before the line's threads start, so they inherit the mask and sigwait takes them.
    const sigset_t signals = tkvpeer::BlockStopSignals();
    sim::SimulatorProcessState state;
    state.serviceList = args.serviceList;
    tkvpeer::MachineLink machine(state, args.line, args.pcAddress);
    if (!machine.ok()) {
        std::fprintf(stderr, "machinepeer: %s\n", machine.line().error().c_str());
        return 1;
    }
    if (std::string why; !tkvpeer::ApplyStartOptions(machine, args.accounts, args.faults, &why)) {
        std::fprintf(stderr, "machinepeer: %s\n", why.c_str());
        return 2;
    }
    // Outlive main's locals: the console thread may still wake after main returns.
    static std::mutex consoleMutex;
    static bool stopping = false;
    // An armed fault that fires says so on the console.
    machine.line().SetFaultReport([](const std::string& fired) {
        std::lock_guard<std::mutex> lock(consoleMutex);
        if (stopping) return;
        std::printf("fault fired: %s\n", fired.c_str());
        std::fflush(stdout);
    });
    {
        std::lock_guard<std::mutex> lock(consoleMutex);
        std::printf("%s\n", machine.slavePath().c_str());
        std::fflush(stdout);
    }

    // The console: one command a line; its end (or "quit") leaves the peer serving only when
    // standard input was never a console, so a detached peer runs until it is signalled.
    std::thread console([&] {
        const bool interactive = isatty(STDIN_FILENO) != 0;
        for (std::string line; std::getline(std::cin, line);) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            if (line == "quit") break;
            std::lock_guard<std::mutex> lock(consoleMutex);
            if (stopping) return;
            if (line == "help") {
                std::fputs(tkvpeer::PeerUsage().c_str(), stdout);
            } else {
                const tkvpeer::CommandResult r = tkvpeer::RunPeerCommand(machine, line);
                std::printf("%s\n", r.reply.c_str());
            }
            std::fflush(stdout);
        }
        if (interactive || std::cin.good()) kill(getpid(), SIGTERM);
    });
    console.detach();
    int signal = 0;
    sigwait(&signals, &signal);
    std::lock_guard<std::mutex> lock(consoleMutex);
    stopping = true;  // the console touches the line no more
    return 0;
}
