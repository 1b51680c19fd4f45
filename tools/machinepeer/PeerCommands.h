// The machine peer's controls: its command-line options, and the line faults and queries that can
// be given as options or typed on its console while it runs.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DatalinkPeer.h"

namespace tkvpeer {

struct PeerArguments {
    PeerOptions line;
    std::uint16_t pcAddress = 3;             // 4 when the PC is on a Remote connection
    std::vector<std::string> faults;         // commands to run once the line is open
    std::vector<std::uint32_t> serviceList;  // the registry's service list (none: empty)
    std::string accounts;                    // an accounts fixture file, when given
    bool help = false;
    std::string error;  // set when the arguments were refused
};

// Refuses an unknown option ("unknown option: ...") apart from a known one without its value
// ("--baud needs a value"), and a --fault that is no console command (listing the faults).
PeerArguments ParsePeerArguments(const std::vector<std::string>& args);
// The text of --help and "help": every option, the console commands, what the end of standard
// input does and the exit status.
std::string PeerUsage();
// SIGINT and SIGTERM blocked in the calling thread, before it starts any other (which inherit the
// mask), so that sigwait on the set returned takes them.
sigset_t BlockStopSignals();
// The console commands that arm or inject faults, one a line.
extern const char* const kPeerFaults;

struct CommandResult {
    bool ok = false;
    std::string reply;
};

class MachineLink;

// Runs one console command on the line ("drop-acks 3", "silent on", "stats", ...). The machine's
// own reports ("platform-down 0", "jobs 2") need the machine: on a line alone they are refused.
CommandResult RunPeerCommand(DatalinkPeer& line, const std::string& command);
// The same on the machine's line, the machine's reports included.
CommandResult RunPeerCommand(MachineLink& machine, const std::string& command);

// What the options give the machine before it serves: its accounts (a fixture file, when named)
// and the faults armed at start. False, with the message to print, when one does not take.
bool ApplyStartOptions(MachineLink& machine, const std::string& accounts, const std::vector<std::string>& faults,
                       std::string* why);

}  // namespace tkvpeer
