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
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace tkvpeer;

// Drives the machine peer from outside: option lists go through ParsePeerArguments, while device
// tests hand a DatalinkPeer the slave end of a pseudo-terminal and play the PC on the master end
// through FarEnd. Bytes written there come back as replies, which ReadDataFrame unpacks when they
// form a data frame. RunPeerCommand then changes the same running peer, and Stats shows what it
// counted. Tests declare FarEnd before the peer, so the peer is destroyed while the master is
// still open.
TEST(PeerArguments, OptionsAreTakenOrRefusedWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // a part of the expected error, "" when taken
    } cases[] = {
        {{}, ""},
        {{"--device", "/dev/ttyS0", "--pc-address", "4", "--baud", "19200", "--ack-delay", "5", "--fault",
          "drop-acks 2"},
         ""},
        {{"--pc-address", "5"}, "--pc-address"},
        {{"--pc-address", "3x"}, "--pc-address"},
        {{"--baud", "-1"}, "--baud"},
        {{"--ack-delay"}, "--ack-delay needs a value"},
        {{"--device", ""}, "--device"},
        {{"--colour", "red"}, "unknown option: --colour"},
        {{"--colour"}, "unknown option: --colour"},
        {{"--fault", "reboot"}, "not a fault: \"reboot\"; the faults are:\n  drop-acks N"},
        {{"--fault", "drop-acks x"}, "the faults are"},
        {{"--service-list", "16,21,20,4"}, ""},
        {{"--service-list", "16,,4"}, "--service-list needs service ids"},
        {{"--service-list", "16,"}, "--service-list needs service ids"},
        {{"--service-list", "x"}, "--service-list needs service ids"},
        {{"--service-list", ""}, "--service-list needs service ids"},
        {{"--service-list"}, "--service-list needs a value"},
    };
    // An empty error means the row must be taken; otherwise the error need only contain the given
    // part, so wording around it may change freely.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const PeerArguments parsed = ParsePeerArguments(c.args);
        if (c.error.empty()) {
            EXPECT_EQ(parsed.error, "");
        } else {
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
        }
    }
    // Refers to the row with the full option list by position: a row inserted above it would make
    // these checks read the wrong arguments.
    const PeerArguments full = ParsePeerArguments(cases[1].args);
    EXPECT_EQ(full.line.device, "/dev/ttyS0");
    EXPECT_EQ(full.pcAddress, 4);
    EXPECT_EQ(full.line.baud, 19200);
    EXPECT_EQ(full.line.ackDelayMs, 5u);
    EXPECT_EQ(full.faults, std::vector<std::string>{"drop-acks 2"});
    EXPECT_TRUE(ParsePeerArguments({"--help"}).help);
    EXPECT_TRUE(full.serviceList.empty());
    EXPECT_EQ(ParsePeerArguments({"--service-list", "16,21,20,4"}).serviceList,
              (std::vector<std::uint32_t>{16, 21, 20, 4}));
}

TEST(PeerArguments, TheUsageExplainsEveryOptionTheConsoleAndTheExitStatus) {
    const std::string usage = PeerUsage();
    // Fragments are matched literally, so rewording the usage text means updating this list too.
    for (const char* part :
         {"--device PATH", "always runs at 19200 baud", "--pc-address 3|4", "--baud N", "no device's speed",
          "--ack-delay MS", "--fault COMMAND", "--service-list IDS", "drop-acks N", "silent on|off", "stats", "quit",
          "At the end of standard input", "Exit status: 0", "1 when the line", "2 for bad arguments"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
}

// The two rows fail at different points: /dev/null opens but is no terminal, while the other path
// cannot be opened at all. Construction itself reports through ok() and error().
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
        // The slave can be opened only after grantpt and unlockpt have succeeded. On failure the
        // name stays empty, which tests can check before building a peer. O_NOCTTY keeps the
        // terminal from becoming the test's controlling one.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            char name[128] = {};
            if (ptsname_r(master_, name, sizeof name) == 0) slave = name;
        }
    }
    ~FarEnd() {
        if (master_ >= 0) ::close(master_);
    }
    // The assertion returns from Write only; the calling test records the failure and carries on.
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

    // The answer is the request with bit 4 set: 0x03 becomes 0x13.
    far.Write(0x03);  // a ping request
    EXPECT_EQ(far.Read(10000), 0x13);

    ASSERT_TRUE(RunPeerCommand(line, "silent on").ok);
    far.Write(0x03);
    // Proving silence costs the whole wait, hence 300 ms here against the generous 10 seconds
    // where a byte is expected and ends the wait early.
    EXPECT_EQ(far.Read(300), -1) << "answered while silent";
    ASSERT_TRUE(RunPeerCommand(line, "silent off").ok);
    far.Write(0x03);
    EXPECT_EQ(far.Read(10000), 0x13);

    const CommandResult stats = RunPeerCommand(line, "stats");
    ASSERT_TRUE(stats.ok);
    // Three requests were written but two are expected in the count: the one sent during silence
    // is left out.
    EXPECT_NE(stats.reply.find("pings 2,"), std::string::npos) << stats.reply;

    // Here the peer is the one asking, so the bare request 0x03 arrives rather than an answer.
    ASSERT_TRUE(RunPeerCommand(line, "ping").ok);
    EXPECT_EQ(far.Read(10000), 0x03);
}

TEST(PeerCommands, MalformedCommandsAreRefusedAndChangeNothing) {
    FarEnd far;
    PeerOptions options;
    options.device = far.slave;
    DatalinkPeer line(options);
    ASSERT_TRUE(line.ok()) << line.error();
    for (const char* command : {"", "drop-acks", "drop-acks x", "drop-acks -1", "delay-acks 2", "announce 601",
                                "silent maybe", "ping now", "reboot"}) {
        SCOPED_TRACE(command);
        const CommandResult r = RunPeerCommand(line, command);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.reply.empty());
    }
    // An answered ping shows that refused commands such as "silent maybe" left the peer answering.
    far.Write(0x03);
    EXPECT_EQ(far.Read(10000), 0x13) << "still listening";
}

// The far end's frames as the PC reads them.
struct ReadFrame {
    std::uint8_t header = 0;
    Bytes payload;
    // True only when the whole frame arrived and its check byte matched; check it before trusting
    // the header, since 0 is also a valid header.
    bool ok = false;
};
// Reads header, low length byte, payload and check byte, in that order. A timeout at any step
// returns with ok false, keeping the payload bytes read so far.
ReadFrame ReadDataFrame(FarEnd& far) {
    ReadFrame f;
    const int h = far.Read(10000), n = far.Read(10000);
    if (h < 0 || n < 0) return f;
    f.header = static_cast<std::uint8_t>(h);
    // Header bits 4 and 5 are bits 8 and 9 of the length, so the limit is 1023. With header 0x50
    // and length byte 0x02, 0x10 shifted by 4 gives 0x100, and the length is 258.
    const int length = n | ((h & 0x30) << 4);
    std::uint8_t x = static_cast<std::uint8_t>(h ^ n);
    for (int i = 0; i < length; ++i) {
        const int b = far.Read(10000);
        if (b < 0) return f;
        f.payload.push_back(static_cast<std::uint8_t>(b));
        x ^= static_cast<std::uint8_t>(b);
    }
    // A missing check byte reads as -1, which no value of x can equal, so a timeout also fails
    // here.
    f.ok = far.Read(10000) == x;
    return f;
}

void WriteAll(FarEnd& far, const Bytes& bytes) {
    for (std::uint8_t b : bytes) far.Write(b);
}

// Only the low eight bits of the length are stored; for a payload above 255 bytes the caller must
// put the upper bits in the header. The check byte is the XOR of everything before it: header 0x40
// with {9, 8, 7, 6} gives 0x40 ^ 0x04 = 0x44, the payload cancels to 0, and 0x44 is appended.
Bytes DataFrame(std::uint8_t header, const Bytes& payload) {
    // Sized once and filled in place: GCC 12 takes an insert after a two-byte start for an
    // overflow of it (-Warray-bounds).
    Bytes frame(payload.size() + 2);
    frame[0] = header;
    frame[1] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), frame.begin() + 2);
    std::uint8_t x = 0;
    for (std::uint8_t b : frame) x ^= b;
    frame.push_back(x);
    return frame;
}

// The machine's protocol paths, seen from the PC's end of the line: each row drives the peer and
// checks what comes back and what the peer counted.
TEST(PeerProtocol, FollowsTheDatalinkOnEveryPath) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        bool strict;
        std::function<void(FarEnd&, DatalinkPeer&)> run;
    } cases[] = {
        {"a ping request with bits 2 and 3 set is answered with them", false,
         [](FarEnd& far, DatalinkPeer& line) {
             far.Write(0x0F);
             EXPECT_EQ(far.Read(10000), 0x1F);
             EXPECT_EQ(line.Stats().pingRequests, 1);
         }},
        {"bit 7 of a header is ignored", false,
         [](FarEnd& far, DatalinkPeer& line) {
             far.Write(0x83);
             EXPECT_EQ(far.Read(10000), 0x13);
             // The check byte 0xC3 covers the header with bit 7 included, so the peer has to check
             // the raw header and ignore the bit only when interpreting it.
             WriteAll(far, DataFrame(0xC0, {1, 2, 3}));  // a sync data frame with bit 7
             EXPECT_EQ(far.Read(10000), 0x01);
             // Seeing the ACK does not prove the payload is stored yet; the wait guards the index
             // below.
             ASSERT_TRUE(line.WaitReceived(1, 10s));
             EXPECT_EQ(line.Received()[0], (Bytes{1, 2, 3}));
         }},
        {"bit 7 is an error only for the strict check", true,
         [](FarEnd& far, DatalinkPeer& line) {
             far.Write(0x83);
             EXPECT_EQ(far.Read(300), -1);
             EXPECT_TRUE(line.WaitUntil([&] { return line.Stats().protocolErrors == 1; }, 10s));
         }},
        {"half a frame is discarded 1000 ms after its header, and the next frame taken", false,
         [](FarEnd& far, DatalinkPeer& line) {
             const Bytes whole = DataFrame(0x40, {9, 8, 7, 6});
             WriteAll(far, Bytes(whole.begin(), whole.begin() + 3));
             // The resend must wait for the discard. Sent sooner, its first bytes 40 04 09 would
             // complete the old payload and its 08 would be taken as the check byte, where 00
             // would be due.
             ASSERT_TRUE(line.WaitUntil([&] { return line.Stats().remainderDiscards == 1; }, 10s));
             WriteAll(far, whole);
             EXPECT_EQ(far.Read(10000), 0x01) << "ACKed, not NAKed";
             ASSERT_TRUE(line.WaitReceived(1, 10s));
             EXPECT_EQ(line.Received()[0], (Bytes{9, 8, 7, 6}));
             EXPECT_EQ(line.Stats().naks + line.Stats().naksSent, 0);
         }},
        {"an ACK is taken by its sequence bit, whatever its bit 2", false,
         [](FarEnd& far, DatalinkPeer& line) {
             line.Send({1});
             ReadFrame first = ReadDataFrame(far);
             ASSERT_TRUE(first.ok);
             EXPECT_EQ(first.header, 0x40);  // sync, sequence 0
             far.Write(0x05);                // bit 2 set: taken (the sync settles the bits)
             ASSERT_TRUE(line.WaitSendsDone(10s));
             line.Send({2});
             ReadFrame second = ReadDataFrame(far);
             ASSERT_TRUE(second.ok);
             EXPECT_EQ(second.header, 0x00);
             // 0x09 differs from the expected 0x01 in bit 3, the sequence bit; 0x05 differs only
             // in bit 2, so just one refusal is counted.
             far.Write(0x09);  // the wrong sequence bit: refused, the frame stays in flight
             far.Write(0x05);  // the right one, with bit 2: taken
             ASSERT_TRUE(line.WaitSendsDone(10s));
             EXPECT_EQ(line.SendOutcomes(), (std::vector<bool>{true, true}));
             EXPECT_EQ(line.Stats().acksRefused, 1);
         }},
        {"the strict check wants bit 2 echoed too", true,
         [](FarEnd& far, DatalinkPeer& line) {
             line.Send({1});
             ASSERT_TRUE(ReadDataFrame(far).ok);
             far.Write(0x05);
             // Waiting for the refusal before sending 0x01 ties the count to 0x05 and shows that
             // the frame was still in flight.
             EXPECT_TRUE(line.WaitUntil([&] { return line.Stats().acksRefused == 1; }, 10s));
             far.Write(0x01);
             ASSERT_TRUE(line.WaitSendsDone(10s));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh terminal and peer for each row start the counters afresh, which the exact counts
        // in the rows rely on.
        FarEnd far;
        ASSERT_FALSE(far.slave.empty());
        PeerOptions options;
        options.device = far.slave;
        options.strict = c.strict;
        DatalinkPeer line(options);
        ASSERT_TRUE(line.ok()) << line.error();
        c.run(far, line);
        // Strict rows are exempt because one provokes a protocol error on purpose. For the others,
        // even the discarded half frame must not count as one.
        if (!c.strict) {
            EXPECT_EQ(line.Stats().protocolErrors, 0);
        }
    }
}

// Faults say when they fire; stats count both directions; a silent peer retransmits nothing.
TEST(PeerCommands, FiredFaultsAreReportedAndSilenceStopsRetransmissions) {
    FarEnd far;
    PeerOptions options;
    options.device = far.slave;
    // A short ACK wait keeps the test quick and makes the silent periods below several
    // retransmissions long.
    options.retransmitMs = 100;
    DatalinkPeer line(options);
    ASSERT_TRUE(line.ok()) << line.error();
    std::mutex mu;
    std::vector<std::string> fired;
    line.SetFaultReport([&](const std::string& what) {
        std::lock_guard<std::mutex> lock(mu);
        fired.push_back(what);
    });
    // Armed before Send so that the first transmission is the one spoiled.
    ASSERT_TRUE(RunPeerCommand(line, "corrupt").ok);
    line.Send({5, 6});
    ReadFrame bad = ReadDataFrame(far);
    // A timeout would also leave ok false; the fault report awaited next confirms that the frame
    // was really spoiled.
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(line.WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mu);
            return !fired.empty();
        },
        std::chrono::seconds(10)));
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(fired, std::vector<std::string>{"a data frame went with a wrong check byte"});
    }
    // Unacknowledged, it goes again after its ACK wait: once the peer is silent, no more.
    ASSERT_TRUE(ReadDataFrame(far).ok);
    ASSERT_TRUE(RunPeerCommand(line, "silent on").ok);
    // Repeats may already be on the line when silence begins. Frames here are 5 bytes, so up to 20
    // are drained, stopping early once 300 ms, three ACK waits, pass without a byte.
    for (int i = 0; i < 100 && far.Read(300) >= 0; ++i) {
    }
    EXPECT_EQ(far.Read(500), -1) << "retransmitted while silent";
    const CommandResult stats = RunPeerCommand(line, "stats");
    ASSERT_TRUE(stats.ok);
    EXPECT_NE(stats.reply.find("sent: data "), std::string::npos) << stats.reply;
    // A lower bound, because the number of repeats sent before silence depends on timing.
    EXPECT_GE(line.Stats().dataSent, 2);
    ASSERT_TRUE(RunPeerCommand(line, "silent off").ok);
    // The frame was never acknowledged, so silence suspends its retransmission without dropping
    // it.
    ASSERT_TRUE(ReadDataFrame(far).ok) << "sends again once it listens";
}

}  // namespace
