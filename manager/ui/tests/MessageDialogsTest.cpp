// The Warning, Timed Message and Reading Configuration dialogs' logic, and the centring rule, on
// real windows and the virtual clock.
#include <gtest/gtest.h>

#include <platform/Messages.h>

#include "Centring.h"
#include "ReadingConfigLogic.h"
#include "TimedMessageLogic.h"
#include "QtTestEnv.h"
#include "UiTestEnv.h"
#include "WarningLogic.h"

namespace trellan {
namespace {

using Calls = std::vector<std::string>;

// Runs the centring rule on plain numbers, then the logic of three dialogs through their own
// calls, reading back the view and the calls made to a recording host. The Warning and Timed
// Message tests forward the messages of a real window to the logic; a timer takes effect once the
// virtual clock has moved and the queue has been pumped. The Reading Configuration tests need no
// clock: what carries over between openings is one profile key.
TEST(Centring, CentresDroppingRemaindersAndNeverGoesBelowZero) {
    const struct {
        int W, H, w, h;
        Origin at;
    } rows[] = {
        {1024, 768, 300, 200, {362, 284}}, {1024, 768, 301, 201, {362, 284}}, {1023, 767, 300, 200, {361, 283}},
        {1024, 768, 1024, 768, {0, 0}},    {1024, 768, 1025, 769, {0, 0}},    {1024, 768, 2000, 100, {0, 334}},
        {1025, 768, 1024, 100, {0, 334}},  {10, 10, 11, 11, {0, 0}},          {0, 0, 0, 0, {0, 0}},
    };
    // The two sizes are halved separately, each dropping its remainder, before the subtraction:
    // 1024 and 301 give 512 - 150 = 362, where halving the difference 723 would give 361.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.W) + "x" + std::to_string(r.H) + " " + std::to_string(r.w) + "x" +
                     std::to_string(r.h));
        const Origin at = CentredOrigin(r.W, r.H, r.w, r.h);
        EXPECT_EQ(at.x, r.at.x);
        EXPECT_EQ(at.y, r.at.y);
    }
}

// Member order matters: the window comes last because its handler calls logic_, so it is built
// after the logic and destroyed before it. The clock is scoped in before Open can start a timer.
class Warning : public test::SuiteFixture {
protected:
    Warning() { logic_.Open(window_.handle()); }
    void Advance(std::uint64_t ms) {
        clock_.Advance(ms);
        test::Pump();
    }
    platform::VirtualClock clock_{1000};
    platform::ScopedClock scoped_{clock_};
    test::RecordingWarningHost host_;
    WarningLogic logic_{host_};
    testing_platform::FnWindow window_{
        [this](UINT m, WPARAM w, LPARAM l) -> LRESULT { return logic_.OnMessage(m, w, l) ? 1 : 0; }};
};

TEST_F(Warning, YesAsksOnceForModeFourAndClosesTenSecondsLater) {
    EXPECT_FALSE(logic_.view().messageVisible);
    logic_.Queue();
    logic_.Yes();
    logic_.Yes();
    logic_.No();
    EXPECT_EQ(host_.Take(), (Calls{"ShowJobQueueDialog", "ChangeSystemMode 4"}));
    EXPECT_EQ(logic_.view().message, "Please Wait ...");
    EXPECT_TRUE(logic_.view().messageVisible);
    EXPECT_FALSE(logic_.view().yesEnabled);
    EXPECT_FALSE(logic_.view().noEnabled);
    // Nine steps of 1000 ms and one of 999 stop at 9999 ms, one short of the close. Raises at 3, 6
    // and 9 seconds make the three counted below.
    for (int second = 0; second < 9; ++second) Advance(1000);
    Advance(999);
    EXPECT_FALSE(logic_.view().ended) << "No is disabled after Yes";
    EXPECT_EQ(logic_.view().raises, 3);
    Advance(1);
    EXPECT_TRUE(logic_.view().ended);
    logic_.Closed();
    // A second Closed must not close the job queue dialog again.
    logic_.Closed();
    EXPECT_EQ(host_.Take(), Calls{"CloseJobQueueDialog"});
    Advance(30000);
    EXPECT_EQ(logic_.view().raises, 3) << "timers go with the window";
}

TEST_F(Warning, NoClosesAtOnceAndTheRaisesRunUntilThen) {
    Advance(3000);
    Advance(3000);
    EXPECT_EQ(logic_.view().raises, 2);
    logic_.No();
    EXPECT_TRUE(logic_.view().ended);
    EXPECT_EQ(host_.Take(), Calls{});
    // The queue dialog is closed here although Queue was never called.
    logic_.Closed();
    EXPECT_EQ(host_.Take(), Calls{"CloseJobQueueDialog"});
}

// Holds no logic of its own, since the test builds two with different arguments, each declared
// before the window that forwards to it.
class TimedMessage : public test::SuiteFixture {
protected:
    void Advance(std::uint64_t ms) {
        clock_.Advance(ms);
        test::Pump();
    }
    platform::VirtualClock clock_{1000};
    platform::ScopedClock scoped_{clock_};
};

TEST_F(TimedMessage, ClosesAfterItsTimeOrStaysWithTimeZero) {
    // Caption id 0 falls back to the default caption, while 27 picks the text.
    TimedMessageLogic timed = TimedMessageLogic::FromIds(0, 27, 5000);
    EXPECT_EQ(timed.caption(), "Timed Message Dlg");
    EXPECT_EQ(timed.text(), "Main Controller Communications Re-Established!");
    testing_platform::FnWindow window{
        [&](UINT m, WPARAM w, LPARAM l) -> LRESULT { return timed.OnMessage(m, w, l) ? 1 : 0; }};
    timed.Open(window.handle());
    Advance(4999);
    EXPECT_FALSE(timed.ended());
    Advance(1);
    EXPECT_TRUE(timed.ended());

    TimedMessageLogic stays("Lost", "", 0);
    EXPECT_EQ(stays.caption(), "Lost");
    testing_platform::FnWindow other{
        [&](UINT m, WPARAM w, LPARAM l) -> LRESULT { return stays.OnMessage(m, w, l) ? 1 : 0; }};
    stays.Open(other.handle());
    Advance(3600000);
    EXPECT_FALSE(stays.ended());
    EXPECT_TRUE(stays.OnMessage(WM_TIMER, 7, 0)) << "any timer closes it";
    EXPECT_TRUE(stays.ended());
}

class ReadingConfig : public test::SuiteFixture {};

TEST_F(ReadingConfig, AutoCloseIsOnOnlyForExactlyTrue) {
    const struct {
        const char* stored;  // nullptr: no key
        bool on;
    } rows[] = {{nullptr, false}, {"TRUE", true}, {"true", false}, {"FALSE", false}, {"TRUE ", true}, {"1", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored ? row.stored : "missing");
        // A null value deletes the key, which gives the "missing" row.
        WritePrivateProfileString("OSTRAND", "AutoCloseCfg", row.stored, "tkvsetup32.ini");
        ReadingConfigLogic logic;
        logic.Open();
        EXPECT_EQ(logic.view().autoCloseChecked, row.on);
        EXPECT_EQ(logic.CloseRequested(), row.on);
        logic.Closed();
        // Closed writes the state back in its plain form, so "true", "1" and a missing key all end
        // up as FALSE.
        EXPECT_EQ(Get("OSTRAND", "AutoCloseCfg"), row.on ? "TRUE" : "FALSE");
    }
}

TEST_F(ReadingConfig, ATickCountsOnlyThroughCloseAndFromTheNextRead) {
    ReadingConfigLogic logic;
    logic.AppendLine("before the first opening");
    EXPECT_EQ(logic.view().progress, "");
    logic.Open();
    logic.AppendLine("Reading system configuration");
    logic.AppendLine("Reading trays");
    EXPECT_EQ(logic.view().progress, "Reading system configuration\r\nReading trays");
    logic.SetChecked(true);
    // CloseRequested goes by the state taken at Open, not by the box as it stands now.
    EXPECT_FALSE(logic.CloseRequested()) << "a tick during a read does not close that read's dialog";
    logic.Closed();  // Escape
    EXPECT_EQ(Get("OSTRAND", "AutoCloseCfg"), "FALSE");

    logic.Open();
    logic.SetChecked(true);
    logic.Close();
    logic.Closed();
    EXPECT_EQ(Get("OSTRAND", "AutoCloseCfg"), "TRUE");
    logic.Open();
    EXPECT_TRUE(logic.CloseRequested()) << "the next read closes the dialog at its end";
}

}  // namespace
}  // namespace trellan
