// The walk over the commands that act on a chosen row, run with nothing chosen: each says
// "Please Make a Selection" and the machine gets no call (the machine peer's record of what it
// received); with a row chosen the command reaches the machine. Same X session, programs and
// checks as WalkTest.cpp (WalkFixture.h).
//
// From outside (xdotool), as a person: the menus, the Job Queue's list popup (a right click, the
// arrow keys, Return), a click on a row, Return on the box. From the machine peer's console: the
// job list.
#include "WalkSteps.h"

namespace walk {
namespace {

using WalkSelection = WalkSteps;

// A Local connection to the machine peer, with two jobs listed in the Job Queue and none chosen
// (the list has the keyboard focus, which gives it a current row, but no row is selected): the
// popup's Stop, Delete, Resume and Release each show "Please Make a Selection" over the Job Queue
// and send the machine nothing. Then the second row is chosen (a click) and Stop reaches the
// machine.
TEST_F(WalkSelection, JobCommandsWithNothingChosenSendNothing) {
    ASSERT_NO_FATAL_FAILURE(StartOnTheLine());
    Menu("t", 1);
    ASSERT_TRUE(Step("View JobQueue", {}, "Job Queue"));
    const int empty = JobLinesHeight();
    ASSERT_EQ(peer->Ask("jobs 2", 5s), "job list of 2 jobs sent");
    int listed = 0;
    for (auto end = Clock::now() + 15s; Clock::now() < end && listed <= empty + 4; std::this_thread::sleep_for(200ms))
        listed = JobLinesHeight();
    ASSERT_GT(listed, empty + 4) << "the job list did not reach the Job Queue";
    auto queue = Find("Job Queue", manager->Pid());
    ASSERT_TRUE(queue);

    struct Command {
        const char* what;
        int index;  // in the popup: Stop, Delete, Details, Resume, Release
        const char* service;
        int routine;
    };
    const Command commands[] = {
        {"Stop", 0, "Diag", 59},
        {"Delete", 1, "QueueUtility", 6},
        {"Resume", 3, "Diag", 60},
        {"Release", 4, "Diag", 60},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.what);
        const long before = Calls(c.service, c.routine);
        const int boxes = Boxes("Job Queue", "Please Make a Selection");
        Click("Job Queue", queue->rect.w / 2, queue->rect.h / 2, 3);
        std::vector<std::string> keys(static_cast<std::size_t>(c.index + 1), "Down");
        keys.push_back("Return");
        Keys(keys);
        EXPECT_TRUE(BoxShown("Job Queue", "Please Make a Selection", boxes)) << c.what << " with nothing chosen";
        const bool boxed = Boxes("Job Queue", "Please Make a Selection") > boxes;
        if (boxed) {
            ASSERT_TRUE(Step(std::string(c.what) + " with nothing chosen: the box", {}, "Job Queue"));
        }
        // Whatever the command sent has reached the machine well within this.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(Calls(c.service, c.routine), before) << c.what << " with nothing chosen reached the machine";
        if (boxed) Keys({"Return"});
        ASSERT_TRUE(Step(std::string(c.what) + " with nothing chosen", {}, "Job Queue"));
    }

    // The first row chosen by a click on its text: Stop reaches the machine.
    const long stops = Calls("Diag", 59);
    auto w = Find("Job Queue", manager->Pid());
    ASSERT_TRUE(w);
    const std::optional<Picture> p = SettledPicture(*x, w->id);
    ASSERT_TRUE(p);
    const int first = FirstInkRow(*p);
    ASSERT_GE(first, 0) << "no line in the Job Queue's list";
    Click("Job Queue", 30, first + 3);
    const int failed = Boxes("Job Queue", "Job Command Failed");
    Click("Job Queue", w->rect.w / 2, first + 3, 3);
    Keys({"Down", "Return"});
    bool reached = false;
    for (auto end = Clock::now() + 10s; Clock::now() < end && !reached; std::this_thread::sleep_for(200ms))
        reached = Calls("Diag", 59) > stops;
    EXPECT_TRUE(reached) << "Stop on a chosen row reached no machine";
    // The machine's answer may be a failure: its box, answered.
    if (BoxShown("Job Queue", "Job Command Failed", failed, 3s)) Keys({"Return"});
    ASSERT_TRUE(Step("Stop on a chosen row", {}, "Job Queue"));
}

}  // namespace
}  // namespace walk
