// The walk's connection selection path, with the walk's fixture and its three checks after every
// step (WalkTest.cpp says what the walk is): the Connection Selection dialog at start
// (CancelCommDlg=0), its types, "&Setup", Escape and "&OK" into a Local connection to the machine
// peer; the Remote Sites dialog's own buttons and list under the Remote Connection dialog, and the
// picked site dialled through the fake modem to the machine peer behind it.
//
// COM ports: the driver opens COM<n> for the chosen port index n-1, both for Local and for
// Remote, and finds its device in the setup file's [COMPORTS] COM<n> (else /dev/ttyS<n-1>). The
// Connection Selection dialog never lets Local and Remote share a port: an "&OK" with both on one
// port moves the remote port on and keeps the dialog open. So a new installation (no LocalPort,
// no RemotePort) goes Local on COM1 and Remote on COM2; each case maps only the COM port its
// connection takes, as a person sets up the one port a cable or modem is on.
#include "WalkSteps.h"

namespace walk {
namespace {

class WalkConnection : public WalkSteps {
protected:
    void TearDown() override {
        if (HasFailure() && machine) std::fprintf(stderr, "--- machine peer:\n%s\n", machine->Err().c_str());
        machine.reset();
        Walk::TearDown();
    }

    // The machine peer on a new pseudo-terminal pair; the slave device it serves on.
    std::string StartMachinePeer() {
        machine = std::make_unique<Process>(
            Process::Options{{TKV_MACHINEPEER, "--pc-address", "3"}, BaseEnv(), base + "/machine.err", true});
        if (!machine->Started()) return {};
        const std::string slave = machine->ReadLine(30s);
        return slave.rfind("/dev/", 0) == 0 ? slave : std::string();
    }

    // Text typed into the focused field, as a person types it (a little faster than the walk's
    // other cases).
    void Type(const std::string& text) {
        ASSERT_TRUE(x->Xdotool({"type", "--delay", "40", text}));
        std::this_thread::sleep_for(200ms);
    }

    // The geometry of the program's window titled title (zero when it is not shown).
    Rect RectOf(const std::string& title) {
        auto w = Find(title, manager->Pid());
        return w ? w->rect : Rect{};
    }

    std::string SetupFile() const { return ReadFile(home + "/tkvsetup32.ini"); }
    // One key of the setup file ("" when it has none).
    std::string Key(const std::string& section, const std::string& key) const {
        const std::string text = SetupFile();
        const auto at = text.find("[" + section + "]\n");
        if (at == std::string::npos) return "";
        const auto next = text.find("\n[", at + 1);
        const auto line = text.find("\n" + key + "=", at);
        if (line == std::string::npos || (next != std::string::npos && line > next)) return "";
        const auto start = line + key.size() + 2;
        return text.substr(start, text.find('\n', start) - start);
    }

    // Keyboard focus onto the Connection Selection dialog's type group, at its first button
    // ("Local"): "Comm&1" of the local ports (shown by "&Setup"), then back through "&Setup",
    // "&OK" and the picture button. The type buttons have no shortcut letter.
    void FocusConnectionType() {
        Keys({"alt+1"});
        Keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab"});
    }

    // A left click at the middle of the window titled title.
    void ClickMiddle(const std::string& title) {
        auto w = Find(title, manager->Pid());
        ASSERT_TRUE(w.has_value()) << title;
        ASSERT_TRUE(x->Xdotool(
            {"mousemove", std::to_string(w->rect.x + w->rect.w / 2), std::to_string(w->rect.y + w->rect.h / 2)}));
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(x->Xdotool({"click", "1"}));
        std::this_thread::sleep_for(300ms);
    }

    std::unique_ptr<Process> machine;
};

// Outside (xdotool): every step. Inside: the sync of the checks and the setup file read back.
// Connection Selection with a stored Remote type: half height (no port groups); "&Setup" shows
// them at the same width; the type changes (arrow keys on the type group) keep that width;
// leaving it by Escape, or by the window manager's close (the dialog has no system menu, but a
// person can still ask the window manager), writes nothing and the start goes on Stand Alone to
// "link established". (The arrow keys' choice itself is shown by the Local case, which stores
// it.)
class ConnectionSelectionLeft : public WalkConnection, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConnectionSelectionLeft, ByItsTypesSetupAndNoChoice) {
    SetKey("TKVCORE", "CancelCommDlg", "0");
    SetKey("TKVCORE", "ConnectionType", "1");
    StartManager();
    StartProbe();
    ASSERT_TRUE(Check("start: the connection selection", "Connection Selection", Link::NotYet));
    Activate("Connection Selection");
    const Rect half = RectOf("Connection Selection");

    Keys({"alt+s"});
    ASSERT_TRUE(Check("Connection Selection, Setup", "Connection Selection", Link::NotYet));
    const Rect full = RectOf("Connection Selection");
    EXPECT_GT(full.h, half.h) << "\"&Setup\" shows the port groups";
    EXPECT_EQ(full.w, half.w);
    EXPECT_EQ(full.x, half.x) << "it keeps its position";
    EXPECT_EQ(full.y, half.y) << "it keeps its position";

    FocusConnectionType();
    // Local (Space on the focused button), then Remote and Stand Alone (the arrow moves the
    // choice with the focus), back to Remote.
    for (const char* key : {"space", "Down", "Down", "Up"}) {
        Keys({key});
        if (!Check(std::string("Connection Selection, type ") + key, "Connection Selection", Link::NotYet)) break;
        const Rect now = RectOf("Connection Selection");
        EXPECT_EQ(now.w, full.w) << "the width stays whatever the type";
        EXPECT_EQ(now.h, full.h);
    }

    // Left without "&OK": the choices are dropped, nothing is written, Stand Alone.
    Keys({GetParam()});
    EXPECT_TRUE(Gone("Connection Selection", manager->Pid()));
    ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
    AfterLinkEstablished(std::string("Connection Selection, ") + GetParam());
    EXPECT_EQ(Key("TKVCORE", "ConnectionType"), "1") << "Escape writes nothing";
    EXPECT_EQ(Key("TKVCORE", "LocalPort"), "");
    EXPECT_EQ(Key("TKVCORE", "RemotePort"), "");
    EXPECT_FALSE(manager->Has("Corbelink")) << "no port was opened";
}

INSTANTIATE_TEST_SUITE_P(Walk, ConnectionSelectionLeft, ::testing::Values("Escape", "alt+F4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "Escape" ? "Escape" : "WindowManagerClose";
                         });

// Outside (xdotool): every step. Inside: the sync of the checks, the setup file read back.
// Local to the machine peer on COM1: the stored Remote type with both ports on Comm1 (a setup
// file edited by hand); "&Setup", Local chosen with the keyboard (Space on its button); the first
// "&OK" moves the remote port to Comm2 and keeps the dialog open, active and on top; the second
// stores the ports and the type and opens COM1, the link comes up and a sync passes through
// the frame to the machine peer and back.
TEST_F(WalkConnection, LocalToTheMachinePeer) {
    const std::string slave = StartMachinePeer();
    ASSERT_FALSE(slave.empty()) << (machine ? machine->Err() : "");
    SetKey("TKVCORE", "CancelCommDlg", "0");
    SetKey("TKVCORE", "ConnectionType", "1");
    SetKey("TKVCORE", "LocalPort", "0");
    SetKey("TKVCORE", "RemotePort", "0");
    SetKey("COMPORTS", "COM1", slave);
    StartManager();
    StartProbe();
    ASSERT_TRUE(Check("start: the connection selection", "Connection Selection", Link::NotYet));
    Activate("Connection Selection");
    Keys({"alt+s"});
    FocusConnectionType();
    Keys({"space"});
    ASSERT_TRUE(Check("Connection Selection, Setup, type Local", "Connection Selection", Link::NotYet));

    Keys({"alt+o"});
    ASSERT_TRUE(Check("Connection Selection, OK with both ports on Comm1", "Connection Selection", Link::NotYet));
    EXPECT_EQ(Key("TKVCORE", "RemotePort"), "0") << "nothing stored yet";

    Keys({"alt+o"});
    EXPECT_TRUE(Gone("Connection Selection", manager->Pid()));
    ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
    EXPECT_EQ(Key("TKVCORE", "ConnectionType"), "0");
    EXPECT_EQ(Key("TKVCORE", "LocalPort"), "0");
    EXPECT_EQ(Key("TKVCORE", "RemotePort"), "1");
    AfterLinkEstablished("Local, link established");
    EXPECT_TRUE(machine->Alive());
}

// Outside (xdotool): every step, the typing into Remote Entry included; the pick is a click into
// the list and Home, the list box's keyboard choice. Inside: the sync of the checks, the
// list file and the setup file read back, the fake modem's commands.
// Remote at start (CancelCommDlg=1) on COM2, the fake modem, with the machine peer behind it:
// "&Select" opens Remote Sites (no list file yet); "&Add" twice through Remote Entry; "&Add"
// with a serial number that exists (its box over the dialogs); "&Edit" (the serial read-only);
// "&Delete" (no entry selected after); the remaining entry picked in the list; "E&xit" saves
// the list to "DEFAULT.LST" in the suite folder (the support folder is empty) and hands the
// entry to Remote Connection; "&Select" again shows the saved list, and "&Delete" and "E&xit"
// ask "Save before Exit ? " in a box over the dialogs, No keeping the file; "Call &Remote" dials
// the picked phone number and keeps its fields as the last call; the link comes up over the
// modem and a sync passes.
TEST_F(WalkConnection, RemoteSitesEditsTheListAndThePickedSiteIsDialled) {
    const std::string slave = StartMachinePeer();
    ASSERT_FALSE(slave.empty()) << (machine ? machine->Err() : "");
    tkvpeer::FakeHayesModem modem;
    ASSERT_TRUE(modem.ok());
    modem.SetDataDevice(slave);
    SetKey("TKVCORE", "CancelCommDlg", "1");
    SetKey("TKVCORE", "ConnectionType", "1");
    SetKey("COMPORTS", "COM2", modem.slavePath());
    StartManager();
    StartProbe();
    ASSERT_TRUE(Check("start: Remote Connection", "Remote Connection", Link::NotYet));
    ASSERT_TRUE(modem.WaitCommand("ATZ", 20000ms)) << "the dialog resets the modem on COM2";
    Activate("Remote Connection");

    Keys({"alt+s"});
    ASSERT_TRUE(Check("Select", "Remote Sites", Link::NotYet));

    // "&Help" has no action; "B&rowse" offers the file-open dialog over the dialogs, and its
    // Cancel leaves the list empty.
    Keys({"alt+h"});
    ASSERT_TRUE(Check("Help", "Remote Sites", Link::NotYet));
    {
        const std::vector<Window> before = ProgramWindows(x->Stacking(), manager->Pid());
        Keys({"alt+r"});
        std::vector<Window> added;
        for (auto end = Clock::now() + 10s; Clock::now() < end && added.empty();) {
            std::this_thread::sleep_for(200ms);
            added = NewWindows(ProgramWindows(x->Stacking(), manager->Pid()), before);
        }
        ASSERT_FALSE(added.empty()) << "Browse opened nothing";
        const std::string title = Trim(added.back().title);
        std::fprintf(stderr, "walk: Browse opens \"%s\"\n", title.c_str());
        ASSERT_TRUE(Check("Browse: the file dialog", title, Link::NotYet));
        Keys({"Escape"});
        EXPECT_TRUE(Gone(title, manager->Pid()));
        ASSERT_TRUE(Check("Browse, Cancel", "Remote Sites", Link::NotYet));
    }

    // Remote Entry refuses an empty serial number with its box and stays; "&Cancel" leaves it.
    Keys({"alt+a"});
    ASSERT_TRUE(Check("Add, nothing entered: Remote Entry", "Remote Entry Dialog", Link::NotYet));
    Keys({"alt+o"});
    ASSERT_TRUE(manager->WaitFor("Must Enter a Serial Number", 10s)) << manager->Err();
    ASSERT_TRUE(Check("Add, nothing entered, OK: its box", "Corbelink", Link::NotYet));
    Keys({"Return"});
    EXPECT_TRUE(Gone("Corbelink", manager->Pid()));
    ASSERT_TRUE(Check("Add, nothing entered, OK: the entry stays", "Remote Entry Dialog", Link::NotYet));
    Keys({"alt+c"});
    EXPECT_TRUE(Gone("Remote Entry Dialog", manager->Pid()));
    ASSERT_TRUE(Check("Add, Cancel", "Remote Sites", Link::NotYet));

    struct Entry {
        const char* serial;
        const char* location;
        const char* phone;
    };
    const Entry added[] = {{"QM7100", "Leeds", "0113496"}, {"AB123", "York", "01904"}};
    for (const Entry& e : added) {
        const std::string step = std::string("Add ") + e.serial;
        Keys({"alt+a"});
        if (!Check(step + ": Remote Entry", "Remote Entry Dialog", Link::NotYet)) return;
        Type(e.serial);
        Keys({"Tab"});
        Type(e.location);
        Keys({"Tab"});
        Type(e.phone);
        Keys({"alt+o"});
        EXPECT_TRUE(Gone("Remote Entry Dialog", manager->Pid())) << step;
        if (!Check(step + ": back", "Remote Sites", Link::NotYet)) return;
    }

    // A serial number that exists: the box over Remote Sites, nothing added.
    Keys({"alt+a"});
    ASSERT_TRUE(Check("Add a duplicate: Remote Entry", "Remote Entry Dialog", Link::NotYet));
    Type("AB123");
    Keys({"alt+o"});
    ASSERT_TRUE(manager->WaitFor("Duplicate Serial Number", 10s)) << manager->Err();
    ASSERT_TRUE(Check("Add a duplicate: its box", "Corbelink", Link::NotYet));
    Keys({"Return"});
    EXPECT_TRUE(Gone("Corbelink", manager->Pid()));
    ASSERT_TRUE(Check("Add a duplicate: back", "Remote Sites", Link::NotYet));

    // "&Edit" of the selected entry (the last added): its serial number stays, the location
    // changes.
    Keys({"alt+e"});
    ASSERT_TRUE(Check("Edit: Remote Entry", "Remote Entry Dialog", Link::NotYet));
    Keys({"Tab", "ctrl+a"});
    Type("Harrogate");
    Keys({"alt+o"});
    EXPECT_TRUE(Gone("Remote Entry Dialog", manager->Pid()));
    ASSERT_TRUE(Check("Edit: back", "Remote Sites", Link::NotYet));

    // "&Delete" of the selected entry, the first: none is selected after it.
    Keys({"alt+d"});
    ASSERT_TRUE(Check("Delete", "Remote Sites", Link::NotYet));
    // The pick: a click into the list's empty part (the middle of the dialog, below its one
    // row) gives it the focus without choosing; Home chooses the first entry.
    ClickMiddle("Remote Sites");
    Keys({"Home"});
    ASSERT_TRUE(Check("the list: the first entry picked", "Remote Sites", Link::NotYet));

    Keys({"alt+x"});
    EXPECT_TRUE(Gone("Remote Sites", manager->Pid()));
    ASSERT_TRUE(Check("Remote Sites, Exit", "Remote Connection", Link::NotYet));
    // Saved where the Part's default puts it: the support folder (empty) and "DEFAULT.LST".
    const std::string list = ReadFile(home + "/DEFAULT.LST");
    const std::string entry = "QM7100\tLeeds\t0113496\t";
    const std::string expected = std::string("\x50\x29\x3B\x0E\x01\x00", 6) + static_cast<char>(entry.size()) + entry;
    EXPECT_EQ(list, expected) << "the list file holds the one entry left";

    // "&Select" again: the saved list, its entry taken; "&Delete" and "E&xit" ask "Save before
    // Exit ? " over the dialogs; No keeps the file as it was.
    Keys({"alt+s"});
    ASSERT_TRUE(Check("Select again", "Remote Sites", Link::NotYet));
    Keys({"alt+d"});
    ASSERT_TRUE(Check("Select again, Delete", "Remote Sites", Link::NotYet));
    Keys({"alt+x"});
    ASSERT_TRUE(manager->WaitFor("Trellan32: message box: Writing Data", 10s)) << manager->Err();
    ASSERT_TRUE(Check("Select again, Exit: its box", "Writing Data", Link::NotYet));
    Keys({"alt+n"});
    EXPECT_TRUE(Gone("Writing Data", manager->Pid()));
    EXPECT_TRUE(Gone("Remote Sites", manager->Pid()));
    ASSERT_TRUE(Check("Select again, Exit, No", "Remote Connection", Link::NotYet));
    EXPECT_EQ(ReadFile(home + "/DEFAULT.LST"), expected) << "No saves nothing";

    // "Call &Remote": the picked site's number is dialled, and its fields are the last call's.
    Keys({"alt+r"});
    ASSERT_TRUE(modem.WaitCommand("ATDT", 30000ms)) << manager->Err();
    EXPECT_EQ(modem.LastDialled(), "0113496");
    EXPECT_TRUE(Gone("Remote Connection", manager->Pid(), 30s));
    ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
    EXPECT_EQ(Key("MODEM", "LastSerialNum"), "QM7100");
    EXPECT_EQ(Key("MODEM", "LastName"), "Leeds");
    EXPECT_EQ(Key("MODEM", "LastNumber"), "0113496");
    AfterLinkEstablished("Remote, link established");
}

}  // namespace
}  // namespace walk
