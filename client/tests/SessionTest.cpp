// The session calls against a fake manager in this process: the ping loop, registering, the
// count InitSystem returns, and what SelvaneTerminateSession removes and closes. Time runs on a
// virtual clock; the ping loop's pauses advance it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeManager.h"
#include "Helpers.h"
#include "Selvane32.h"
#include "SelvaneLibrary.h"
#include "TrellanRpcInterface.h"
#include "TrellanStubs.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"

namespace {

using selvane::SelvaneLibrary;
using selvane_test::FakeManager;
using namespace trellan;

// Runs session calls of a SelvaneLibrary against a fake manager that counts calls and lets a test
// script its answers. The fixture swaps out what would touch the machine: launches are recorded,
// message boxes are captured, and pauses move a virtual clock. Each test builds its library from
// Options() after SetUp has started the manager, then compares return values with the calls the
// manager saw. The library is a local of the test, so it is gone before the fixture members its
// callbacks use.
class SelvaneSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument overwrites a value inherited from the environment, so the launch line
        // a test expects does not depend on the machine. TearDown removes the variable and does
        // not restore an earlier value.
        setenv("TKV_INSTALL_DIR", "/nonexistent-install", 1);
        ASSERT_TRUE(manager.Start());
    }
    void TearDown() override { unsetenv("TKV_INSTALL_DIR"); }

    SelvaneLibrary::Options Options() {
        SelvaneLibrary::Options o;
        o.launch = [this](const char* line, std::uint32_t) {
            std::lock_guard g(lock);
            launches.emplace_back(line);
            return 33u;
        };
        // The pause returns at once and moves the clock by the same amount, so 20 seconds of
        // pinging cost no real waiting and the ping times come out exact.
        o.pause = [this](DWORD ms) { clock.Advance(ms); };
        // Off by default, so the binds and calls a test counts come from its own calls. The test
        // of the first call after load turns it on.
        o.runStartupThread = false;
        return o;
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (auto& b : boxes.Boxes()) out.push_back(b.text);
        return out;
    }

    // Declared first and so destroyed last: it still covers the teardown of the other members.
    testing_platform::Watchdog watchdog{std::chrono::seconds(60)};
    platform::VirtualClock clock;
    // Must follow clock, which it refers to; destruction in reverse order then drops the reference
    // first.
    platform::ScopedClock scopedClock{clock};
    platform::RecordingMessageBoxes boxes;
    FakeManager manager;
    std::mutex lock;
    std::vector<std::string> launches;
};

// One ping comes before the loop and 100 in it, at 0, 200 ... 19800, which makes 101. The pause
// after the last one brings the clock to 20000. The explicit Bind is the first bind, the re-bind
// at the start the second, and a third happens halfway, so pings from 10000 on see 3.
TEST_F(SelvaneSession, PingLoopAgainstAManagerThatNeverAnswers) {
    SelvaneLibrary library(Options());
    ASSERT_TRUE(library.Bind());
    std::vector<std::pair<std::uint64_t, unsigned>> pings;  // (time, binds so far)
    manager.SetAnswer(kTrellanPing, [&](const FakeManager::Call& c) {
        pings.emplace_back(c.atMs, library.BindCount());
        return 0;
    });
    EXPECT_EQ(library.RegisterToTrellanEx(TRUE), FALSE);
    ASSERT_EQ(pings.size(), 101u);
    EXPECT_EQ(pings.front(), std::make_pair(std::uint64_t{0}, 2u));  // re-bound at the start
    for (const auto& [at, binds] : pings) EXPECT_EQ(binds, at < 10000 ? 2u : 3u) << at;
    EXPECT_EQ(pings.back().first, 19800u);
    EXPECT_EQ(clock.NowMs(), 20000u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Selvane32 Ping Failure"});
}

TEST_F(SelvaneSession, PingLoopAgainstAManagerThatAppearsAt3000ms) {
    SelvaneLibrary library(Options());
    manager.SetAnswer(kTrellanPing, [](const FakeManager::Call& c) { return c.atMs >= 3000; });
    EXPECT_NE(library.RegisterToTrellanEx(TRUE), FALSE);
    EXPECT_EQ(manager.CountOf(kTrellanPing), 17u);  // 0, then 0, 200 ... 3000
    EXPECT_EQ(clock.NowMs(), 3200u);                // the answered ping's pause too
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Registers with FALSE, where a single unanswered ping is enough to fail. The result starts at -1,
// which is neither TRUE nor FALSE, so it shows that the call has not returned yet.
TEST_F(SelvaneSession, AStalledPingTimesOutAfter2000ms) {
    manager.SetBehaviour(kTrellanPing, FakeManager::Behaviour::Stall);
    SelvaneLibrary library(Options());
    std::atomic<int> result{-1};
    std::thread caller([&] { result = library.RegisterToTrellanEx(FALSE); });
    // The clock may move only once the ping has reached the manager; advanced earlier, the time
    // would pass before the call began and not count towards its timeout.
    ASSERT_TRUE(manager.WaitForCalls(kTrellanPing, 1));
    clock.Advance(1999);
    EXPECT_EQ(result.load(), -1);
    clock.Advance(1);
    caller.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Selvane32 Ping Failure"});
    manager.Release();
}

TEST_F(SelvaneSession, SecondInitSystemWhileTheManagerAnswersLaunchesNothing) {
    SelvaneLibrary library(Options());
    EXPECT_EQ(library.InitSystem(0, ""), 1);
    EXPECT_EQ(library.InitSystem(0, ""), 2);
    EXPECT_EQ(launches, std::vector<std::string>{".\\trellan32.exe"});
    EXPECT_EQ(manager.CountOf(kTrellanAddClient), 2u);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(SelvaneSession, InitSystemReturnsTheCountWhateverItIs) {
    struct Row {
        std::int64_t count;
        std::int32_t result;
    };
    for (const Row row : {Row{0, 0}, Row{-2, -2}, Row{7, 7}}) {
        // A fixed answer, not a running count: InitSelvaneDLL asks again and gets the same number,
        // so 7 is followed by 7 and not by 8.
        manager.SetAnswer(kTrellanAddClient, row.count);
        SelvaneLibrary library(Options());
        EXPECT_EQ(library.InitSystem(0, ""), row.result) << row.count;
        EXPECT_EQ(library.InitSelvaneDLL(0), row.result) << row.count;
    }
    // -1 exactly when the registration or the ping failed.
    manager.SetBehaviour(kTrellanAddClient, FakeManager::Behaviour::Fail);
    SelvaneLibrary failing(Options());
    EXPECT_EQ(failing.InitSystem(0, ""), -1);
}

// InitSystem adds one client to clientsBefore and the terminate takes it away again. With 1
// before, the count goes 1, 2, 1 and others remain, so no close; with 0 it goes 0, 1, 0 and the
// close call follows. A failed addition leaves nothing to remove, and a failed remove gives no
// count that could lead to a close.
TEST_F(SelvaneSession, TerminateRemovesOnlyWhatWasAdded) {
    struct Row {
        const char* name;
        std::int32_t clientsBefore;  // in the manager, before this program's InitSystem
        bool failAdd, failRemove;
        std::size_t removes, closes;
    };
    const Row rows[] = {
        {"2 to 1", 1, false, false, 1, 0},           {"1 to 0", 0, false, false, 1, 1},
        {"0 to -1", -1, false, false, 1, 0},  // a negative count closes nothing
        {"InitSystem failed", 0, true, false, 0, 0}, {"the remove failed", 0, false, true, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeManager fake;
        // The fixture's manager gives up the interface so that this row's own fake, with fresh
        // counts, can serve it.
        manager.Stop();
        ASSERT_TRUE(fake.Start());
        fake.SetClientCount(row.clientsBefore);
        if (row.failAdd) fake.SetBehaviour(kTrellanAddClient, FakeManager::Behaviour::Fail);
        if (row.failRemove) fake.SetBehaviour(kTrellanRemoveClient, FakeManager::Behaviour::Fail);
        SelvaneLibrary library(Options());
        library.InitSystem(0, "");
        EXPECT_EQ(library.SelvaneTerminateSession(), TRUE);  // the binding is freed in every case
        EXPECT_FALSE(library.Bound());
        EXPECT_EQ(fake.CountOf(kTrellanRemoveClient), row.removes);
        EXPECT_EQ(fake.CountOf(kTrellanCloseCall), row.closes);
        // Unbound now: nothing reaches the manager, nothing reconnects by itself.
        const std::size_t calls = fake.Calls().size();
        EXPECT_EQ(library.PingTrellan(), FALSE);
        EXPECT_EQ(library.SelvaneTerminateSession(), FALSE);  // not bound
        EXPECT_EQ(fake.Calls().size(), calls);
    }
}

// The free functions act on the library that ScopedLibrary installs for this scope. The close call
// does not stop the fake, so the later terminate still finds a manager to remove its client from.
TEST_F(SelvaneSession, ExportsThroughTheInstalledLibrary) {
    SelvaneLibrary library(Options());
    selvane::ScopedLibrary installed(library);
    EXPECT_EQ(InitSystem(0, 0, 0, ""), 1);
    EXPECT_EQ(InitSelvaneDLL(0, 0, 0), 2);
    EXPECT_NE(RegisterToTrellanEx(0), 0);
    EXPECT_NE(RegisterToTrellan(), 0);
    EXPECT_NE(PingTrellan(), 0);
    EXPECT_NE(UnconditionalShutdown(), 0);  // whatever the count
    EXPECT_EQ(manager.CountOf(kTrellanCloseCall), 1u);
    EXPECT_EQ(manager.CountOf(kTrellanRemoveClient), 0u);
    EXPECT_EQ(SelvaneTerminateSession(), 1);
    EXPECT_EQ(manager.CountOf(kTrellanRemoveClient), 1u);  // 2 to 1: no close
    EXPECT_EQ(manager.CountOf(kTrellanCloseCall), 1u);
}

// Four threads ping while the binding is replaced 200 times under them. A ping may fail while the
// library is unbound, so only answered ones are counted, and the test asks for a minimum rather
// than an exact number.
TEST_F(SelvaneSession, ReBindsWhileCallsAreInFlight) {
    SelvaneLibrary library(Options());
    ASSERT_TRUE(library.Bind());
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            while (!stop) answered += library.PingTrellan() ? 1 : 0;
        });
    for (int i = 0; i < 200; ++i) {
        if (i % 3 == 2) library.Unbind();
        // Runs last in each round, also after an Unbind, so the loop ends bound and the callers
        // can still reach 100 answers.
        library.Rebind();
    }
    // Waits in real time, since the virtual clock stands still here; the bound of 20000 rounds
    // keeps a broken binding from hanging the test.
    for (int i = 0; i < 20000 && answered < 100; ++i) usleep(100);
    stop = true;
    for (auto& c : callers) c.join();
    EXPECT_GE(answered.load(), 100);
}

// Right after load the first call already has the binding and the relay thread's id, and the
// manager's post to that thread is taken.
TEST_F(SelvaneSession, TheFirstCallAfterLoadCarriesTheRelayThreadsId) {
    SelvaneLibrary::Options o = Options();
    o.runStartupThread = true;
    SelvaneLibrary library(o);
    const DWORD relay = library.RelayThreadId();
    auto client = library.Client();
    ASSERT_NE(client, nullptr);
    ASSERT_NE(relay, 0u);
    bool taken = false;
    ASSERT_EQ(TrellanForwardDiagCall(*client, 1, 1025, nullptr, 1, relay, &taken), Status::Ok);
    EXPECT_TRUE(taken);
    ASSERT_EQ(manager.CountOf(kTrellanForwardDiagCall), 1u);
    EXPECT_EQ(manager.CallsOf(kTrellanForwardDiagCall)[0].args.relayThread, relay);
    // Only the post itself is checked, by its nonzero key. The relay has no table for message
    // 1044, so nothing is delivered to a window.
    EXPECT_NE(manager.PostRecord(relay, 1044, {1, 1025, 99}, {}), 0u);
}

}  // namespace

namespace {

// The manager refuses the addition (it closes): InitSystem waits until the process holding the
// manager's class gives it up, then asks again and answers that count; a holder that never gives
// it up ends the wait after its bound, with -1.
TEST_F(SelvaneSession, AnAdditionRefusedWhileTheManagerClosesWaitsForItsEndAndAsksAgain) {
    struct Row {
        const char* name;
        int holderLooks;  // looks at the class before its holder is gone; -1: never
        std::int32_t result;
    };
    for (const Row row : {Row{"the closing manager ends", 5, 3}, Row{"it never ends", -1, -1}}) {
        SCOPED_TRACE(row.name);
        int refused = 0;
        // Counts every addition asked, not just the refused one: the first throws, which fails the
        // call, and later ones answer 3.
        manager.SetAnswer(kTrellanAddClient, [&refused](const FakeManager::Call&) -> std::int64_t {
            if (refused++ == 0) throw std::runtime_error("the manager is closing");
            return 3;
        });
        int looks = 0;
        SelvaneLibrary::Options o = Options();
        o.managerClassHolder = [&looks, &row]() -> DWORD {
            // A nonzero id means the class is still held. With holderLooks 5, looks 0 to 4 see the
            // holder and the sixth sees 0; with -1 the first test short-circuits and the holder
            // stays.
            return row.holderLooks < 0 || looks++ < row.holderLooks ? 4242 : 0;
        };
        SelvaneLibrary library(std::move(o));
        const DWORD start = GetTickCount();
        EXPECT_EQ(library.InitSystem(0, ""), row.result);
        const DWORD waited = GetTickCount() - start;
        // Two when the wait ended well, one refused and one answered; one when it ran out, because
        // the library then gives up without asking again.
        EXPECT_EQ(refused, row.result > 0 ? 2 : 1) << "the additions asked";
        if (row.result > 0) {
            EXPECT_LT(waited, selvane::kCloseWaitMs);
            // The library's own additions, not the manager's count of 3: the refused attempt adds
            // nothing.
            EXPECT_EQ(library.AddedClients(), 1);
        } else {
            EXPECT_GE(waited, selvane::kCloseWaitMs);
            EXPECT_EQ(library.AddedClients(), 0);
        }
    }
}

}  // namespace
