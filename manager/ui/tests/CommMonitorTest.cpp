// The Comm Monitor's logic over a real window, with a recording host: its subscriptions, and
// what each platform event shows and asks for.
#include <gtest/gtest.h>

#include <OrvelXdr.hpp>

#include "CommMonitorLogic.h"
#include "UiTestEnv.h"

namespace trellan {
namespace {

using Calls = std::vector<std::string>;

// Sends real window messages into the logic and compares the host's recorded calls, in order, with
// the expected ones. The member order matters: the logic refers to the host and the window's
// callback uses the logic, so the window is built last and destroyed first.
class CommMonitor : public test::SuiteFixture {
protected:
    CommMonitor() {
        host_.own = window_.handle();
        host_.systemMode = 4;
    }
    void Open() {
        logic_.Open(window_.handle());
        // Discards the calls made by opening, so that later expectations hold just what the event
        // caused.
        host_.Take();
    }
    // Delivers a platform event as the client library does: the decoded record behind lParam,
    // valid only during the send.
    void Deliver(UINT message, std::uint32_t platform) {
        if (message == CommMonitorLogic::kPlatformAvailable) {
            orvelxdr::PlatformNotifyParams record = platform;
            SendMessage(window_.handle(), message, 57, reinterpret_cast<LPARAM>(&record));
            // SendMessage has returned, so the handler is done. Spoiling the record makes a
            // pointer kept past the send read a wrong platform.
            record = 0xDEAD;
        } else {
            orvelxdr::PlatformUnavailableNotifyParams record{platform, 8, 9};
            SendMessage(window_.handle(), message, 58, reinterpret_cast<LPARAM>(&record));
            record = {};
        }
    }

    test::RecordingHost host_;
    CommMonitorLogic logic_{host_};
    testing_platform::FnWindow window_{
        [this](UINT m, WPARAM w, LPARAM l) -> LRESULT { return logic_.OnMessage(m, w, l) ? 1 : 0; }};
};

// Reading the configuration subscribes to both platform events, then asks for a mode change for
// platforms 1 and 2 if they are configured. Platform 0 gets none here, even when it is in the
// configuration.
TEST_F(CommMonitor, SubscribesOnOpeningThenToThePlatformEventsOnceTheConfigurationIsRead) {
    logic_.Open(window_.handle());
    EXPECT_EQ(host_.Take(), (Calls{"RegisterForNotify own 1226 98"}));
    EXPECT_TRUE(logic_.showPlatformMessages()) << "ShowPlatformMsg defaults to 1";
    const struct {
        std::set<int> inConfig;
        Calls modes;
    } rows[] = {
        {{}, {}},
        {{0}, {}},
        {{1}, {"ChangeSystemMode 4 1"}},
        {{2}, {"ChangeSystemMode 4 2"}},
        {{0, 1, 2}, {"ChangeSystemMode 4 1", "ChangeSystemMode 4 2"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.inConfig.size());
        host_.inConfig = row.inConfig;
        // Sent once per row to the same opened logic, so the subscriptions are expected again at
        // each read.
        SendMessage(window_.handle(), CommMonitorLogic::kConfigRead, 0, 0);
        Calls expected{"RegisterForEvent own 1224 25", "RegisterForEvent own 1225 31"};
        expected.insert(expected.end(), row.modes.begin(), row.modes.end());
        EXPECT_EQ(host_.Take(), expected);
    }
}

// Message 1224 reports a platform back and 1225 reports it lost. Each of the six pairs is
// delivered with all platforms configured and then with none, and the recorded order must be
// message, mode change if due, resync.
TEST_F(CommMonitor, EachPlatformEventShowsItsTextThenModeAndResync) {
    const struct {
        UINT message;
        std::uint32_t platform;
        const char* text;
    } rows[] = {
        {1224, 0, "Main Controller Communications Re-Established!"},
        {1225, 0, "Communications loss with Main  Controller!"},
        {1224, 1, "Ess Communications Re-Established!"},
        {1225, 1, "Communications loss with Ess!"},
        {1224, 2, "User Interface Communications Re-Established!"},
        {1225, 2, "Communications loss with User Interface!"},
    };
    Open();
    for (bool inConfig : {true, false}) {
        host_.inConfig = inConfig ? std::set<int>{0, 1, 2} : std::set<int>{};
        for (const auto& row : rows) {
            SCOPED_TRACE(std::to_string(row.message) + " platform " + std::to_string(row.platform) +
                         (inConfig ? " in the configuration" : ""));
            EXPECT_STREQ(CommMonitorLogic::PlatformText(row.message, row.platform), row.text);
            Deliver(row.message, row.platform);
            Calls expected{std::string("ShowTimedMessage ") + row.text + " 10000"};
            // Only a returning platform that is in the configuration has its mode set. Unlike at
            // the configuration read, this includes platform 0.
            if (row.message == 1224 && inConfig)
                expected.push_back("ChangeSystemMode 4 " + std::to_string(row.platform));
            expected.push_back("ResyncPlatform " + std::to_string(row.platform));
            EXPECT_EQ(host_.Take(), expected);
        }
    }
}

// Platform 7 has no text, so the message step drops out while the others stay. It is put in the
// configuration so that its return also shows the mode change.
TEST_F(CommMonitor, APlatformWithoutTextShowsNothingAndIsStillResynchronised) {
    host_.inConfig = {7};
    Open();
    EXPECT_EQ(CommMonitorLogic::PlatformText(1224, 7), nullptr);
    Deliver(1224, 7);
    EXPECT_EQ(host_.Take(), (Calls{"ChangeSystemMode 4 7", "ResyncPlatform 7"}));
    Deliver(1225, 7);
    EXPECT_EQ(host_.Take(), (Calls{"ResyncPlatform 7"}));
}

TEST_F(CommMonitor, AnOpenMessageWithTheSameCaptionIsRaisedEvenWithMessagesOff) {
    for (const char* flag : {"1", "0"}) {
        SCOPED_TRACE(std::string("ShowPlatformMsg=") + flag);
        // Set before Open so that the flag is in place when the logic opens.
        Set("OSTRAND", "ShowPlatformMsg", flag);
        Open();
        EXPECT_EQ(logic_.showPlatformMessages(), flag[0] == '1');
        {
            // Stands for a message already on screen: its caption equals the loss text for
            // platform 1. The inner scope destroys it, so the second delivery finds no such window
            // and the flag alone decides whether a message is shown.
            testing_platform::FnWindow shown(nullptr, {}, "Communications loss with Ess!");
            Deliver(1225, 1);
            EXPECT_EQ(host_.Take(), (Calls{"RaiseWindow " + std::to_string(shown.handle()), "ResyncPlatform 1"}));
        }
        Deliver(1225, 1);
        Calls expected;
        if (flag[0] == '1') expected.push_back("ShowTimedMessage Communications loss with Ess! 10000");
        expected.push_back("ResyncPlatform 1");
        EXPECT_EQ(host_.Take(), expected) << "no window with the caption any more";
    }
}

// Zero is passed on as it is, while a negative time falls back to the 10000 seen in the other
// tests.
TEST_F(CommMonitor, TheMessageTimeComesFromTheSetup) {
    const struct {
        const char* value;
        const char* shown;
    } rows[] = {{"2500", "2500"}, {"0", "0"}, {"-3", "10000"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        Set("OSTRAND", "ShowPlatformMsgTimer", row.value);
        Open();
        Deliver(1224, 2);
        // No mode change is expected, since platform 2 is not put in the configuration here.
        EXPECT_EQ(host_.Take(),
                  (Calls{std::string("ShowTimedMessage User Interface Communications Re-Established! ") + row.shown,
                         "ResyncPlatform 2"}));
    }
}

// With lParam 0 there is no platform to read, so not even a resync may be asked for.
TEST_F(CommMonitor, AnEventWithoutItsRecordIsDropped) {
    Open();
    for (UINT message : {1224u, 1225u}) SendMessage(window_.handle(), message, 57, 0);
    EXPECT_EQ(host_.Take(), Calls{});
}

}  // namespace
}  // namespace trellan
