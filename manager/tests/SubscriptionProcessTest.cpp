// Subscriptions across processes: test clients in processes of their own register with the
// running program (a silent stack, a fake ENS seam) and receive what the registry fans out
// through the mailboxes; a killed subscriber goes at once with its machine registration.
#include <mutex>
#include <sstream>

#include "EnsSeam.h"
#include "FrameRegistry.h"
#include "ManagerFixture.h"
#include "PeerProcess.h"

namespace trellan {
namespace {

using test::ManagerFixture;
using test::SilentStack;
using testing_platform::PeerProcess;

// Notes each call as its name and decimal event id, for example "ENSRegisterForEvent 25", so a
// test can compare whole call lists. The lock lets the test read the list while the manager may be
// calling in.
class RecordingEns final : public EnsSeam {
public:
    std::int32_t Call(EnsCall call, std::uint32_t eventId, void*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::string(EnsCallName(call)) + " " + std::to_string(eventId));
        return 1;
    }
    // Empties the list as it returns it, so each comparison covers only the calls made since the
    // previous one.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class SubscriptionProcessTest : public ManagerFixture {
protected:
    // Has to succeed before a client starts. Polls the ping up to 3000 times with 10 ms pauses, so
    // a manager that never answers gives false after some 30 s.
    bool StartSilent() {
        ProgramOptions options;
        options.stack = &Stack();
        options.ens = &ens_;
        if (!Start(std::move(options))) return false;
        for (int i = 0; i < 3000; ++i) {
            if (Ping()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // One stack serves all cases of this process; it is built on first use and outlives each
    // fixture.
    static SilentStack& Stack() {
        static SilentStack stack;
        return stack;
    }
    static std::unique_ptr<PeerProcess> StartClient() {
        auto client = std::make_unique<PeerProcess>(std::vector<std::string>{}, TKV_TEST_CLIENT);
        // EXPECT, because ASSERT needs a function returning void; a failed start is reported and
        // the case runs on.
        EXPECT_TRUE(client->Started());
        return client;
    }
    // Machine event 57 (platform notification, event id 25) as the stack delivers it.
    void PlatformEvent() {
        // A local, so its address is good only during the call below. Its value is what
        // subscribers see as payload=00000003.
        std::uint32_t platform = 3;
        Program().Registry().OnMachineEvent(57, reinterpret_cast<LPARAM>(&platform));
    }
    std::size_t Subscriptions() {
        // The cast is unchecked: it holds only while the program's registry is a FrameRegistry.
        return static_cast<FrameRegistry&>(Program().Registry()).Routines().Snapshot().size();
    }

    RecordingEns ens_;
};

TEST_F(SubscriptionProcessTest, TwoSubscribersOfOneEventEachFetchTheirOwnRecord) {
    ASSERT_TRUE(StartSilent());
    auto first = StartClient();
    auto second = StartClient();
    // The last word is the event id in hex: 00000019 is 25, the id the seam records. Each
    // subscriber causes a machine registration of its own, even for the same event.
    EXPECT_EQ(first->Command("register 4 window 1201 relay 00000019"), "ok 0 1");
    EXPECT_EQ(second->Command("register 4 window 1202 relay 00000019"), "ok 0 1");
    EXPECT_EQ(ens_.Take(), (std::vector<std::string>{"ENSRegisterForEvent 25", "ENSRegisterForEvent 25"}));
    const std::string firstWindow = PeerProcess::Words(first->Command("window")).at(0);
    const std::string secondWindow = PeerProcess::Words(second->Command("window")).at(0);

    PlatformEvent();
    std::string line;
    ASSERT_TRUE(first->WaitNotice("relay 1026 57 ", &line));
    EXPECT_NE(line.find("fetched=0/1 window=" + firstWindow + " message=1201 header=99"), std::string::npos) << line;
    EXPECT_NE(line.find("payload=00000003"), std::string::npos) << line;
    ASSERT_TRUE(second->WaitNotice("relay 1026 57 ", &line));
    EXPECT_NE(line.find("fetched=0/1 window=" + secondWindow + " message=1202 header=99"), std::string::npos) << line;
    // The other's key is not theirs to fetch.
    std::istringstream words(line);
    // The second wait overwrote line, so the key read here is the one posted to the second client.
    std::string relayWord, message, code, key;
    words >> relayWord >> message >> code >> key;
    EXPECT_EQ(PeerProcess::Words(first->Command("fetch " + key)).at(1), "0");
    // Both fetches took their records out, so none remains.
    EXPECT_EQ(Program().Records().Size(), 0u);
}

TEST_F(SubscriptionProcessTest, AKilledSubscriberGoesWithItsMachineRegistration) {
    ASSERT_TRUE(StartSilent());
    auto client = StartClient();
    EXPECT_EQ(client->Command("register 4 window 1201 relay 00000019"), "ok 0 1");
    EXPECT_EQ(client->Command("notify window 1201 28 0 relay"), "ok 0 1");
    // Drops the registration made above, leaving only what the kill causes for the later
    // comparison.
    ens_.Take();
    client->Kill();
    EXPECT_NE(client->Wait(), -1);

    // The manager finds the program ended, with no post: both its subscriptions go at once, the
    // event's machine registration with them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Subscriptions() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Subscriptions(), 0u);
    // One call for two subscriptions: only the registered event had a machine registration, the
    // notify subscription had none.
    EXPECT_EQ(ens_.Take(), (std::vector<std::string>{"ENSUnregisterForEvent 25"}));
    PlatformEvent();
    EXPECT_TRUE(ens_.Take().empty());
    EXPECT_EQ(Program().Records().Size(), 0u);
}

TEST_F(SubscriptionProcessTest, ALateLinkEstablishedSubscriberIsToldAtOnce) {
    ASSERT_TRUE(StartSilent());
    // False means no one was told, yet the link counts as up from here on, which is why the client
    // below hears of it on subscribing.
    EXPECT_FALSE(Program().Registry().NotifyLinkEstablished());  // nobody yet
    auto client = StartClient();
    EXPECT_EQ(client->Command("notify window 1201 97 0 relay"), "ok 0 1");
    std::string line;
    ASSERT_TRUE(client->WaitNotice("relay 1026 56 ", &line));
    EXPECT_NE(line.find("fetched=0/1"), std::string::npos) << line;

    Program().Registry().FanOutLinkStatus(77, 2);  // the link is lost
    auto late = StartClient();
    EXPECT_EQ(late->Command("notify window 1202 97 0 relay"), "ok 0 1");
    // Passes only if 300 ms go by without the notice.
    EXPECT_FALSE(late->WaitNotice("relay 1026 56 ", &line, 300)) << "nothing while the link is down";
    // The first client is still subscribed and could account for this true by itself; the wait
    // below shows that the late one was told too.
    EXPECT_TRUE(Program().Registry().NotifyLinkEstablished());
    ASSERT_TRUE(late->WaitNotice("relay 1026 56 ", &line));
}

}  // namespace
}  // namespace trellan
