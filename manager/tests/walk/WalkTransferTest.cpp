// The walk of a file transfer that fails: Runtime Reports' "&Ftp" in Stand Alone, a Local Host
// Get of a file the stack's own TFTP server does not have, onto a file the engineer already has
// in the transfer folder, "File Exists , Overwite ? " answered Yes. The server's "Unable to open
// file" comes, the transfer runs out, and the engineer's file is as it was, with nothing left
// beside it. Same X session, programs and checks as WalkTest.cpp (WalkFixture.h).
//
// From outside (xdotool), as a person: clicks in the two name fields, typing, Tab and End to the
// platform's last entry ("Local Host"), the buttons by their Alt shortcuts, the boxes by their
// keys. From inside (diagprobe): the checks' syncs and the request that opens Runtime Reports (a
// diagnostic program's, SELVANEAccessRuntime). The boxes are known by the manager's trace.
#include <set>

#include "WalkSteps.h"

namespace walk {
namespace {

constexpr const char* kReports = "Runtime Reports";
constexpr const char* kFtp = "Ftp Selection";
constexpr const char* kMonitor = "FTP Status monitor";
constexpr const char* kQuestion = "File Exists , Overwite ? ";

class WalkTransfer : public WalkSteps {
protected:
    // Waits (bounded) for the box, then for a window of the manager that the box opened to be
    // the active one, so that keys go to it.
    bool BoxActive(const std::string& caption, const std::string& text, const std::vector<Window>& before) {
        bool shown = false;
        for (auto end = Clock::now() + 20s; Clock::now() < end && !shown; std::this_thread::sleep_for(100ms))
            shown = Boxes(caption, text) > 0;
        if (!shown) {
            ADD_FAILURE() << "no box \"" << text << "\"\n" << manager->Err();
            return false;
        }
        for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(150ms)) {
            const unsigned long active = x->Active();
            for (const Window& w : NewWindows(ProgramWindows(x->Stacking(), manager->Pid()), before))
                if (w.id == active) {
                    std::this_thread::sleep_for(300ms);
                    return true;
                }
        }
        ADD_FAILURE() << "the box \"" << text << "\" is not the active window:\n" << DescribeWindows();
        return false;
    }
    static std::set<std::string> Entries(const std::string& dir) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(WalkTransfer, AGetOfAMissingFileOntoAnExistingOneLeavesItAsItWas) {
    // The engineer's file, in the transfer folder where a name without a folder is taken.
    const std::string folder = home + "/tftp";
    fs::create_directories(folder);
    const std::string kept = folder + "/kept.log";
    std::string content;
    for (int i = 0; i < 600; ++i) content += "line " + std::to_string(i) + " of the engineer's own log\n";
    std::ofstream(kept, std::ios::binary) << content;
    const std::set<std::string> before = Entries(folder);

    StartManager();
    ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
    StartProbe();
    for (auto end = Clock::now() + 30s; Clock::now() < end;) {
        if (Find("Reading Configuration", manager->Pid())) {
            Activate("Reading Configuration");
            Keys({"Escape"});
            if (Gone("Reading Configuration", manager->Pid(), 3s)) break;
        }
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(Check("start", kFrame));

    ASSERT_EQ(probe->Ask("call SELVANEAccessRuntime"), "ret 1");
    ASSERT_TRUE(Check("AccessRuntime: Runtime Reports", kReports));
    Keys({"alt+f"});
    ASSERT_TRUE(Check("Runtime Reports, Ftp", kFtp));
    {
        auto w = Find(kFtp, manager->Pid());
        ASSERT_TRUE(w);
        Click(kFtp, w->rect.w * 2 / 3, 20);
        Type("nosuchlog");
        Click(kFtp, w->rect.w * 2 / 3, 48);
        Type("kept.log");
        // File Type stays "netascii"; the platform's last entry is "Local Host".
        Keys({"Tab", "Tab", "End"});
    }
    const std::vector<Window> beforeGet = ProgramWindows(x->Stacking(), manager->Pid());
    Keys({"alt+g"});
    ASSERT_TRUE(BoxActive("", kQuestion, beforeGet));
    EXPECT_EQ(ReadFile(kept), content) << "changed before the engineer answered";
    const std::vector<Window> beforeYes = ProgramWindows(x->Stacking(), manager->Pid());
    Keys({"alt+y"});
    // The stack's own server has no such file: its box, over the engineer's.
    ASSERT_TRUE(BoxActive("TFtp Put", "Unable to open file", beforeYes));
    EXPECT_EQ(ReadFile(kept), content) << "changed by the Get";
    Keys({"Return"});
    EXPECT_TRUE(Gone("TFtp Put", manager->Pid()));
    ASSERT_TRUE(Check("Unable to open file, OK", kFtp));
    // The client transfer runs out (three 2 s periods and 5 s, about 11 s) and ends with what
    // it wrote removed: waited for, with a bound.
    for (auto end = Clock::now() + 40s; Clock::now() < end && Entries(folder) != before;)
        std::this_thread::sleep_for(250ms);
    EXPECT_EQ(Entries(folder), before) << "the failed Get left a file beside the engineer's";
    EXPECT_EQ(ReadFile(kept), content) << "the failed Get changed the engineer's file";
    EXPECT_TRUE(Gone(kMonitor, manager->Pid(), 10s)) << "the monitor stays after the transfer";
    ASSERT_TRUE(Check("the transfer ended", kFtp));

    Keys({"alt+c"});
    EXPECT_TRUE(Gone(kFtp, manager->Pid()));
    ASSERT_TRUE(Check("Ftp Selection, Cancel", kReports));
    Keys({"alt+x"});
    EXPECT_TRUE(Gone(kReports, manager->Pid()));
    ASSERT_TRUE(Check("Runtime Reports, Exit", kFrame));
}

}  // namespace
}  // namespace walk
