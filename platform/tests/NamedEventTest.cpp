// Named events across processes: who is woken, what is left when holders go, what is refused.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <span>

#include "PrivateDirs.h"

using namespace testing_platform;
using platform::Event;
using platform::NamedEvent;

namespace {

constexpr const char* kName = "QMV7182Lorrimer32BitEvent";
constexpr UINT kPing = WM_USER + 7;

class NamedEventTest : public PrivateDirsTest {
protected:
    // Where the FIFO behind the event of this name is expected, built from the platform's own
    // directory and file name functions. The tests use it to put something in the way beforehand
    // or to look whether the FIFO is still there.
    static std::string FifoPath(const std::string& name) {
        return platform::RuntimeDirectory() + "/" + platform::RuntimeFileName("event", name);
    }
    // The name goes last because names here may contain a space: Open("auto", "ev 0") gives
    // "event-open auto 0 ev 0". The digit before it is the initial state asked for.
    static std::string Open(const char* mode, const std::string& name, bool set = false) {
        return std::string("event-open ") + mode + (set ? " 1 " : " 0 ") + name;
    }
    // Which of the peers reports the end of its wait first; -1 when none does in time.
    static int FirstWoken(std::span<PeerProcess* const> peers, std::string* notice) {
        // With two peers this gives up after about 400 * 2 * 50 ms = 40 s, which is less than the
        // 60000 ms the peers themselves wait, so -1 comes before their own time-outs would be
        // reported.
        for (int tries = 0; tries < 400; ++tries)
            for (std::size_t i = 0; i < peers.size(); ++i)
                if (peers[i]->WaitNotice("waited ", notice, 50)) return static_cast<int>(i);
        return -1;
    }
};

TEST_F(NamedEventTest, AutoResetReleasesOneWaiterPerSet) {
    auto a = StartPeer(), b = StartPeer();
    for (PeerProcess* p : {a.get(), b.get()}) {
        ASSERT_EQ(p->Command(Open("auto", kName)), "ok");
        // The "ok" comes back while the wait still runs; its result arrives later as a notice. A
        // set of an auto-reset event stays until some wait takes it, so it does not matter whether
        // both peers are already blocked at the first Set.
        ASSERT_EQ(p->Command("event-wait 60000"), "ok");
    }
    NamedEvent ev(kName, Event::ResetMode::Auto);
    ASSERT_TRUE(ev.IsOpen()) << ev.FailureReason();
    PeerProcess* const peers[] = {a.get(), b.get()};

    ASSERT_TRUE(ev.Set());
    std::string notice;
    // Either peer may win, so the test takes whichever reports and later expects the other.
    const int first = FirstWoken(peers, &notice);
    ASSERT_NE(first, -1);
    EXPECT_EQ(notice, "waited 0");
    // Had the first Set not been used up by the peer, this poll would find it. The same check
    // follows the second release.
    EXPECT_EQ(ev.Wait(0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the waiter took the set";

    ASSERT_TRUE(ev.Set());
    // The peer not yet released: first 0 gives index 1, first 1 gives index 0.
    ASSERT_TRUE(peers[1 - first]->WaitNotice("waited ", &notice));
    EXPECT_EQ(notice, "waited 0");
    EXPECT_EQ(ev.Wait(0), static_cast<DWORD>(WAIT_TIMEOUT));

    // And the other way: a set in another process wakes a wait here.
    EXPECT_EQ(a->Command("event-set"), "ok");
    EXPECT_EQ(ev.Wait(20000), WAIT_OBJECT_0);
    // The wait above consumed the set, and the peer must see that through its own handle.
    EXPECT_EQ(a->Command("event-poll"), "ok unset");
}

TEST_F(NamedEventTest, ManualResetReleasesEveryWaiterUntilReset) {
    auto a = StartPeer(), b = StartPeer();
    for (PeerProcess* p : {a.get(), b.get()}) {
        ASSERT_EQ(p->Command(Open("manual", kName)), "ok");
        ASSERT_EQ(p->Command("event-wait 60000"), "ok");
    }
    NamedEvent ev(kName, Event::ResetMode::Manual);
    ASSERT_TRUE(ev.IsOpen()) << ev.FailureReason();
    // A value no wait returns here, so a thread that never stored its result cannot pass for
    // WAIT_OBJECT_0, which is 0. It is read after Join, when the thread has finished writing.
    DWORD localResult = 1234;
    // A waiter inside this process shares the event with the two outside, so one Set has to
    // release both kinds.
    platform::Thread local([&] { localResult = ev.Wait(60000); });

    ASSERT_TRUE(ev.Set());
    ASSERT_TRUE(ev.Set()) << "a second set of a set event changes nothing";
    std::string notice;
    for (PeerProcess* p : {a.get(), b.get()}) {
        ASSERT_TRUE(p->WaitNotice("waited ", &notice));
        EXPECT_EQ(notice, "waited 0");
    }
    ASSERT_EQ(local.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(localResult, WAIT_OBJECT_0);
    // Neither the three finished waits nor this poll may clear a manual-reset event; the Wait(0)
    // after it still finds it set.
    EXPECT_EQ(a->Command("event-poll"), "ok set");
    EXPECT_EQ(ev.Wait(0), WAIT_OBJECT_0);

    EXPECT_EQ(b->Command("event-reset"), "ok");
    EXPECT_EQ(ev.Wait(0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(a->Command("event-poll"), "ok unset");
}

TEST_F(NamedEventTest, NeverLeftSetWhenTheLastHolderGoes) {
    // Each case sets the event, ends the setter by closing or by SIGKILL, and reopens the name.
    // The state may survive just where a keeper held the event all along.
    struct Case {
        const char* name;
        bool setterIsPeer;   // else this process sets, then closes its event
        bool peerKeepsHold;  // another peer holds the event throughout
        bool stillSet;
    };
    const Case cases[] = {
        {"closed here, no other holder", false, false, false},
        {"closed here, a peer holds it", false, true, true},
        {"setter killed, no other holder", true, false, false},
        {"setter killed, a peer holds it", true, true, true},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name per case ("ev 0", "ev 1" and so on), so nothing one case leaves behind can
        // decide the next.
        const std::string name = std::string("ev ") + std::to_string(i++);
        std::unique_ptr<PeerProcess> keeper;
        if (c.peerKeepsHold) {
            keeper = StartPeer();
            // The keeper opens before the setter exists, so its hold spans the setter's whole life
            // without a gap.
            ASSERT_EQ(keeper->Command(Open("auto", name)), "ok");
        }
        if (c.setterIsPeer) {
            auto setter = StartPeer();
            ASSERT_EQ(setter->Command(Open("auto", name)), "ok");
            ASSERT_EQ(setter->Command("event-set"), "ok");
            setter->Kill(SIGKILL);
            // Reaping makes sure the killed process is gone and its descriptors are closed before
            // the name is opened again; otherwise it might still count as a holder.
            ASSERT_NE(setter->Wait(), -1);
        } else {
            // Its scope ends with this branch, so the event is closed before reopened is
            // constructed.
            NamedEvent ev(name, Event::ResetMode::Auto);
            ASSERT_TRUE(ev.IsOpen()) << ev.FailureReason();
            ASSERT_TRUE(ev.Set());
        }
        NamedEvent reopened(name, Event::ResetMode::Auto);
        ASSERT_TRUE(reopened.IsOpen()) << reopened.FailureReason();
        EXPECT_EQ(reopened.Wait(0), c.stillSet ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT));
    }
}

TEST_F(NamedEventTest, InitialStateCountsOnlyForTheFirstHolder) {
    {
        // Nobody else holds this name, so the requested initial state takes effect.
        NamedEvent first("fresh", Event::ResetMode::Manual, true);
        ASSERT_TRUE(first.IsOpen()) << first.FailureReason();
        EXPECT_EQ(first.Wait(0), WAIT_OBJECT_0);
    }
    auto peer = StartPeer();
    // The peer opens it unset and keeps it, which makes the process below a second holder whose
    // request for a set event must be ignored.
    ASSERT_EQ(peer->Command(Open("manual", "held")), "ok");
    NamedEvent opened("held", Event::ResetMode::Manual, true);
    ASSERT_TRUE(opened.IsOpen()) << opened.FailureReason();
    EXPECT_EQ(opened.Wait(0), static_cast<DWORD>(WAIT_TIMEOUT)) << "an existing event keeps its state";
    EXPECT_EQ(peer->Command("event-poll"), "ok unset");
}

TEST_F(NamedEventTest, ServingWaitAnswersSendsMeanwhile) {
    NamedEvent ev(kName, Event::ResetMode::Auto);
    ASSERT_TRUE(ev.IsOpen()) << ev.FailureReason();
    // Never set, and placed before ev in the list, so that the result has to name index 1 and
    // cannot be right by accident.
    Event never(Event::ResetMode::Manual);
    Event ready(Event::ResetMode::Manual);
    HWND h = 0;
    DWORD result = 1234;
    platform::Thread owner([&] {
        FnWindow w([](UINT m, WPARAM x, LPARAM) -> LRESULT { return m == kPing ? static_cast<LRESULT>(x) * 2 : 0; });
        // The handle is stored before ready is set and read after ready was waited for; that order
        // is what lets the other thread use it.
        h = w.handle();
        ready.Set();
        // The window belongs to this thread, so messages sent from the test thread can be answered
        // only if WaitServing runs the handler while it blocks.
        platform::Waitable* handles[] = {&never, &ev};
        result = platform::WaitServing(handles, 60000);
    });
    ASSERT_EQ(ready.Wait(20000), WAIT_OBJECT_0);
    // SendMessage returns once the handler has run: 21 * 2 = 42. A wait that did not serve sends
    // would leave this call stuck.
    EXPECT_EQ(SendMessage(h, kPing, 21, 0), 42);
    EXPECT_EQ(SendMessage(h, kPing, 4, 0), 8);

    auto peer = StartPeer();
    ASSERT_EQ(peer->Command(Open("auto", kName)), "ok");
    ASSERT_EQ(peer->Command("event-set"), "ok");
    ASSERT_EQ(owner.Join(20000), WAIT_OBJECT_0);
    // Index 0 is the event that is never set and index 1 is ev, hence the + 1.
    EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
    EXPECT_EQ(peer->Command("event-poll"), "ok unset") << "the wait took the set";
}

TEST_F(NamedEventTest, RefusedWhenItsPlaceHoldsSomethingElse) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* reason;
    };
    // The linked FIFO is itself a proper one, so its refusal shows that the link is not followed.
    // The directory case has to stay last: it loosens the mode and does not restore it, which
    // would affect any case after it.
    const Case cases[] = {
        {"a regular file", [](const std::string& p) { std::ofstream(p) << "keep"; }, "not a FIFO"},
        {"a directory", [](const std::string& p) { mkdir(p.c_str(), 0700); }, "not a FIFO"},
        {"a link to a FIFO",
         [this](const std::string& p) {
             const std::string target = root_ + "/elsewhere";
             ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
             ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0);
         },
         "not a FIFO"},
        {"a runtime directory others can reach",
         [this](const std::string&) { ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0); }, "refused"},
    };
    // The first case gets the name "spoiled 0", so this is the file it writes. The path is taken
    // before the last case changes the directory's mode.
    const std::string regularFile = FifoPath("spoiled 0");
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "spoiled " + std::to_string(i++);
        const std::string path = FifoPath(name);
        ASSERT_FALSE(path.empty());
        c.make(path);
        NamedEvent ev(name, Event::ResetMode::Auto);
        EXPECT_FALSE(ev.IsOpen());
        // The reason has to tell both what was wrong and which event it concerns.
        EXPECT_NE(ev.FailureReason().find(c.reason), std::string::npos) << ev.FailureReason();
        EXPECT_NE(ev.FailureReason().find(name), std::string::npos) << ev.FailureReason();
        EXPECT_FALSE(ev.Set());
        // An event that did not open reports failure at once, not a time-out, so callers can tell
        // it from one that is merely unset.
        EXPECT_EQ(ev.Wait(0), WAIT_FAILED);
    }
    std::string kept;
    // Truncating or replacing the file during the refused open would leave kept without this word.
    std::ifstream(regularFile) >> kept;
    EXPECT_EQ(kept, "keep") << "a refused file is left as it was";
}

// The FIFO lives as long as its holders: the last one to close it removes it, wherever it is;
// one killed leaves it, and the next holder uses it and removes it in turn.
TEST_F(NamedEventTest, TheFifoGoesWithItsLastHolder) {
    struct Case {
        const char* name;
        bool peerHolds;     // a peer opens the event beside this process
        bool peerLast;      // the peer closes after this process, else before
        bool peerKilled;    // the peer is killed instead of closing
        bool leftAfterAll;  // the FIFO remains once nobody holds it
    };
    const Case cases[] = {
        {"one holder here", false, false, false, false},
        {"the peer closes first", true, false, false, false},
        {"the peer closes last", true, true, false, false},
        {"the peer is killed last", true, true, true, true},
    };
    auto exists = [](const std::string& path) {
        struct stat st {};
        // lstat looks at the entry itself, so anything left under that name counts, even a link
        // leading nowhere.
        return lstat(path.c_str(), &st) == 0;
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("held ") + std::to_string(i++);
        const std::string path = FifoPath(name);
        // Held by pointer so that reset() can close it at a chosen point between the peer's steps.
        auto here = std::make_unique<NamedEvent>(name, Event::ResetMode::Manual);
        ASSERT_TRUE(here->IsOpen()) << here->FailureReason();
        std::unique_ptr<PeerProcess> peer;
        if (c.peerHolds) {
            peer = StartPeer();
            ASSERT_EQ(peer->Command(Open("manual", name)), "ok");
        }
        auto endPeer = [&] {
            if (c.peerKilled) {
                peer->Kill(SIGKILL);
                // Once reaped, the peer holds nothing, so the checks that follow see the settled
                // state.
                ASSERT_NE(peer->Wait(), -1);
            } else {
                ASSERT_EQ(peer->Command("event-close"), "ok");
            }
        };
        if (peer && !c.peerLast) {
            endPeer();
            EXPECT_TRUE(exists(path)) << "removed while this process holds it";
        }
        here.reset();
        if (peer && c.peerLast) {
            EXPECT_TRUE(exists(path)) << "removed while the peer holds it";
            endPeer();
        }
        // In the killed case this process closes first and leaves the FIFO to the peer, which then
        // dies without any cleanup, so the entry remains.
        EXPECT_EQ(exists(path), c.leftAfterAll);
        if (c.leftAfterAll) {
            // This holder takes over the leftover FIFO and, as its last holder, removes it at the
            // end of the block.
            NamedEvent next(name, Event::ResetMode::Manual);
            ASSERT_TRUE(next.IsOpen()) << next.FailureReason();
        }
        EXPECT_FALSE(exists(path)) << "the next holder's close leaves the FIFO";
    }
}

// A holder opening while the last other one closes: whatever the order, the two holders of a
// moment share one event, never one on a FIFO already removed.
TEST_F(NamedEventTest, AnOpenBesideTheLastCloseSharesTheEventOfItsMoment) {
    constexpr const char* name = "busy";
    std::atomic<bool> stop{false};
    // Opens and closes the same name without pause, so its close can fall before, between or after
    // the two opens of a round.
    platform::Thread churn([&] {
        while (!stop) NamedEvent passing(name, Event::ResetMode::Manual);
    });
    int apart = 0;
    for (int round = 0; round < 3000 && apart == 0; ++round) {
        NamedEvent first(name, Event::ResetMode::Manual);
        NamedEvent second(name, Event::ResetMode::Manual);
        ASSERT_TRUE(first.IsOpen() && second.IsOpen()) << first.FailureReason() << second.FailureReason();
        ASSERT_TRUE(first.Set());
        // If second had opened another FIFO than first, the set made through first would not show
        // here.
        if (!second.TryConsume()) ++apart;
        // The churning thread may carry the event over into the next round; a set left in it could
        // make two separated holders look joined.
        ASSERT_TRUE(first.Reset());
    }
    stop = true;
    // Joined before the path is looked at, since a passing holder would rightly keep the FIFO
    // there.
    ASSERT_EQ(churn.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(apart, 0) << "a holder was left on a removed FIFO";
    struct stat st {};
    EXPECT_NE(lstat(FifoPath(name).c_str(), &st), 0) << "the FIFO outlived its holders";
}

}  // namespace
