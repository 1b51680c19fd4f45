// fakemodem: a Hayes-compatible modem on a new pseudo-terminal, with the simulated machine
// (machinepeer's core) at the far end of its line, for trying a Remote connection without a
// modem. Map the COM port of the Remote connection to the device it prints. A dial, or an answer
// to a ring, connects the line to the machine unless a fault says otherwise; a dropped line ends
// the device (the driver sees it hang up) and a new one takes its place.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeHayesModem.h"
#include "MachineLink.h"
#include "PeerCommands.h"

namespace {

// Printed by --help and by the console's help, and on standard error after a bad argument, so a
// new option or console command needs its lines here as well.
const char* const kUsage =
    "usage: fakemodem [--dial OUTCOME] [--silent] [--link PATH] [--help] [-- MACHINEPEER OPTIONS]\n"
    "A Hayes-compatible modem on a new pseudo-terminal pair, whose slave device it prints on\n"
    "the first line of its output: map the Remote connection's COM port to it in the setup file\n"
    "([COMPORTS] COM2=/dev/pts/N with RemotePort=1). It answers the commands the Remote\n"
    "Connection dialog sends (+++, ATZ, ATH0, the initialisation, ATDT, ATA) with OK, echoes\n"
    "them, and after CONNECT joins the line to the simulated machine (machinepeer's core).\n"
    "Options:\n"
    "  --dial OUTCOME   how a dial ends: connect (the default), busy, no-carrier, no-answer\n"
    "                   (nothing comes back) or error\n"
    "  --silent         answers nothing at all, as a modem that is off\n"
    "  --link PATH      also makes PATH a symbolic link to the device, and moves it to the new\n"
    "                   device after a dropped line: map the COM port to PATH\n"
    "  -- OPTIONS       the rest goes to the machine, as machinepeer takes it (--service-list,\n"
    "                   --accounts, --fault, ...); --pc-address is 4 unless given\n"
    "  --help           this text\n"
    "Console (standard input), one command a line:\n"
    "  dial OUTCOME     how the next dials end (as --dial)\n"
    "  ring             sends RING now\n"
    "  call             the machine calls: RING comes with the next reset's ATH0, before its OK,\n"
    "                   where the dialog answers it (with MODEM TvkAutoAnswer=1)\n"
    "  hangup           the far end hangs up: NO CARRIER, back to command mode\n"
    "  drop             the line drops: NO CARRIER, then the device hangs up and a new one takes\n"
    "                   its place (its path is the reply; --link follows it)\n"
    "  status           the modem's state, the last number dialled and the hang-ups so far\n"
    "  wait EVENT S     waits up to S seconds for EVENT: connect, dial (replies the number),\n"
    "                   command PREFIX (a command line that starts with PREFIX), idle (back in\n"
    "                   command mode); replies \"timed out\" when it did not come. A dial or\n"
    "                   a command is looked for among those after the one the last wait found\n"
    "  machine COMMAND  a machinepeer console command for the machine's line (stats, ...)\n"
    "  help             this text\n"
    "  quit             ends the modem\n"
    "Every command line the modem receives, and each connection and hang-up, is written to\n"
    "standard error. At the end of standard input the modem ends when it was a terminal;\n"
    "otherwise it goes on until SIGINT or SIGTERM.\n"
    "Exit status: 0 after \"quit\", the end of a terminal's input or a signal; 1 when no\n"
    "pseudo-terminal can be made; 2 for bad arguments.\n";

// Matches the exact lower-case word. On false *out is left as it was, so callers must not use it
// then.
bool ParseOutcome(const std::string& text, tkvpeer::DialOutcome* out) {
    using tkvpeer::DialOutcome;
    static const std::pair<const char*, DialOutcome> kOutcomes[] = {{"connect", DialOutcome::Connect},
                                                                    {"busy", DialOutcome::Busy},
                                                                    {"no-carrier", DialOutcome::NoCarrier},
                                                                    {"no-answer", DialOutcome::NoAnswer},
                                                                    {"error", DialOutcome::Error}};
    for (const auto& [name, outcome] : kOutcomes) {
        if (text == name) {
            *out = outcome;
            return true;
        }
    }
    return false;
}

// An empty error means the arguments were accepted. The link is empty when none was asked for, and
// Modem then makes no link at all.
struct ModemArguments {
    tkvpeer::ModemScript script;
    std::string link;
    tkvpeer::PeerArguments machine;
    bool help = false;
    std::string error;
};

// Reads from left to right and stops at the first error, so "--help --bogus" returns with both
// help and error set, while "--bogus --help" returns before help is seen.
ModemArguments ParseArguments(const std::vector<std::string>& args) {
    ModemArguments parsed;
    std::vector<std::string> rest;
    bool pcAddressGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--") {
            // Copies what follows the "--" unread. In "--silent -- --fault x" the "--" is at i =
            // 1, so rest begins at index 2 with "--fault".
            rest.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (option == "--help") {
            parsed.help = true;
        } else if (option == "--silent") {
            parsed.script.silent = true;
        } else if (option == "--dial" || option == "--link") {
            if (i + 1 >= args.size()) {
                parsed.error = option + " needs a value";
                return parsed;
            }
            // Moving i on keeps the value from being read as an option: "--link --silent" makes a
            // link named "--silent" and leaves the modem answering.
            const std::string& value = args[++i];
            if (option == "--link") {
                parsed.link = value;
            } else if (!ParseOutcome(value, &parsed.script.dial)) {
                parsed.error = "--dial is connect, busy, no-carrier, no-answer or error: " + value;
                return parsed;
            }
        } else {
            parsed.error = "unknown option: " + option;
            return parsed;
        }
    }
    // The parsed address alone cannot show whether it was given or is a default, so the option's
    // name is looked for in the raw words.
    for (const std::string& r : rest)
        if (r == "--pc-address") pcAddressGiven = true;
    // Called even when nothing follows "--", so the machine's settings come from the same parser
    // in either case.
    parsed.machine = tkvpeer::ParsePeerArguments(rest);
    if (!parsed.machine.error.empty()) parsed.error = "machine: " + parsed.machine.error;
    if (!pcAddressGiven) parsed.machine.pcAddress = 4;
    return parsed;
}

// The modem of the moment: a dropped line replaces it by a new one on a new device.
class Modem {
public:
    // Only stores its settings; no modem exists until Renew succeeds. Run and the log use
    // Current() without a null check, so main makes the first modem before it starts either
    // thread.
    Modem(const tkvpeer::ModemScript& script, std::string dataDevice, std::string link)
        : script_(script), dataDevice_(std::move(dataDevice)), link_(std::move(link)) {}

    // A new modem on a new device (the link moved to it); the old one, if any, then ends, which
    // hangs up its device. The new device's path, or "" when none could be made.
    std::string Renew() {
        auto fresh = std::make_shared<tkvpeer::FakeHayesModem>(Script());
        // Nothing has been touched yet, so a failure leaves the old modem and its link in use.
        if (!fresh->ok()) return {};
        fresh->SetDataDevice(dataDevice_);
        if (!link_.empty()) {
            // Made beside the link and renamed over it, so the link is never missing.
            const std::string next = link_ + ".new";
            std::error_code ec;
            // A ".new" link left behind by an earlier run would make create_symlink fail.
            std::filesystem::remove(next, ec);
            std::filesystem::create_symlink(fresh->slavePath(), next, ec);
            if (!ec) std::filesystem::rename(next, link_, ec);
            // A link that cannot be made is only reported: the new modem still goes into use, and
            // its device can be reached by its own path.
            if (ec) std::fprintf(stderr, "fakemodem: --link %s: %s\n", link_.c_str(), ec.message().c_str());
        }
        // Declared outside the locked block so that the last reference to the old modem is never
        // released under lock_; its destructor joins a thread.
        std::shared_ptr<tkvpeer::FakeHayesModem> old;
        {
            std::lock_guard<std::mutex> hold(lock_);
            old = std::move(current_);
            current_ = fresh;
        }
        // Sends NO CARRIER if a connection stood and closes the old modem's hold on the machine's
        // line. The old device itself closes only when its last holder lets go, and both Run's
        // pointer and the log's "seen" may keep it a moment longer.
        if (old) old->FarHangUp();
        return fresh->slavePath();
    }

    std::shared_ptr<tkvpeer::FakeHayesModem> Current() {
        // The caller gets a share in the modem, so a Renew meanwhile cannot destroy it under a
        // caller still using it.
        std::lock_guard<std::mutex> hold(lock_);
        return current_;
    }

    void SetDial(tkvpeer::DialOutcome outcome) {
        tkvpeer::ModemScript script;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Kept here as well as in the running modem, so that a modem made later by Renew ends
            // its dials the same way.
            script_.dial = outcome;
            script = script_;
        }
        // Must come after the block above: Current() takes lock_ again, and a std::mutex cannot be
        // locked twice by one thread.
        if (auto modem = Current()) modem->SetScript(script);
    }

    const std::string& link() const { return link_; }

private:
    tkvpeer::ModemScript Script() {
        std::lock_guard<std::mutex> hold(lock_);
        return script_;
    }

    // Guards script_ and current_. The two strings never change after construction and are read
    // without it.
    std::mutex lock_;
    tkvpeer::ModemScript script_;
    const std::string dataDevice_;
    const std::string link_;
    std::shared_ptr<tkvpeer::FakeHayesModem> current_;
};

std::string Status(tkvpeer::FakeHayesModem& modem) {
    // A carrier without data mode means the PC has escaped with "+++". A dial or an answer still
    // in progress shows as "command mode".
    std::string text = modem.InDataMode() ? "connected" : modem.Carrier() ? "online command mode" : "command mode";
    const std::string dialled = modem.LastDialled();
    text += ", last dialled " + (dialled.empty() ? std::string("nothing") : dialled);
    text += ", " + std::to_string(modem.Hangups()) + " hang-ups";
    return text;
}

// Waits for a command line that starts with prefix (letter case ignored) among those after
// *from; moves *from past the one found.
bool WaitCommand(tkvpeer::FakeHayesModem& modem, const std::string& prefix, std::chrono::milliseconds limit,
                 std::size_t* from) {
    const std::string want = tkvpeer::Upper(prefix);
    std::size_t found = 0;
    const bool came = modem.WaitUntil(
        [&] {
            const std::vector<std::string> heard = modem.Commands();
            // Starts at *from, so older commands do not count. With ATZ, ATE0 and ATDT5 heard and
            // *from at 1, a wait for "ATD" finds index 2 and leaves *from at 3; the same wait
            // again needs a new dial.
            for (std::size_t i = *from; i < heard.size(); ++i) {
                if (tkvpeer::Upper(heard[i]).rfind(want, 0) == 0) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        limit);
    if (came) *from = found + 1;
    return came;
}

std::string Wait(tkvpeer::FakeHayesModem& modem, const std::string& event, const std::string& prefix, int seconds,
                 std::size_t* from) {
    const auto limit = std::chrono::milliseconds(seconds * 1000LL);
    if (event == "connect")
        return modem.WaitUntil([&] { return modem.InDataMode(); }, limit) ? "connected" : "timed out";
    // Idle means no more than not being in data mode, so it holds at once before the first
    // connection and also while a dial is running.
    if (event == "idle") return modem.WaitUntil([&] { return !modem.InDataMode(); }, limit) ? "idle" : "timed out";
    if (event == "dial") return WaitCommand(modem, "ATD", limit, from) ? "dialled " + modem.LastDialled() : "timed out";
    if (event == "command" && !prefix.empty()) return WaitCommand(modem, prefix, limit, from) ? prefix : "timed out";
    return "wait: connect, dial, command PREFIX or idle";
}

// Where the console's next wait for a command begins (the console's thread alone uses it).
std::size_t waitFrom_ = 0;

// One console command; its reply.
std::string Run(Modem& modems, tkvpeer::MachineLink& machine, const std::string& line, bool* quit) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    // Holds the modem for the whole command. After a drop this is still the old one, which is why
    // the reply uses the path that Renew returns.
    auto modem = modems.Current();
    if (command == "quit") {
        *quit = true;
        return "bye";
    }
    if (command == "help") return kUsage;
    if (command == "dial") {
        std::string value;
        tkvpeer::DialOutcome outcome;
        // outcome has no value until ParseOutcome succeeds; the "or" returns before it could be
        // used unset.
        if (!(words >> value) || !ParseOutcome(value, &outcome)) return "dial connect|busy|no-carrier|no-answer|error";
        modems.SetDial(outcome);
        return "dials now end with " + value;
    }
    if (command == "ring") {
        modem->Ring();
        return "RING sent";
    }
    if (command == "call") {
        modem->RingAtNextHangUp();
        return "RING with the next ATH";
    }
    if (command == "hangup") {
        modem->FarHangUp();
        return "hung up";
    }
    if (command == "drop") {
        // The new modem's command list starts empty, so a position kept from the old list would
        // skip its first commands.
        waitFrom_ = 0;
        const std::string device = modems.Renew();
        return device.empty() ? "no new device could be made" : device;
    }
    if (command == "status") return Status(*modem);
    if (command == "wait") {
        std::string event, prefix;
        int seconds = 0;
        words >> event;
        // Only this event has a word before the seconds: "wait command ATZ 5" against "wait
        // connect 5". The prefix is a single word and cannot contain a space.
        if (event == "command") words >> prefix;
        // Refuses a missing or non-numeric time as well as one outside 0 to 3600, so a console
        // wait is bounded at an hour.
        if (!(words >> seconds) || seconds < 0 || seconds > 3600) return "wait EVENT SECONDS";
        return Wait(*modem, event, prefix, seconds, &waitFrom_);
    }
    if (command == "machine") {
        std::string rest;
        std::getline(words, rest);
        // getline leaves the space after "machine", so " stats" becomes "stats". With nothing but
        // spaces the search gives npos and the erase empties the string.
        rest.erase(0, rest.find_first_not_of(' '));
        return tkvpeer::RunPeerCommand(machine, rest).reply;
    }
    return "unknown command (help lists them): " + command;
}

}  // namespace

int main(int argc, char** argv) {
    const ModemArguments args = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    // Tested before the error, so a help request read ahead of a bad option still prints the text
    // and exits with 0.
    if (args.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!args.error.empty()) {
        std::fprintf(stderr, "fakemodem: %s\n%s", args.error.c_str(), kUsage);
        return 2;
    }
    // Blocked before any thread starts, so they inherit the mask and sigwait takes them.
    const sigset_t signals = tkvpeer::BlockStopSignals();
    sim::SimulatorProcessState state;
    state.serviceList = args.machine.serviceList;
    tkvpeer::MachineLink machine(state, args.machine.line, args.machine.pcAddress);
    // The modem opens the machine's slave device on each connection, so the machine's line has to
    // exist before the modem is made.
    if (!machine.ok()) {
        std::fprintf(stderr, "fakemodem: the machine's line: %s\n", machine.line().error().c_str());
        return 1;
    }
    if (std::string why; !tkvpeer::ApplyStartOptions(machine, args.machine.accounts, args.machine.faults, &why)) {
        std::fprintf(stderr, "fakemodem: %s\n", why.c_str());
        return 2;
    }
    // Static, so the detached threads below can use it without capturing it and it is not
    // destroyed with main's locals.
    static Modem modems(args.script, machine.slavePath(), args.link);
    const std::string device = modems.Renew();
    if (device.empty()) {
        std::fprintf(stderr, "fakemodem: no pseudo-terminal could be made\n");
        return 1;
    }
    // Outlive main's locals: the console and log threads may still wake after main returns.
    static std::mutex consoleMutex;
    static bool stopping = false;
    {
        std::lock_guard<std::mutex> lock(consoleMutex);
        std::printf("%s\n", device.c_str());
        // Standard output is fully buffered when it is a pipe, so without the flush a program
        // waiting for the device path would not get it.
        std::fflush(stdout);
    }

    // What the modem hears and does, on standard error.
    std::thread log([] {
        // Holding the modem, not just its address, makes the comparison below reliable: a new
        // modem cannot be given the address of one still held.
        std::shared_ptr<tkvpeer::FakeHayesModem> seen;
        std::size_t commands = 0;
        bool connected = false;
        int hangups = 0;
        for (;;) {
            // Sleeps before taking the lock, so the console can run its commands between two
            // looks.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard<std::mutex> lock(consoleMutex);
            if (stopping) return;
            auto modem = modems.Current();
            if (modem != seen) {
                if (seen) std::fprintf(stderr, "fakemodem: line dropped; now on %s\n", modem->slavePath().c_str());
                seen = modem;
                // A new modem counts its commands and hang-ups from zero, so the log's own counts
                // must start over with it.
                commands = 0;
                connected = false;
                hangups = 0;
            }
            const std::vector<std::string> heard = modem->Commands();
            for (; commands < heard.size(); ++commands)
                std::fprintf(stderr, "fakemodem: << %s\n", heard[commands].c_str());
            // Compares states 50 ms or more apart. A connection that begins and ends between two
            // looks shows only as a hang-up, and several hang-ups in that time give one line.
            if (modem->InDataMode() != connected) {
                connected = !connected;
                std::fprintf(stderr, connected ? "fakemodem: connected\n" : "fakemodem: command mode\n");
            }
            if (modem->Hangups() != hangups) {
                hangups = modem->Hangups();
                std::fprintf(stderr, "fakemodem: hung up\n");
            }
        }
    });
    log.detach();

    // The console: one command a line; its end (or "quit") leaves the modem running only when
    // standard input was never a console, so a detached modem runs until it is signalled.
    std::thread console([&machine] {
        const bool interactive = isatty(STDIN_FILENO) != 0;
        bool quit = false;
        // Tests quit first, so no further line is read, or waited for, after "quit".
        for (std::string line; !quit && std::getline(std::cin, line);) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            const bool waits = line.rfind("wait", 0) == 0;
            // A wait runs without the console's lock, so the log goes on meanwhile.
            std::string reply;
            if (waits) reply = Run(modems, machine, line, &quit);
            std::lock_guard<std::mutex> lock(consoleMutex);
            if (stopping) return;
            // Runs under the lock, so the log cannot print between a command's effect and its
            // reply; after a drop the new path comes out before "line dropped".
            if (!waits) reply = Run(modems, machine, line, &quit);
            std::printf("%s\n", reply.c_str());
            std::fflush(stdout);
        }
        // Ends the process through the same sigwait as an outside signal, so the link is removed
        // in one place. With input from a file or pipe, its end alone sends nothing.
        if (quit || interactive || std::cin.good()) kill(getpid(), SIGTERM);
    });
    // Never joined, since getline may block for as long as the input stays open. The reference to
    // machine stays valid because main leaves through _exit, which destroys no locals.
    console.detach();
    int signal = 0;
    // Either stop signal ends the program the same way, so the number received is not looked at.
    sigwait(&signals, &signal);
    // Waits for a console command or a log pass in progress and is then held until the process
    // ends, so neither thread prints after this. A running wait does not hold the lock and cannot
    // delay the exit.
    std::lock_guard<std::mutex> lock(consoleMutex);
    stopping = true;  // the log touches the modem no more
    if (!modems.link().empty()) {
        // The error is ignored: the link may already be gone, and the exit goes on regardless.
        std::error_code ec;
        std::filesystem::remove(modems.link(), ec);
    }
    // A console wait may still hold the modem: the process ends here, its devices with it.
    std::fflush(nullptr);
    // Skips the destructors of the static objects, which the detached threads may still be using.
    // It also skips the flushing of stdio, hence the fflush before it.
    _exit(0);
}
