// The walk over the manager's always-on-top windows: a window that opens while one of them is
// shown, or while a modal dialog of the manager runs, opens above them and takes input. Same X
// session, programs and checks as WalkTest.cpp (WalkFixture.h); every window a step opens must be
// above every other window of the manager in the window manager's stacking.
//
// From outside (xdotool), as a person: the menus, buttons by their Alt keys, Return and Escape,
// a click on a button. From the machine peer's console: a platform going down while the
// configuration read's dialog is up, and a job list for the Job Queue.
#include "WalkSteps.h"
#include "WalkPicture.h"

namespace walk {
namespace {

constexpr const char* kTrays = "Paper Tray Configuration";
constexpr const char* kLoss = "Communications loss with Main  Controller!";

class WalkLayering : public WalkSteps {
protected:
    // The window titled title opened by the step is seen, on top of the manager's windows.
    void ExpectOpenedAbove(const std::string& step, const std::string& title) {
        std::string why;
        EXPECT_TRUE(OpenedAbove(title, manager->Pid(), &why)) << "step: " << step << ": " << why;
    }
};

// Stand Alone. Trays (always on top), then from the frame's menus About, Print and the Job Queue:
// each opens above the Trays dialog and takes its keys (About's OK, Print's Cancel, the Job
// Queue's Details and the Job Details' OK); the Trays dialog is still up after them.
TEST_F(WalkLayering, WindowsOpenedOverTheTraysDialogAreSeenAndTakeInput) {
    StartManager();
    ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
    StartProbe();
    if (WaitFind("Reading Configuration", 8s)) {
        Activate("Reading Configuration");
        Keys({"Escape"});
        ASSERT_TRUE(Gone("Reading Configuration", manager->Pid()));
    }
    ASSERT_TRUE(Step("start", {}, kFrame));
    Menu("v", 8);
    ASSERT_TRUE(Step("Trays", {}, kTrays));

    struct Opened {
        const char* what;
        std::string letter;
        int index;
        const char* title;
        std::vector<std::string> close;  // the keys that answer it
    };
    const Opened opened[] = {
        {"Help, About", "h", 0, "About Trellan32", {"Return"}},
        {"File, Print", "f", 2, "Print", {"Escape"}},
    };
    for (const Opened& o : opened) {
        Activate(kFrame);
        Menu(o.letter, o.index);
        EXPECT_TRUE(Step(std::string("over Trays: ") + o.what, {}, o.title));
        Keys(o.close);
        EXPECT_TRUE(Gone(o.title, manager->Pid())) << o.what << " took no key:\n" << DescribeWindows();
        if (!Gone(o.title, manager->Pid(), 1s)) WindowManagerClose();
    }
    Activate(kFrame);
    Menu("t", 1);
    EXPECT_TRUE(Step("over Trays: View JobQueue", {}, "Job Queue"));
    EXPECT_TRUE(Step("over Trays: Job Queue, Details", {"alt+d"}, "Job Details"));
    Keys({"Return"});
    EXPECT_TRUE(Gone("Job Details", manager->Pid()));
    Keys({"Escape"});
    EXPECT_TRUE(Gone("Job Queue", manager->Pid()));
    EXPECT_TRUE(Find(kTrays, manager->Pid()).has_value()) << DescribeWindows();
}

// Local, to the machine peer. The platform goes down while the start-up read's dialog (modal,
// always on top) is up: the Timed Message opens above it and its OK (a click) closes it. Then
// New Api's Warning (modal, always on top) and its Queue: the Job Queue opens above the Warning
// and takes input while the Warning waits: the machine's job list shows in it and Details opens
// the Job Details; after them the Warning still takes its answer (No), and New Api's
// dialog follows.
TEST_F(WalkLayering, TheTimedMessageOverTheReadAndTheWarningsJobQueueTakeInput) {
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    SetKey("OSTRAND", "ShowPlatformMsgTimer", "0");  // the message stays until its OK
    SetKey("OSTRAND", "AutoCloseCfg", "FALSE");
    StartManager();
    ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
    StartProbe();
    ASSERT_TRUE(WaitFind("Reading Configuration", 30s)) << DescribeWindows();
    // The monitor listens once the read has finished; the dialog stays until it is closed.
    std::optional<Window> loss;
    for (auto end = Clock::now() + 30s; Clock::now() < end && !loss;) {
        ASSERT_EQ(peer->Ask("platform-down 0", 5s), "platform 0 reported unavailable");
        loss = WaitFind(kLoss, 2s);
    }
    ASSERT_TRUE(loss) << "no Timed Message:\n" << DescribeWindows() << manager->Err();
    ExpectOpenedAbove("platform down during the read", kLoss);
    EXPECT_TRUE(Find("Reading Configuration", manager->Pid()).has_value()) << "the read's dialog went";
    // OK: the default button, at the bottom of the message, in the middle.
    Click(kLoss, loss->rect.w / 2, loss->rect.h - 24);
    EXPECT_TRUE(Gone(kLoss, manager->Pid(), 3s)) << "the Timed Message's OK did nothing:\n" << DescribeWindows();
    if (!Gone(kLoss, manager->Pid(), 1s)) {
        Activate(kLoss);
        WindowManagerClose();
    }
    Activate("Reading Configuration");
    Keys({"Escape"});
    ASSERT_TRUE(Gone("Reading Configuration", manager->Pid())) << DescribeWindows();
    ASSERT_TRUE(Step("start", {}, kFrame));

    Menu("v", 9);
    ASSERT_TRUE(Step("New Api", {}, "Warning"));
    EXPECT_TRUE(Step("Warning, Queue", {"alt+q"}, "Job Queue"));
    ExpectOpenedAbove("Warning, Queue", "Job Queue");
    {
        // The list shows the job once the Job Queue's picture has changed.
        auto queue = Find("Job Queue", manager->Pid());
        ASSERT_TRUE(queue);
        const auto before = SettledPicture(*x, queue->id);
        EXPECT_EQ(peer->Ask("jobs 1", 5s), "job list of 1 jobs sent");
        bool listed = false;
        for (auto end = Clock::now() + 10s; Clock::now() < end && !listed; std::this_thread::sleep_for(200ms)) {
            const auto now = SettledPicture(*x, queue->id);
            listed = before && now && !(*now == *before);
        }
        EXPECT_TRUE(listed) << "the job list did not reach the Job Queue";
    }
    Activate("Job Queue");
    EXPECT_TRUE(Step("Warning's Job Queue, Details", {"alt+d"}, "Job Details"));
    Keys({"Return"});
    EXPECT_TRUE(Gone("Job Details", manager->Pid()));
    // The Warning takes its answer: No closes it, and the Job Queue with it; New Api's dialog
    // follows.
    Activate("Warning");
    Keys({"alt+n"});
    EXPECT_TRUE(Gone("Warning", manager->Pid())) << DescribeWindows();
    EXPECT_TRUE(Gone("Job Queue", manager->Pid(), 5s)) << DescribeWindows();
    EXPECT_TRUE(Step("Warning, No", {}, "NVM R/W"));
}

// LORRIM started by the engineer while the Stand Alone manager runs: its start's second copy of
// the manager brings the running one forward, and still the tool's own window is the active one
// once that is done, with no click on it.
TEST_F(WalkLayering, TheReportToolsWindowIsActiveAfterItsStart) {
    StartManager();
    ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
    StartProbe();
    const int forwardBefore = BroughtForward();
    ASSERT_NO_FATAL_FAILURE(StartLorrim());
    const std::string frame = kLorrimFrame;
    WaitBroughtForward(forwardBefore);
    EXPECT_GT(BroughtForward(), forwardBefore) << "the manager was not brought forward";
    std::string why;
    EXPECT_TRUE(ActiveOnTop(frame, lorrim->Pid(), &why, 5s)) << why;
}

}  // namespace
}  // namespace walk
