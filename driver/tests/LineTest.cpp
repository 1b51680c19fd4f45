// The driver end to end over a real pseudo-terminal pair, the datalink peer at the far end.
// Every wait is bounded; the times are generous because these run on a loaded machine.
#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <platform/FailureNote.h>
#include <platform/Messages.h>

#include "Corbelink.h"
#include "tests/DatalinkFixture.h"
#include "tests/LineFixture.h"

namespace corbel::test {
namespace {

TEST_F(LineTest, DeliversEveryByteValueBothWays) {
    ASSERT_EQ(Start(), 0);
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const std::vector<Bytes> out = {all, Payload(600, 1), Payload(1, 2)};
    for (std::size_t i = 0; i < out.size(); ++i)
        TXEltPacket(out[i].data(), static_cast<int32_t>(out[i].size()), static_cast<uint32_t>(100 + i));
    ASSERT_TRUE(peer->WaitReceived(3, 20s));
    EXPECT_EQ(peer->Received(), out);
    ASSERT_TRUE(ui->WaitUntil([&] { return ui->Count(1, 102) == 1; }, 10s));
    EXPECT_EQ(ui->Count(1, 100), 1);
    EXPECT_EQ(ui->Count(1, 101), 1);

    const std::vector<Bytes> in = {all, Payload(600, 3), Payload(17, 4)};
    for (auto& p : in) peer->Send(p);
    ASSERT_TRUE(ui->WaitPackets(3, 20s));
    EXPECT_EQ(ui->Packets(), in);
    EXPECT_EQ(peer->Stats().protocolErrors, 0);
    EXPECT_EQ(peer->Stats().duplicates, 0);
}

// A fault at the far end, then traffic both ways: everything arrives once, in order.
struct Fault {
    const char* name;
    std::function<void(tkvpeer::DatalinkPeer&)> inject;
};
void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }

class LineFaults : public LineTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(LineFaults, AreRecoveredWithNothingLostOrDoubled) {
    ASSERT_EQ(Start(), 0);
    // Settle the sequence bits with one exchange each way first, one after the other: when both
    // ends send their first (sync) frame at once, the protocol loses its sequence.
    Bytes first = Payload(20, 9);
    TXEltPacket(first.data(), 20, 1);
    ASSERT_TRUE(peer->WaitReceived(1, 20s));
    ASSERT_TRUE(ui->WaitStatus(1, 1, 20s));
    peer->Send(first);
    ASSERT_TRUE(ui->WaitPackets(1, 20s));
    ASSERT_TRUE(peer->WaitSendsDone(20s));

    GetParam().inject(*peer);
    std::vector<Bytes> out, in;
    for (int i = 0; i < 3; ++i) {
        out.push_back(Payload(50 + static_cast<std::size_t>(i), 10 + i));
        in.push_back(Payload(60 + static_cast<std::size_t>(i), 20 + i));
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        TXEltPacket(out[i].data(), static_cast<int32_t>(out[i].size()), static_cast<uint32_t>(10 + i));
        peer->Send(in[i]);
    }
    ASSERT_TRUE(peer->WaitReceived(4, 40s));
    ASSERT_TRUE(ui->WaitPackets(4, 40s));
    std::vector<Bytes> gotOut = peer->Received();
    std::vector<Bytes> gotIn = ui->Packets();
    EXPECT_EQ(std::vector<Bytes>(gotOut.begin() + 1, gotOut.end()), out);
    EXPECT_EQ(std::vector<Bytes>(gotIn.begin() + 1, gotIn.end()), in);
    ASSERT_TRUE(ui->WaitUntil([&] { return ui->Count(1, 12) == 1; }, 10s));
    for (std::uint32_t id = 10; id < 13; ++id) {
        EXPECT_EQ(ui->Count(1, id), 1) << id;
        EXPECT_EQ(ui->Count(2, id), 0) << id;
    }
    // Nothing more turns up afterwards.
    ASSERT_TRUE(peer->WaitSendsDone(20s));
    EXPECT_EQ(peer->Received().size(), 4u);
    EXPECT_EQ(ui->Packets().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    , LineFaults,
    ::testing::Values(Fault{"dropped_ack", [](tkvpeer::DatalinkPeer& p) { p.DropAcks(1); }},
                      Fault{"delayed_ack", [](tkvpeer::DatalinkPeer& p) { p.DelayAcks(1, 2000); }},
                      Fault{"corrupt_check_byte", [](tkvpeer::DatalinkPeer& p) { p.CorruptNextCheckByte(); }},
                      Fault{"announced_601", [](tkvpeer::DatalinkPeer& p) { p.SendAnnouncedLength(601); }},
                      Fault{"announced_0", [](tkvpeer::DatalinkPeer& p) { p.SendAnnouncedLength(0); }},
                      Fault{"half_frame", [](tkvpeer::DatalinkPeer& p) { p.HalveNextFrame(); }},
                      Fault{"duplicated_frame", [](tkvpeer::DatalinkPeer& p) { p.DuplicateNextFrame(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineTest, LossIsDeclaredAndTheLinkRecovers) {
    ASSERT_EQ(Start(), 0);
    peer->SetSilent(true);
    Bytes p = Payload(30, 5);
    TXEltPacket(p.data(), 30, 50);
    // Four unanswered pings: 4 + 4 + 1 + 1 s, less up to a step each.
    ASSERT_TRUE(ui->WaitStatus(0, 2, 30s));
    EXPECT_EQ(ui->Count(1, 50), 0);
    ASSERT_TRUE(ui->WaitUntil([&] { return ui->Count(2, 50) == 1; }, 10s));

    peer->SetSilent(false);
    ASSERT_TRUE(ui->WaitStatus(0, 3, 15s));  // the next ping is answered
    TXEltPacket(p.data(), 30, 51);
    ASSERT_TRUE(peer->WaitReceived(1, 20s));
    EXPECT_EQ(peer->Received()[0], p);
    ASSERT_TRUE(ui->WaitStatus(1, 51, 10s));
    EXPECT_GE(peer->Stats().syncFrames, 1);  // resynchronised
}

TEST_F(LineTest, ReopenAndCloseWithSetSerialPort) {
    ASSERT_EQ(Start(), 0);
    // Packets that stay queued: the peer hears nothing for now.
    peer->SetSilent(true);
    Bytes p = Payload(10, 6);
    for (std::uint32_t id = 60; id < 63; ++id) TXEltPacket(p.data(), 10, id);
    ASSERT_EQ(SetSerialPortEx(1), 1);
    EXPECT_TRUE(App().port()->IsOpen());
    for (std::uint32_t id = 60; id < 63; ++id)
        EXPECT_TRUE(ui->WaitStatus(2, static_cast<std::intptr_t>(id), 10s)) << id;
    EXPECT_GE(App().driver()->PingMiss(), 3);  // 4 once the next ping expiry has come
    EXPECT_EQ(App().driver()->SyncFlag(), kSyncBit);
    peer->SetSilent(false);

    ASSERT_EQ(SetSerialPortEx(0), 1);
    EXPECT_FALSE(App().port()->IsOpen());
    const Bytes whileClosed = Payload(10, 8);
    EXPECT_EQ(TXEltPacket(whileClosed.data(), 10, 70), 1);  // dropped, and said so
    EXPECT_TRUE(ui->WaitStatus(2, 70, 10s));

    ASSERT_EQ(SetSerialPortEx(1), 1);
    // The reopen leaves the miss count at 3: the next ping expiry declares the loss unless a PING
    // comes first, so the far end sends one.
    const int pings = ui->Count(0, 3);
    peer->SendPingRequest();
    ASSERT_TRUE(ui->WaitUntil([&] { return ui->Count(0, 3) > pings; }, 10s));
    const Bytes afterReopen = Payload(10, 9);
    TXEltPacket(afterReopen.data(), 10, 71);
    ASSERT_TRUE(ui->WaitStatus(1, 71, 20s));
    // A frame of the flushed packets that was already on its way may still reach the far end; the
    // packet given while the port was closed never does, and the new one arrives once.
    const std::vector<Bytes> received = peer->Received();
    EXPECT_EQ(std::count(received.begin(), received.end(), afterReopen), 1);
    EXPECT_EQ(std::count(received.begin(), received.end(), whileClosed), 0);
}

TEST_F(LineTest, CloseFromTheNotifyThreadWhileADeliveryWaitsForIt) {
    ASSERT_EQ(Start(), 0);
    std::atomic<bool> closed{false};
    Bytes p = Payload(40, 7);
    ui->Post([&] {
        // The read thread acknowledges, then sends the packet to this very thread, which is busy
        // here until it closes the port; the join must answer that send.
        peer->Send(p);
        peer->WaitUntil([&] { return peer->Stats().acksAccepted >= 1; }, 20s);
        SetSerialPortEx(0);
        closed = true;
    });
    ASSERT_TRUE(ui->WaitUntil([&] { return closed.load(); }, 30s));
    EXPECT_FALSE(App().port()->IsOpen());
    EXPECT_EQ(ui->Packets(), std::vector<Bytes>{p});
}

TEST_F(LineTest, SecondOpenOfABusyDeviceFails) {
    ASSERT_EQ(Start(), 0);
    SerialPortConfig config;
    config.devicePath = [&](int) { return peer->slavePath(); };
    config.modemLines = &modem;
    SerialPort other(config);
    EXPECT_FALSE(other.Open());
    ASSERT_FALSE(boxes.Boxes().empty());
    EXPECT_EQ(boxes.Boxes().back().text, "Connection failed.");
    EXPECT_EQ(boxes.Boxes().back().caption, "Corbelink");
}

// A port that does not open says why in its trace and in the process's failure note, beside the
// box that only says it failed. The open runs on a thread of its own, as another user when
// asked: credentials are a thread's own to the kernel, so the test process stays root.
TEST_F(LineTest, APortThatDoesNotOpenSaysWhy) {
    ASSERT_EQ(Start(), 0);  // the peer's line, now held (flock) by the driver of this process
    const std::string self = std::to_string(getpid());
    const std::string missing = suite.home() + "/no-such-tty";
    const std::string file = suite.home() + "/plain-file";
    std::ofstream(file) << "x";
    // A pseudo-terminal of its own, for the permission and the exclusive-open cases.
    tkvpeer::DatalinkPeer other;
    ASSERT_TRUE(other.ok());
    const std::string pty = other.slavePath();
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        std::string device;
        std::function<void()> before;
        bool asOtherUser;  // as root: run the open as nobody
        std::string why;
    };
    int held = -1;
    const std::vector<Case> cases = {
        {"missing", missing, {}, false, missing + ": No such file or directory"},
        {"not a device", file, {}, false, file + ": not a serial device"},
        {"flock held", peer->slavePath(), {}, false, peer->slavePath() + ": in use by process " + self},
        {"no permission", pty, [&] { ASSERT_EQ(chmod(pty.c_str(), 0), 0); }, root, pty + ": Permission denied"},
        {"opened exclusively", pty,
         [&] {
             ASSERT_EQ(chmod(pty.c_str(), 0666), 0);
             held = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
             ASSERT_GE(held, 0);
             ASSERT_EQ(ioctl(held, TIOCEXCL), 0);
         },
         root, pty + ": in use by process " + self},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before();
        TraceLog lines;
        tkv::Tracer tracer(lines);
        SerialPortConfig config;
        config.devicePath = [&](int) { return c.device; };
        config.modemLines = &modem;
        config.tracer = &tracer;
        SerialPort port(config);
        port.SetComNumber(2);
        const std::size_t boxesBefore = boxes.Boxes().size();
        platform::TakeFailureNote();
        bool opened = true;
        std::thread([&] {
            // The raw call changes this thread alone (the C library's setresuid would change all).
            if (c.asOtherUser && syscall(SYS_setresuid, 65534, 65534, 65534) != 0) return;
            opened = port.Open();
        }).join();
        EXPECT_FALSE(opened);
        const std::string line = "COM2 not opened: " + c.why;
        EXPECT_EQ(lines.Lines(), std::vector<std::string>{line});
        EXPECT_EQ(platform::TakeFailureNote(), line);
        ASSERT_EQ(boxes.Boxes().size(), boxesBefore + 1);
        EXPECT_EQ(boxes.Boxes().back().text, "Connection failed.");
    }
    if (held >= 0) ::close(held);
}

// A device without modem lines (a pseudo-terminal) has a carrier until its far end closes: a
// modem on one that drops the line hangs the device up.
TEST(TtyModemLinesTest, APseudoTerminalHasACarrierUntilItsFarEndCloses) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    TtyModemLines lines;
    EXPECT_TRUE(lines.Carrier(slave));
    ::close(master);
    EXPECT_FALSE(lines.Carrier(slave));
    ::close(slave);
}

// A Local start on a port that does not open leaves the port's reason for the stack's caller.
TEST_F(LineTest, AFailedStartLeavesThePortsReason) {
    peer = std::make_unique<tkvpeer::DatalinkPeer>();
    const std::string missing = suite.home() + "/no-such-tty";
    Setup({{"ConnectionType", "0"}}, missing);
    ASSERT_EQ(InitializeCorbel(ui->hwnd()), 3);
    EXPECT_EQ(platform::TakeFailureNote(), "COM1 not opened: " + missing + ": No such file or directory");
    // A Remote start whose dialog made no connection says so.
    Setup({{"ConnectionType", "1"}});
    dialogs.connect = false;
    ASSERT_EQ(InitializeCorbel(ui->hwnd()), 3);
    EXPECT_EQ(platform::TakeFailureNote(), "no connection was made");
}

TEST_F(LineTest, LocalLineRunsWithRtsOffAndDtrRaisedAfterTheWatchStarts) {
    ASSERT_EQ(Start(), 0);
    EXPECT_FALSE(modem.rts.load());
    EXPECT_TRUE(modem.dtr.load());
}

// ---- start-up choices

struct StartCase {
    const char* name;
    std::map<std::string, std::string> tkvcore;
    std::string device;  // "" the peer's line, "missing", "file"
    CorbelDialogs::Choice dialogAnswer;
    bool dialogConnects;
    int expected;
    int selections;
    const char* box;  // expected last message box text, "" none
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartUp : public LineTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUp, FollowsTheSettingsAndDialogs) {
    const StartCase& c = GetParam();
    peer = std::make_unique<tkvpeer::DatalinkPeer>();
    std::string device;
    if (c.device == "missing") device = suite.home() + "/no-such-tty";
    if (c.device == "file") {
        device = suite.home() + "/plain-file";
        std::ofstream(device) << "x";
    }
    Setup(c.tkvcore, device);
    dialogs.answer = c.dialogAnswer;
    dialogs.connect = c.dialogConnects;
    EXPECT_EQ(InitializeCorbel(ui->hwnd()), c.expected);
    EXPECT_EQ(dialogs.selections.load(), c.selections);
    auto shown = boxes.Boxes();
    if (*c.box) {
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().text, c.box);
    } else {
        EXPECT_TRUE(shown.empty());
    }
    if (c.expected == 3) {
        EXPECT_FALSE(App().TimerThreadRunning());
    }
    if (c.expected == 0 || c.expected == 1) {
        EXPECT_TRUE(App().port()->IsOpen());
    }
}

INSTANTIATE_TEST_SUITE_P(
    , StartUp,
    ::testing::Values(
        StartCase{"stored_other_type_is_stand_alone", {{"ConnectionType", "5"}}, "", {kLocal, 0}, true, 2, 0, ""},
        StartCase{"no_stored_type_shows_the_dialog", {{"ConnectionType", "-1"}}, "", {kStandAlone, 2}, true, 2, 1, ""},
        StartCase{
            "dialog_not_skipped", {{"ConnectionType", "0"}, {"CancelCommDlg", "0"}}, "", {kLocal, 0}, true, 0, 1, ""},
        StartCase{"stored_local", {{"ConnectionType", "0"}}, "", {kStandAlone, 2}, true, 0, 0, ""},
        StartCase{"local_missing_device",
                  {{"ConnectionType", "0"}},
                  "missing",
                  {kStandAlone, 2},
                  true,
                  3,
                  0,
                  "Connection failed."},
        StartCase{"local_not_a_device",
                  {{"ConnectionType", "0"}},
                  "file",
                  {kStandAlone, 2},
                  true,
                  3,
                  0,
                  "Connection failed."},
        StartCase{
            "remote_connected", {{"ConnectionType", "1"}, {"RemotePort", "1"}}, "", {kStandAlone, 2}, true, 1, 0, ""},
        StartCase{"remote_not_connected", {{"ConnectionType", "1"}}, "", {kStandAlone, 2}, false, 3, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineTest, DefaultDialogsAnswerFromTheSettings) {
    SetAppHooks({});
    EndApp();
    struct Row {
        const char* type;
        int expectType;
        int expectIndex;
    };
    for (const Row& r :
         {Row{"0", kLocal, 3}, Row{"1", kRemote, 1}, Row{"-1", kStandAlone, 2}, Row{"7", kStandAlone, 2}}) {
        Setup({{"ConnectionType", r.type}, {"LocalPort", "3"}, {"RemotePort", "1"}, {"CancelCommDlg", "0"}});
        CorbelDialogs defaults;
        CorbelDialogs::Choice c = defaults.SelectConnection(2);
        EXPECT_EQ(c.type, r.expectType) << r.type;
        EXPECT_EQ(c.comIndex, r.expectIndex) << r.type;
    }
    CorbelDialogs defaults;
    EXPECT_FALSE(defaults.RemoteConnection(App(), ""));
}

TEST_F(LineTest, FailedReopenIsReportedAndAStartCanBeRetried) {
    peer = std::make_unique<tkvpeer::DatalinkPeer>();
    Setup({{"ConnectionType", "0"}}, suite.home() + "/no-such-tty");
    ASSERT_EQ(InitializeCorbel(ui->hwnd()), 3);
    EXPECT_EQ(SetSerialPortEx(1), 0);
    EXPECT_EQ(boxes.Boxes().size(), 2u);
    // Set right, a second start builds everything again and runs.
    Setup({{"ConnectionType", "0"}});
    ASSERT_EQ(InitializeCorbel(ui->hwnd()), 0);
    EXPECT_TRUE(App().TimerThreadRunning());
    Bytes p = Payload(12, 3);
    TXEltPacket(p.data(), 12, 1);
    ASSERT_TRUE(peer->WaitReceived(1, 20s));
    EXPECT_EQ(peer->Received()[0], p);
}

TEST_F(LineTest, DisabledPortAccessChangesNothing) {
    ASSERT_EQ(Start(), 0);
    Setup({{"ConnectionType", "0"}, {"DisablePortAccess", "7"}});
    EXPECT_EQ(SetSerialPortEx(0), 7);
    EXPECT_TRUE(App().port()->IsOpen());
}

TEST_F(LineTest, WithoutADriver) {
    Setup({{"ConnectionType", "2"}});
    ASSERT_EQ(InitializeCorbel(ui->hwnd()), 2);
    EXPECT_EQ(SetSerialPortEx(1), 0);
    EXPECT_EQ(DialPhoneNumberEx("123"), 1);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Must Select a Valid\n\r   Comm Port(1-4)");
    EXPECT_EQ(boxes.Boxes()[0].caption, "Dialing Error");
    Bytes p(5, 1);
    EXPECT_EQ(TXEltPacket(p.data(), 5, 9), 1);
    EXPECT_TRUE(ui->WaitStatus(2, 9, 10s));
    EXPECT_EQ(SetDatalinkPingEx(0), 0);
    EXPECT_EQ(ShowCommConfig(), 1);
    EXPECT_EQ(ShowAdvancedFeatures(), 1);
}

TEST_F(LineTest, RemoteCloseKeepsTheLinkHeldUntilTheModemDialogReleasesIt) {
    ASSERT_EQ(Start({{"ConnectionType", "1"}}), 1);
    EXPECT_TRUE(modem.rts.load());
    EXPECT_FALSE(App().driver()->Held());
    ASSERT_EQ(SetSerialPortEx(0), 1);
    EXPECT_TRUE(App().driver()->Held());
    ASSERT_EQ(SetSerialPortEx(1), 1);
    EXPECT_TRUE(App().port()->IsOpen());
    EXPECT_TRUE(App().driver()->Held());
    // A redial releases it again.
    EXPECT_EQ(DialPhoneNumberEx("5551234"), 1);
    EXPECT_FALSE(App().driver()->Held());
    EXPECT_EQ(dialogs.remoteRuns.load(), 2);
}

// A dial that makes no connection (the modem dialog's Exit, after its reset went down the line)
// on a Local line leaves the line as the dial found it: running again when it was open, closed
// when it was closed, and then Connect Comm brings it back. No link loss is reported.
struct FailedLocalDial {
    const char* name;
    bool closedBefore;
};
void PrintTo(const FailedLocalDial& c, std::ostream* os) { *os << c.name; }

class FailedLocalDials : public LineTest, public ::testing::WithParamInterface<FailedLocalDial> {};

TEST_P(FailedLocalDials, LeaveTheLineAsItWas) {
    ASSERT_EQ(Start(), 0);
    Bytes first = Payload(20, 1);
    TXEltPacket(first.data(), 20, 1);
    ASSERT_TRUE(peer->WaitReceived(1, 20s));
    ASSERT_TRUE(ui->WaitStatus(1, 1, 20s));
    if (GetParam().closedBefore) {
        ASSERT_EQ(SetSerialPortEx(0), 1);
    }
    dialogs.connect = false;
    dialogs.modemCommands = true;
    EXPECT_EQ(DialPhoneNumberEx(""), 0);
    EXPECT_EQ(dialogs.remoteRuns.load(), 1);
    EXPECT_EQ(App().port()->IsOpen(), !GetParam().closedBefore);
    if (GetParam().closedBefore) {
        ASSERT_EQ(SetSerialPortEx(1), 1);  // Connect Comm
    }
    EXPECT_FALSE(App().driver()->Held());
    // Both ways again.
    Bytes out = Payload(30, 2), in = Payload(40, 3);
    TXEltPacket(out.data(), 30, 2);
    ASSERT_TRUE(ui->WaitStatus(1, 2, 30s)) << "the packet after the dial was not delivered";
    EXPECT_EQ(peer->Received().back(), out);
    peer->Send(in);
    ASSERT_TRUE(ui->WaitPackets(1, 20s)) << "nothing from the far end after the dial";
    EXPECT_EQ(ui->Packets().back(), in);
    if (!GetParam().closedBefore) {
        EXPECT_EQ(ui->Count(0, 2), 0) << "a link loss was reported";
    }
}

INSTANTIATE_TEST_SUITE_P(, FailedLocalDials,
                         ::testing::Values(FailedLocalDial{"open_line", false},
                                           FailedLocalDial{"closed_line_then_connect", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a Remote line a dial that makes no connection reports the link lost (the manager's
// reconnection then dials), but not at start-up, where it fails the start; a Remote line closed
// and opened again is hung up, and is reported lost too.
TEST_F(LineTest, RemoteLineWithoutAConnectionIsReportedLost) {
    dialogs.connect = false;
    peer = std::make_unique<tkvpeer::DatalinkPeer>(peerOptions);
    Setup({{"ConnectionType", "1"}});
    ASSERT_EQ(InitializeCorbel(ui->hwnd()), 3);
    EXPECT_FALSE(ui->WaitStatus(0, 2, 500ms)) << "a failed start reported a link loss";
    dialogs.connect = true;
    ASSERT_EQ(InitializeCorbel(ui->hwnd()), 1);
    dialogs.connect = false;
    EXPECT_EQ(DialPhoneNumberEx("5551234"), 0);
    EXPECT_TRUE(ui->WaitStatus(0, 2, 10s)) << "the failed dial reported no link loss";
    EXPECT_TRUE(App().driver()->Held());
    dialogs.connect = true;
    ASSERT_EQ(DialPhoneNumberEx("5551234"), 1);
    const int lost = ui->Count(0, 2);
    ASSERT_EQ(SetSerialPortEx(0), 1);
    ASSERT_EQ(SetSerialPortEx(1), 1);
    EXPECT_TRUE(ui->WaitUntil([&] { return ui->Count(0, 2) > lost; }, 10s))
        << "the reopened Remote line, hung up, was not reported lost";
    EXPECT_TRUE(App().driver()->Held());
}

TEST_F(LineTest, RedialWhileTheDialogRunsReturnsAtOnce) {
    dialogs.redialInside = true;
    ASSERT_EQ(Start({{"ConnectionType", "1"}}), 1);
    EXPECT_EQ(dialogs.innerResult.load(), 1);
    EXPECT_EQ(dialogs.remoteRuns.load(), 1);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(LineTest, ArmedCarrierDropDeclaresLossOnce) {
    dialogs.armCarrier = true;
    ASSERT_EQ(Start({{"ConnectionType", "1"}}), 1);
    modem.carrier = false;
    ASSERT_TRUE(ui->WaitStatus(0, 2, 10s));
    EXPECT_TRUE(App().driver()->Held());
    modem.carrier = true;
    modem.carrier = false;
    // Disarmed: a later change reports nothing more. Bounded look for a second report.
    EXPECT_FALSE(ui->WaitUntil([&] { return ui->Count(0, 2) > 1; }, 500ms));
}

TEST_F(LineTest, ShutdownStopsTheTimerThreadAndClosesTheHiddenWindow) {
    ASSERT_EQ(Start(), 0);
    const HWND hidden = App().hiddenWindow();
    EXPECT_TRUE(IsWindow(hidden));
    EXPECT_EQ(FindWindow(nullptr, "TKV/ Application"), hidden);
    EXPECT_EQ(ShutdownCorbel(), 1);
    EXPECT_FALSE(App().TimerThreadRunning());
    EXPECT_FALSE(IsWindow(hidden));
    EXPECT_TRUE(App().port()->IsOpen());  // until the library ends
    CorbelLibraryEnd();
}

TEST_F(LineTest, GiveUpReachesTheHiddenWindow) {
    ASSERT_EQ(Start({{"ConnectionType", "0"}, {"AckTimeoutValue", "300"}}), 0);
    peer->DropAcks(3);
    Bytes p = Payload(8, 1);
    TXEltPacket(p.data(), 8, 5);
    ASSERT_TRUE(ui->WaitStatus(2, 5, 20s));
    // The hidden window lives on this thread: its message arrives when this thread serves its queue.
    MSG msg;
    bool got = false;
    for (int i = 0; i < 200 && !got; ++i) {
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_CORBEL_RETRANSMITS) got = true;
            DispatchMessage(&msg);
        }
        if (!got) ui->WaitUntil([] { return false; }, 10ms);
    }
    EXPECT_TRUE(got);
}

}  // namespace
}  // namespace corbel::test
