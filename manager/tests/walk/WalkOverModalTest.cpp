// The walk over windows a step opens while a modal dialog or an always-on-top one is shown: the
// window opened lies above the window that opened it, uncovered, also after the engineer clicks
// the blocked main window; and a minimised main window takes its dialogs with it. Same X
// session, programs and checks as WalkTest.cpp (WalkFixture.h).
//
// From outside (xdotool), as a person: the menus, a click on the main window, the window
// manager's minimise, buttons by their Alt keys, typing. From inside (the probe): the request
// that opens Runtime Reports.
#include "WalkSteps.h"

namespace walk {
namespace {

constexpr const char* kTrays = "Paper Tray Configuration";

class WalkOverModal : public WalkSteps {
protected:
    // Two always-on-top dialogs of the frame shown: the Trays and Status.
    void ShowTraysAndStatus() {
        Menu("v", 8);
        ASSERT_TRUE(Step("Trays", {}, kTrays));
        Activate(kFrame);
        Menu("t", 2);
        ASSERT_TRUE(Step("View Status", {}, "Status"));
    }
    // A click on the frame's title bar (the window manager's), away from the dialogs over it.
    void ClickFrameTitle() {
        auto frame = Find(kFrame, manager->Pid());
        ASSERT_TRUE(frame);
        ASSERT_TRUE(x->Xdotool({"mousemove", std::to_string(frame->rect.x + 80), std::to_string(frame->rect.y - 8)}));
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(x->Xdotool({"click", "1"}));
        std::this_thread::sleep_for(800ms);
    }
    // A click on the frame's client area, away from the dialogs over it.
    void ClickFrame() {
        auto frame = Find(kFrame, manager->Pid());
        ASSERT_TRUE(frame);
        for (int dy : {-12, -40, -80}) {
            for (int dx : {12, 40, 120}) {
                const int px = frame->rect.x + dx, py = frame->rect.y + frame->rect.h + dy;
                bool covered = false;
                for (const Window& w : ProgramWindows(x->Stacking(), manager->Pid()))
                    if (w.viewable && w.id != frame->id && px >= w.rect.x && px < w.rect.x + w.rect.w &&
                        py >= w.rect.y - 30 && py < w.rect.y + w.rect.h)
                        covered = true;
                if (covered) continue;
                ASSERT_TRUE(x->Xdotool({"mousemove", std::to_string(px), std::to_string(py)}));
                std::this_thread::sleep_for(150ms);
                ASSERT_TRUE(x->Xdotool({"click", "1"}));
                std::this_thread::sleep_for(800ms);
                return;
            }
        }
        FAIL() << "no free point of the frame to click:\n" << DescribeWindows();
    }
    // Runtime Reports (as a diagnostic program asks for it), its Ftp Selection, the names typed
    // (and the platform's last entry, "Local Host", when localHost) and Get: the FTP Status
    // monitor opens above the modal dialogs, uncovered. A transfer the far end does not answer
    // is ended with Stop; one that runs ends by itself and takes the monitor with it.
    void GetOverTheModalDialogs(const std::string& source, const std::string& destination, bool localHost) {
        ASSERT_EQ(probe->Ask("call SELVANEAccessRuntime"), "ret 1");
        ASSERT_TRUE(Step("AccessRuntime: Runtime Reports", {}, "Runtime Reports"));
        const std::string ftp = "Ftp Selection";
        ASSERT_TRUE(Step("Runtime Reports, Ftp", {"alt+f"}, ftp));
        auto w = Find(ftp, manager->Pid());
        ASSERT_TRUE(w);
        Click(ftp, w->rect.w * 2 / 3, 20);
        ASSERT_TRUE(x->Xdotool({"type", "--delay", "60", source}));
        Click(ftp, w->rect.w * 2 / 3, 48);
        ASSERT_TRUE(x->Xdotool({"type", "--delay", "60", destination}));
        if (localHost) Keys({"Tab", "Tab", "End"});  // File Type stays "netascii"
        Keys({"alt+g"});
        std::string why;
        EXPECT_TRUE(OpenedAbove("FTP Status monitor", manager->Pid(), &why)) << why;
        if (!localHost) {
            Activate(ftp);
            Keys({"alt+s"});
        }
        EXPECT_TRUE(Gone("FTP Status monitor", manager->Pid(), localHost ? 60s : 10s))
            << (localHost ? "the monitor stays after the transfer" : "Stop leaves the monitor");
        ASSERT_TRUE(Step("Ftp Selection, the transfer ended", {}, ftp));
    }
};

// Stand Alone, the Trays and Status shown (both always on top). About, modal: above them; a
// click on the blocked main window leaves About above every window of the program, active and
// uncovered, and its OK (Return) still closes it; twice.
TEST_F(WalkOverModal, AModalBoxStaysAboveTheAlwaysOnTopDialogsAfterAClickOnTheMainWindow) {
    ASSERT_NO_FATAL_FAILURE(StartStandAlone());
    ASSERT_NO_FATAL_FAILURE(ShowTraysAndStatus());
    for (int n = 1; n <= 2; ++n) {
        const std::string round = "round " + std::to_string(n);
        Activate(kFrame);
        Menu("h", 0);
        ASSERT_TRUE(Step(round + ": About over the Trays and Status", {}, "About Trellan32"));
        for (const bool title : {false, true}) {
            const std::string where = title ? "title bar" : "client area";
            if (title)
                ClickFrameTitle();
            else
                ClickFrame();
            ASSERT_TRUE(Step(round + ": a click on the blocked main window's " + where, {}, "About Trellan32"));
            std::string why;
            EXPECT_TRUE(OpenedAbove("About Trellan32", manager->Pid(), &why, 3s)) << where << ": " << why;
        }
        Keys({"Return"});
        EXPECT_TRUE(Gone("About Trellan32", manager->Pid())) << "About took no key:\n" << DescribeWindows();
        std::string serving;
        EXPECT_TRUE(Serves(&serving)) << serving;
    }
}

// Stand Alone, the Trays and Status shown: the main window minimised (the window manager's
// iconify) takes both with it; restored, it shows them again.
TEST_F(WalkOverModal, MinimisingTheMainWindowTakesItsDialogsWithIt) {
    ASSERT_NO_FATAL_FAILURE(StartStandAlone());
    ASSERT_NO_FATAL_FAILURE(ShowTraysAndStatus());
    auto frame = Find(kFrame, manager->Pid());
    ASSERT_TRUE(frame);
    char id[32];
    std::snprintf(id, sizeof id, "%lu", frame->id);
    ASSERT_TRUE(x->Xdotool({"windowminimize", "--sync", id}));
    for (const char* title : {kTrays, "Status"})
        EXPECT_TRUE(Gone(title, manager->Pid(), 5s)) << title << " stays on the screen:\n" << DescribeWindows();
    ASSERT_TRUE(x->Xdotool({"windowactivate", "--sync", id}));
    for (const char* title : {kTrays, "Status"})
        EXPECT_TRUE(WaitFind(title, 5s)) << title << " not shown again:\n" << DescribeWindows();
}

// A Local connection to the machine peer, with the driver's full access: a Get of the machine's
// log, which it does not answer.
TEST_F(WalkOverModal, TheFtpStatusMonitorOpensAboveTheDialogThatOpenedIt) {
    SetKey("TKVCORE", "FullAccess", "219");
    ASSERT_NO_FATAL_FAILURE(StartOnTheLine());
    GetOverTheModalDialogs("esslog", "esslog.txt", false);
}

// Stand Alone, with the driver's full access: a Local Host Get of a file of the transfer folder
// (large enough that the monitor is up a while), byte for byte.
TEST_F(WalkOverModal, TheFtpStatusMonitorOfALocalHostGetOpensAboveTheDialogThatOpenedIt) {
    SetKey("TKVCORE", "FullAccess", "219");
    const std::string folder = home + "/tftp";
    fs::create_directories(folder);
    std::string content;
    for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + " of the machine's log\n";
    std::ofstream(folder + "/ownlog.txt", std::ios::binary) << content;
    ASSERT_NO_FATAL_FAILURE(StartStandAlone());
    GetOverTheModalDialogs("ownlog.txt", "copy.txt", true);
    EXPECT_EQ(ReadFile(folder + "/copy.txt"), content);
}

// Stand Alone, with the driver's full access: Brannoc Features' Communication Monitor on opens
// Data Communications; then Display Traces and Apply open Brannoc Tracing, which opens seen,
// beside it, not over it.
TEST_F(WalkOverModal, TheTraceWindowOpensBesideTheLineMonitor) {
    SetKey("TKVCORE", "FullAccess", "219");
    ASSERT_NO_FATAL_FAILURE(StartStandAlone());
    Menu("v", 0);
    const std::string features = "Brannoc Features";
    ASSERT_TRUE(Step("Send Requests", {}, features));
    auto w = Find(features, manager->Pid());
    ASSERT_TRUE(w);
    Click(features, 30, 154);  // Communication Monitor: On
    ASSERT_TRUE(WaitFind("Data Communications", 10s)) << "the Communication Monitor's On opened no Data Communications";
    Activate(features);
    Click(features, w->rect.w / 2, 27);
    Keys({"Down", "Down", "Down", "Down", "Down", "Return"});
    Click(features, w->rect.w - 130, w->rect.h - 22);  // Apply
    ASSERT_TRUE(Step("Brannoc Features, Display Traces, Apply", {}, "Brannoc Tracing"));
    const std::optional<Rect> trace = Settled("Brannoc Tracing");
    const std::optional<Rect> monitor = Settled("Data Communications");
    ASSERT_TRUE(trace && monitor);
    EXPECT_FALSE(trace->Intersects(*monitor))
        << "Brannoc Tracing at " << Describe(*trace) << " over Data Communications at " << Describe(*monitor);
}

}  // namespace
}  // namespace walk
