// The walk's Remote connection through the fakemodem program (a modem on a pseudo-terminal with
// the simulated machine behind it), and a port that does not open, with the walk's fixture and
// its checks after every step (WalkTest.cpp says what the walk is). The setup file is the
// default one with the Remote keys set, as a person sets them: ConnectionType=1, RemotePort=1
// and COM2 in [COMPORTS] mapped to the modem (the link fakemodem keeps to its device).
#include "WalkSteps.h"

namespace walk {
namespace {

class WalkRemote : public WalkSteps {
protected:
    void TearDown() override {
        if (HasFailure() && modem) std::fprintf(stderr, "--- fakemodem:\n%s\n", modem->Err().c_str());
        modem.reset();
        Walk::TearDown();
    }

    // fakemodem with the machine behind it; the setup file's Remote keys lead to it.
    void StartModem(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {TKV_FAKEMODEM, "--link", base + "/modem"};
        argv.insert(argv.end(), options.begin(), options.end());
        for (const char* o : {"--", "--service-list", "16,21,20,4"}) argv.push_back(o);
        modem = std::make_unique<Process>(Process::Options{argv, ProgramEnv(), base + "/fakemodem.err", true});
        ASSERT_TRUE(modem->Started());
        const std::string device = modem->ReadLine(30s);
        ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device << modem->Err();
        SetKey("TKVCORE", "CancelCommDlg", "1");
        SetKey("TKVCORE", "ConnectionType", "1");
        SetKey("TKVCORE", "RemotePort", "1");
        SetKey("COMPORTS", "COM2", base + "/modem");
    }

    // A console command of the modem and its reply.
    std::string Modem(const std::string& command, std::chrono::milliseconds limit = 30s) {
        return modem->Ask(command, limit + 5s);
    }

    // The link came up: the configuration read's dialog, when it shows, is closed as a person
    // does; then the frame is active and the manager serves.
    void LinkUp(const std::string& step, int established) {
        for (auto end = Clock::now() + 90s; Clock::now() < end && Count("Trellan32: link established") < established;)
            std::this_thread::sleep_for(200ms);
        ASSERT_GE(Count("Trellan32: link established"), established) << manager->Err();
        AfterLinkEstablished(step);
    }

    std::unique_ptr<Process> modem;
};

// A site picked in Remote Sites is dialled and the link comes up; the line then drops (the
// modem's device hangs up): the link is lost, the Communications Status dialog says so, and its
// OK opens Remote Connection again; with auto-answer on, the machine's call (a ring during the
// modem's reset) is answered and the link is up again.
// "C&lose Call" then ends the session: the line is closed and the program ends.
TEST_F(WalkRemote, DialASiteTheLineDropsAndACallIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(StartModem());
    SetKey("MODEM", "TvkAutoAnswer", "1");
    // The site list a person keeps: one site, in the list file's own form.
    const std::string entry = "QM7100\tLeeds\t0113496\t";
    std::ofstream(home + "/DEFAULT.LST") << std::string("\x50\x29\x3B\x0E\x01\x00", 6) +
                                                static_cast<char>(entry.size()) + entry;
    StartManager();
    StartProbe();
    ASSERT_TRUE(Check("start: Remote Connection", "Remote Connection", Link::NotYet));
    ASSERT_EQ(Modem("wait command ATH0 30"), "ATH0") << "the dialog resets the modem";

    // "&Select": the list file's site is picked; "E&xit" takes it to Remote Connection.
    Activate("Remote Connection");
    Keys({"alt+s"});
    ASSERT_TRUE(Check("Select", "Remote Sites", Link::NotYet));
    Keys({"alt+x"});
    EXPECT_TRUE(Gone("Remote Sites", manager->Pid()));
    ASSERT_TRUE(Check("Remote Sites, Exit", "Remote Connection", Link::NotYet));

    // "Call &Remote": the modem is initialised and the site's number dialled; CONNECT, and the
    // dialog closes by itself once the line has settled.
    Keys({"alt+r"});
    ASSERT_EQ(Modem("wait dial 60"), "dialled 0113496");
    ASSERT_EQ(Modem("wait connect 30"), "connected");
    EXPECT_TRUE(Gone("Remote Connection", manager->Pid(), 30s));
    ASSERT_NO_FATAL_FAILURE(LinkUp("dialled", 1));

    // The line drops: the device hangs up, the driver declares the link lost at once.
    const std::string next = Modem("drop");
    ASSERT_EQ(next.rfind("/dev/", 0), 0u) << next;
    ASSERT_TRUE(manager->WaitFor("Trellan32: link lost", 20s)) << manager->Err();
    // The machine calls back: its ring comes with the next reset of the modem.
    ASSERT_EQ(Modem("call"), "RING with the next ATH");
    ASSERT_TRUE(Check("the line dropped: Communications Status", "Communications Status", Link::NotYet));
    // Its OK: a Remote link is dialled again; the Remote Connection dialog resets the modem of
    // the new device.
    Keys({"Return"});
    EXPECT_TRUE(Gone("Communications Status", manager->Pid()));
    ASSERT_TRUE(Check("Communications Status, OK: Remote Connection", "Remote Connection", Link::NotYet));
    ASSERT_EQ(Modem("wait command ATH0 30"), "ATH0") << "the dialog resets the new modem";
    // The ring during the reset is answered (ATA): CONNECT, and the link is up again.
    ASSERT_EQ(Modem("wait command ATA 20"), "ATA") << "the ring is not answered";
    ASSERT_EQ(Modem("wait connect 30"), "connected");
    EXPECT_TRUE(Gone("Remote Connection", manager->Pid(), 30s));
    ASSERT_NO_FATAL_FAILURE(LinkUp("the call answered", 2));

    // "C&lose Call": the session ends and the program with it.
    Menu("f", 5);
    EXPECT_EQ(manager->WaitExit(30s), 0);
    EXPECT_TRUE(manager->Has("Trellan32: closing, exit code 0")) << manager->Err();
}

// A busy line and one with no carrier: the modem's answer shows in the dialog's log, and the
// engineer hangs up (+++, ATZ, ATH0 reach the modem) and leaves with "E&xit": no connection, the
// stack does not start and the start-up's line says why.
TEST_F(WalkRemote, ABusyLineAndNoCarrierAreHungUp) {
    ASSERT_NO_FATAL_FAILURE(StartModem({"--dial", "busy"}));
    SetKey("MODEM", "LastNumber", "0113496");
    StartManager();
    StartProbe();
    ASSERT_TRUE(Check("start: Remote Connection", "Remote Connection", Link::NotYet));
    ASSERT_EQ(Modem("wait command ATH0 30"), "ATH0");
    for (const char* outcome : {"busy", "no-carrier"}) {
        SCOPED_TRACE(outcome);
        ASSERT_EQ(Modem(std::string("dial ") + outcome), std::string("dials now end with ") + outcome);
        Activate("Remote Connection");
        Keys({"alt+r"});
        ASSERT_EQ(Modem("wait dial 60"), "dialled 0113496");
        ASSERT_TRUE(Check(std::string(outcome) + ": still dialling", "Remote Connection", Link::NotYet));
        // "&Hang Up": the escape, the reset and the hang-up; "Call &Remote" is enabled again.
        // Alt+H is also "&Help"'s: the first press takes the focus to "&Hang Up", Space presses it.
        const std::size_t before = modem->Err().size();
        Keys({"alt+h", "space"});
        bool reset = false;
        for (auto end = Clock::now() + 30s; Clock::now() < end && !reset; std::this_thread::sleep_for(200ms))
            reset = modem->Err().find("fakemodem: << ATH0", before) != std::string::npos;
        EXPECT_TRUE(reset) << modem->Err();
        ASSERT_TRUE(Check(std::string(outcome) + ": hung up", "Remote Connection", Link::NotYet));
        EXPECT_EQ(Modem("status"), "command mode, last dialled 0113496, 0 hang-ups");
    }
    Keys({"alt+x"});
    EXPECT_EQ(manager->WaitExit(30s), 0);
    EXPECT_TRUE(manager->Has("Trellan32: stack failed to start: no connection was made")) << manager->Err();
}

// A Local port that does not open: the connection failure box, then the start-up's line names
// the device and the system's error.
TEST_F(WalkRemote, APortThatDoesNotOpenSaysWhy) {
    const std::string missing = base + "/no-such-tty";
    SetKey("TKVCORE", "CancelCommDlg", "1");
    SetKey("TKVCORE", "ConnectionType", "0");
    SetKey("COMPORTS", "COM1", missing);
    StartManager();
    StartProbe();
    ASSERT_TRUE(manager->WaitFor("Trellan32: message box: Corbelink: Connection failed.", 30s)) << manager->Err();
    ASSERT_TRUE(Check("the port does not open: its box", "Corbelink", Link::NotYet));
    Keys({"Return"});
    EXPECT_EQ(manager->WaitExit(30s), 0);
    EXPECT_TRUE(
        manager->Has("Trellan32: stack failed to start: COM1 not opened: " + missing + ": No such file or directory"))
        << manager->Err();
}

}  // namespace
}  // namespace walk
