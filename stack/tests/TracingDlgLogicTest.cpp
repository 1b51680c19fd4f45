// The trace window's logic: radio buttons and modes, the lines it keeps, the rule that
// empties the list at its 1002nd line, Clear, and automatic scrolling.
#include <gtest/gtest.h>

#include "ui/TracingDlgLogic.h"

namespace tkv {
namespace {

using Logic = TracingDlgLogic;

// Builds a line with defaults that suit most tests: normal level, scrolling on.
TraceLine Line(std::string text, int level = kTraceNormal, bool scroll = true) {
    return TraceLine{std::move(text), level, scroll};
}

TEST(TracingDlgLogic, StartsInNoTracingWithItsButtonSelected) {
    Logic logic;
    EXPECT_EQ(logic.mode(), kTraceNoTracing);
    EXPECT_EQ(logic.CheckedRadioId(), Logic::kNoTracingId);
}

struct RadioCase {
    int controlId;
    int mode;
    int checkedOnOpen;  // control id selected when the dialog opens in that mode, 0: none
};

class TracingDlgRadioTest : public ::testing::TestWithParam<RadioCase> {};

// OnRadio returns whether the mode changed, so from No Tracing the No Tracing button gives false
// and the other four give true. The opening rule is checked on a second object built in that mode:
// Rpc and Tftp have buttons, yet opening in either selects none.
TEST_P(TracingDlgRadioTest, RadioSelectsItsModeAndOpeningSelectsByNumber) {
    const RadioCase& c = GetParam();
    Logic logic(kTraceNoTracing);
    EXPECT_EQ(logic.OnRadio(c.controlId), c.mode != kTraceNoTracing);
    EXPECT_EQ(logic.mode(), c.mode);
    EXPECT_EQ(Logic(c.mode).CheckedRadioId(), c.checkedOnOpen);
}

INSTANTIATE_TEST_SUITE_P(Buttons, TracingDlgRadioTest,
                         ::testing::Values(RadioCase{Logic::kNormalId, kTraceNormal, Logic::kNormalId},
                                           RadioCase{Logic::kVerboseId, kTraceVerbose, Logic::kVerboseId},
                                           RadioCase{Logic::kNoTracingId, kTraceNoTracing, Logic::kNoTracingId},
                                           RadioCase{Logic::kRpcId, kTraceRpc, 0},
                                           RadioCase{Logic::kTftpId, kTraceTftp, 0}),
                         [](const auto& info) { return "Id" + std::to_string(info.param.controlId); });

// Both calls return false, for different reasons: the Clear button selects no mode, and the Rpc
// button selects the mode already set.
TEST(TracingDlgLogic, UnknownControlLeavesTheModeAlone) {
    Logic logic(kTraceRpc);
    EXPECT_FALSE(logic.OnRadio(Logic::kClearId));
    EXPECT_FALSE(logic.OnRadio(Logic::kRpcId));
    EXPECT_EQ(logic.mode(), kTraceRpc);
}

TEST(TracingDlgLogic, LinesWrittenBeforeAModeChangeStillShow) {
    // The writer filtered by the mode it read; the window keeps what reaches it.
    Logic logic(kTraceRpc);
    logic.AddLine(Line("rpc", kTraceRpc));
    logic.OnRadio(Logic::kNoTracingId);
    logic.AddLine(Line("rpc, still on its way", kTraceRpc));
    EXPECT_EQ(logic.lines(), (std::vector<std::string>{"rpc", "rpc, still on its way"}));
}

// The loop fills the list to its limit, indexes 0 to 1000, which makes 1001 lines. Each update
// names the index of the line just added as the place to scroll to.
TEST(TracingDlgLogic, TheLine1002EmptiesTheListAndTakesItselfAlong) {
    Logic logic(kTraceVerbose);
    for (int i = 0; i <= Logic::kLastLineIndex; ++i) {
        const auto update = logic.AddLine(Line("line " + std::to_string(i)));
        ASSERT_TRUE(update.appended);
        ASSERT_EQ(update.scrollTo, i);
    }
    ASSERT_EQ(logic.lines().size(), 1001u);
    EXPECT_EQ(logic.lines().back(), "line 1000");

    // This line is neither kept nor reported as appended. A view that mirrors the list must drop
    // its items and must not add this text.
    const auto emptied = logic.AddLine(Line("line 1001"));
    EXPECT_TRUE(emptied.cleared);
    EXPECT_FALSE(emptied.appended);
    EXPECT_EQ(emptied.scrollTo, 0);  // the top of the emptied list
    EXPECT_TRUE(logic.lines().empty());

    // Indexes start again at 0. The scroll position is the same as in the update before, so only
    // the appended and cleared flags tell the two apart.
    const auto first = logic.AddLine(Line("first of the new list"));
    EXPECT_TRUE(first.appended);
    EXPECT_EQ(first.scrollTo, 0);
    EXPECT_EQ(logic.lines(), (std::vector<std::string>{"first of the new list"}));
}

// Clear resets the scroll target to -1, meaning no target, whereas the list emptied by its limit
// reports 0. The mode stays as it was and the next line takes index 0.
TEST(TracingDlgLogic, ClearEmptiesAndTracingGoesOn) {
    Logic logic(kTraceNormal);
    logic.AddLine(Line("a"));
    logic.AddLine(Line("b"));
    logic.Clear();
    EXPECT_TRUE(logic.lines().empty());
    EXPECT_EQ(logic.scrollTarget(), -1);
    logic.AddLine(Line("c"));
    EXPECT_EQ(logic.lines(), (std::vector<std::string>{"c"}));
    EXPECT_EQ(logic.scrollTarget(), 0);
}

// A result of -1 tells the view to stay where it is, while the stored target keeps its last value,
// here 0. The unscrolled line still takes index 1, so the next scrolling line moves the list to 2.
TEST(TracingDlgLogic, OnlyScrollingLinesMoveTheList) {
    Logic logic(kTraceVerbose);
    EXPECT_EQ(logic.AddLine(Line("stack", kTraceNormal, true)).scrollTo, 0);
    EXPECT_EQ(logic.AddLine(Line("driver, autoscroll off", kTraceNormal, false)).scrollTo, -1);
    EXPECT_EQ(logic.scrollTarget(), 0);
    EXPECT_EQ(logic.AddLine(Line("driver, autoscroll on", kTraceNormal, true)).scrollTo, 2);
    EXPECT_EQ(logic.scrollTarget(), 2);
}

}  // namespace
}  // namespace tkv
