// Posts between processes through the mailboxes, with the peer program as the other process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "KernelAsked.h"
#include "PeerProcess.h"
#include "TestProcesses.h"
#include "platform/Process.h"
#include "platform/ProcessIdentity.h"
#include "platform/Queue.h"

using namespace testing_platform;

namespace {

constexpr UINT kMsg = WM_USER + 7;
constexpr UINT kNested = WM_USER + 8;

DWORD Num(const std::string& s) { return static_cast<DWORD>(std::stoul(s)); }

std::string MailboxOf(DWORD pid) {
    return platform::RuntimeDirectory() + "/" + platform::RuntimeFileName("mbox", std::to_string(pid));
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// One message as the peer's log reports it.
struct Rec {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool fromOther;
    DWORD sender;
};

std::vector<Rec> ParseLog(const std::string& reply) {
    std::vector<Rec> out;
    auto words = PeerProcess::Words(reply);
    for (std::size_t i = 1; i < words.size(); ++i) {
        Rec r{};
        unsigned long long w = 0;
        long long l = 0;
        int from = 0;
        std::sscanf(words[i].c_str(), "%u:%llu:%lld:%d:%u", &r.message, &w, &l, &from, &r.sender);
        r.wParam = static_cast<WPARAM>(w);
        r.lParam = static_cast<LPARAM>(l);
        r.fromOther = from != 0;
        out.push_back(r);
    }
    return out;
}

// A peer with its standard error in a file of the test's, for the mailbox's trace lines.
class TracedPeer {
public:
    explicit TracedPeer(std::vector<std::string> env = {})
        : path_(platform::RuntimeDirectory() + "/peer-stderr-" + std::to_string(++count_)),
          peer_(WithStderr(std::move(env), path_)) {}
    ~TracedPeer() { std::remove(path_.c_str()); }
    PeerProcess& operator*() { return peer_; }
    PeerProcess* operator->() { return &peer_; }
    std::string Stderr() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    static std::vector<std::string> WithStderr(std::vector<std::string> env, const std::string& path) {
        env.push_back("TKV_PEER_STDERR=" + path);
        return env;
    }
    static inline int count_ = 0;
    std::string path_;
    PeerProcess peer_;
};

// Occurrences of text in s.
int Count(const std::string& s, const std::string& text) {
    int n = 0;
    for (auto p = s.find(text); p != std::string::npos; p = s.find(text, p + 1)) ++n;
    return n;
}

class MailboxTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(platform::RuntimeDirectory().empty()); }
    Watchdog watchdog{std::chrono::seconds(90)};
    TakeForeignPosts takeForeign;
};

// Receiver made in a peer: "window" answers "<hwnd> <tid>", "thread" "<tid>".
struct Target {
    std::string kind;  // "window" or "thread"
    DWORD id = 0;
};

Target MakeTarget(PeerProcess& peer, const std::string& kind) {
    auto w = PeerProcess::Words(peer.Command(kind));
    if (w.empty()) return {};
    return Target{kind, Num(w[0])};
}

BOOL PostTo(const Target& t, UINT m, WPARAM w, LPARAM l) {
    return t.kind == "window" ? PostMessage(t.id, m, w, l) : PostThreadMessage(t.id, m, w, l);
}

std::string Id(const Target& t) { return t.kind + " " + std::to_string(t.id); }

TEST_F(MailboxTest, PostsArriveInOrderPerSendingThread) {
    struct Case {
        const char* kind;
        int senders;
        int count;
    };
    const Case cases[] = {{"window", 1, 300}, {"window", 4, 150}, {"thread", 1, 300}, {"thread", 4, 150}};
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " from " + std::to_string(c.senders) + " threads");
        Target t = MakeTarget(peer, c.kind);
        ASSERT_NE(t.id, 0u);
        std::atomic<int> ok{0};
        {
            std::vector<std::unique_ptr<platform::Thread>> senders;
            for (int s = 0; s < c.senders; ++s)
                senders.push_back(std::make_unique<platform::Thread>([&, s] {
                    for (int i = 0; i < c.count; ++i) ok += PostTo(t, kMsg, static_cast<WPARAM>(i), s) ? 1 : 0;
                }));
            for (auto& s : senders) ASSERT_EQ(s->Join(30000), WAIT_OBJECT_0);
        }
        const int total = c.senders * c.count;
        EXPECT_EQ(ok.load(), total);
        ASSERT_EQ(peer.Command("wait-count " + Id(t) + " " + std::to_string(total)), "ok " + std::to_string(total));
        auto log = ParseLog(peer.Command("log " + Id(t)));
        ASSERT_EQ(log.size(), static_cast<std::size_t>(total));
        std::map<LPARAM, WPARAM> next;
        for (const Rec& r : log) {
            EXPECT_EQ(r.message, kMsg);
            EXPECT_EQ(r.wParam, next[r.lParam]++) << "sender " << r.lParam << " out of order";
            EXPECT_TRUE(r.fromOther);
            EXPECT_EQ(r.sender, GetCurrentProcessId());
        }
        EXPECT_EQ(next.size(), static_cast<std::size_t>(c.senders));
    }
}

TEST_F(MailboxTest, PostsCarryAll64BitsOfWParamAndLParam) {
    // Values that need all 64 bits of wParam and lParam, both ways.
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    const WPARAM w = 0xFEDCBA9876543210ull;
    const LPARAM l = -2;
    for (const char* kind : {"window", "thread"}) {
        SCOPED_TRACE(kind);
        Target t = MakeTarget(peer, kind);
        ASSERT_TRUE(PostTo(t, kMsg, w, l));
        ASSERT_EQ(peer.Command("wait-count " + Id(t) + " 1"), "ok 1");
        auto log = ParseLog(peer.Command("log " + Id(t)));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].wParam, w);
        EXPECT_EQ(log[0].lParam, l);
    }
}

// The receiving side: a window of this process told where each message came from.
class RecordingWindowThread {
public:
    struct Seen {
        UINT message;
        WPARAM wParam;
        bool fromOther;
        DWORD sender;
    };
    RecordingWindowThread()
        : thread_([this](UINT m, WPARAM w, LPARAM) -> LRESULT {
              if (m != kMsg && m != kNested) return 0;
              Note(m, w);
              // A direct send from inside the handler is local; the flag is back afterwards.
              if (m == kMsg && w == 1) {
                  SendMessage(hwnd_.load(), kNested, 0, 0);
                  Note(m, 2);
              }
              return 0;
          }) {
        hwnd_ = thread_.hwnd();
    }
    HWND hwnd() const { return hwnd_; }
    std::vector<Seen> WaitFor(std::size_t n) {
        std::unique_lock l(lock_);
        cv_.wait_for(l, std::chrono::seconds(20), [&] { return seen_.size() >= n; });
        return seen_;
    }

private:
    void Note(UINT m, WPARAM w) {
        {
            std::lock_guard g(lock_);
            seen_.push_back(Seen{m, w, platform::MessageFromOtherProcess(), platform::MessageSenderProcess()});
        }
        cv_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
    std::atomic<HWND> hwnd_{0};
    WindowThread thread_;
};

TEST_F(MailboxTest, HandlersTellMessagesFromOtherProcessesFromLocalOnes) {
    RecordingWindowThread mine;
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    const DWORD peerPid = static_cast<DWORD>(peer.Pid());
    const std::string hwnd = std::to_string(mine.hwnd());

    ASSERT_TRUE(PostMessage(mine.hwnd(), kMsg, 0, 0));                                      // local
    ASSERT_EQ(peer.Command("post " + hwnd + " " + std::to_string(kMsg) + " 1 0"), "ok 1");  // mailbox
    auto seen = mine.WaitFor(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_FALSE(seen[0].fromOther);
    EXPECT_EQ(seen[0].sender, 0u);
    EXPECT_TRUE(seen[1].fromOther);
    EXPECT_EQ(seen[1].sender, peerPid);
    EXPECT_EQ(seen[2].message, kNested);
    EXPECT_FALSE(seen[2].fromOther) << "a direct send inside the handler is local";
    EXPECT_TRUE(seen[3].fromOther) << "the flag is back once the nested call returns";
    EXPECT_EQ(seen[3].sender, peerPid);

    // In the peer: its own post is local, the test's is not.
    Target t = MakeTarget(peer, "window");
    ASSERT_EQ(peer.Command("post " + std::to_string(t.id) + " " + std::to_string(kMsg) + " 0 0"), "ok 1");
    ASSERT_TRUE(PostTo(t, kMsg, 1, 0));
    ASSERT_EQ(peer.Command("wait-count " + Id(t) + " 2"), "ok 2");
    auto log = ParseLog(peer.Command("log " + Id(t)));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].fromOther);
    EXPECT_EQ(log[0].sender, 0u);
    EXPECT_TRUE(log[1].fromOther);
    EXPECT_EQ(log[1].sender, GetCurrentProcessId());
}

TEST_F(MailboxTest, PostsToAProcessOrThreadThatIsGoneFail) {
    enum class Gone { Exited, Killed, KilledNotReaped, ThreadEnded };
    struct Case {
        const char* name;
        Gone how;
    };
    const Case cases[] = {{"process exited", Gone::Exited},
                          {"process killed", Gone::Killed},
                          {"process killed, not yet reaped", Gone::KilledNotReaped},
                          {"thread ended, process alive", Gone::ThreadEnded}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerProcess peer;
        ASSERT_TRUE(peer.Started());
        auto w = PeerProcess::Words(peer.Command("window"));
        ASSERT_EQ(w.size(), 2u);
        const HWND hwnd = Num(w[0]);
        const DWORD tid = Num(w[1]);
        ASSERT_TRUE(PostMessage(hwnd, kMsg, 0, 0));  // reachable before
        ASSERT_TRUE(PostThreadMessage(tid, kMsg, 0, 0));
        switch (c.how) {
            case Gone::Exited:
                peer.Send("exit 0");
                ASSERT_NE(peer.Wait(), -1);
                break;
            case Gone::Killed:
                peer.Kill(SIGKILL);
                ASSERT_NE(peer.Wait(), -1);
                break;
            case Gone::KilledNotReaped: {
                peer.Kill(SIGKILL);
                siginfo_t info{};  // wait for the end without reaping it
                ASSERT_EQ(waitid(P_PID, static_cast<id_t>(peer.Pid()), &info, WEXITED | WNOWAIT), 0);
                break;
            }
            case Gone::ThreadEnded: ASSERT_EQ(peer.Command("end " + std::to_string(tid)), "ok"); break;
        }
        EXPECT_FALSE(PostThreadMessage(tid, kMsg, 0, 0));
        EXPECT_EQ(platform::ProcessOfThread(tid), 0u);
        if (c.how != Gone::ThreadEnded) {
            EXPECT_FALSE(PostMessage(hwnd, kMsg, 0, 0));
        }
    }
}

// A post to a thread of a process known as it started reaches that thread only while the pid
// is still that process's, and reads /proc once per connection, not per post: a later process
// with the pid (another start time), a thread that is not the process's, one that ended and a
// process that ended are never posted to.
TEST_F(MailboxTest, APostToAThreadOfAKnownProcessReadsItOnceAndReachesNoOtherProcess) {
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    const Target t = MakeTarget(peer, "thread");
    ASSERT_NE(t.id, 0u);
    const platform::ProcessIdentity owner = platform::IdentityOfProcess(static_cast<DWORD>(peer.Pid()));
    ASSERT_NE(owner.startTime, 0u);
    const platform::ProcessIdentity later{owner.pid, owner.startTime + 1};

    const unsigned long long before = platform::testhook::ProcessStatReads();
    constexpr int kPosts = 50;
    for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(platform::PostThreadMessageOf(owner, t.id, kMsg, i, 0)) << i;
    EXPECT_EQ(platform::testhook::ProcessStatReads() - before, 1u) << "one read for the connection";
    EXPECT_FALSE(platform::PostThreadMessageOf(later, t.id, kMsg, 999, 0)) << "a later process with the pid";
    ASSERT_TRUE(platform::PostThreadMessageOf(owner, t.id, kMsg, kPosts, 0));
    EXPECT_EQ(platform::testhook::ProcessStatReads() - before, 2u) << "the later process's read alone";

    std::atomic<DWORD> mine{0};
    std::thread own([&] { mine = GetCurrentThreadId(); });
    own.join();
    EXPECT_FALSE(platform::PostThreadMessageOf(owner, GetCurrentThreadId(), kMsg, 999, 0)) << "not its thread";
    EXPECT_FALSE(platform::PostThreadMessageOf(owner, mine, kMsg, 999, 0)) << "no thread";
    ASSERT_EQ(peer.Command("wait-count " + Id(t) + " " + std::to_string(kPosts + 1)),
              "ok " + std::to_string(kPosts + 1));
    const auto log = ParseLog(peer.Command("log " + Id(t)));
    ASSERT_EQ(log.size(), kPosts + 1u);
    for (int i = 0; i <= kPosts; ++i) EXPECT_EQ(log[i].wParam, static_cast<WPARAM>(i));

    const Target ended = MakeTarget(peer, "thread");
    ASSERT_TRUE(platform::PostThreadMessageOf(owner, ended.id, kMsg, 0, 0));
    ASSERT_EQ(peer.Command("end " + std::to_string(ended.id)), "ok");
    EXPECT_FALSE(platform::PostThreadMessageOf(owner, ended.id, kMsg, 1, 0)) << "its thread ended";
    peer.Kill(SIGKILL);
    ASSERT_NE(peer.Wait(), -1);
    EXPECT_FALSE(platform::PostThreadMessageOf(owner, t.id, kMsg, 0, 0)) << "its process ended";
}

TEST_F(MailboxTest, APausedMailboxLosesNoneOfAThousandPosts) {
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    for (const char* kind : {"window", "thread"}) {
        SCOPED_TRACE(kind);
        Target t = MakeTarget(peer, kind);
        ASSERT_EQ(peer.Command("pause 1000"), "ok");
        int ok = 0;
        for (int i = 0; i < 1000; ++i) ok += PostTo(t, kMsg, static_cast<WPARAM>(i), 0) ? 1 : 0;
        EXPECT_EQ(ok, 1000);
        ASSERT_EQ(peer.Command("wait-count " + Id(t) + " 1000"), "ok 1000");
        auto log = ParseLog(peer.Command("log " + Id(t)));
        ASSERT_EQ(log.size(), 1000u);
        for (std::size_t i = 0; i < log.size(); ++i) ASSERT_EQ(log[i].wParam, i);
    }
}

// A thread waiting serving (for an answer, say) while another process posts to it: the wait still
// answers sends and no post ends it; its next GetMessage takes every post, in order, though most
// of them waited in the sender meanwhile.
TEST_F(MailboxTest, PostsThatCameDuringAServingWaitAreAllTakenAfterIt) {
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    constexpr std::size_t kPosts = 1000;
    platform::Event waiting(platform::Event::ResetMode::Manual), release(platform::Event::ResetMode::Manual);
    std::atomic<HWND> hwnd{0};
    DWORD waited = WAIT_FAILED;
    std::vector<WPARAM> got;
    bool allFromOther = true;
    platform::Thread receiver;
    receiver.Start([&] {
        FnWindow w([](UINT m, WPARAM, LPARAM) { return m == kNested ? LRESULT{42} : LRESULT{0}; });
        hwnd = w.handle();
        waiting.Set();
        waited = platform::WaitServing(release, 60000);
        MSG m;
        while (got.size() < kPosts && GetMessage(&m, 0, kMsg, kMsg) > 0) {
            got.push_back(m.wParam);
            allFromOther = allFromOther && platform::MessageFromOtherProcess();
        }
    });
    ASSERT_EQ(waiting.Wait(20000), WAIT_OBJECT_0);
    EXPECT_EQ(peer.Command("post-run thread " + std::to_string(receiver.Id()) + " " + std::to_string(kPosts) + " " +
                           std::to_string(kMsg) + " 0"),
              "ok " + std::to_string(kPosts));
    EXPECT_EQ(SendMessage(hwnd.load(), kNested, 0, 0), 42);
    release.Set();
    ASSERT_EQ(receiver.Join(30000), WAIT_OBJECT_0);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    ASSERT_EQ(got.size(), kPosts);
    for (std::size_t i = 0; i < kPosts; ++i) ASSERT_EQ(got[i], i) << "at " << i;
    EXPECT_TRUE(allFromOther);
}

// Checks that the log holds wParam first, first+1, ... from other processes, count of them.
void ExpectRun(const std::vector<Rec>& log, std::size_t count, WPARAM first = 0) {
    ASSERT_EQ(log.size(), count);
    for (std::size_t i = 0; i < log.size(); ++i) {
        ASSERT_EQ(log[i].wParam, first + i) << "at " << i;
        ASSERT_TRUE(log[i].fromOther) << "at " << i;
    }
}

// A process that does not read (stopped, as Ctrl-Z or a debugger stops it) holds up neither its
// senders nor another receiver: the posts wait for it in the sender, and arrive in order once it
// runs again; past the outgoing queue's limit a post fails, said once.
TEST_F(MailboxTest, AStoppedReceiverCostsOnlyItsOwnPosts) {
    TracedPeer a;         // the sender
    PeerProcess b, c, d;  // stopped and continued; running; stopped for good
    ASSERT_TRUE(a->Started() && b.Started() && c.Started() && d.Started());
    Target tb = MakeTarget(b, "thread"), tc = MakeTarget(c, "thread"), td = MakeTarget(d, "thread");
    ASSERT_NE(tb.id, 0u);
    ASSERT_NE(tc.id, 0u);
    ASSERT_NE(td.id, 0u);
    auto run = [&](const Target& t, int count, int first) {
        return a->Command("post-run thread " + std::to_string(t.id) + " " + std::to_string(count) + " " +
                          std::to_string(kMsg) + " " + std::to_string(first));
    };

    b.Kill(SIGSTOP);
    d.Kill(SIGSTOP);
    EXPECT_EQ(run(tb, 500, 0), "ok 500");
    EXPECT_EQ(run(tc, 10, 0), "ok 10");
    EXPECT_EQ(run(tb, 500, 500), "ok 500");
    // C has its posts while B still sleeps.
    ASSERT_EQ(c.Command("wait-count " + Id(tc) + " 10"), "ok 10");
    ExpectRun(ParseLog(c.Command("log " + Id(tc))), 10);

    // D: posts are taken until 10,000 wait in A (beside the few its kernel queue holds), then fail.
    auto taken = PeerProcess::Words(run(td, 11000, 0));
    ASSERT_EQ(taken.size(), 1u);
    const long long accepted = std::stoll(taken[0]);
    EXPECT_GE(accepted, 10000);
    EXPECT_LT(accepted, 11000);
    EXPECT_EQ(run(td, 5, 20000), "ok 0");

    b.Kill(SIGCONT);
    ASSERT_EQ(b.Command("wait-count " + Id(tb) + " 1000 30000"), "ok 1000");
    ExpectRun(ParseLog(b.Command("log " + Id(tb))), 1000);
    // B's queue has drained: posts to it go straight again.
    EXPECT_EQ(run(tb, 1, 1000), "ok 1");
    ASSERT_EQ(b.Command("wait-count " + Id(tb) + " 1001"), "ok 1001");

    const std::string err = a.Stderr();
    EXPECT_EQ(Count(err, "posts to process " + std::to_string(d.Pid()) + " fail"), 1) << err;
    EXPECT_EQ(Count(err, "posts to process " + std::to_string(b.Pid()) + " fail"), 0) << err;
    d.Kill(SIGKILL);
}

// A sender at its open-file limit, whose posts must wait (its receiver stopped): the sending
// thread has no wake-up to be had, and looks for room by itself instead; the sender goes on, and
// the receiver, continued, has every post in order.
TEST_F(MailboxTest, ASenderAtItsOpenFileLimitStillSendsWhatWaits) {
    TracedPeer a;
    PeerProcess b;
    ASSERT_TRUE(a->Started() && b.Started());
    const Target tb = MakeTarget(b, "thread");
    ASSERT_NE(tb.id, 0u);
    auto run = [&](int count, int first) {
        return a->Command("post-run thread " + std::to_string(tb.id) + " " + std::to_string(count) + " " +
                          std::to_string(kMsg) + " " + std::to_string(first));
    };
    ASSERT_EQ(run(1, 0), "ok 1");  // its socket to the receiver, made before the limit
    const pid_t pid = a->Pid();
    ASSERT_TRUE(testing_platform::LimitDescriptors(pid, testing_platform::FirstFreeDescriptor(pid)));
    b.Kill(SIGSTOP);
    EXPECT_EQ(run(2000, 1), "ok 2000");
    EXPECT_NE(a.Stderr().find("no wake-up for the sending thread"), std::string::npos) << a.Stderr();
    b.Kill(SIGCONT);
    ASSERT_EQ(b.Command("wait-count " + Id(tb) + " 2001 30000"), "ok 2001");
    ExpectRun(ParseLog(b.Command("log " + Id(tb))), 2001);
    EXPECT_EQ(run(1, 2001), "ok 1") << "the sender goes on";
}

// Two threads of one process: one holds (it reads nothing), the other reads. Posts to the one
// that holds wait here up to its own limit, then fail; every post to the other goes at once, and
// it has them while its sibling still holds; the one that held has all its posts, in order,
// once it reads again.
TEST_F(MailboxTest, AThreadThatDoesNotReadHoldsUpNoPostToTheOtherThreadsOfItsProcess) {
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    const Target busy = MakeTarget(peer, "thread"), reading = MakeTarget(peer, "thread");
    ASSERT_NE(busy.id, 0u);
    ASSERT_NE(reading.id, 0u);
    ASSERT_EQ(peer.Command("hold " + std::to_string(busy.id)), "ok");
    int toBusy = 0;
    while (toBusy < 11000 && PostTo(busy, kMsg, static_cast<WPARAM>(toBusy), 0)) ++toBusy;
    EXPECT_GE(toBusy, 10000) << "its own mailbox and its outgoing queue here";
    EXPECT_LT(toBusy, 11000) << "past its limit a post fails";
    int toReading = 0;
    for (int i = 0; i < 100; ++i) toReading += PostTo(reading, kMsg, static_cast<WPARAM>(i), 0) ? 1 : 0;
    EXPECT_EQ(toReading, 100);
    EXPECT_EQ(peer.Command("wait-count " + Id(reading) + " 100 10000"), "ok 100");
    ExpectRun(ParseLog(peer.Command("log " + Id(reading))), 100);
    EXPECT_EQ(ParseLog(peer.Command("log " + Id(busy))).size(), 0u) << "it still holds";
    ASSERT_EQ(peer.Command("hold-end"), "ok");
    const std::string all = std::to_string(toBusy);
    ASSERT_EQ(peer.Command("wait-count " + Id(busy) + " " + all + " 30000", 40000), "ok " + all);
    ExpectRun(ParseLog(peer.Command("log " + Id(busy))), static_cast<std::size_t>(toBusy));
}

// The descriptors this process has open.
int OpenDescriptors() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.is_symlink() ? 1 : 0;
    return n;
}

// Threads of a live process come and go, each posted to by this process before it ends (the
// manager answering short-lived relay threads): the sockets this process opened to their
// mailboxes go with them, so its descriptors stay flat.
TEST_F(MailboxTest, PostsToThreadsThatEndedLeaveTheSenderNoDescriptors) {
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    // Answers each thread of the peer that asks, through that thread's own mailbox.
    std::atomic<int> answered{0}, failed{0};
    platform::Event ready(platform::Event::ResetMode::Manual);
    platform::Thread answerer([&] {
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
        ready.Set();
        while (GetMessage(&m, 0, 0, 0) > 0)
            if (m.message == kMsg)
                ++(PostThreadMessage(static_cast<DWORD>(m.wParam), kMsg, 0, m.lParam) ? answered : failed);
    });
    ASSERT_EQ(ready.Wait(20000), WAIT_OBJECT_0);
    auto churn = [&](int threads) {
        return peer.Command("churn " + std::to_string(answerer.Id()) + " " + std::to_string(threads) + " " +
                                std::to_string(kMsg) + " 8",
                            120000);
    };
    ASSERT_EQ(churn(50), "ok 50");  // whatever posting sets up once is there before the count
    platform::SweepEndedReceivers();
    const int before = OpenDescriptors();
    constexpr int kThreads = 2000;
    EXPECT_EQ(churn(kThreads), "ok " + std::to_string(kThreads));
    const int after = OpenDescriptors();
    PostThreadMessage(answerer.Id(), WM_QUIT, 0, 0);
    ASSERT_EQ(answerer.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(answered.load(), 50 + kThreads);
    EXPECT_EQ(failed.load(), 0);
    // A few dozen ended receivers may wait for the next sweep; none beyond.
    EXPECT_LE(after - before, 64) << before << " descriptors before, " << after << " after " << kThreads << " threads";
    // A sweep asked for (the manager asks twice a second) leaves none of them.
    platform::SweepEndedReceivers();
    const int swept = OpenDescriptors();
    EXPECT_LE(swept - before, 2) << before << " descriptors before, " << swept << " after the sweep";
}

// Posts still waiting in the sender for a receiver's room when the sender exits: they go out
// while the exit waits a bounded time for them; a receiver that stays stopped costs the exit no
// more than that bound, and what it never took is counted in one line.
TEST_F(MailboxTest, AnOrderlyExitSendsTheWaitingPostsOrCountsThoseItDrops) {
    constexpr int kPosts = 300;  // far beyond what the receiver's kernel queue holds
    for (const bool continued : {true, false}) {
        SCOPED_TRACE(continued ? "receiver continued while the sender exits" : "receiver stopped for good");
        TracedPeer a;
        PeerProcess b;
        ASSERT_TRUE(a->Started() && b.Started());
        const Target tb = MakeTarget(b, "thread");
        ASSERT_NE(tb.id, 0u);
        b.Kill(SIGSTOP);
        ASSERT_EQ(a->Command("post-run thread " + std::to_string(tb.id) + " " + std::to_string(kPosts) + " " +
                             std::to_string(kMsg) + " 0"),
                  "ok " + std::to_string(kPosts));
        ASSERT_TRUE(a->Send("exit 0 notice"));
        ASSERT_TRUE(a->WaitNotice("exiting"));
        if (continued) b.Kill(SIGCONT);
        EXPECT_EQ(a->Wait(30000), 0) << "the exit waits a bounded time";
        const std::string err = a.Stderr();
        long dropped = 0;
        if (const auto at = err.find("platform: exit: "); at != std::string::npos)
            dropped = std::strtol(err.c_str() + at + 16, nullptr, 10);
        if (continued) {
            EXPECT_EQ(dropped, 0) << err;
        } else {
            EXPECT_GT(dropped, 0) << err;
            EXPECT_EQ(Count(err, "platform: exit: "), 1) << err;
            b.Kill(SIGCONT);
        }
        // The receiver has the rest, in order, the first ones from its kernel queue.
        const std::string expect = std::to_string(kPosts - dropped);
        ASSERT_EQ(b.Command("wait-count " + Id(tb) + " " + expect + " 30000", 40000), "ok " + expect);
        ExpectRun(ParseLog(b.Command("log " + Id(tb))), static_cast<std::size_t>(kPosts - dropped));
    }
}

TEST_F(MailboxTest, SendsDoNotCrossProcesses) {
    std::atomic<int> handled{0};
    WindowThread mine([&](UINT m, WPARAM, LPARAM) -> LRESULT { return m == kMsg ? ++handled : 0; });
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    Target t = MakeTarget(peer, "window");

    EXPECT_EQ(SendMessage(t.id, kMsg, 0, 0), 0);
    ASSERT_TRUE(PostTo(t, kMsg + 1, 0, 0));  // a marker behind anything the send could have left
    ASSERT_EQ(peer.Command("wait-count " + Id(t) + " 1"), "ok 1");
    auto log = ParseLog(peer.Command("log " + Id(t)));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, kMsg + 1);

    EXPECT_EQ(peer.Command("send " + std::to_string(mine.hwnd()) + " " + std::to_string(kMsg) + " 0 0"), "ok 0");
    EXPECT_EQ(handled.load(), 0);
}

// The wire form of a post, to forge datagrams the peer's mailbox must refuse.
struct Wire {
    std::uint32_t magic = 0x4D564B54;
    std::uint32_t kind = 1;  // 1 window, 2 thread
    std::uint32_t target = 0;
    std::uint32_t message = kMsg;
    std::uint64_t wParam = 0;
    std::uint64_t lParam = 0;
};

bool SendRaw(const std::string& path, const void* data, std::size_t size) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool ok =
        sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == static_cast<ssize_t>(size);
    close(fd);
    return ok;
}

TEST_F(MailboxTest, MalformedAndMisaddressedDatagramsAreDroppedAndTheMailboxGoesOn) {
    TracedPeer peer;
    ASSERT_TRUE(peer->Started());
    Target live = MakeTarget(*peer, "window");
    auto gone = PeerProcess::Words(peer->Command("window"));
    ASSERT_EQ(gone.size(), 2u);
    ASSERT_EQ(peer->Command("end " + gone[1]), "ok");  // its window goes with its thread
    const std::string mailbox = MailboxOf(static_cast<DWORD>(peer->Pid()));

    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* trace;
    };
    auto bytesOf = [](const Wire& w, std::size_t size) {
        std::vector<unsigned char> b(sizeof w + 8, 0);
        std::memcpy(b.data(), &w, sizeof w);
        b.resize(size);
        return b;
    };
    Wire good;
    good.target = live.id;
    Wire badMagic = good;
    badMagic.magic = 0x12345678;
    Wire badKind = good;
    badKind.kind = 3;
    Wire noThread = good;
    noThread.kind = 2;
    noThread.target = 1;  // init: not a thread of the peer
    const Case cases[] = {
        {"empty", {}, "malformed"},
        {"one byte short", bytesOf(good, sizeof(Wire) - 1), "malformed"},
        {"one byte long", bytesOf(good, sizeof(Wire) + 1), "malformed"},
        {"bad magic", bytesOf(badMagic, sizeof(Wire)), "malformed"},
        {"bad kind", bytesOf(badKind, sizeof(Wire)), "malformed"},
        {"no such thread", bytesOf(noThread, sizeof(Wire)), "no such thread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SendRaw(mailbox, c.bytes.data(), c.bytes.size()));
    }
    EXPECT_TRUE(PostMessage(Num(gone[0]), kMsg, 0, 0)) << "the process lives: only it can tell";
    ASSERT_TRUE(PostTo(live, kMsg + 1, 5, 6));  // behind all of the above
    ASSERT_EQ(peer->Command("wait-count " + Id(live) + " 1"), "ok 1");
    auto log = ParseLog(peer->Command("log " + Id(live)));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, kMsg + 1);

    const std::string err = peer.Stderr();
    EXPECT_EQ(Count(err, "malformed datagram"), 5) << err;
    EXPECT_EQ(Count(err, "no such thread"), 1) << err;
    EXPECT_EQ(Count(
                  err, "for window " +
                           [&] {
                               char h[16];
                               std::snprintf(h, sizeof h, "%#x", Num(gone[0]));
                               return std::string(h);
                           }() +
                           " dropped: no such window"),
              1)
        << err;
}

// Waits (bounded) until the traced peer's standard error holds text n times.
bool WaitTraced(TracedPeer& peer, const std::string& text, int n, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Count(peer.Stderr(), text) < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A thread that refuses posts from other processes (by its own filter, its process's, or because
// its process names no list at all) drops them where they arrive, WM_QUIT too, with a trace line,
// and its loop goes on; a post of its own process still reaches it, and a WM_QUIT of its own
// process still ends it.
TEST_F(MailboxTest, AThreadThatRefusesForeignPostsDropsThemAndWMQuitEndsNothing) {
    struct Case {
        const char* name;
        const char* make;     // the peer's command that makes the receiver
        const char* process;  // the peer's command that sets its process's list first, if any
    };
    const Case cases[] = {
        {"thread's filter, thread message", "thread-refusing", nullptr},
        {"thread's filter, window message", "window-refusing", nullptr},
        {"process's filter, thread message", "thread", "refuse-foreign-posts"},
        {"process's filter, window message", "window", "refuse-foreign-posts"},
        {"no list named, thread message", "thread", "default-foreign-posts"},
        {"no list named, window message", "window", "default-foreign-posts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TracedPeer peer;
        ASSERT_TRUE(peer->Started());
        if (c.process) {
            ASSERT_EQ(peer->Command(c.process), "ok");
        }
        auto words = PeerProcess::Words(peer->Command(c.make));
        ASSERT_FALSE(words.empty());
        const bool window = words.size() == 2;
        const Target t{window ? "window" : "thread", Num(words[0])};
        const std::string tid = window ? words[1] : words[0];

        EXPECT_TRUE(PostTo(t, WM_QUIT, 0, 0));
        EXPECT_TRUE(PostTo(t, kMsg, 1, 0));
        ASSERT_TRUE(WaitTraced(peer, "takes no posts from other processes", 2)) << peer.Stderr();
        const std::string err = peer.Stderr();
        char quit[16];
        std::snprintf(quit, sizeof quit, "%#x", WM_QUIT);
        EXPECT_EQ(Count(err, std::string("message ") + quit + " from process " + std::to_string(GetCurrentProcessId())),
                  1)
            << err;

        // Still running: a post of its own process reaches it, marked local.
        const std::string local = std::string(window ? "post " : "post-thread ") + std::to_string(t.id) + " " +
                                  std::to_string(kMsg + 1) + " 2 0";
        ASSERT_EQ(peer->Command(local), "ok 1");
        ASSERT_EQ(peer->Command("wait-count " + Id(t) + " 1"), "ok 1");
        auto log = ParseLog(peer->Command("log " + Id(t)));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].message, kMsg + 1);
        EXPECT_FALSE(log[0].fromOther);
        EXPECT_EQ(peer->Command("end " + tid), "ok");  // its own WM_QUIT ends it
    }
}

// Lines of one kind in a trace, and the counts of their summaries: *lines holds the lines that
// contain line, *summaries the summaries that start with head; returns lines plus those counts.
int Tally(const std::string& err, const std::string& line, const std::string& head, int* lines, int* summaries) {
    *lines = Count(err, line);
    *summaries = 0;
    int total = *lines;
    const std::string tail = " more dropped in the last second";
    for (auto p = err.find(head); p != std::string::npos; p = err.find(head, p + 1)) {
        ++*summaries;
        total += std::atoi(err.c_str() + p + head.size());
        EXPECT_EQ(err.compare(err.find(' ', p + head.size()), tail.size(), tail), 0);
    }
    return total;
}

// Posts dropped where a thread's own mailbox delivers them (the thread refuses them), with
// nothing else coming to the process: a few lines, and the rest summed up within seconds, not
// only once something more arrives.
TEST_F(MailboxTest, DropsAtAThreadsOwnMailboxAreSummedUpToo) {
    TracedPeer peer;
    ASSERT_TRUE(peer->Started());
    const Target t = MakeTarget(*peer, "thread-refusing");
    ASSERT_NE(t.id, 0u);
    constexpr int kPosts = 100;
    for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(PostTo(t, kMsg, static_cast<WPARAM>(i), 0));
    const std::string me = std::to_string(GetCurrentProcessId());
    const std::string line = "from process " + me + " for thread";
    const std::string head = "platform: mailbox: posts refused (process " + me + "): ";
    int lines = 0, summaries = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Tally(peer.Stderr(), line, head, &lines, &summaries) < kPosts && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Tally(peer.Stderr(), line, head, &lines, &summaries), kPosts) << peer.Stderr().substr(0, 4000);
    EXPECT_GE(summaries, 1);
    EXPECT_LT(lines, kPosts);
}

// 100,000 malformed datagrams from one sender: a few lines a second, the rest counted and summed
// up once a second, every datagram accounted for.
TEST_F(MailboxTest, TraceLinesOfOneSenderAreBoundedAndSummedUp) {
    TracedPeer peer;
    ASSERT_TRUE(peer->Started());
    Target live = MakeTarget(*peer, "thread");
    const std::string mailbox = MailboxOf(static_cast<DWORD>(peer->Pid()));
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, mailbox.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    constexpr int kDatagrams = 100000;
    const auto start = std::chrono::steady_clock::now();
    const char junk[5] = {1, 2, 3, 4, 5};
    int sent = 0;
    for (; sent < kDatagrams; ++sent)
        if (send(fd, junk, sizeof junk, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof junk)) break;
    close(fd);
    ASSERT_EQ(sent, kDatagrams);
    ASSERT_TRUE(PostTo(live, kMsg, 0, 0));  // behind them: the mailbox went on
    ASSERT_EQ(peer->Command("wait-count " + Id(live) + " 1"), "ok 1");

    // Lines written plus the counts of the summaries: every datagram, once the last second is over.
    const std::string me = std::to_string(GetCurrentProcessId());
    auto tally = [&](int* lines, int* summaries) {
        return Tally(peer.Stderr(), "a malformed datagram from process " + me + " dropped",
                     "malformed datagrams dropped (process " + me + "): ", lines, summaries);
    };
    int lines = 0, summaries = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tally(&lines, &summaries) < kDatagrams && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(tally(&lines, &summaries), kDatagrams) << peer.Stderr().substr(0, 4000);
    EXPECT_GE(summaries, 1);
    const int windows = static_cast<int>(seconds) + 2;
    EXPECT_LE(lines, 5 * windows) << seconds << " s";
    EXPECT_LE(summaries, windows) << seconds << " s";
}

// A thread with a mailbox of its own handles a chain of 1,000 messages it posts itself, each
// posted by the handler of the one before: no wake-up is written for any of them, and its
// mailbox socket is not read for each (at most once in a while, so that a loop that only peeks
// still takes other processes' posts).
TEST_F(MailboxTest, PostsOfAThreadToItselfWakeNothingAndReadNoMailbox) {
    enum class Loop { Peek, Get };
    struct Case {
        const char* name;
        Loop loop;
        bool toWindow;  // PostMessage to its window, else PostThreadMessage to itself
    };
    const Case cases[] = {
        {"PeekMessage loop, posts to its window", Loop::Peek, true},
        {"PeekMessage loop, posts to its thread", Loop::Peek, false},
        {"GetMessage loop, posts to its window", Loop::Get, true},
        {"GetMessage loop, posts to its thread", Loop::Get, false},
    };
    constexpr int kChain = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int handled = 0;
        unsigned long long writes = 0;
        unsigned long long reads = 0;
        double ms = 0;
        platform::Thread t([&] {
            FnWindow w(nullptr);
            const HWND hwnd = w.handle();
            const DWORD self = GetCurrentThreadId();
            auto next = [&] {
                if (++handled == kChain) {
                    if (c.loop == Loop::Get) PostQuitMessage(0);
                } else if (c.toWindow) {
                    PostMessage(hwnd, kMsg, 0, 0);
                } else {
                    PostThreadMessage(self, kMsg, 0, 0);
                }
            };
            MSG m;
            PeekMessage(&m, 0, 0, 0, PM_REMOVE);  // the queue and its mailbox exist
            const unsigned long long writes0 = platform::testhook::WakeUpWrites();
            const unsigned long long reads0 = platform::testhook::OwnMailboxReads();
            const auto start = std::chrono::steady_clock::now();
            if (c.toWindow)
                PostMessage(hwnd, kMsg, 0, 0);
            else
                PostThreadMessage(self, kMsg, 0, 0);
            if (c.loop == Loop::Peek) {
                while (handled < kChain && PeekMessage(&m, 0, 0, 0, PM_REMOVE))
                    if (m.message == kMsg) next();
            } else {
                while (GetMessage(&m, 0, 0, 0) > 0)
                    if (m.message == kMsg) next();
            }
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            reads = platform::testhook::OwnMailboxReads() - reads0;
            writes = platform::testhook::WakeUpWrites() - writes0;
        });
        ASSERT_EQ(t.Join(30000), WAIT_OBJECT_0);
        EXPECT_EQ(handled, kChain);
        EXPECT_EQ(writes, 0u) << "wake-ups written";
        EXPECT_LE(reads, 2 + static_cast<unsigned long long>(ms / 10)) << ms << " ms";
    }
}

TEST_F(MailboxTest, ProcessOfWindowAndOfThread) {
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    const DWORD peerPid = static_cast<DWORD>(peer.Pid());
    auto w = PeerProcess::Words(peer.Command("window"));
    ASSERT_EQ(w.size(), 2u);
    auto ended = PeerProcess::Words(peer.Command("thread"));
    ASSERT_EQ(ended.size(), 1u);
    ASSERT_EQ(peer.Command("end " + ended[0]), "ok");
    FnWindow mine(nullptr);

    struct Case {
        const char* name;
        DWORD got;
        DWORD want;
    };
    const Case cases[] = {
        {"null window", platform::ProcessOfWindow(0), 0},
        {"own window", platform::ProcessOfWindow(mine.handle()), GetCurrentProcessId()},
        {"peer's window", platform::ProcessOfWindow(Num(w[0])), peerPid},
        {"thread 0", platform::ProcessOfThread(0), 0},
        {"own thread", platform::ProcessOfThread(GetCurrentThreadId()), GetCurrentProcessId()},
        {"peer's thread", platform::ProcessOfThread(Num(w[1])), peerPid},
        {"peer's ended thread", platform::ProcessOfThread(Num(ended[0])), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    // And the peer sees the same of ours.
    EXPECT_EQ(peer.Command("process-of-window " + std::to_string(mine.handle())),
              "ok " + std::to_string(GetCurrentProcessId()));
    EXPECT_EQ(peer.Command("process-of-thread " + std::to_string(GetCurrentThreadId())),
              "ok " + std::to_string(GetCurrentProcessId()));
}

// Out of descriptors (no /proc), where pid_max is a 64-bit kernel's 4194304, a post to a thread
// of another process asks the kernel about the thread itself and the pids that the mailboxes
// name, never the ids about it: a mailbox file left by a process that has gone is never taken
// for the thread's, and where the thread's own mailbox went, its process's still reaches it.
// The receiver sees this process as the sender.
TEST_F(MailboxTest, OutOfDescriptorsAPostToAThreadOfAnotherProcessAsksOnlyThePidsOfTheMailboxes) {
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    const DWORD peerPid = static_cast<DWORD>(peer.Pid());
    const DWORD gone = static_cast<DWORD>(PeerProcess::Reaped());
    ASSERT_NE(gone, 0u);
    FnWindow mine(nullptr);  // this process's mailbox, and the folder's descriptor, are kept now
    const std::string dir = platform::RuntimeDirectory();
    auto file = [&](DWORD pid, DWORD tid) {
        return dir + "/" + platform::RuntimeFileName("mbox", std::to_string(pid) + "." + std::to_string(tid));
    };

    struct Case {
        const char* name;
        bool staleBeside;  // a file of the process gone named for the thread
        bool ownRemoved;   // the thread's own mailbox file removed: its process's takes the post
    };
    const Case cases[] = {
        {"its own mailbox", false, false},
        {"a stale mailbox of a process gone beside its own", true, false},
        {"its own gone, a stale one in its place", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two threads: the first lies between the peer's id and the second's, which is posted to.
        ASSERT_NE(MakeTarget(peer, "thread").id, 0u);
        const Target t = MakeTarget(peer, "thread");
        ASSERT_NE(t.id, 0u);
        if (c.staleBeside) std::ofstream(file(gone, t.id)).put('x');
        if (c.ownRemoved) {
            ASSERT_EQ(unlink(file(peerPid, t.id).c_str()), 0);
        }
        const std::set<DWORD> allowed = kernel_asked::MailboxPidsAnd(t.id);
        platform::SweepEndedReceivers();  // no sweep of other receivers falls within the post
        kernel_asked::TakeOthers({});

        platform::testhook::SetIdsMax(4194304);
        platform::testhook::FailProcessQueries(EMFILE);
        platform::testhook::SetTaskProbes({&kernel_asked::InGroup, nullptr});
        const BOOL posted = PostThreadMessage(t.id, kMsg, 1, 2);
        platform::testhook::SetTaskProbes({});
        platform::testhook::FailProcessQueries(0);
        platform::testhook::SetIdsMax(0);
        std::remove(file(gone, t.id).c_str());

        std::size_t asked = 0;
        const std::vector<DWORD> others = kernel_asked::TakeOthers(allowed, &asked);
        ASSERT_TRUE(posted);
        EXPECT_TRUE(others.empty()) << others.size() << " other ids asked, " << others[0] << " first";
        EXPECT_LE(asked, allowed.size() + 1);
        ASSERT_EQ(peer.Command("wait-count " + Id(t) + " 1"), "ok 1");
        const auto log = ParseLog(peer.Command("log " + Id(t)));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].wParam, 1u);
        EXPECT_TRUE(log[0].fromOther);
        EXPECT_EQ(log[0].sender, GetCurrentProcessId());
    }
}

TEST_F(MailboxTest, TheMailboxGoesAtNormalExitAndAStaleOneIsReplaced) {
    {
        PeerProcess peer;
        ASSERT_TRUE(peer.Started());
        const std::string path = MailboxOf(static_cast<DWORD>(peer.Pid()));
        ASSERT_EQ(peer.Command("echo up"), "ok up");  // its mailbox is open by now
        ASSERT_TRUE(Exists(path));
        // The threads' own mailboxes: one goes as its thread ends, the other at exit.
        auto ended = PeerProcess::Words(peer.Command("thread")), kept = PeerProcess::Words(peer.Command("thread"));
        ASSERT_EQ(ended.size(), 1u);
        ASSERT_EQ(kept.size(), 1u);
        auto own = [&](const std::string& tid) {
            return platform::RuntimeDirectory() + "/" +
                   platform::RuntimeFileName("mbox", std::to_string(peer.Pid()) + "." + tid);
        };
        EXPECT_TRUE(Exists(own(ended[0])));
        EXPECT_TRUE(Exists(own(kept[0])));
        ASSERT_EQ(peer.Command("end " + ended[0]), "ok");
        EXPECT_FALSE(Exists(own(ended[0]))) << "removed as its thread ended";
        peer.Send("exit 0");
        ASSERT_NE(peer.Wait(), -1);
        EXPECT_FALSE(Exists(path)) << "removed at normal exit";
        EXPECT_FALSE(Exists(own(kept[0]))) << "removed at normal exit";
    }
    {
        PeerProcess peer;
        ASSERT_TRUE(peer.Started());
        const std::string path = MailboxOf(static_cast<DWORD>(peer.Pid()));
        ASSERT_EQ(peer.Command("echo up"), "ok up");
        peer.Kill(SIGKILL);
        ASSERT_NE(peer.Wait(), -1);
        EXPECT_TRUE(Exists(path)) << "a killed process leaves its socket";
        std::remove(path.c_str());
    }
    {
        // The peer finds a dead socket where its mailbox goes, as if left by a dead process of
        // its pid, and takes the place.
        TracedPeer peer({"TKV_PEER_STALE_MAILBOX=1"});
        ASSERT_TRUE(peer->Started());
        Target t = MakeTarget(*peer, "window");
        ASSERT_NE(t.id, 0u) << peer.Stderr();
        ASSERT_TRUE(PostTo(t, kMsg, 0, 0));
        EXPECT_EQ(peer->Command("wait-count " + Id(t) + " 1"), "ok 1") << peer.Stderr();
    }
}

TEST_F(MailboxTest, WithoutARuntimeDirectoryAProcessSaysWhyOnceAndKeepsItsLocalPosts) {
    const std::string open = platform::RuntimeDirectory() + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);  // reachable by others: refused
    TracedPeer peer({"TKV_RUNTIME_DIR=" + open});
    ASSERT_TRUE(peer->Started());
    Target a = MakeTarget(*peer, "window");
    Target b = MakeTarget(*peer, "thread");
    ASSERT_EQ(peer->Command("post " + std::to_string(a.id) + " " + std::to_string(kMsg) + " 0 0"), "ok 1");
    ASSERT_EQ(peer->Command("post-thread " + std::to_string(b.id) + " " + std::to_string(kMsg) + " 0 0"), "ok 1");
    EXPECT_EQ(peer->Command("wait-count " + Id(a) + " 1"), "ok 1");
    EXPECT_EQ(peer->Command("wait-count " + Id(b) + " 1"), "ok 1");
    EXPECT_FALSE(PostTo(a, kMsg, 0, 0)) << "no mailbox to reach";
    FnWindow mine(nullptr);
    EXPECT_EQ(peer->Command("post " + std::to_string(mine.handle()) + " " + std::to_string(kMsg) + " 0 0"), "ok 0");
    const std::string err = peer.Stderr();
    EXPECT_EQ(Count(err, "no mailbox for this process"), 1) << err;
    EXPECT_EQ(Count(err, "refused: its mode is 0755"), 1) << err;
}

// As root: a peer running as another user, given a runtime directory of its own in which the
// receiving peer's mailbox is linked, reaches the socket but its posts are dropped.
TEST_F(MailboxTest, PostsOfAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    const uid_t uid = 65534;
    const gid_t gid = 65534;
    char tmpl[] = "/tmp/tkv-foreign-XXXXXX";  // outside our private directory, so it can get in
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string foreignDir = tmpl;
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{foreignDir};
    ASSERT_EQ(chown(foreignDir.c_str(), uid, gid), 0);

    TracedPeer receiver;
    ASSERT_TRUE(receiver->Started());
    Target t = MakeTarget(*receiver, "window");
    const DWORD receiverPid = static_cast<DWORD>(receiver->Pid());
    const std::string mailbox = MailboxOf(receiverPid);
    const std::string link = foreignDir + "/" + platform::RuntimeFileName("mbox", std::to_string(receiverPid));
    ASSERT_EQ(::link(mailbox.c_str(), link.c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(link.c_str(), 0777), 0);  // the socket's own mode: the other user may connect

    PeerProcess foreign({"TKV_RUNTIME_DIR=" + foreignDir, "TKV_PEER_USER=65534:65534"});
    ASSERT_TRUE(foreign.Started());
    ASSERT_EQ(foreign.Command("echo up"), "ok up");
    EXPECT_EQ(foreign.Command("post " + std::to_string(t.id) + " " + std::to_string(kMsg) + " 1 0"), "ok 1")
        << "the datagram reaches the mailbox";
    ASSERT_TRUE(PostTo(t, kMsg + 1, 0, 0));  // ours, after the foreign one
    ASSERT_EQ(receiver->Command("wait-count " + Id(t) + " 1"), "ok 1");
    auto log = ParseLog(receiver->Command("log " + Id(t)));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, kMsg + 1);
    const std::string err = receiver.Stderr();
    EXPECT_EQ(Count(err, "of user 65534 dropped"), 1) << err;
}

}  // namespace
