// The trace function: which lines each mode lets through, what happens with no window or a
// refused post, automatic scrolling per tracer, and lines written from many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "tests/TestSupport.h"
#include "trace/Trace.h"

namespace tkv::test {
namespace {

using Log = std::vector<std::string>;

// The levels must stand in the order the test writes them, because the written lines are compared
// with this list as a whole.
struct ModeCase {
    int mode;
    std::vector<int> shownLevels;  // of the levels 0, 1, 5, 6
};

class TraceModeTest : public ::testing::TestWithParam<ModeCase> {};

// Holds the TraceModeShows predicate and the tracer's own filtering to one table, so neither can
// change without the other. In mode kTraceRpc only the level 5 line passes; even the normal line
// is dropped.
TEST_P(TraceModeTest, ModeDecidesWhichLevelsAreWritten) {
    const ModeCase& c = GetParam();
    RecordingLink link;
    link.SetMode(c.mode);
    Tracer tracer(link);
    std::vector<int> written;
    for (int level : {kTraceNormal, kTraceVerbose, kTraceRpc, kTraceTftp}) {
        EXPECT_EQ(TraceModeShows(c.mode, level), std::count(c.shownLevels.begin(), c.shownLevels.end(), level) == 1);
        tracer.TraceMessage("level " + std::to_string(level), level);
    }
    for (const auto& line : link.TakeLines()) written.push_back(line->level);
    EXPECT_EQ(written, c.shownLevels) << "mode " << c.mode;
}

// Verbose lets every tested level through, Rpc and Tftp included. Normal, Rpc and Tftp each pass
// just their own level, and No Tracing passes none.
INSTANTIATE_TEST_SUITE_P(Modes, TraceModeTest,
                         ::testing::Values(ModeCase{kTraceNormal, {kTraceNormal}},
                                           ModeCase{kTraceVerbose, {0, 1, 5, 6}}, ModeCase{kTraceNoTracing, {}},
                                           ModeCase{kTraceRpc, {kTraceRpc}}, ModeCase{kTraceTftp, {kTraceTftp}}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

// Two messages give two finds, so the window is looked up afresh for each message. Zero mode reads
// show that the missing window ends the call before a mode is asked for.
TEST(Tracer, WithNoWindowItSearchesOnceAndWritesNothing) {
    RecordingLink link;
    link.SetWindow(0);
    Tracer tracer(link);
    tracer.TraceMessage("lost", kTraceNormal);
    tracer.TraceFormat(kTraceNormal, "lost %d", 2);
    EXPECT_EQ(link.finds(), 2);
    EXPECT_EQ(link.modeReads(), 0);
    EXPECT_TRUE(link.Texts().empty());
}

TEST(Tracer, RefusedPostFreesTheLine) {
    RecordingLink link;
    link.RefusePosts(true);
    Tracer tracer(link);
    tracer.TraceMessage("nobody takes this", kTraceNormal);  // the leak checker would see it
    EXPECT_TRUE(link.Texts().empty());
}

// Both tracers share one link, so the flag has to travel with the line. It is fixed when the line
// is written: switching it back on leaves the second line unscrolled.
TEST(Tracer, EachTracerCarriesItsOwnScrolling) {
    RecordingLink link;
    Tracer stack(link), driver(link, true);
    driver.SetAutoScroll(false);
    stack.TraceMessage("stack", kTraceNormal);
    driver.TraceMessage("driver, not scrolled", kTraceNormal);
    driver.SetAutoScroll(true);
    driver.TraceMessage("driver, scrolled", kTraceNormal);
    std::vector<bool> scroll;
    for (const auto& line : link.TakeLines()) scroll.push_back(line->scroll);
    EXPECT_EQ(scroll, (std::vector<bool>{true, false, true}));
}

// The long line has 5002 characters, 5000 plus the two brackets, so a fixed buffer that cuts text
// would fail here. The last text is 8 characters with a nul in the fifth place, so its length must
// come from the view and not from a search for the terminator.
TEST(Tracer, FormatsLongAndShortTextsExactly) {
    RecordingLink link;
    Tracer tracer(link);
    const std::string longName(5000, 'x');
    tracer.TraceFormat(kTraceNormal, "Reference clock destructing with timers on it: %s", "rtc");
    tracer.TraceFormat(kTraceNormal, "<%s>", longName.c_str());
    tracer.TraceMessage(std::string_view("with\0nul", 8), kTraceNormal);
    EXPECT_EQ(link.Texts(), (Log{"Reference clock destructing with timers on it: rtc", "<" + longName + ">",
                                 std::string("with\0nul", 8)}));
}

TEST(Tracer, LinesFromManyThreadsArriveIntact) {
    RecordingLink link;
    Tracer tracer(link);
    constexpr int kThreads = 8, kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&tracer, t] {
            // The filler grows from 0 to 49 characters and uses one letter per thread, 'a' to 'h',
            // so text mixed between two lines shows up in the comparison.
            for (int i = 0; i < kLines; ++i)
                tracer.TraceFormat(kTraceVerbose, "thread %d line %d %s", t, i,
                                   std::string(static_cast<size_t>(i % 50), 'a' + t).c_str());
        });
    for (auto& thread : threads) thread.join();
    std::map<int, int> nextOf;
    int total = 0;
    for (const auto& text : link.Texts()) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d", &t, &i), 2) << text;
        // A new map entry starts at 0, so each thread's lines must count 0, 1, 2 without a gap.
        // Order between threads is left open.
        ASSERT_EQ(i, nextOf[t]++) << "out of order or lost: " << text;
        const std::string expected = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                     std::string(static_cast<size_t>(i % 50), 'a' + t);
        // Reading the two numbers ignores the filler, so the whole line is rebuilt and compared.
        ASSERT_EQ(text, expected);
        ++total;
    }
    // Lines missing from a thread's end leave no gap in its count; only the total of 8000 reveals
    // them.
    EXPECT_EQ(total, kThreads * kLines);
}

}  // namespace
}  // namespace tkv::test
