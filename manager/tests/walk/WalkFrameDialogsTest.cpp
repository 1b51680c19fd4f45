// The walk inside the frame's dialogs: their buttons, check boxes, lists and popups operated as
// a person does, the link taken down and up from the frame's menu, the engineering dialogs, and
// a close call that arrives while a box or a modal dialog is up. Same X session, programs and
// three checks as WalkTest.cpp (WalkFixture.h): after every step the manager serves (a
// diagnostic sync answered within 2 s; before the link is up or while it is down, a ping),
// the window that should be active is active, mapped, on the screen and uncovered, and no
// process ended unless the step ends it.
//
// From outside (xdotool), as a person: the menus (Alt and the menu's letter, arrows, Return),
// buttons by their Alt shortcuts, Tab, space and Return, arrow keys in lists and combo boxes,
// typing, Escape, the window manager's close (Alt+F4), and the mouse for double-clicks and
// right-click popups. From inside (diagprobe, a client of the manager): the checks' syncs,
// the request that opens Runtime Reports (a diagnostic program's, SELVANEAccessRuntime) and
// the last program's end of session (its close call). From the machine peer's console: the
// line going silent and back, and its frame counts (what reached the machine).
// A failed step leaves pictures in screenshots/walk/ of the build tree: the screen, and each of
// the manager's windows by itself (X window dumps; xwud shows them).
#include <regex>

#include "WalkSteps.h"

namespace walk {
namespace {

constexpr int kTraySet = 11;        // the marking service's tray attribute write
constexpr int kPerformAction = 55;  // the diagnostics service's perform-action request
// The machine's location 30 of the module chosen (its HCF's lift delay, 12).
constexpr const char* kNvmFirstValue = "0000000c";

class WalkFrame : public WalkSteps {
protected:
    void SetUp() override {
        Walk::SetUp();
        if (HasFatalFailure()) return;
        // The system's help viewer, as the programs start it (xdg-open, found on the PATH): one
        // that writes down what it was asked to show. And a help file for it to show.
        const std::string viewer = base + "/viewer";
        fs::create_directories(viewer);
        std::ofstream(viewer + "/xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << base << "/help.log'\n";
        fs::permissions(viewer + "/xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "/usr/bin:/bin";
        ::setenv("PATH", (viewer + ":" + savedPath_).c_str(), 1);
        helpFile = home + "/trellan32.hlp";
        std::ofstream(helpFile) << "help\n";
        SetKey("HELP", "HELPFILE", helpFile);
    }
    void TearDown() override {
        if (HasFailure() && x) Shot("failed");
        Walk::TearDown();
        if (!savedPath_.empty()) ::setenv("PATH", savedPath_.c_str(), 1);
    }

    // What the help viewer was asked to show so far.
    std::string HelpAsked() const { return ReadFile(base + "/help.log"); }
    // Waits (bounded) until the viewer was asked once more, for the help file.
    bool HelpShown(std::size_t before, std::chrono::milliseconds within = 10s) {
        for (auto end = Clock::now() + within; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
            const std::string asked = HelpAsked();
            if (asked.size() > before && asked.find(helpFile, before) != std::string::npos) return true;
        }
        return false;
    }
    // The picture of the manager's window titled title, settled.
    std::optional<Picture> PictureOf(const std::string& title) {
        auto w = Find(title, manager->Pid());
        if (!w) return std::nullopt;
        return SettledPicture(*x, w->id);
    }

    // The whole screen as a picture (X's window dump format: xwud shows it).
    void Shot(const std::string& what) {
        static int serial = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string dir = TKV_WALK_SHOTS;
        std::error_code ignored;
        fs::create_directories(dir, ignored);
        std::string name = std::string(info ? info->name() : "walk") + "-" + std::to_string(serial++) + "-" + what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
        if (std::optional<std::string> d = x->Tool({TKV_WINDOWPICTURE, "root"}, 10s))
            std::ofstream(dir + "/" + name + ".xwd", std::ios::binary) << *d;
    }

    // A failed step leaves the screen's picture.
    void StepFailed(const std::string& what) override { Shot(what); }
    std::string Setting(const std::string& key) const {
        const std::string text = ReadFile(home + "/tkvsetup32.ini");
        std::smatch m;
        if (std::regex_search(text, m, std::regex("\n" + key + "=([^\n]*)"))) return m[1];
        return "";
    }

    // What the machine has received: data frames ("data") or ping requests ("pings").
    long Received(const std::string& what = "data") {
        const std::string line = peer->Ask("stats", 5s);
        const std::string s = line.substr(0, line.find(';'));  // "received: ...; sent: ..."
        std::smatch m;
        if (!std::regex_search(s, m, std::regex("received: .*\\b" + what + " ([0-9]+)"))) {
            ADD_FAILURE() << "no stats: " << s;
            return -1;
        }
        return std::stol(m[1]);
    }
    // Waits (bounded) for a request after the first before: the latest one's argument, or "none".
    std::string NextCall(const std::string& service, int routine, long before) {
        for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(200ms)) {
            auto [count, last] = CallRecord(service, routine);
            if (count < 0) break;
            if (count > before) return last;
        }
        return "none";
    }
    // Waits (bounded) until a sync is answered again after the link came back.
    bool ServesWithin(std::chrono::seconds limit) {
        std::string why;
        for (auto end = Clock::now() + limit; Clock::now() < end;)
            if (Serves(&why)) return true;
        return false;
    }

    std::string helpFile;

private:
    std::string savedPath_;
};

// Stand Alone. Page Setup's Landscape and OK, Print's Print (a landscape PDF in the file it
// names), Print Preview's Zoom In; About's OK; the Dialing Error box's OK; the Job Queue's
// Update, Details (and the Job Details' OK), its list's popup
// Stop with no job chosen (the "Please Make a Selection" box, over the Job Queue, and its OK) and
// Cancel (Escape); the Status dialog's popup Help (no help file: nothing) and the window
// manager's close; Reading Configuration's Auto Close ticked and Close, which stores
// AutoCloseCfg=TRUE, after which the next read closes the dialog by itself. All from outside.
TEST_F(WalkFrame, PrintAboutJobQueueStatusAndReadingConfiguration) {
    ASSERT_NO_FATAL_FAILURE(StartStandAlone());

    // Print Setup: Landscape (a click on it), OK. Print: its Print (the default button) prints
    // the view, to the PDF file the dialog names, in the page layout chosen. Print Preview:
    // Zoom In (its tool button), then the window manager's close.
    Menu("f", 4);
    ASSERT_TRUE(Step("Print Setup", {}, "Page Setup"));
    Click("Page Setup", 40, 201);
    ASSERT_TRUE(Step("Page Setup, Landscape", {}, "Page Setup"));
    Keys({"Return"});
    EXPECT_TRUE(Gone("Page Setup", manager->Pid()));
    ASSERT_TRUE(Step("Page Setup, OK", {}, kFrame));
    const std::string pdf = home + "/print.pdf";
    Menu("f", 2);
    ASSERT_TRUE(Step("Print", {}, "Print"));
    Keys({"Return"});
    EXPECT_TRUE(Gone("Print", manager->Pid()));
    ASSERT_TRUE(Step("Print, Print", {}, kFrame));
    {
        std::smatch box;
        std::string text;
        for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(200ms)) {
            text = ReadFile(pdf);
            if (text.find("%%EOF") != std::string::npos) break;
        }
        ASSERT_TRUE(std::regex_search(text, box, std::regex("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]")))
            << "no PDF printed at " << pdf;
        EXPECT_GT(std::stod(box[1]), std::stod(box[2])) << "not landscape: " << box[0];
    }
    Menu("f", 3);
    ASSERT_TRUE(Step("Print Preview", {}, "Print Preview"));
    {
        // Zoom In: the page is shown larger.
        const auto before = PictureOf("Print Preview");
        ASSERT_TRUE(before) << "no picture of Print Preview";
        Click("Print Preview", 221, 18);
        const auto after = PictureOf("Print Preview");
        ASSERT_TRUE(after);
        EXPECT_GT(PageWidth(*after), PageWidth(*before)) << "Zoom In did not show the page larger";
    }
    ASSERT_TRUE(Step("Print Preview, Zoom In", {}, "Print Preview"));
    WindowManagerClose();
    EXPECT_TRUE(Gone("Print Preview", manager->Pid()));
    ASSERT_TRUE(Step("Print Preview, closed", {}, kFrame));

    // About: OK (its default button) by Return.
    Menu("h", 0);
    ASSERT_TRUE(Step("About", {}, "About Trellan32"));
    Keys({"Return"});
    EXPECT_TRUE(Gone("About Trellan32", manager->Pid()));
    ASSERT_TRUE(Step("About, OK", {}, kFrame));

    // Dial Phone Number in Stand Alone: the box; its OK by space.
    const int dialing = Boxes("Dialing Error", "Must Select a Valid");
    Menu("v", 5);
    EXPECT_TRUE(BoxShown("Dialing Error", "Must Select a Valid", dialing));
    ASSERT_TRUE(Step("Dial Phone Number", {}, "Dialing Error"));
    Keys({"space"});
    EXPECT_TRUE(Gone("Dialing Error", manager->Pid()));
    ASSERT_TRUE(Step("Dialing Error, OK", {}, kFrame));

    // Job Queue.
    Menu("t", 1);
    ASSERT_TRUE(Step("View JobQueue", {}, "Job Queue"));
    ASSERT_TRUE(Step("Job Queue, Update", {"alt+u"}, "Job Queue"));
    ASSERT_TRUE(Step("Job Queue, Details", {"alt+d"}, "Job Details"));
    Keys({"Return"});
    EXPECT_TRUE(Gone("Job Details", manager->Pid()));
    ASSERT_TRUE(Step("Job Details, OK", {}, "Job Queue"));
    {
        const int before = Boxes("Job Queue", "Please Make a Selection");
        auto queue = Find("Job Queue", manager->Pid());
        ASSERT_TRUE(queue);
        Click("Job Queue", queue->rect.w / 2, queue->rect.h / 2, 3);
        Keys({"Down", "Return"});  // the popup's first command, Stop
        EXPECT_TRUE(BoxShown("Job Queue", "Please Make a Selection", before)) << manager->Err();
        ASSERT_TRUE(Step("Job Queue popup, Stop with no job chosen", {}, "Job Queue"));
        // The box's OK; the Job Queue is active again.
        Keys({"Return"});
        ASSERT_TRUE(Step("Please Make a Selection, OK", {}, "Job Queue"));
    }
    Keys({"Escape"});
    EXPECT_TRUE(Gone("Job Queue", manager->Pid()));
    ASSERT_TRUE(Step("Job Queue, Cancel", {}, kFrame));

    // Status: the popup's Help (third), then the window manager's close.
    Menu("t", 2);
    ASSERT_TRUE(Step("View Status", {}, "Status"));
    RightClick("Status", 4, 4);
    {
        const std::size_t asked = HelpAsked().size();
        Keys({"Down", "Down", "Down", "Return"});
        EXPECT_TRUE(HelpShown(asked)) << "the popup's Help showed no help: \"" << HelpAsked() << "\"";
    }
    ASSERT_TRUE(Step("Status popup, Help", {}, "Status"));
    WindowManagerClose();
    EXPECT_TRUE(Gone("Status", manager->Pid()));
    ASSERT_TRUE(Step("Status, closed", {}, kFrame));

    // Reading Configuration: Auto Close ticked, then Close: stored; the next read closes it.
    EXPECT_NE(Setting("AutoCloseCfg"), "TRUE");
    Menu("t", 0);
    ASSERT_TRUE(Step("Read Config Dlg", {}, "Reading Configuration"));
    // The check box is the first of the dialog's controls, so it has the focus.
    ASSERT_TRUE(Step("Reading Configuration, Auto Close", {"space"}, "Reading Configuration"));
    Keys({"Return"});  // Close, the default button
    EXPECT_TRUE(Gone("Reading Configuration", manager->Pid()));
    ASSERT_TRUE(Step("Reading Configuration, Close", {}, kFrame));
    EXPECT_EQ(Setting("AutoCloseCfg"), "TRUE");
    Menu("t", 0);
    // Once it has shown (it may close before it is seen), it goes by itself.
    bool shown = false;
    for (auto end = Clock::now() + 10s; Clock::now() < end && !shown; std::this_thread::sleep_for(100ms))
        shown = Find("Reading Configuration", manager->Pid()).has_value();
    EXPECT_TRUE(Gone("Reading Configuration", manager->Pid(), 30s)) << "Auto Close closes it at the read's end";
    ASSERT_TRUE(Step("Read Config Dlg, closed by itself", {}, kFrame));
}

// A Local connection to the machine peer, whose record of the requests it received shows what
// each step sent. The Paper Tray Configuration's list: a double-click on its first row opens
// Modify Attributes - Tray over it; there the weight is typed, Apply sends it to the machine,
// Cancel leaves. New Api: the Warning's Queue (the Job Queue shows over it and goes with it),
// then Yes ("Please Wait ...", the dialog closes itself 10 s later); then NVM R/W: the Module
// Location list (arrow keys), Read Range and the Length it enables, Read Location (the range
// asked of the machine), Modify Location (the value the read filled in, sent back), Display
// List and OK. Send Requests: the driver's Brannoc Features, its Apply and Exit. All from outside.
TEST_F(WalkFrame, TraysWarningNvmAndFeatures) {
    ASSERT_NO_FATAL_FAILURE(StartOnTheLine(40s));

    // Trays: the first row's double-click.
    Menu("v", 8);
    ASSERT_TRUE(Step("Trays", {}, "Paper Tray Configuration"));
    Click("Paper Tray Configuration", 40, 40, 1, 2);
    const std::string modify = "Modify Attributes - Tray";
    ASSERT_TRUE(Step("Trays, double-click on the first row", {}, modify));
    {
        // The weight typed into its field (a click in it), Apply (the mouse), then Cancel.
        auto w = Find(modify, manager->Pid());
        ASSERT_TRUE(w);
        Click(modify, w->rect.w * 2 / 3, 104);
        Keys({"ctrl+a"});
        Type("80");
        ASSERT_TRUE(Step("Modify Attributes - Tray, weight typed", {}, modify));
        const int failed = Boxes("Trellan32", "Modify Failed");
        const long sets = Calls("Mark", kTraySet);
        Click(modify, w->rect.w - 50, w->rect.h - 22);
        // The tray's one change: its weight (attribute 126), 80, the last of the request.
        const std::string sent = NextCall("Mark", kTraySet, sets);
        EXPECT_TRUE(std::regex_search(sent, std::regex("000000010000007e00000050$")))
            << "Apply did not send the weight typed: " << sent;
        ASSERT_TRUE(Step("Modify Attributes - Tray, Apply", {}, modify));
        EXPECT_EQ(Boxes("Trellan32", "Modify Failed"), failed) << manager->Err();
    }
    Keys({"Escape"});
    EXPECT_TRUE(Gone(modify, manager->Pid()));
    ASSERT_TRUE(Step("Modify Attributes - Tray, Cancel", {}, "Paper Tray Configuration"));
    Keys({"Escape"});
    EXPECT_TRUE(Gone("Paper Tray Configuration", manager->Pid()));
    ASSERT_TRUE(Step("Trays, closed", {}, kFrame));

    // New Api: the Warning first.
    Menu("v", 9);
    ASSERT_TRUE(Step("New Api", {}, "Warning"));
    // Queue: the Job Queue opens active, above the Warning and where the Warning, which stays on
    // top, leaves it uncovered.
    ASSERT_TRUE(Step("Warning, Queue", {"alt+q"}, "Job Queue"));
    {
        std::optional<Window> queue, warning;
        for (auto end = Clock::now() + 10s;
             Clock::now() < end && !(queue && warning && !queue->rect.Intersects(warning->rect));
             std::this_thread::sleep_for(200ms)) {
            queue = Find("Job Queue", manager->Pid());
            warning = Find("Warning", manager->Pid());
        }
        ASSERT_TRUE(queue && warning) << DescribeWindows();
        EXPECT_FALSE(queue->rect.Intersects(warning->rect)) << "the Warning covers the Job Queue:\n"
                                                            << DescribeWindows();
    }
    Activate("Warning");
    ASSERT_TRUE(Step("Warning, Yes", {"alt+y"}, "Warning"));
    EXPECT_TRUE(Gone("Warning", manager->Pid(), 20s)) << "the Warning closes itself after Yes";
    EXPECT_TRUE(Gone("Job Queue", manager->Pid(), 5s)) << "and the Job Queue with it";
    ASSERT_TRUE(Step("Warning, closed: NVM R/W", {}, "NVM R/W"));
    {
        // Module Location's list (a click, an arrow key, Return): a module; Read Range's box (a
        // click) enables Length, typed; Read Location, Modify Location (the mouse), Display List
        // (its Alt key), then OK.
        const std::string nvm = "NVM R/W";
        auto w = Find(nvm, manager->Pid());
        ASSERT_TRUE(w);
        Click(nvm, w->rect.w * 2 / 3, 21);
        ASSERT_TRUE(Step("NVM R/W, Module Location: the first module", {"Down", "Return"}, nvm));
        // The Index: 30, where the machine keeps a location of this module.
        Click(nvm, w->rect.w * 2 / 3, 77);
        Keys({"ctrl+a"});
        Type("30");
        ASSERT_TRUE(Step("NVM R/W, Index typed", {}, nvm));
        Click(nvm, 123, 244);
        ASSERT_TRUE(Step("NVM R/W, Read Range", {}, nvm));
        Click(nvm, w->rect.w * 2 / 3, 271);
        Keys({"ctrl+a"});
        Type("3");
        ASSERT_TRUE(Step("NVM R/W, Length typed", {}, nvm));
        // Read Location asks the machine for the range of the module chosen: the marking
        // service's range read (status {4, 2}, command 4, for service 4) from the Index typed to
        // the Index plus the Length typed; the machine's answer fills the fields.
        const long reads = Calls("Diag", kPerformAction);
        Click(nvm, 57, w->rect.h - 53);
        const std::string range = NextCall("Diag", kPerformAction, reads);
        EXPECT_TRUE(std::regex_search(
            range, std::regex("000000040000000200000004000000120000000[4][0-9a-f]{24}0000001e00000021$")))
            << "Read Location did not ask for the range: " << range;
        ASSERT_TRUE(Step("NVM R/W, Read Location", {}, nvm));
        // Modify Location sends the Current field back (type 5, command 5): the value the
        // machine's answer filled in, not the empty field's 0.
        const long writes = Calls("Diag", kPerformAction);
        Click(nvm, 161, w->rect.h - 53);
        const std::string written = NextCall("Diag", kPerformAction, writes);
        std::smatch value;
        EXPECT_TRUE(std::regex_search(
            written, value,
            std::regex("000000050000000100000005000000120000000[4][0-9a-f]{24}0000001e00000005([0-9a-f]{8})$")))
            << "Modify Location did not write the location: " << written;
        if (!value.empty()) {
            EXPECT_EQ(value[1].str(), std::string(kNvmFirstValue)) << "the value written is not the one read";
        }
        ASSERT_TRUE(Step("NVM R/W, Modify Location", {}, nvm));
        // Display List empties the list and widens its horizontal extent past the list's width:
        // the list's horizontal bar shows, below its (white, empty) lines, which it shortens.
        const auto unlisted = PictureOf(nvm);
        ASSERT_TRUE(unlisted) << "no picture of NVM R/W";
        const int linesHeight = TallestWhite(*unlisted);
        ASSERT_GT(linesHeight, 60) << "no empty list in NVM R/W's picture";
        Keys({"alt+d"});
        const auto listed = PictureOf(nvm);
        ASSERT_TRUE(listed);
        EXPECT_LT(TallestWhite(*listed), linesHeight - 6) << "Display List showed no horizontal bar on the list";
        ASSERT_TRUE(Step("NVM R/W, Display List", {}, nvm));
        Keys({"Return"});
        EXPECT_TRUE(Gone(nvm, manager->Pid()));
        ASSERT_TRUE(Step("NVM R/W, OK", {}, kFrame));
    }

    // Send Requests: the driver's features dialog; without full access its Apply changes
    // nothing; Exit (the mouse) hides it.
    Menu("v", 0);
    ASSERT_TRUE(Step("Send Requests", {}, "Brannoc Features"));
    {
        // Display Traces chosen (the list, typed to its entry), Apply: without full access no
        // trace window opens.
        auto w = Find("Brannoc Features", manager->Pid());
        ASSERT_TRUE(w);
        Click("Brannoc Features", w->rect.w / 2, 27);
        Keys({"Down", "Down", "Down", "Down", "Down", "Return"});
        Click("Brannoc Features", w->rect.w - 130, w->rect.h - 22);
        bool traces = false;
        for (auto end = Clock::now() + 3s; Clock::now() < end && !traces; std::this_thread::sleep_for(150ms))
            traces = Find("Brannoc Tracing", manager->Pid()).has_value();
        EXPECT_FALSE(traces) << "Apply without full access showed the traces";
        ASSERT_TRUE(Step("Brannoc Features, Apply", {}, "Brannoc Features"));
        Click("Brannoc Features", w->rect.w - 50, w->rect.h - 22);
    }
    EXPECT_TRUE(Gone("Brannoc Features", manager->Pid()));
    ASSERT_TRUE(Step("Brannoc Features, Exit", {}, kFrame));
}

// A Local connection to the machine peer. "Disconnect Comm" closes the line: the manager still
// answers its clients but a sync reaches no machine; "Connect Comm" opens it again and syncs are
// answered (the line reopened counts three pings missed: the link is lost and back at once, and
// the configuration is read again). "Ping Off" stops the pings the machine gets, "Ping On" starts them again. Then the line goes silent (the peer's console): the link is lost and the
// Communications Status dialog says so; its OK closes it, the link still down; the line comes
// back and the link is up again (the dialog establishes and closes by itself, the
// configuration is read). Menus and OK from outside.
TEST_F(WalkFrame, DisconnectConnectAndTheCommunicationsStatusDialog) {
    ASSERT_NO_FATAL_FAILURE(StartOnTheLine(40s));

    Menu("v", 6);
    ASSERT_TRUE(Step("Disconnect Comm", {}, kFrame, Link::NotYet));
    std::string why;
    EXPECT_FALSE(Serves(&why)) << "a sync is answered with the line closed";
    const int established = Count("Trellan32: link established");
    Menu("v", 7);
    EXPECT_TRUE(ServesWithin(15s)) << "no sync answered after Connect Comm";
    // The line reopened counts three pings missed: the next ping request declares the link lost,
    // its answer brings it back (the Communications Status dialog establishes and closes), and
    // the configuration is read again.
    for (auto end = Clock::now() + 15s; Clock::now() < end && Count("Trellan32: link established") == established;)
        std::this_thread::sleep_for(200ms);
    if (Count("Trellan32: link established") > established) CloseReadingConfiguration(40s);
    ASSERT_TRUE(Step("Connect Comm", {}, kFrame));

    // Ping Off: no ping requests reach the machine (one period and more); Ping On: they do.
    Menu("v", 2);
    ASSERT_TRUE(Step("Ping Off", {}, kFrame));
    // A request already due when the switch went off may still go out: counted from 2 s on.
    std::this_thread::sleep_for(2s);
    const long pings = Received("pings");
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(Received("pings"), pings) << "pings with Ping Off";
    Menu("v", 1);
    bool pinging = false;
    for (auto end = Clock::now() + 12s; Clock::now() < end && !pinging; std::this_thread::sleep_for(300ms))
        pinging = Received("pings") > pings;
    EXPECT_TRUE(pinging) << "no ping with Ping On";
    ASSERT_TRUE(Step("Ping On", {}, kFrame));

    // The line goes silent: the link is lost (four unanswered pings), the dialog says so.
    ASSERT_EQ(peer->Ask("silent on"), "silent");
    ASSERT_TRUE(manager->WaitFor("Trellan32: link lost", 40s)) << manager->Err();
    ASSERT_TRUE(Step("the line silent: Communications Status", {}, "Communications Status", Link::NotYet));
    // OK closes it (on a Local line nothing is dialled); the link stays down.
    Keys({"Return"});
    EXPECT_TRUE(Gone("Communications Status", manager->Pid()));
    ASSERT_TRUE(Step("Communications Status, OK", {}, kFrame, Link::NotYet));
    // The line comes back: the first ping answered brings the dialog back establishing; the
    // sync's answer closes it, and the configuration is read again.
    ASSERT_EQ(peer->Ask("silent off"), "listening");
    EXPECT_TRUE(ServesWithin(40s)) << "no sync answered after the line came back";
    EXPECT_TRUE(Gone("Communications Status", manager->Pid(), 20s));
    CloseReadingConfiguration(40s);
    ASSERT_TRUE(Step("the line back", {}, kFrame));
}

// A Local connection to the machine peer. The Job Queue's Update reaches the machine; with the
// machine's job list in it, Small Font (a click, then space) writes the jobs smaller and back. Then
// "&Dial Phone Number" opens Remote Connection, whose
// modem reset goes down the machine's line and is not answered: "Modem not responding", OK,
// "E&xit". The line is then as it was: the machine hears pings again and a program's sync is
// answered, with no link loss between. Menus, OK and Exit from outside.
TEST_F(WalkFrame, DialPhoneNumberOnALocalLineLeavesTheLineAsItWas) {
    ASSERT_NO_FATAL_FAILURE(StartOnTheLine(40s));

    // The Job Queue's Update asks the machine for its jobs: a frame reaches it (between two
    // readings of its counts nothing else is sent: no check runs in between).
    Menu("t", 1);
    ASSERT_TRUE(Step("View JobQueue", {}, "Job Queue"));
    {
        // The list asked for at its opening has reached the machine once the count stands.
        long before = Received();
        for (auto end = Clock::now() + 10s; Clock::now() < end;) {
            std::this_thread::sleep_for(500ms);
            const long now = Received();
            if (now == before) break;
            before = now;
        }
        Keys({"alt+u"});
        bool sent = false;
        for (auto end = Clock::now() + 10s; Clock::now() < end && !sent; std::this_thread::sleep_for(200ms))
            sent = Received() > before;
        EXPECT_TRUE(sent) << "the Job Queue's Update sent the machine nothing";
    }
    ASSERT_TRUE(Step("Job Queue, Update", {}, "Job Queue"));
    {
        // The machine's job list (two jobs) fills the list. Small Font's box (a click on it; it
        // has no Alt key) writes its lines smaller: they take less height; space unticks it and
        // they take their first height again.
        const auto before = PictureOf("Job Queue");
        ASSERT_TRUE(before) << "no picture of the Job Queue";
        ASSERT_EQ(peer->Ask("jobs 2", 5s), "job list of 2 jobs sent");
        // The list shows the jobs once its picture has changed.
        auto normal = PictureOf("Job Queue");
        for (auto end = Clock::now() + 10s; Clock::now() < end && normal && *normal == *before;
             std::this_thread::sleep_for(200ms))
            normal = PictureOf("Job Queue");
        ASSERT_TRUE(normal && !(*normal == *before)) << "the job list did not reach the Job Queue";
        ASSERT_TRUE(normal) << "no picture of the Job Queue";
        const int normalHeight = ListTextHeight(*normal);
        ASSERT_GT(normalHeight, 0) << "no job in the Job Queue's list";
        auto queue = Find("Job Queue", manager->Pid());
        ASSERT_TRUE(queue);
        Click("Job Queue", 176, queue->rect.h - 21);
        const auto small = PictureOf("Job Queue");
        ASSERT_TRUE(small);
        EXPECT_LT(ListTextHeight(*small), normalHeight) << "Small Font did not write the jobs smaller";
        ASSERT_TRUE(Step("Job Queue, Small Font on", {}, "Job Queue"));
        Keys({"space"});
        const auto again = PictureOf("Job Queue");
        ASSERT_TRUE(again);
        EXPECT_EQ(ListTextHeight(*again), normalHeight) << "Small Font unticked left the jobs small";
        ASSERT_TRUE(Step("Job Queue, Small Font off", {}, "Job Queue"));
    }
    Keys({"Escape"});
    EXPECT_TRUE(Gone("Job Queue", manager->Pid()));
    ASSERT_TRUE(Step("Job Queue, Cancel", {}, kFrame));

    const int notResponding = Boxes("Corbelink", "Modem not responding");
    Menu("v", 5);
    // While the dialog holds the line, nothing reaches the machine: a ping of the manager answers.
    ASSERT_TRUE(Step("Dial Phone Number", {}, "Remote Connection", Link::NotYet));
    ASSERT_TRUE(BoxShown("Corbelink", "Modem not responding", notResponding, 40s)) << manager->Err();
    ASSERT_TRUE(Step("Remote Connection: Modem not responding", {}, "Corbelink", Link::NotYet));
    Keys({"Return"});
    EXPECT_TRUE(Gone("Corbelink", manager->Pid()));
    ASSERT_TRUE(Step("Modem not responding, OK", {}, "Remote Connection", Link::NotYet));
    const long pings = Received("pings");
    Keys({"alt+x"});
    EXPECT_TRUE(Gone("Remote Connection", manager->Pid()));
    bool pinging = false;
    for (auto end = Clock::now() + 20s; Clock::now() < end && !pinging; std::this_thread::sleep_for(300ms))
        pinging = Received("pings") > pings;
    EXPECT_TRUE(pinging) << "the machine hears nothing after the dial:\n" << peer->Ask("stats", 5s);
    EXPECT_TRUE(ServesWithin(20s)) << "no sync answered after the dial";
    ASSERT_TRUE(Step("Remote Connection, Exit", {}, kFrame));
    EXPECT_FALSE(manager->Has("Trellan32: link lost")) << "the dial took the link down";
}

// A Local connection to the machine peer, with the driver's full access. Runtime Reports, as a
// diagnostic program asks for it (the probe, from inside): "Send &Request" with nothing chosen
// sends the machine nothing; the list's first entry (an arrow key) and Send send it. "&Ftp":
// Ftp Selection over it; Get and Put without names give their box over the dialog; names
// typed, Get starts a transfer and the FTP Status monitor shows, beside them, uncovered; Stop
// ends it; Help (no help
// file) and Cancel; then Help and Exit of Runtime Reports. The driver's Brannoc Features (Send
// Requests): the Communication Monitor on opens Data Communications, Display Traces and Apply
// open Brannoc Tracing; each closed. All but the request from outside.
TEST_F(WalkFrame, EngineeringDialogs) {
    SetKey("TKVCORE", "FullAccess", "219");
    ASSERT_NO_FATAL_FAILURE(StartOnTheLine(40s));

    const std::string reports = "Runtime Reports";
    ASSERT_EQ(probe->Ask("call SELVANEAccessRuntime"), "ret 1");
    ASSERT_TRUE(Step("AccessRuntime: Runtime Reports", {}, reports));
    {
        // Nothing chosen: nothing reaches the machine (between two readings of its counts,
        // nothing else is sent: no check runs in between).
        const long before = Received();
        Keys({"alt+r"});
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(Received(), before) << "Send Request with nothing chosen sent something";
        ASSERT_TRUE(Step("Runtime Reports, Send Request with nothing chosen", {}, reports));
        // The list has the focus: Down makes "Ess" current, its sequence goes to the field.
        Keys({"Down"});
        const long chosen = Received();
        Keys({"alt+r"});
        bool sent = false;
        for (auto end = Clock::now() + 10s; Clock::now() < end && !sent; std::this_thread::sleep_for(200ms))
            sent = Received() > chosen;
        EXPECT_TRUE(sent) << "Send Request with \"Ess\" chosen sent nothing";
        ASSERT_TRUE(Step("Runtime Reports, Ess, Send Request", {}, reports));
    }

    const std::string ftp = "Ftp Selection";
    ASSERT_TRUE(Step("Runtime Reports, Ftp", {"alt+f"}, ftp));
    for (const char* key : {"alt+g", "alt+p"}) {
        const int before = Boxes("Invalid Filename", "Must Enter a Source Filename");
        Keys({key});
        EXPECT_TRUE(BoxShown("Invalid Filename", "Must Enter a Source Filename", before)) << key;
        ASSERT_TRUE(Step(std::string("Ftp Selection, no names, ") + key, {}, "Invalid Filename"));
        Keys({"Return"});
        EXPECT_TRUE(Gone("Invalid Filename", manager->Pid()));
        ASSERT_TRUE(Step("Invalid Filename, OK", {}, ftp));
    }
    {
        // The source typed into its field, the destination into its own (a click in each); Get
        // (the machine does not answer it): the monitor shows the transfer until Stop.
        auto w = Find(ftp, manager->Pid());
        ASSERT_TRUE(w);
        Click(ftp, w->rect.w * 2 / 3, 20);
        Type("esslog");
        Click(ftp, w->rect.w * 2 / 3, 48);
        Type("esslog.txt");
        Keys({"alt+g"});
        // The monitor shows beside the always-on-top dialogs, where they do not cover it; Ftp
        // Selection stays active.
        ASSERT_TRUE(Step("Ftp Selection, Get", {}, ftp));
        const std::optional<Window> monitor = WaitFind("FTP Status monitor", 10s);
        ASSERT_TRUE(monitor) << "Get opened no FTP Status monitor";
        for (const std::string& over : {reports, ftp}) {
            auto w = Find(over, manager->Pid());
            ASSERT_TRUE(w);
            EXPECT_FALSE(w->rect.Intersects(monitor->rect)) << over << " covers the monitor:\n" << DescribeWindows();
        }
        Keys({"alt+s"});
        EXPECT_TRUE(Gone("FTP Status monitor", manager->Pid())) << "Stop leaves the monitor";
        ASSERT_TRUE(Step("Ftp Selection, Stop", {}, ftp));
    }
    {
        const std::size_t asked = HelpAsked().size();
        Keys({"alt+h"});
        EXPECT_TRUE(HelpShown(asked)) << "Ftp Selection's Help showed no help: \"" << HelpAsked() << "\"";
    }
    ASSERT_TRUE(Step("Ftp Selection, Help", {}, ftp));
    Keys({"alt+c"});
    EXPECT_TRUE(Gone(ftp, manager->Pid()));
    ASSERT_TRUE(Step("Ftp Selection, Cancel", {}, reports));
    {
        const std::size_t asked = HelpAsked().size();
        Keys({"alt+h"});
        EXPECT_TRUE(HelpShown(asked)) << "Runtime Reports' Help showed no help: \"" << HelpAsked() << "\"";
    }
    ASSERT_TRUE(Step("Runtime Reports, Help", {}, reports));
    Keys({"alt+x"});
    EXPECT_TRUE(Gone(reports, manager->Pid()));
    ASSERT_TRUE(Step("Runtime Reports, Exit", {}, kFrame));

    // The driver's features with full access.
    Menu("v", 0);
    const std::string features = "Brannoc Features";
    ASSERT_TRUE(Step("Send Requests", {}, features));
    {
        auto w = Find(features, manager->Pid());
        ASSERT_TRUE(w);
        Click(features, 30, 154);  // Communication Monitor: On
        EXPECT_TRUE(WaitFind("Data Communications", 10s))
            << "the Communication Monitor's On opened no Data Communications";
        Activate(features);
        Click(features, 140, 154);  // Off: the window stays for the engineer to close
        ASSERT_TRUE(Step("Brannoc Features, Communication Monitor off", {}, features));
        Activate("Data Communications");
        ASSERT_TRUE(Step("Data Communications", {}, "Data Communications"));
        WindowManagerClose();
        EXPECT_TRUE(Gone("Data Communications", manager->Pid()));
        // Display Traces (the list, typed to its entry), Apply.
        Activate(features);
        Click(features, w->rect.w / 2, 27);
        Keys({"Down", "Down", "Down", "Down", "Down", "Return"});
        Click(features, w->rect.w - 130, w->rect.h - 22);
        ASSERT_TRUE(Step("Brannoc Features, Display Traces, Apply", {}, "Brannoc Tracing"));
        WindowManagerClose();
        EXPECT_TRUE(Gone("Brannoc Tracing", manager->Pid()));
        Activate(features);
        Click(features, w->rect.w - 50, w->rect.h - 22);
    }
    EXPECT_TRUE(Gone(features, manager->Pid()));
    ASSERT_TRUE(Step("Brannoc Features, Exit", {}, kFrame));
}

// A close call (the last program ends its session: the probe's SelvaneTerminateSession, from
// inside) while a box is up (Dial Phone Number's "Dialing Error" in Stand Alone) and while a
// modal dialog is up (About): the modal loop ends and the manager closes through its orderly
// exit within 5 s (its last line; its runtime files gone). The box and the dialog are opened
// from outside.
TEST_F(WalkFrame, ACloseCallWhileABoxOrAModalDialogIsUp) {
    struct Modal {
        const char* what;
        std::string letter;
        int index;
        const char* title;
    };
    const Modal modals[] = {
        {"a box", "v", 5, "Dialing Error"},
        {"a modal dialog", "h", 0, "About Trellan32"},
    };
    for (const Modal& m : modals) {
        SCOPED_TRACE(m.what);
        for (const char* file : {"/trellan32.err", "/probe.err"}) fs::remove(base + file);
        ASSERT_NO_FATAL_FAILURE(StartStandAlone());
        Menu(m.letter, m.index);
        ASSERT_TRUE(Step(std::string("open ") + m.what, {}, m.title));
        ASSERT_EQ(probe->Ask("call SelvaneTerminateSession", 10s), "ret 1");
        const auto sent = Clock::now();
        EXPECT_TRUE(manager->WaitFor("Trellan32: closing, exit code 0", 20s)) << manager->Err();
        EXPECT_LT(Clock::now() - sent, 5s);
        EXPECT_EQ(manager->WaitExit(20s), 0);
        for (const auto& entry : fs::directory_iterator(runtime)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.rfind("rpc-", 0) != 0 && name.rfind("class-", 0) != 0) << name << " left behind";
        }
        probe.reset();
        manager.reset();
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace walk
