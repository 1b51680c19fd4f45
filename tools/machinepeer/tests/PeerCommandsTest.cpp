// The machine peer's controls: options refused or taken, a given serial device served raw, and
// console faults applied to the running line (seen from the other end of a pseudo-terminal).
#include "PeerCommands.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using namespace tkvpeer;

TEST(PeerArguments, OptionsAreTakenOrRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // a part of the expected error, "" when taken
  } cases[] = {
      {{}, ""},
      {{"--device", "/dev/ttyS0", "--pc-address", "4", "--baud", "19200", "--ack-delay", "5",
        "--fault", "drop-acks 2"},
       ""},
      {{"--pc-address", "5"}, "--pc-address"},
      {{"--pc-address", "3x"}, "--pc-address"},
      {{"--baud", "-1"}, "--baud"},
      {{"--ack-delay"}, "missing value"},
      {{"--device", ""}, "--device"},
      {{"--colour", "red"}, "unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const PeerArguments parsed = ParsePeerArguments(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(parsed.error, "");
    } else {
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    }
  }
  const PeerArguments full = ParsePeerArguments(cases[1].args);
  EXPECT_EQ(full.line.device, "/dev/ttyS0");
  EXPECT_EQ(full.pcAddress, 4);
  EXPECT_EQ(full.line.baud, 19200);
  EXPECT_EQ(full.line.ackDelayMs, 5u);
  EXPECT_EQ(full.faults, std::vector<std::string>{"drop-acks 2"});
  EXPECT_TRUE(ParsePeerArguments({"--help"}).help);
}

TEST(PeerDevice, WhatIsNotASerialDeviceIsRefused) {
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {{"/dev/null", "not a serial device"}, {"/nonexistent/tty", "cannot open"}};
  for (const Case& c : cases) {
    PeerOptions options;
    options.device = c.path;
    DatalinkPeer line(options);
    EXPECT_FALSE(line.ok());
    EXPECT_NE(line.error().find(c.error), std::string::npos) << line.error();
  }
}

// The far end of the device the peer serves: the master of a pseudo-terminal pair.
class FarEnd {
 public:
  FarEnd() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      char name[128] = {};
      if (ptsname_r(master_, name, sizeof name) == 0) slave = name;
    }
  }
  ~FarEnd() {
    if (master_ >= 0) ::close(master_);
  }
  void Write(std::uint8_t byte) { ASSERT_EQ(::write(master_, &byte, 1), 1); }
  // The next byte within the bound, or -1.
  int Read(int milliseconds) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, milliseconds) != 1 || !(fd.revents & POLLIN)) return -1;
    std::uint8_t byte = 0;
    return ::read(master_, &byte, 1) == 1 ? byte : -1;
  }
  std::string slave;

 private:
  int master_ = -1;
};

TEST(PeerDevice, ServesAGivenDeviceAndTakesConsoleFaults) {
  FarEnd far;
  ASSERT_FALSE(far.slave.empty());
  PeerOptions options;
  options.device = far.slave;
  DatalinkPeer line(options);
  ASSERT_TRUE(line.ok()) << line.error();
  EXPECT_EQ(line.slavePath(), far.slave);

  far.Write(0x03);  // a ping request
  EXPECT_EQ(far.Read(10000), 0x13);

  ASSERT_TRUE(RunPeerCommand(line, "silent on").ok);
  far.Write(0x03);
  EXPECT_EQ(far.Read(300), -1) << "answered while silent";
  ASSERT_TRUE(RunPeerCommand(line, "silent off").ok);
  far.Write(0x03);
  EXPECT_EQ(far.Read(10000), 0x13);

  const CommandResult stats = RunPeerCommand(line, "stats");
  ASSERT_TRUE(stats.ok);
  EXPECT_NE(stats.reply.find("pings 2,"), std::string::npos) << stats.reply;

  ASSERT_TRUE(RunPeerCommand(line, "ping").ok);
  EXPECT_EQ(far.Read(10000), 0x03);
}

TEST(PeerCommands, MalformedCommandsAreRefusedAndChangeNothing) {
  FarEnd far;
  PeerOptions options;
  options.device = far.slave;
  DatalinkPeer line(options);
  ASSERT_TRUE(line.ok()) << line.error();
  for (const char* command : {"", "drop-acks", "drop-acks x", "drop-acks -1", "delay-acks 2",
                              "announce 601", "silent maybe", "ping now", "reboot"}) {
    SCOPED_TRACE(command);
    const CommandResult r = RunPeerCommand(line, command);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.reply.empty());
  }
  far.Write(0x03);
  EXPECT_EQ(far.Read(10000), 0x13) << "still listening";
}

}  // namespace
