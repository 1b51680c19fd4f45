#include "PeerCommands.h"

#include <charconv>
#include <sstream>

namespace tkvpeer {

const char* const kPeerUsage =
    "usage: machinepeer [--device PATH] [--pc-address 3|4] [--baud N] [--ack-delay MS]\n"
    "                   [--fault COMMAND]...\n"
    "Serves the simulated machine on a new pseudo-terminal pair (its slave device is printed)\n"
    "or on the given serial device, until interrupted or \"quit\" is typed.\n"
    "Console commands:\n"
    "  drop-acks N        the next N frames received get no ACK\n"
    "  delay-acks N MS    the next N ACKs wait MS milliseconds\n"
    "  corrupt            the next data frame sent has a wrong check byte\n"
    "  halve              the next frame sent stops half-way\n"
    "  duplicate          the next frame sent goes twice\n"
    "  announce N         sends a header announcing N bytes, and nothing more\n"
    "  stale-ack          sends an ACK nothing waits for\n"
    "  silent on|off      hears nothing and answers nothing, or listens again\n"
    "  ping               sends a ping request\n"
    "  stats              the line's counters\n"
    "  help               this text\n"
    "  quit               ends the peer\n";

namespace {

// A whole decimal number within [low, high].
bool Number(const std::string& text, long long low, long long high, long long* out) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty() || value < low || value > high) return false;
  *out = value;
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

constexpr long long kMaxCount = 1000000;
constexpr long long kMaxMs = 600000;

}  // namespace

PeerArguments ParsePeerArguments(const std::vector<std::string>& args) {
  PeerArguments parsed;
  auto fail = [&](const std::string& why) {
    parsed.error = why;
    return parsed;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      parsed.help = true;
      continue;
    }
    if (i + 1 >= args.size()) return fail("unknown option or missing value: " + option);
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
    } else if (option == "--fault") {
      parsed.faults.push_back(value);
    } else {
      return fail("unknown option: " + option);
    }
  }
  return parsed;
}

CommandResult RunPeerCommand(DatalinkPeer& line, const std::string& command) {
  const std::vector<std::string> w = Words(command);
  auto done = [](std::string reply) { return CommandResult{true, std::move(reply)}; };
  auto refused = [&](const std::string& why) { return CommandResult{false, why}; };
  if (w.empty()) return refused("empty command");
  const std::string& name = w[0];
  long long a = 0, b = 0;
  if (name == "drop-acks" && w.size() == 2 && Number(w[1], 0, kMaxCount, &a)) {
    line.DropAcks(static_cast<int>(a));
    return done("dropping the next " + w[1] + " ACKs");
  }
  if (name == "delay-acks" && w.size() == 3 && Number(w[1], 0, kMaxCount, &a) &&
      Number(w[2], 0, kMaxMs, &b)) {
    line.DelayAcks(static_cast<int>(a), static_cast<std::uint32_t>(b));
    return done("delaying the next " + w[1] + " ACKs by " + w[2] + " ms");
  }
  if (name == "announce" && w.size() == 2 && Number(w[1], 1, 600, &a)) {
    line.SendAnnouncedLength(static_cast<std::size_t>(a));
    return done("announced " + w[1] + " bytes");
  }
  if (name == "silent" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
    line.SetSilent(w[1] == "on");
    return done(w[1] == "on" ? "silent" : "listening");
  }
  struct Plain {
    const char* name;
    void (*act)(DatalinkPeer&);
    const char* reply;
  };
  static const Plain kPlain[] = {
      {"corrupt", [](DatalinkPeer& l) { l.CorruptNextCheckByte(); }, "the next data frame is corrupted"},
      {"halve", [](DatalinkPeer& l) { l.HalveNextFrame(); }, "the next frame stops half-way"},
      {"duplicate", [](DatalinkPeer& l) { l.DuplicateNextFrame(); }, "the next frame goes twice"},
      {"stale-ack", [](DatalinkPeer& l) { l.SendStaleAck(); }, "stale ACK sent"},
      {"ping", [](DatalinkPeer& l) { l.SendPingRequest(); }, "ping request sent"},
  };
  if (w.size() == 1) {
    for (const Plain& p : kPlain)
      if (name == p.name) {
        p.act(line);
        return done(p.reply);
      }
    if (name == "stats") {
      const PeerStats s = line.Stats();
      std::ostringstream out;
      out << "data " << s.dataFrames << ", duplicates " << s.duplicates << ", sync " << s.syncFrames
          << ", retransmitted " << s.retransmitted << ", protocol errors " << s.protocolErrors
          << ", pings " << s.pingRequests << ", ping answers " << s.pingAnswers << ", ACKs "
          << s.acksAccepted << ", refused ACKs " << s.acksRefused << ", NAKs " << s.naks
          << ", given up " << s.sentDropped;
      return done(out.str());
    }
  }
  return refused("unknown or malformed command: " + command + " (\"help\" lists them)");
}

}  // namespace tkvpeer
