// The walk over the suite's dialogs opened again and again: each opening shows the dialog in the
// place and at the size of its first (within a pixel), also after the link was lost and came
// back, and what one opening adds (a status bar, a longer text) goes with it. Same X session,
// programs and checks as WalkTest.cpp (WalkFixture.h), made after every opening.
//
// From outside (xdotool), as a person: the menus, Escape, a click in a list. From inside (the
// probe): the request that opens Runtime Reports, as a diagnostic program asks for it.
#include <functional>

#include "WalkSteps.h"

namespace walk {
namespace {

constexpr int kOpenings = 4;

class WalkGeometry : public WalkSteps {
protected:
    struct Dialog {
        const char* what;
        std::function<void()> open;
        // The windows it shows, one after the other as each is left with Escape (the Warning
        // leads to NVM R/W).
        std::vector<std::string> titles;
        // Done in the last window at its first opening, after which it keeps its place and size.
        std::function<void()> use = {};
    };
    std::function<void()> MenuCommand(const std::string& letter, int index) {
        return [this, letter, index] { Menu(letter, index); };
    }

    // Each dialog opened kOpenings times: its every window where and as large as at the first.
    void OpenEachAgainAndAgain(const std::vector<Dialog>& dialogs) {
        for (const Dialog& d : dialogs) {
            std::vector<std::optional<Rect>> first(d.titles.size());
            for (int n = 0; n < kOpenings; ++n) {
                const std::string opening = std::string(d.what) + ", opening " + std::to_string(n + 1);
                SCOPED_TRACE(opening);
                Activate(kFrame);
                d.open();
                for (std::size_t t = 0; t < d.titles.size(); ++t) {
                    const std::string& title = d.titles[t];
                    ASSERT_TRUE(Step(opening + ": " + title, {}, title));
                    // The configuration read's dialog grows with the read's lines: measured
                    // once they have come.
                    const std::optional<Rect> now =
                        title == "Reading Configuration" ? Settled(title, 2s, 30s) : Settled(title);
                    ASSERT_TRUE(now) << title;
                    std::fprintf(stderr, "walk: %s: \"%s\" at %s\n", opening.c_str(), title.c_str(),
                                 Describe(*now).c_str());
                    if (!first[t]) first[t] = now;
                    EXPECT_TRUE(Alike(*first[t], *now))
                        << "\"" << title << "\" first at " << Describe(*first[t]) << ", now at " << Describe(*now);
                    if (n == 0 && d.use && t + 1 == d.titles.size()) {
                        d.use();
                        ASSERT_TRUE(Step(opening + ": " + title + " used", {}, title));
                        const std::optional<Rect> used = Settled(title);
                        ASSERT_TRUE(used);
                        EXPECT_TRUE(Alike(*first[t], *used)) << "\"" << title << "\" at " << Describe(*first[t])
                                                             << " before its use, at " << Describe(*used) << " after";
                    }
                    Keys({"Escape"});
                    ASSERT_TRUE(Gone(title, manager->Pid())) << title << " left with Escape";
                }
                ASSERT_TRUE(Step(opening + ": left", {}, kFrame));
            }
        }
    }
};

// Stand Alone: the dialogs of the frame's menus and the engineering dialogs, each opened
// kOpenings times. NVM R/W's Module Location chosen (a click on its list, an arrow key, Return)
// leaves it as it was.
TEST_F(WalkGeometry, EveryDialogOpensWhereAndAsLargeAsItFirstDid) {
    SetKey("TKVCORE", "FullAccess", "219");
    ASSERT_NO_FATAL_FAILURE(StartStandAlone());
    const std::string nvm = "NVM R/W";
    const std::vector<Dialog> dialogs = {
        {"Tests, Read Config Dlg", MenuCommand("t", 0), {"Reading Configuration"}},
        {"Tests, View JobQueue", MenuCommand("t", 1), {"Job Queue"}},
        {"Tests, View Status", MenuCommand("t", 2), {"Status"}},
        {"View, Trays", MenuCommand("v", 8), {"Paper Tray Configuration"}},
        {"View, New Api",
         MenuCommand("v", 9),
         {"Warning", nvm},
         [&] {
             auto w = Find(nvm, manager->Pid());
             ASSERT_TRUE(w);
             Click(nvm, w->rect.w * 2 / 3, 21);
             Keys({"Down", "Return"});
         }},
        {"View, Send Requests", MenuCommand("v", 0), {"Brannoc Features"}},
        {"Help, About", MenuCommand("h", 0), {"About Trellan32"}},
        {"File, Print Setup", MenuCommand("f", 4), {"Page Setup"}},
        {"AccessRuntime", [&] { ASSERT_EQ(probe->Ask("call SELVANEAccessRuntime"), "ret 1"); }, {"Runtime Reports"}},
    };
    OpenEachAgainAndAgain(dialogs);
}

// A Local connection to the machine peer. The link lost and back (Disconnect Comm, Connect
// Comm: the line reopened counts three pings missed) three times: every recovery reads the
// configuration again, and its dialog shows where and as large as at the start; then the
// Trays and the Job Queue, each opened kOpenings times.
TEST_F(WalkGeometry, ReadingConfigurationAfterEveryLinkRecovery) {
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    ASSERT_NO_FATAL_FAILURE(StartManager());
    ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
    ASSERT_NO_FATAL_FAILURE(StartProbe());
    const std::string reading = "Reading Configuration";
    ASSERT_TRUE(WaitFind(reading, 40s)) << DescribeWindows();
    // Measured once the read has ended: the dialog grows with the read's lines, within a read.
    const std::optional<Rect> first = Settled(reading, 3s, 40s);
    ASSERT_TRUE(first);
    ASSERT_NO_FATAL_FAILURE(CloseReadingConfiguration(5s));
    ASSERT_TRUE(Step("start", {}, kFrame));
    for (int n = 1; n <= 3; ++n) {
        const std::string recovery = "recovery " + std::to_string(n);
        SCOPED_TRACE(recovery);
        const int established = Count("Trellan32: link established");
        Menu("v", 6);
        ASSERT_TRUE(Step(recovery + ": Disconnect Comm", {}, kFrame, Link::NotYet));
        Menu("v", 7);
        for (auto end = Clock::now() + 30s; Clock::now() < end && Count("Trellan32: link established") == established;)
            std::this_thread::sleep_for(200ms);
        ASSERT_GT(Count("Trellan32: link established"), established) << "the link did not come back";
        ASSERT_TRUE(WaitFind(reading, 40s)) << DescribeWindows();
        const std::optional<Rect> now = Settled(reading, 3s, 40s);
        ASSERT_TRUE(now);
        std::fprintf(stderr, "walk: %s: \"%s\" at %s\n", recovery.c_str(), reading.c_str(), Describe(*now).c_str());
        EXPECT_TRUE(Alike(*first, *now)) << "first at " << Describe(*first) << ", now at " << Describe(*now);
        ASSERT_NO_FATAL_FAILURE(CloseReadingConfiguration(5s));
        ASSERT_TRUE(Step(recovery + ": the link back", {}, kFrame));
    }
    OpenEachAgainAndAgain({
        {"View, Trays", MenuCommand("v", 8), {"Paper Tray Configuration"}},
        {"Tests, View JobQueue", MenuCommand("t", 1), {"Job Queue"}},
    });
}

}  // namespace
}  // namespace walk
