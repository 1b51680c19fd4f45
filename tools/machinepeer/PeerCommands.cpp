/*
 * Turns text into actions on the simulated machine: arguments become a PeerArguments, and console
 * commands become calls on the datalink line or on the machine's simulator. One parser,
 * RunCommand, serves both uses. Option parsing calls it with null pointers, which checks a --fault
 * command without acting, while the RunPeerCommand overloads pass it a real line, with or without
 * its machine. Commands accepted at parsing are kept as text and run again by ApplyStartOptions
 * once the line exists. BlockStopSignals stands apart from that path and has to run before the
 * other threads start.
 */
#include "PeerCommands.h"

#include "AccountsFixture.h"
#include "MachineLink.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <utility>

namespace tkvpeer {

// Shown in two places: inside the usage text and after the refusal of a bad --fault. The ranges
// quoted here repeat the limits that RunCommand checks (1 to 600 bytes, 0 to 4 jobs), so the two
// change together.
const char* const kPeerFaults =
    "  drop-acks N        the next N frames received get no ACK\n"
    "  delay-acks N MS    the next N ACKs wait MS milliseconds\n"
    "  corrupt            the next data frame sent has a wrong check byte\n"
    "  halve              the next frame sent stops half-way\n"
    "  duplicate          the next frame sent goes twice\n"
    "  announce N         sends a header announcing N bytes (1 to 600), and nothing more\n"
    "  stale-ack          sends an ACK nothing waits for\n"
    "  silent on|off      hears nothing and sends nothing (no retransmission either), or\n"
    "                     listens again\n"
    "  ping               sends a ping request\n"
    "  platform-down P    the machine reports platform P unavailable (0 the main controller,\n"
    "                     1 the ESS, 2 the user interface)\n"
    "  platform-up P      the machine reports platform P available again\n"
    "  jobs N             the machine sends a job list of N jobs (0 to 4): job K is a print\n"
    "                     job with id K, named \"Job K\", processing\n";

// This is a printf format, not plain text: its single %s takes kPeerFaults in PeerUsage, and a
// literal percent sign added here would have to be doubled.
const char* const kPeerUsage =
    "usage: machinepeer [--device PATH] [--pc-address 3|4] [--baud N] [--ack-delay MS]\n"
    "                   [--fault COMMAND]... [--service-list ID,ID,...] [--accounts FILE]\n"
    "                   [--help]\n"
    "Serves the simulated machine at the far end of a serial line: on a new pseudo-terminal\n"
    "pair, whose slave device it prints on the first line of its output (map a COM port to it\n"
    "in the setup file), or on the given serial device.\n"
    "Options:\n"
    "  --device PATH      serve on this serial device instead; it always runs at 19200 baud,\n"
    "                     8 data bits, no parity, one stop bit, no flow control\n"
    "  --pc-address 3|4   where the machine's call-backs go: 3 for a Local connection (the\n"
    "                     default), 4 for a Remote one\n"
    "  --baud N           models the wire time of a line at N baud (10 bits a byte, both ways)\n"
    "                     on the pseudo-terminal, which otherwise moves bytes at once; it sets\n"
    "                     no device's speed. 0 (the default): no model\n"
    "  --ack-delay MS     the machine's turnaround: each ACK and ping answer waits MS ms more\n"
    "                     (default 0)\n"
    "  --fault COMMAND    runs a console command (below) once the line is open; repeatable\n"
    "  --service-list IDS the service ids the registry service lists (RegListAllSEV1), e.g.\n"
    "                     16,21,20,4; without it the list is empty, as in Stand Alone mode\n"
    "  --accounts FILE    answers the accounting service's account routines and the machine\n"
    "                     serial number from an accounts fixture (AccountsFixture.h)\n"
    "  --help             this text\n"
    "Console (standard input), one command a line:\n"
    "%s"
    "  stats              the frames received and sent, and the errors seen\n"
    "  calls SERVICE R    how many requests for routine R the machine's SERVICE (Mark, Diag,\n"
    "                     Queue, ...: a service task's name without ServerTask) received, and\n"
    "                     the last one's argument bytes in hexadecimal\n"
    "  help               this text\n"
    "  quit               ends the peer\n"
    "A reply says what a command did; an armed fault says so again when it fires.\n"
    "At the end of standard input the peer ends when it was a terminal; otherwise (a pipe, a\n"
    "file, /dev/null) it goes on serving until it gets SIGINT or SIGTERM.\n"
    "Exit status: 0 after \"quit\", the end of a terminal's input or a signal; 1 when the line\n"
    "cannot be opened; 2 for bad arguments.\n";

std::string PeerUsage() {
    // snprintf keeps at most 4095 characters and the terminator, so a help text that outgrows the
    // buffer loses its last lines without any error. Enlarge it along with the text.
    char text[4096];
    std::snprintf(text, sizeof text, kPeerUsage, kPeerFaults);
    return text;
}

namespace {

// A whole decimal number within [low, high].
bool Number(const std::string& text, long long low, long long high, long long* out) {
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars skips no spaces and accepts no plus sign. "3x" stops before the end, and a value
    // too big for long long sets ec; both are refused, and *out then keeps its old value.
    if (ec != std::errc() || ptr != end || text.empty() || value < low || value > high) return false;
    *out = value;
    return true;
}

// Splits on any white space, so repeated blanks and a trailing carriage return disappear, and a
// blank line gives no words. There is no quoting: an argument cannot contain a space.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Both limits keep the parsed long long well inside the int or 32-bit type it is cast to below.
// The milliseconds limit, ten minutes, also bounds --ack-delay.
constexpr long long kMaxCount = 1000000;
constexpr long long kMaxMs = 600000;

// Runs the command on the line and the machine, or only checks it when there is none.
CommandResult RunCommand(DatalinkPeer* line, MachineLink* machine, const std::string& command) {
    // Each branch tests the name, the number of words and the argument ranges in one condition, so
    // a known command with a bad argument falls through to the same refusal at the end as an
    // unknown one. A reply is worded as if the command had run, even when the pointers are null
    // and it was only checked.
    const std::vector<std::string> w = Words(command);
    auto done = [](std::string reply) { return CommandResult{true, std::move(reply)}; };
    auto refused = [&](const std::string& why) { return CommandResult{false, why}; };
    if (w.empty()) return refused("empty command");
    const std::string& name = w[0];
    long long a = 0, b = 0;
    if (name == "drop-acks" && w.size() == 2 && Number(w[1], 0, kMaxCount, &a)) {
        if (line) line->DropAcks(static_cast<int>(a));
        return done("dropping the next " + w[1] + " ACKs");
    }
    if (name == "delay-acks" && w.size() == 3 && Number(w[1], 0, kMaxCount, &a) && Number(w[2], 0, kMaxMs, &b)) {
        if (line) line->DelayAcks(static_cast<int>(a), static_cast<std::uint32_t>(b));
        return done("delaying the next " + w[1] + " ACKs by " + w[2] + " ms");
    }
    if (name == "announce" && w.size() == 2 && Number(w[1], 1, 600, &a)) {
        if (line) line->SendAnnouncedLength(static_cast<std::size_t>(a));
        return done("announced " + w[1] + " bytes");
    }
    // The machine's own reports: without a machine (a line alone) they are refused.
    if ((name == "platform-down" || name == "platform-up") && w.size() == 2 && Number(w[1], 0, 0xFFFFFFFFLL, &a)) {
        const bool up = name == "platform-up";
        // Three kinds of caller meet here. With neither pointer the command is only being checked
        // and passes; with a line but no machine it is refused; with both it runs. Testing the
        // machine alone would make option parsing refuse a valid --fault "platform-down 0".
        if (line && !machine) return refused("no machine on this line: " + command);
        if (machine)
            machine->WithPeer(
                [&](sim::MachinePeer& peer) { peer.simulator().SendPlatformEvent(static_cast<std::uint32_t>(a), up); });
        return done(std::string("platform ") + w[1] + (up ? " reported available" : " reported unavailable"));
    }
    if (name == "jobs" && w.size() == 2 && Number(w[1], 0, 4, &a)) {
        if (line && !machine) return refused("no machine on this line: " + command);
        // Job ids start at 1: "jobs 2" builds "Job 1" with id 1 and "Job 2" with id 2. "jobs 0" is
        // valid and still sends a list, an empty one.
        std::vector<sim::MachineSimulator::ListedJob> jobs;
        for (std::uint32_t k = 1; k <= static_cast<std::uint32_t>(a); ++k)
            jobs.push_back({k, 0, "Job " + std::to_string(k), 3});
        if (machine) machine->WithPeer([&](sim::MachinePeer& peer) { peer.simulator().SendJobList(jobs); });
        return done("job list of " + w[1] + " jobs sent");
    }
    if (name == "calls" && w.size() == 3 && Number(w[2], 0, 0xFFFFFFFFLL, &a)) {
        if (line && !machine) return refused("no machine on this line: " + command);
        // Filled in by the lambda below and read for the reply, so this relies on WithPeer having
        // run the lambda by the time it returns. When the command is only checked, both stay at
        // their initial values.
        std::size_t count = 0;
        std::string last;
        if (machine)
            machine->WithPeer([&](sim::MachinePeer& peer) {
                for (const sim::MachinePeer::ReceivedCall& call : peer.ReceivedCalls()) {
                    // The service name has to match exactly, case included. A name no service has
                    // is not an error; it simply counts 0.
                    if (call.service != w[1] || call.routine != static_cast<std::uint32_t>(a)) continue;
                    ++count;
                    // Emptied at each match, so that only the argument of the last matching call
                    // is left after the walk.
                    last.clear();
                    // Room for two digits and the terminator. The fixed width keeps leading zeros,
                    // so the bytes 0 and 10 read "000a".
                    char hex[3];
                    for (std::uint8_t byte : call.argument) {
                        std::snprintf(hex, sizeof hex, "%02x", byte);
                        last += hex;
                    }
                }
            });
        std::string reply = "calls " + w[1] + " " + w[2] + ": " + std::to_string(count);
        // An empty text after at least one match means that the call carried no argument, which is
        // said outright. With no match the reply ends at the count, as in "calls Diag 2: 0".
        if (count) reply += ", last " + (last.empty() ? std::string("(no argument)") : last);
        return done(reply);
    }
    if (name == "silent" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        if (line) line->SetSilent(w[1] == "on");
        return done(w[1] == "on" ? "silent" : "listening");
    }
    struct Plain {
        const char* name;
        void (*act)(DatalinkPeer&);
        const char* reply;
    };
    // Commands without arguments need only a row here. The lambdas capture nothing, which lets
    // them convert to the plain function pointers the table holds.
    static const Plain kPlain[] = {
        {"corrupt", [](DatalinkPeer& l) { l.CorruptNextCheckByte(); }, "the next data frame is corrupted"},
        {"halve", [](DatalinkPeer& l) { l.HalveNextFrame(); }, "the next frame stops half-way"},
        {"duplicate", [](DatalinkPeer& l) { l.DuplicateNextFrame(); }, "the next frame goes twice"},
        {"stale-ack", [](DatalinkPeer& l) { l.SendStaleAck(); }, "stale ACK sent"},
        {"ping", [](DatalinkPeer& l) { l.SendPingRequest(); }, "ping request sent"},
    };
    // Requiring a single word refuses extra arguments: "ping 3" does not send one ping but reaches
    // the refusal below.
    if (w.size() == 1) {
        for (const Plain& p : kPlain)
            if (name == p.name) {
                if (line) p.act(*line);
                return done(p.reply);
            }
        // Needs a real line to read, so a mere check fails here and "--fault stats" is refused
        // while the options are parsed.
        if (name == "stats" && line) {
            const PeerStats s = line->Stats();
            std::ostringstream out;
            out << "received: data " << s.dataFrames << ", duplicates " << s.duplicates << ", sync " << s.syncFrames
                << ", retransmitted " << s.retransmitted << ", ACKs " << s.acksAccepted << ", refused ACKs "
                << s.acksRefused << ", NAKs " << s.naks << ", pings " << s.pingRequests << ", ping answers "
                << s.pingAnswers << "; sent: data " << s.dataSent << ", ACKs " << s.acksSent << ", NAKs " << s.naksSent
                << ", pings " << s.pingRequestsSent << ", ping answers " << s.pingAnswersSent << ", given up "
                << s.sentDropped << "; protocol errors " << s.protocolErrors << ", discarded remainders "
                << s.remainderDiscards;
            return done(out.str());
        }
    }
    return refused("unknown or malformed command: " + command + " (\"help\" lists them)");
}

}  // namespace

// Stops at the first error, leaving in the result whatever was parsed before it, so callers look
// at error before using the rest. A repeated option replaces its earlier value, except --fault,
// whose commands add up in the order given.
PeerArguments ParsePeerArguments(const std::vector<std::string>& args) {
    PeerArguments parsed;
    auto fail = [&](const std::string& why) {
        parsed.error = why;
        return parsed;
    };
    static const char* const kTakesValue[] = {"--device", "--pc-address",   "--baud",    "--ack-delay",
                                              "--fault",  "--service-list", "--accounts"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h") {
            // Parsing goes on after this, so "--help --bogus" sets both help and error. The caller
            // decides which comes first; main prints the help and exits with 0.
            parsed.help = true;
            continue;
        }
        bool known = false;
        // Checked before looking for a value, so that an unknown option in last place is reported
        // as unknown and not as lacking a value.
        for (const char* name : kTakesValue) known = known || option == name;
        if (!known) return fail("unknown option: " + option);
        if (i + 1 >= args.size()) return fail(option + " needs a value");
        // Moves past the value whatever it looks like, so one that begins with dashes is not read
        // as an option.
        const std::string& value = args[++i];
        long long n = 0;
        if (option == "--device") {
            if (value.empty()) return fail("--device needs a path");
            parsed.line.device = value;
        } else if (option == "--pc-address") {
            if (!Number(value, 3, 4, &n)) return fail("--pc-address is 3 (Local) or 4 (Remote): " + value);
            parsed.pcAddress = static_cast<std::uint16_t>(n);
        } else if (option == "--baud") {
            if (!Number(value, 0, 4000000, &n)) return fail("--baud needs a rate: " + value);
            parsed.line.baud = static_cast<int>(n);
        } else if (option == "--ack-delay") {
            if (!Number(value, 0, kMaxMs, &n)) return fail("--ack-delay needs milliseconds: " + value);
            parsed.line.ackDelayMs = static_cast<std::uint32_t>(n);
        } else if (option == "--service-list") {
            parsed.serviceList.clear();
            std::stringstream ids(value);
            for (std::string id; std::getline(ids, id, ',');) {
                if (!Number(id, 0, 0xFFFFFFFFLL, &n)) return fail("--service-list needs service ids: " + value);
                parsed.serviceList.push_back(static_cast<std::uint32_t>(n));
            }
            // getline yields no empty last item, so "16," would pass as the list 16 without the
            // check for a final comma; "16,,20" already failed in Number. The empty test comes
            // first because back() is undefined on an empty string.
            if (parsed.serviceList.empty() || value.back() == ',')
                return fail("--service-list needs service ids: " + value);
        } else if (option == "--accounts") {
            if (value.empty()) return fail("--accounts needs a file");
            parsed.accounts = value;
        } else {
            // Only --fault is left by now. An option added to kTakesValue without a branch of its
            // own above would have its value checked as a fault command here.
            if (!RunCommand(nullptr, nullptr, value).ok)
                return fail("--fault: not a fault: \"" + value + "\"; the faults are:\n" + kPeerFaults);
            parsed.faults.push_back(value);
        }
    }
    return parsed;
}

CommandResult RunPeerCommand(DatalinkPeer& line, const std::string& command) {
    return RunCommand(&line, nullptr, command);
}

CommandResult RunPeerCommand(MachineLink& machine, const std::string& command) {
    return RunCommand(&machine.line(), &machine, command);
}

sigset_t BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Adds the two signals to the mask already in force. A blocked signal stays pending until
    // sigwait takes it, so one that arrives while the caller is still setting up is not lost.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// The accounts go in before the faults, which run in the order given. The first failure ends it,
// and what was applied before stays applied. *why is written only on failure.
bool ApplyStartOptions(MachineLink& machine, const std::string& accounts, const std::vector<std::string>& faults,
                       std::string* why) {
    if (!accounts.empty()) {
        AccountsFixture fixture;
        std::string error;
        if (!ReadAccountsFixture(accounts, &fixture, &error)) {
            *why = "--accounts: " + error;
            return false;
        }
        machine.UseAccounts(std::move(fixture));
    }
    for (const std::string& fault : faults) {
        const CommandResult r = RunPeerCommand(machine, fault);
        if (!r.ok) {
            *why = r.reply;
            return false;
        }
    }
    return true;
}

}  // namespace tkvpeer
