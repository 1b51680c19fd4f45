// The Communications Status dialog's logic over a real window and its timer, on the virtual
// clock, with a recording host.
#include <gtest/gtest.h>

#include <platform/MessageBox.h>

#include "CommStatusLogic.h"
#include "UiTestEnv.h"

namespace trellan {
namespace {

using Calls = std::vector<std::string>;
using Message = test::TargetWindow::Message;

// Checks the Communications Status logic without its dialog. A plain window passes its messages to
// OnMessage, the host writes each call down as a string, and target_ collects what is posted to
// it. Time is virtual: a test moves it with Advance, then reads the calls with Take, which empties
// the record, and the state with view(). SetEstablish or SetModeFailed chooses what the next Open
// does, and Closed ends one run before the same object is opened again.
constexpr UINT kStartup = 1236;
const std::string kEstablishing = "Establishing Machine Communications";

class CommStatus : public test::SuiteFixture {
protected:
    // With own set, the host writes "own" in place of this window's handle, so the expected
    // strings do not depend on its value. The body runs after the members are built, so window_
    // already has a handle.
    CommStatus() { host_.own = window_.handle(); }

    // Opens the dialog in mode 1 with the frame's target; the opening's calls are taken.
    void OpenEstablishing() {
        // The target has to be set before Open, which starts establishing at once. The calls Open
        // makes stay in host_ until a test takes them.
        logic_.SetEstablish(target_.handle(), kStartup);
        logic_.Open(window_.handle());
    }
    // Moves the clock by ms and handles what became due.
    void Advance(std::uint64_t ms) {
        // Moving the clock only makes the timer due; the pump is what delivers it to the window.
        clock_.Advance(ms);
        test::Pump();
    }

    // Members are built in this order and destroyed in reverse, so the clock is there before and
    // after everything that may read it.
    platform::VirtualClock clock_{1000};
    platform::ScopedClock scoped_{clock_};
    test::RecordingHost host_;
    test::TargetWindow target_;
    CommStatusLogic logic_{host_};
    // Declared last so that it is destroyed first: its lambda calls logic_, which must still exist
    // for any message that arrives.
    testing_platform::FnWindow window_{
        [this](UINT m, WPARAM w, LPARAM l) -> LRESULT { return logic_.OnMessage(m, w, l) ? 1 : 0; }};
};

TEST_F(CommStatus, RetriesEveryTenSecondsWithTheDelayMissingAndCountsOnTheStatusLine) {
    OpenEstablishing();
    EXPECT_EQ(host_.Take(), (Calls{"ClearQueue 21", "DiagSync own 1225"}));
    EXPECT_EQ(Get("OSTRAND", "CommRecoveryDelay"), "10000");
    EXPECT_EQ(logic_.view().text, kEstablishing);
    EXPECT_FALSE(logic_.view().okEnabled);

    // A retry clears queues 2 and 0, where the opening clears 21; both then send the same sync
    // request.
    const Calls retry{"ClearQueue 2", "ClearQueue 0", "DiagSync own 1225"};
    const char* const texts[] = {"\r\n1", "\r\n12", "\r\n123"};
    for (const char* expected : texts) {
        // The clock starts at 1000, so the retries fall due at 11000, 21000 and 31000, and one
        // millisecond earlier nothing may have been sent.
        Advance(9999);
        EXPECT_EQ(host_.Take(), Calls{}) << "no retry before the delay";
        Advance(1);
        EXPECT_EQ(host_.Take(), retry);
        EXPECT_EQ(logic_.view().text, kEstablishing + expected);
    }
    EXPECT_EQ(logic_.attempts(), 3);
    EXPECT_FALSE(logic_.view().ended);
    // Retries alone tell the target nothing; a post comes only with the sync answer.
    EXPECT_TRUE(target_.received.empty());
}

TEST_F(CommStatus, DelaySettingBelowOneCountsAsMissing) {
    const struct {
        const char* value;  // nullptr: no key
        const char* stored;
        int used;
    } rows[] = {
        {nullptr, "10000", 10000},       {"0", "10000", 10000},  {"-5", "10000", 10000},
        {"-2147483648", "10000", 10000}, {"2500", "2500", 2500}, {"junk", "10000", 10000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value ? row.value : "missing");
        // A null value deletes the key, which matters because the previous row's Open may have
        // stored one.
        WritePrivateProfileString("OSTRAND", "CommRecoveryDelay", row.value, "tkvsetup32.ini");
        logic_.SetEstablish(target_.handle(), kStartup);
        logic_.Open(window_.handle());
        EXPECT_EQ(Get("OSTRAND", "CommRecoveryDelay"), row.stored);
        EXPECT_EQ(logic_.delayMs(), row.used);
        host_.Take();
        // For the 2500 row this stops at 2499 with no attempt, and the next millisecond brings the
        // first.
        Advance(static_cast<std::uint64_t>(row.used) - 1);
        EXPECT_EQ(logic_.attempts(), 0);
        Advance(1);
        EXPECT_EQ(logic_.attempts(), 1);
        logic_.Closed();
    }
}

TEST_F(CommStatus, TheSyncAnswerPostsTheTargetAndEndsWhicheverOfTheTwoMessages) {
    for (UINT answer : {1225u, 1224u}) {
        SCOPED_TRACE(answer);
        // received only grows, so the second answer's round has to start from an empty list.
        target_.received.clear();
        OpenEstablishing();
        Advance(10000);
        host_.Take();
        SendMessage(window_.handle(), answer, 0, 0);
        // SendMessage runs the handler at once, but the handler posts to the target, so the post
        // is seen only after a pump.
        test::Pump();
        EXPECT_EQ(target_.received, (std::vector<Message>{{kStartup, 2, 0}}));
        EXPECT_TRUE(logic_.view().ended);
        EXPECT_EQ(logic_.view().result, IDOK);
        // Three full delays pass here, enough for three retries if the timer were still running.
        Advance(30000);
        EXPECT_EQ(host_.Take(), Calls{}) << "the timer was killed";
        SendMessage(window_.handle(), answer, 0, 0);
        test::Pump();
        EXPECT_EQ(target_.received.size(), 1u) << "one answer, one post";
        logic_.Closed();
    }
}

TEST_F(CommStatus, EscapeAndOkAreIgnoredWhileEstablishingOnlyTheClosePathEndsIt) {
    OpenEstablishing();
    logic_.Cancel();
    logic_.Ok();
    EXPECT_FALSE(logic_.view().ended);
    // A link loss while the dialog runs changes the mode only: the retries go on.
    logic_.SetModeFailed();
    logic_.Cancel();
    EXPECT_FALSE(logic_.view().ended);
    // Drops the opening's calls, so the comparison at the end covers just what came after this
    // point.
    host_.Take();
    Advance(10000);
    EXPECT_EQ(logic_.attempts(), 1);
    // End takes the caller's result and works in a state where Cancel and Ok do nothing.
    logic_.End(IDCANCEL);
    EXPECT_TRUE(logic_.view().ended);
    EXPECT_EQ(logic_.view().result, IDCANCEL);
    logic_.Closed();
    Advance(30000);
    EXPECT_EQ(host_.Take(), (Calls{"ClearQueue 2", "ClearQueue 0", "DiagSync own 1225"}))
        << "only the retry before the end";
    EXPECT_TRUE(target_.received.empty());
}

TEST_F(CommStatus, ModeFailedShowsTheFailureAndEndsByOkOrEscape) {
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "OK");
        logic_.SetModeFailed();
        logic_.Open(window_.handle());
        EXPECT_EQ(logic_.view().text, "Machine Communications Has Failed.  Select OK to try to reconnect");
        EXPECT_TRUE(logic_.view().okEnabled);
        EXPECT_EQ(host_.Take(), Calls{}) << "no sync, no queue cleared";
        // Both ways out give IDOK here, so the caller cannot tell Escape from OK.
        escape ? logic_.Cancel() : logic_.Ok();
        EXPECT_TRUE(logic_.view().ended);
        EXPECT_EQ(logic_.view().result, IDOK);
        logic_.Closed();
    }
}

TEST_F(CommStatus, EstablishingAgainInTheOpenDialogStartsOver) {
    OpenEstablishing();
    Advance(10000);
    Advance(10000);
    ASSERT_EQ(logic_.view().text, kEstablishing + "\r\n12");
    host_.Take();
    test::TargetWindow other;
    // Puts the restart in the middle of a delay: the old timer would fire after 6000 more, inside
    // the 9999 checked below, while the new one needs the full 10000.
    Advance(4000);
    logic_.StartEstablishing(other.handle(), 1300);
    EXPECT_EQ(host_.Take(), (Calls{"ClearQueue 21", "DiagSync own 1225"}));
    EXPECT_EQ(logic_.view().text, kEstablishing);
    EXPECT_EQ(logic_.attempts(), 0);
    Advance(9999);
    EXPECT_EQ(logic_.attempts(), 0) << "the old timer was replaced";
    Advance(1);
    EXPECT_EQ(logic_.view().text, kEstablishing + "\r\n1");
    // The answer must go to the target and message given last, with nothing for the first target.
    SendMessage(window_.handle(), 1225, 0, 0);
    test::Pump();
    EXPECT_TRUE(target_.received.empty());
    EXPECT_EQ(other.received, (std::vector<Message>{{1300, 2, 0}}));
}

TEST_F(CommStatus, WithoutItsWindowNothingRuns) {
    // With no window, this only keeps the target and the mode; no call goes out until Open.
    logic_.StartEstablishing(target_.handle(), kStartup);
    logic_.End(IDCANCEL);
    logic_.Cancel();
    EXPECT_EQ(host_.Take(), Calls{});
    EXPECT_FALSE(logic_.view().ended);
    EXPECT_EQ(logic_.mode(), CommStatusLogic::kModeEstablishing);
    logic_.Open(window_.handle());  // the kept target is established on opening
    EXPECT_EQ(host_.Take(), (Calls{"ClearQueue 21", "DiagSync own 1225"}));
    SendMessage(window_.handle(), 1224, 0, 0);
    test::Pump();
    // The post carries 2 here with no retry made, as it does after one, so the 2 is no count of
    // attempts.
    EXPECT_EQ(target_.received, (std::vector<Message>{{kStartup, 2, 0}}));
}

}  // namespace
}  // namespace trellan
