// The walk: the real Trellan32 (and LORRIM) under a real X server (Xvfb, 1280x1024) with a real
// window manager (openbox), walked as a person does. Driven from outside with xdotool wherever
// a person's path matters: the menus (keyboard: Alt and the menu's letter, the arrow keys,
// Return), the dialogs' buttons (their Alt shortcuts), Escape, the window manager's close
// (Alt+F4, openbox's binding for the title bar's close) and the Status dialog's right-click
// popup (the mouse). From inside, through the diagnostic program of the tests (diagprobe, a
// client process of the manager, one command a line), only where that is steadier: the
// diagnostic sync of every step's check. After every step:
//   (a) the manager still serves: a SELVANEDiagSyncV1 from the probe is answered within 2 s
//       (its answer passes the frame, so a stuck GUI thread fails it); before the stack runs,
//       when there is nothing to forward to, its refusal and a ping within 2 s;
//   (b) the window that should be active is active, mapped, on the screen and covered by no
//       other window of the program above it in the window manager's stacking
//       (_NET_CLIENT_LIST_STACKING); a window the step opened is above every other window of
//       its program, and something is drawn in it (its picture, as the screen shows it, has
//       more than one colour);
//   (c) no process of the walk ended unless the step ends it.
// Each case has its own suite and runtime directories and its own display (Xvfb picks a free
// one, -displayfd); every process a case started is ended by pid when the case ends.
#include "WalkFixture.h"

namespace walk {
namespace {

// Stand Alone: every command of the frame's menus (but the link's Disconnect and Connect) and
// the dialogs they open, each left with Escape and, opened again, with the window manager's
// close; the Status dialog's popup commands; "C&lose Call" last.
TEST_F(Walk, FrameMenusAndTheirDialogs) {
    StartManager();
    ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
    StartProbe();
    // The configuration read's dialog stays until it is closed.
    bool reading = false;
    for (auto end = Clock::now() + 30s; Clock::now() < end && !reading;) {
        reading = Find("Reading Configuration", manager->Pid()).has_value();
        if (!reading) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(reading) << "the start's configuration read showed no Reading Configuration";
    ASSERT_TRUE(Check("start: Reading Configuration", "Reading Configuration"));
    Keys({"Escape"});
    ASSERT_TRUE(Gone("Reading Configuration", manager->Pid()));
    ASSERT_TRUE(Check("start", kFrame));

    struct Command {
        const char* what;
        std::string letter;
        int index;          // among the menu's commands, separators not counted
        std::string opens;  // the window's title; "" where nothing opens
        // The windows that follow it, one after the other, when it is left (the Warning leads to
        // the NVM dialog).
        std::vector<std::string> then = {};
    };
    const Command commands[] = {
        {"File, New", "f", 0, ""},
        {"File, Open", "f", 1, ""},
        {"File, Print", "f", 2, "Print"},
        {"File, Print Preview", "f", 3, "Print Preview"},
        {"File, Print Setup", "f", 4, "Page Setup"},
        {"View, Send Requests", "v", 0, "Brannoc Features"},
        {"View, Ping On", "v", 1, ""},
        {"View, Ping Off", "v", 2, ""},
        {"View, Show Registered Clients", "v", 3, ""},
        {"View, Setup Communications", "v", 4, ""},
        {"View, Dial Phone Number", "v", 5, "Dialing Error"},
        {"View, Trays", "v", 8, "Paper Tray Configuration"},
        {"View, New Api", "v", 9, "Warning", {"NVM R/W"}},
        {"Tests, Read Config Dlg", "t", 0, "Reading Configuration"},
        {"Tests, View JobQueue", "t", 1, "Job Queue"},
        {"Tests, View Status", "t", 2, "Status"},
        {"Help, About", "h", 0, "About Trellan32"},
    };
    for (const Command& c : commands) {
        for (const char* how : {"Escape", "the window manager's close"}) {
            const std::string step = c.what;
            const std::vector<Window> before = ProgramWindows(x->Stacking(), manager->Pid());
            Menu(c.letter, c.index);
            // A command that opens nothing is watched as long as one that opens a window is
            // waited for.
            std::vector<Window> added;
            for (auto end = Clock::now() + 4s; Clock::now() < end && added.empty();) {
                std::this_thread::sleep_for(200ms);
                added = NewWindows(ProgramWindows(x->Stacking(), manager->Pid()), before);
            }
            if (added.empty()) {
                EXPECT_EQ(c.opens, "") << step << " opened nothing";
                Check(step + ": nothing opens", kFrame);
                break;
            }
            const std::string title = Trim(added.back().title);
            std::fprintf(stderr, "walk: %s opens \"%s\"\n", step.c_str(), title.c_str());
            EXPECT_EQ(title, c.opens) << step;
            if (!Check(step + ": opened", title)) break;
            if (std::string(how) == "Escape")
                Keys({"Escape"});
            else
                WindowManagerClose();
            EXPECT_TRUE(Gone(title, manager->Pid())) << step << ", left with " << how;
            // Each window it leads to is checked and left the same way.
            for (const std::string& nextTitle : c.then) {
                std::vector<Window> next;
                for (auto end = Clock::now() + 10s; Clock::now() < end && next.empty();) {
                    std::this_thread::sleep_for(200ms);
                    next = NewWindows(ProgramWindows(x->Stacking(), manager->Pid()), before);
                }
                ASSERT_FALSE(next.empty()) << step << " led to no \"" << nextTitle << "\"";
                EXPECT_EQ(Trim(next.back().title), nextTitle) << step;
                std::fprintf(stderr, "walk: %s leads to \"%s\"\n", step.c_str(), Trim(next.back().title).c_str());
                if (!Check(step + ": then " + nextTitle, nextTitle)) break;
                if (std::string(how) == "Escape")
                    Keys({"Escape"});
                else
                    WindowManagerClose();
                EXPECT_TRUE(Gone(nextTitle, manager->Pid())) << step << ": " << nextTitle << ", left with " << how;
            }
            // And nothing else follows.
            std::vector<Window> more;
            for (auto end = Clock::now() + 1s; Clock::now() < end && more.empty();) {
                std::this_thread::sleep_for(200ms);
                more = NewWindows(ProgramWindows(x->Stacking(), manager->Pid()), before);
            }
            EXPECT_TRUE(more.empty()) << step << ", left with " << how << ", led to \""
                                      << (more.empty() ? "" : Trim(more.back().title)) << "\"";
            if (!Check(step + ", left with " + how, kFrame)) break;
        }
    }

    // The Status dialog's popup: "Show Faults", then "Hide Faults" (the same item), then
    // "Close".
    // Shown, the fault list (its label and 120 pixels of list) lengthens the dialog; hidden,
    // the dialog has its first height again.
    Menu("t", 2);
    ASSERT_TRUE(Check("View Status for its popup", "Status"));
    const auto status = Find("Status", manager->Pid());
    ASSERT_TRUE(status);
    const int faultsHidden = status->rect.h;
    struct FaultStep {
        const char* step;
        bool shown;
    };
    for (const FaultStep& f :
         {FaultStep{"Status popup: Show Faults", true}, FaultStep{"Status popup: Hide Faults", false}}) {
        RightClick("Status", 4, 4);
        Keys({"Down", "Down", "Return"});
        auto now = Find("Status", manager->Pid());
        for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(150ms)) {
            now = Find("Status", manager->Pid());
            if (now && (f.shown ? now->rect.h >= faultsHidden + 120 : now->rect.h == faultsHidden)) break;
        }
        ASSERT_TRUE(now);
        if (f.shown)
            EXPECT_GE(now->rect.h, faultsHidden + 120) << f.step << ": no fault list: " << now->Describe();
        else
            EXPECT_EQ(now->rect.h, faultsHidden) << f.step << ": the fault list stays: " << now->Describe();
        if (!Check(f.step, "Status")) break;
    }
    RightClick("Status", 4, 4);
    Keys({"Down", "Return"});
    EXPECT_TRUE(Gone("Status", manager->Pid()));
    Check("Status popup: Close", kFrame);

    // "C&lose Call" ends the program: its orderly exit.
    Menu("f", 5);
    EXPECT_EQ(manager->WaitExit(30s), 0);
    EXPECT_TRUE(manager->Has("Trellan32: closing, exit code 0")) << manager->Err();
}

// The connection selection at start (CancelCommDlg=0), Remote, to the fake modem: the Remote
// Connection dialog (always on top) runs Remote Sites ("&Select") and Modem Initialization
// ("&Modem") and stays, shown and modal, through each one's end; its "E&xit" then ends it
// without a connection, and the manager, with no client asking for the failure notice, closes.
// The modem is on COM2, the remote port of a setup file that names none: the selection keeps
// the local and the remote port apart (an "&OK" with both on one port moves the remote one on
// and keeps the dialog open), and the driver opens COM<index+1> for either type.
TEST_F(Walk, RemoteConnectionThroughItsNestedDialogs) {
    tkvpeer::FakeHayesModem modem;
    ASSERT_TRUE(modem.ok());
    SetKey("TKVCORE", "CancelCommDlg", "0");
    SetKey("TKVCORE", "ConnectionType", "1");
    // The modem on the remote port a new installation gets (no LocalPort or RemotePort: Local
    // on Comm1, Remote on Comm2), COM2, as a person maps it; see WalkConnectionTest.cpp.
    SetKey("COMPORTS", "COM2", modem.slavePath());
    StartManager();
    StartProbe();
    ASSERT_TRUE(Check("start: the connection selection", "Connection Selection", Link::NotYet));
    // Remote is the stored type; "&OK". A key that arrives while the second start brings the
    // program forward is lost: the engineer presses again.
    for (int attempt = 0; attempt < 3 && Find("Connection Selection", manager->Pid()); ++attempt) {
        Activate("Connection Selection");
        Keys({"alt+o"});
        Gone("Connection Selection", manager->Pid(), 3s);
    }
    ASSERT_TRUE(Check("Connection Selection, Remote, OK", "Remote Connection", Link::NotYet));
    ASSERT_TRUE(modem.WaitCommand("ATZ", 20000ms)) << "the dialog resets the modem";

    struct Nested {
        const char* what;
        const char* open;
        const char* title;
        std::vector<std::string> leave;
    };
    const Nested nested[] = {
        {"Select, Exit", "alt+s", "Remote Sites", {"alt+x"}},
        {"Select, the window manager's close", "alt+s", "Remote Sites", {"alt+F4"}},
        {"Modem, Escape", "alt+m", "Modem Initialization Dialog", {"Escape"}},
        {"Modem, the window manager's close", "alt+m", "Modem Initialization Dialog", {"alt+F4"}},
    };
    for (const Nested& n : nested) {
        Activate("Remote Connection");
        Keys({n.open});
        if (!Check(std::string("Remote Connection, ") + n.what + ": opened", n.title, Link::NotYet)) break;
        Keys(n.leave);
        EXPECT_TRUE(Gone(n.title, manager->Pid())) << n.what;
        if (!Check(std::string("Remote Connection, ") + n.what + ": back", "Remote Connection", Link::NotYet)) break;
    }

    // "E&xit": no connection, the stack does not start, the manager closes by its exit steps.
    Keys({"alt+x"});
    EXPECT_EQ(manager->WaitExit(30s), 0);
    EXPECT_TRUE(manager->Has("Trellan32: stack failed to start")) << manager->Err();
    EXPECT_TRUE(manager->Has("Trellan32: closing, exit code 0")) << manager->Err();
}

// A modem that never answers: the Remote Connection dialog's box ("Modem not responding") opens
// over the always-on-top dialog, active and uncovered. SIGTERM inside that modal box ends the
// program within 5 s through its orderly exit.
TEST_F(Walk, ABoxOverTheRemoteConnectionDialogAndSigtermInsideIt) {
    tkvpeer::FakeHayesModem modem({.silent = true});
    ASSERT_TRUE(modem.ok());
    SetKey("TKVCORE", "CancelCommDlg", "1");
    SetKey("TKVCORE", "ConnectionType", "1");
    SetKey("TKVCORE", "RemotePort", "0");
    SetKey("COMPORTS", "COM1", modem.slavePath());
    StartManager();
    StartProbe();
    ASSERT_TRUE(Check("start: Remote Connection", "Remote Connection", Link::NotYet));
    ASSERT_TRUE(manager->WaitFor("Trellan32: message box: Corbelink: Modem not responding", 60s)) << manager->Err();
    Check("the modem does not answer: its box", "Corbelink", Link::NotYet);

    // Within 5 s the exit steps have run (their last line); the process then ends with 0 (the
    // sanitizer's leak scan at the very end is not the program's and not timed).
    manager->Signal(SIGTERM);
    const auto sent = Clock::now();
    EXPECT_TRUE(manager->WaitFor("Trellan32: closing, exit code 0", 20s)) << manager->Err();
    EXPECT_LT(Clock::now() - sent, 5s);
    EXPECT_EQ(manager->WaitExit(20s), 0);
}

// LORRIM against the Stand Alone manager: its About box and Page Setup open centred over its
// window, active and uncovered, and leave it active; SIGTERM inside its modal About box ends it
// within 5 s through its exit.
TEST_F(Walk, ReportToolsBoxesOverItsWindowAndSigtermInsideOne) {
    StartManager();
    ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
    StartProbe();
    const int forwardBefore = BroughtForward();
    // Its start launches the light manager's command, whose second copy of the manager brings
    // the running one forward and ends; then the engineer clicks the tool's window.
    ASSERT_NO_FATAL_FAILURE(StartLorrim());
    const std::string frame = kLorrimFrame;
    WaitBroughtForward(forwardBefore);
    char id[32];
    std::snprintf(id, sizeof id, "%lu", Find(frame, lorrim->Pid())->id);
    ASSERT_TRUE(x->Xdotool({"windowactivate", "--sync", id}));
    std::string why;
    ASSERT_TRUE(ActiveOnTop(frame, lorrim->Pid(), &why, 30s)) << why;

    struct Box {
        const char* what;
        std::vector<std::string> open;
        const char* title;
    };
    const Box boxes[] = {
        {"Help, About", {"alt+h", "a"}, "About Lorrim"},
        {"File, Print Setup", {"alt+f", "p"}, "Page Setup"},
    };
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.what);
        Keys(b.open);
        ASSERT_TRUE(ActiveOnTop(b.title, lorrim->Pid(), &why)) << why;
        auto owner = Find(frame, lorrim->Pid());
        auto box = Find(b.title, lorrim->Pid());
        ASSERT_TRUE(owner && box);
        // Centred over its owner as far as the screen allows.
        const int ownerCentre = owner->rect.x + owner->rect.w / 2;
        const int left = std::clamp(ownerCentre - box->rect.w / 2, 0, XSession::kWidth - box->rect.w);
        EXPECT_LE(std::abs(box->rect.x - left), 40)
            << "centred over its owner: " << owner->Describe() << " / " << box->Describe();
        Keys({"Escape"});
        EXPECT_TRUE(Gone(b.title, lorrim->Pid()));
        EXPECT_TRUE(ActiveOnTop(frame, lorrim->Pid(), &why)) << why;
        std::string serving;
        EXPECT_TRUE(Serves(&serving)) << serving;
    }

    Keys({"alt+h", "a"});
    ASSERT_TRUE(ActiveOnTop("About Lorrim", lorrim->Pid(), &why)) << why;
    lorrim->Signal(SIGTERM);
    const auto sent = Clock::now();
    EXPECT_TRUE(lorrim->WaitFor("LORRIM: exiting", 20s)) << lorrim->Err();
    EXPECT_LT(Clock::now() - sent, 5s);
    EXPECT_EQ(lorrim->WaitExit(20s), 0);
    EXPECT_TRUE(manager->Alive()) << "the manager stays";
}

}  // namespace
}  // namespace walk
