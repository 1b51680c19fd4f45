// Single instance across processes, and FindWindow by class finding another process's window.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "PrivateDirs.h"

using namespace testing_platform;
using platform::Event;
using platform::SingleInstance;

namespace {

// Sets claims on one class name against each other, from peer processes driven by text commands
// and from threads of this process. One claim must hold; each that fails must bring the holder
// forward once, and a name whose holder released it or died must be free to claim again. Send and
// Reply are used apart where two peers must act at the same time, Command where one step must
// finish before the next. The other tests cover window lookup through the holder, stray bytes on
// its socket, refused claims and the files a claim leaves or removes.
constexpr const char* kClass = "OneTrellan32Class";

// Helpers shared by the tests: where a class's socket lies, and what a peer reports about its main
// thread and its bring-forward notices.
class SingleInstanceTest : public PrivateDirsTest {
protected:
    static std::string SocketPath(const std::string& cls) {
        return platform::RuntimeDirectory() + "/" + platform::RuntimeFileName("class", cls);
    }
    // The main thread id a peer's bring-forward must run on.
    static std::string MainTid(PeerProcess& p) {
        auto w = PeerProcess::Words(p.Command("tid"));
        // "?" matches no thread id, so a malformed reply shows up as a failed comparison in
        // ExpectForward.
        return w.size() == 1 ? w[0] : "?";
    }
    // The next bring-forward notice of the holder must be number n, run on its main thread.
    static void ExpectForward(PeerProcess& holder, int n, const std::string& tid) {
        std::string notice;
        ASSERT_TRUE(holder.WaitNotice("forward ", &notice)) << "no bring-forward " << n;
        // The number is the holder's running count, so a lost or doubled bring-forward shows as a
        // wrong number in this notice or the next.
        EXPECT_EQ(notice, "forward " + std::to_string(n) + " " + tid);
    }
};

TEST_F(SingleInstanceTest, PeersClaimingAtOnceLeaveOneHolderEachRound) {
    std::unique_ptr<PeerProcess> peers[2] = {StartPeer(), StartPeer()};
    const std::string tids[2] = {MainTid(*peers[0]), MainTid(*peers[1])};
    // Counted per peer across rounds, because the peers live through all of them: one that wins
    // rounds 0 and 2 must report forward 1 and then forward 2.
    int forwards[2] = {0, 0};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Both requests go out before either reply is read, so the claims can overlap.
        ASSERT_TRUE(peers[0]->Send(std::string("claim ") + kClass));
        ASSERT_TRUE(peers[1]->Send(std::string("claim ") + kClass));
        const std::string replies[2] = {peers[0]->Reply(), peers[1]->Reply()};
        // Picks a candidate only; the two assertions decide. If both held, index 0 is chosen and
        // the second fails; if neither did, index 1 is chosen and the first fails.
        const int held = replies[0] == "ok held" ? 0 : 1;
        ASSERT_EQ(replies[held], "ok held") << replies[0] << " / " << replies[1];
        ASSERT_EQ(replies[1 - held], "ok elsewhere") << replies[0] << " / " << replies[1];
        ExpectForward(*peers[held], ++forwards[held], tids[held]);
        // Frees the name, without which the next round would have no winner to find.
        ASSERT_EQ(peers[held]->Command("release"), "ok");
    }
}

TEST_F(SingleInstanceTest, HolderKilledIsTakenOverEvenByClaimsAtOnce) {
    auto holder = StartPeer();
    ASSERT_EQ(holder->Command(std::string("claim ") + kClass), "ok held");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        holder->Kill(SIGKILL);
        // Waits until the process is really gone, so that the new claims meet a dead holder and
        // not a dying one.
        ASSERT_NE(holder->Wait(), -1);
        struct stat st {};
        // SIGKILL leaves no chance to clean up. The takeover has to cope with this stale socket
        // file, so the test first makes sure it is there.
        ASSERT_EQ(lstat(SocketPath(kClass).c_str(), &st), 0) << "the dead holder's socket should be left";
        ASSERT_TRUE(S_ISSOCK(st.st_mode));

        std::unique_ptr<PeerProcess> peers[2] = {StartPeer(), StartPeer()};
        ASSERT_TRUE(peers[0]->Send(std::string("claim ") + kClass));
        ASSERT_TRUE(peers[1]->Send(std::string("claim ") + kClass));
        const std::string replies[2] = {peers[0]->Reply(), peers[1]->Reply()};
        const int held = replies[0] == "ok held" ? 0 : 1;
        ASSERT_EQ(replies[held], "ok held") << replies[0] << " / " << replies[1];
        ASSERT_EQ(replies[1 - held], "ok elsewhere") << replies[0] << " / " << replies[1];
        // These peers are new in each round, so the winner's count starts at 1.
        ExpectForward(*peers[held], 1, MainTid(*peers[held]));
        // The winner outlives the array and becomes the holder killed in the next round; the loser
        // goes with the array.
        holder = std::move(peers[held]);
    }
}

TEST_F(SingleInstanceTest, BringForwardRunsOnTheClaimingThreadOncePerFailedClaim) {
    std::atomic<int> calls{0};
    std::atomic<DWORD> ranOn{0};
    // Auto-reset, so each wait uses up one bring-forward. The claimed event is manual and stays
    // set once the claim has been tried.
    Event forwarded(Event::ResetMode::Auto);
    Event claimed(Event::ResetMode::Manual);
    SingleInstance::Result result = SingleInstance::Result::Failed;
    platform::Thread gui([&] {
        SingleInstance instance(kClass, [&] {
            ranOn = GetCurrentThreadId();
            ++calls;
            forwarded.Set();
        });
        // Written before claimed is set and read by the test only after waiting for it, so the
        // plain variable needs no lock.
        result = instance.Claim();
        claimed.Set();
        MSG m;
        while (GetMessage(&m, 0, 0, 0) > 0) DispatchMessage(&m);
    });
    ASSERT_EQ(claimed.Wait(20000), WAIT_OBJECT_0);
    ASSERT_EQ(result, SingleInstance::Result::Held);

    auto peer = StartPeer();
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(peer->Command(std::string("claim ") + kClass), "ok elsewhere");
        ASSERT_EQ(forwarded.Wait(20000), WAIT_OBJECT_0);
        // The callback counts before it signals, so after the wait the count already includes this
        // claim.
        EXPECT_EQ(calls.load(), i);
    }
    // A second claim of the same process counts as another copy too.
    {
        SingleInstance again(kClass, [] { ADD_FAILURE() << "a failed claim must not be brought forward"; });
        std::string reason = "stale";
        EXPECT_EQ(again.Claim(&reason), SingleInstance::Result::HeldElsewhere);
        EXPECT_EQ(reason, "");
        EXPECT_FALSE(again.Held());
    }
    ASSERT_EQ(forwarded.Wait(20000), WAIT_OBJECT_0);
    // Three failed claims by the peer and one by this process.
    EXPECT_EQ(calls.load(), 4);
    EXPECT_EQ(ranOn.load(), gui.Id());

    PostThreadMessage(gui.Id(), WM_QUIT, 0, 0);
    ASSERT_EQ(gui.Join(20000), WAIT_OBJECT_0);
    // Join has returned, so the instance is destroyed and its socket must be gone.
    EXPECT_NE(access(SocketPath(kClass).c_str(), F_OK), 0) << "a released claim leaves no socket";
    // Released: the next claim holds.
    EXPECT_EQ(peer->Command(std::string("claim ") + kClass), "ok held");
}

TEST_F(SingleInstanceTest, FindWindowByClassAnswersWhileTheHolderLives) {
    struct Case {
        const char* cls;
        const char* end;  // how the holder lets go
    };
    // The holder lets go in three ways: by command, by ending its process and by being killed
    // without any clean-up. The class with spaces and a dash checks that such names work as well.
    const Case cases[] = {
        {kClass, "release"},
        {"Lorrimer - RptDoc", "release"},
        {"Lorrimer - RptDoc", "exit 0"},
        {kClass, "kill"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " / " + c.end);
        auto holder = StartPeer();
        auto other = StartPeer();
        ASSERT_EQ(holder->Command(std::string("claim ") + c.cls), "ok held");
        // Holding the class is not enough: the lookup gives 0 until the holder names a window.
        EXPECT_EQ(FindWindow(c.cls, nullptr), 0u) << "no window named yet";
        auto w = PeerProcess::Words(holder->Command("name-window Report Window"));
        ASSERT_EQ(w.size(), 1u);
        const HWND hwnd = static_cast<HWND>(std::stoul(w[0]));
        ASSERT_NE(hwnd, 0u);

        EXPECT_EQ(FindWindow(c.cls, nullptr), hwnd);
        EXPECT_EQ(other->Command(std::string("find ") + c.cls), "ok " + std::to_string(hwnd));
        EXPECT_EQ(FindWindow(c.cls, "Report Window"), 0u) << "titles are matched in this process only";
        // A class must match in full; the first word of "Lorrimer - RptDoc" finds nothing.
        EXPECT_EQ(FindWindow("Lorrimer", nullptr), 0u);
        {
            // Scoped, since the lookups after the holder lets go expect 0 and a local window of
            // this class would answer them.
            FnWindow own(nullptr, c.cls);
            EXPECT_EQ(FindWindow(c.cls, nullptr), own.handle()) << "this process's windows come first";
        }

        if (std::string(c.end) == "kill") {
            holder->Kill(SIGKILL);
            ASSERT_NE(holder->Wait(), -1);
        } else if (std::string(c.end) == "release") {
            ASSERT_EQ(holder->Command("release"), "ok");
        } else {
            // Uses Send and then waits for the process, as a peer told to exit need not reply.
            holder->Send(c.end);
            ASSERT_NE(holder->Wait(), -1);
        }
        EXPECT_EQ(FindWindow(c.cls, nullptr), 0u);
        EXPECT_EQ(other->Command(std::string("find ") + c.cls), "ok 0");
        EXPECT_EQ(other->Command(std::string("claim ") + c.cls), "ok held");
        // The old handle must not come back with the new claim; each holder names its own window.
        EXPECT_EQ(FindWindow(c.cls, nullptr), 0u) << "the new holder named no window";
    }
}

TEST_F(SingleInstanceTest, ForeignBytesOnTheSocketAskNothing) {
    auto holder = StartPeer();
    const std::string tid = MainTid(*holder);
    ASSERT_EQ(holder->Command(std::string("claim ") + kClass), "ok held");
    const std::string path = SocketPath(kClass);
    // Three kinds of stranger: one sending a few bytes, one sending 4096, and one that connects
    // and closes without a word.
    for (const std::string& junk : {std::string("xyz"), std::string(4096, 'F').replace(0, 1, "G"), std::string()}) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The structure is zeroed and one byte is held back, so the path stays terminated.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (!junk.empty()) {
            // MSG_NOSIGNAL turns a connection already closed by the holder into an error here
            // instead of a SIGPIPE that would end the test program.
            EXPECT_EQ(send(s, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
        }
        close(s);
    }
    // The holder still answers, and the first real request is its first bring-forward.
    auto other = StartPeer();
    ASSERT_EQ(other->Command(std::string("claim ") + kClass), "ok elsewhere");
    // Number 1 proves that none of the strangers was taken for a bring-forward request.
    ExpectForward(*holder, 1, tid);
}

TEST_F(SingleInstanceTest, RefusedWithTheReason) {
    struct Case {
        const char* name;
        std::function<void(const std::string& cls)> spoil;
        const char* reason;
    };
    // Order matters: the last case opens up the runtime directory itself and does not undo it, so
    // a case after it would fail the check that the directory resolves.
    const Case cases[] = {
        {"a regular file in the socket's place",
         [](const std::string& cls) { std::ofstream(SocketPath(cls)) << "not a socket"; },
         "is not a socket of this user"},
        {"a directory in the record's place",
         [](const std::string& cls) {
             mkdir((platform::RuntimeDirectory() + "/" + platform::RuntimeFileName("claim", cls)).c_str(), 0700);
         },
         "cannot open"},
        {"a runtime directory others can reach",
         [this](const std::string&) { ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0); }, "refused"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new class for each case ("Spoiled 0", "Spoiled 1") keeps one case's leftovers out of
        // the next.
        const std::string cls = "Spoiled " + std::to_string(i++);
        // Resolving the directory also creates it, which the cases need before they can put
        // anything inside.
        ASSERT_FALSE(platform::RuntimeDirectory().empty());
        c.spoil(cls);
        SingleInstance instance(cls, nullptr);
        std::string reason;
        EXPECT_EQ(instance.Claim(&reason), SingleInstance::Result::Failed);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_NE(reason.find(cls), std::string::npos) << reason;
        EXPECT_FALSE(instance.Held());
    }
}

// The claim's record goes with the holder that releases it; a killed holder leaves it, and the
// next holder's release removes it. Claims and releases racing in threads of their own leave
// at most one holder at a time and, at the end, nothing in the runtime directory.
TEST_F(SingleInstanceTest, TheRecordGoesWithTheHolderThatReleases) {
    const std::string record = platform::RuntimeDirectory() + "/" + platform::RuntimeFileName("claim", kClass);
    auto exists = [](const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    };
    {
        SingleInstance instance(kClass, nullptr);
        ASSERT_EQ(instance.Claim(nullptr), SingleInstance::Result::Held);
        EXPECT_TRUE(exists(record));
        SingleInstance other(kClass, nullptr);
        EXPECT_EQ(other.Claim(nullptr), SingleInstance::Result::HeldElsewhere);
        // Releasing a claim that was never held must leave the real holder's files alone.
        other.Release();
        EXPECT_TRUE(exists(record)) << "a claim that failed removed the holder's record";
    }
    // The end of the scope destroyed the holder, which releases just as an explicit call does.
    EXPECT_FALSE(exists(record));
    EXPECT_FALSE(exists(SocketPath(kClass)));

    auto holder = StartPeer();
    ASSERT_EQ(holder->Command(std::string("claim ") + kClass), "ok held");
    holder->Kill(SIGKILL);
    ASSERT_NE(holder->Wait(), -1);
    EXPECT_TRUE(exists(record));
    {
        // Takes over the record left by the killed peer and removes it when the scope ends.
        SingleInstance next(kClass, nullptr);
        ASSERT_EQ(next.Claim(nullptr), SingleInstance::Result::Held);
    }
    EXPECT_FALSE(exists(record));

    // holders is the number at this moment, most the highest it has reached, and held the total of
    // successful claims.
    std::atomic<int> holders{0}, most{0}, held{0};
    std::atomic<bool> failed{false};
    auto churn = [&] {
        for (int i = 0; i < 300; ++i) {
            SingleInstance instance(kClass, nullptr);
            const auto r = instance.Claim(nullptr);
            if (r == SingleInstance::Result::Failed) failed = true;
            if (r != SingleInstance::Result::Held) continue;
            // Counted as a holder from its claim until its release, and held a while: a second
            // holder meanwhile is counted.
            const int now = ++holders;
            // Raises most to now unless it is already as high. A failed exchange reloads m with
            // the current value, so the condition is tested afresh; the weak form may also fail
            // for no reason and simply goes round again.
            for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
            }
            ++held;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Must come before Release: once the name is free another thread may claim it and
            // count itself, and the two would wrongly show as 2 holders.
            --holders;
            instance.Release();
        }
    };
    platform::Thread a, b, c;
    a.Start(churn);
    b.Start(churn);
    c.Start(churn);
    // The threads use the locals above by reference, so all three must have ended before the
    // results are read.
    ASSERT_EQ(a.Join(60000), WAIT_OBJECT_0);
    ASSERT_EQ(b.Join(60000), WAIT_OBJECT_0);
    ASSERT_EQ(c.Join(60000), WAIT_OBJECT_0);
    EXPECT_FALSE(failed);
    // Exactly 1: some claim was held, and no two ever overlapped.
    EXPECT_EQ(most, 1);
    EXPECT_GT(held, 0);
    // Whichever thread released last must have left neither record nor socket behind.
    EXPECT_FALSE(exists(record));
    EXPECT_FALSE(exists(SocketPath(kClass)));
}

}  // namespace
