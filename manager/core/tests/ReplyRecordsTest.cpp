// The record table with real posts: to relay threads of this process, to a thread that has
// ended, and to a peer process that is killed with records waiting (reaped, or not yet). And the header bytes of a
// result's record.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "CoreTrace.h"
#include "PrivateDirs.h"
#include "ReplyRecords.h"
#include "ResultRelay.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/ProcessIdentity.h"
#include "platform/Thread.h"

namespace trellan {
namespace {

using testing_platform::PeerProcess;

// The number goes into the first payload byte of an otherwise zero record, so two records compare
// equal when their numbers do. It is one byte: numbers repeat after 256.
ReplyRecord Numbered(std::uint8_t n) {
    ReplyRecord r{};
    r[kPayloadOffset] = n;
    return r;
}

// The three fields lie end to end at 0, 11 and 17. Their widths fit the longest text plus its NUL:
// 4294967295 has ten digits and takes 11 bytes, 65535 has five and takes 6.
TEST(ReplyRecordHeader, FieldsAreDecimalTextsWithZerosBehindTheirNul) {
    struct Case {
        std::uint32_t window, message, value;
        const char *windowText, *messageText, *valueText;
    } cases[] = {
        {0, 0, 99, "0", "0", "99"},
        {1, 65535, 1054, "1", "65535", "1054"},
        {4294967295u, 1, 65535, "4294967295", "1", "65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowText);
        ReplyRecord record;
        // Starts from a nonzero pattern, so a byte that BuildResultRecord leaves unwritten fails
        // the checks for zeros below.
        record.fill(0xEE);
        PendingRequest requester{c.window, c.message, 5, 1};
        ASSERT_TRUE(BuildResultRecord(record, requester, c.value, nullptr, nullptr));
        auto field = [&](std::size_t offset, std::size_t length, const char* text) {
            std::string expected(text);
            // Padding to the whole width makes the comparison cover the bytes behind the text too:
            // "99" in a field of 6 must be two digits and four zeros.
            expected.resize(length, '\0');
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + offset), length), expected);
        };
        field(0, 11, c.windowText);
        field(11, 6, c.messageText);
        field(17, 6, c.valueText);
        for (std::size_t i = kPayloadOffset; i < kReplyRecordSize; ++i) ASSERT_EQ(record[i], 0) << i;
    }
}

// A relay thread of this process that keeps the keys it receives.
class LocalRelay {
public:
    LocalRelay() {
        // Started in the constructor body, when lock_, cv_ and keys_ already exist although they
        // are declared after thread_. The loop ends on WM_QUIT, for which GetMessage returns 0,
        // and on an error, for which it returns -1.
        thread_.Start([this] {
            MSG m;
            while (GetMessage(&m, 0, 0, 0) > 0) {
                std::lock_guard<std::mutex> g(lock_);
                keys_.push_back(static_cast<std::uint32_t>(m.lParam));
                cv_.notify_all();
            }
        });
    }
    ~LocalRelay() { End(); }
    // Runs before the members are destroyed, as the thread uses them until it ends. A test may
    // call it early to get a dead thread id; the destructor's second call then finds nothing
    // running and posts no WM_QUIT.
    void End() {
        if (thread_.Running()) PostThreadMessage(thread_.Id(), WM_QUIT, 0, 0);
        thread_.Join(20000);
    }
    DWORD Id() const { return thread_.Id(); }
    // Gives a copy of all keys so far, in order of arrival, and takes none away, so n counts from
    // the start of the relay. After 20 seconds it returns what there is, which may be fewer than
    // n: callers assert the size before they index.
    std::vector<std::uint32_t> WaitKeys(std::size_t n) {
        std::unique_lock<std::mutex> l(lock_);
        cv_.wait_for(l, std::chrono::seconds(20), [&] { return keys_.size() >= n; });
        return keys_;
    }

private:
    platform::Thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<std::uint32_t> keys_;
};

class RecordTable : public testing_platform::PrivateDirsTest {
protected:
    void SetUp() override {
        PrivateDirsTest::SetUp();
        // The sink holds this fixture's address, so TearDown must unset it before the fixture
        // goes. The lock lets lines come from other threads; a test that holds traceLock must not
        // cause a trace on its own thread, as the sink would wait for the same lock.
        SetCoreTraceSink([this](const std::string& line) {
            std::lock_guard<std::mutex> g(traceLock);
            traced.push_back(line);
        });
    }
    void TearDown() override {
        SetCoreTraceSink(nullptr);
        PrivateDirsTest::TearDown();
    }
    std::mutex traceLock;
    std::vector<std::string> traced;
};

TEST_F(RecordTable, AFetchTakesTheRecordOnceAndOnlyForItsOwner) {
    LocalRelay relay;
    ReplyRecordTable table;
    // Posted with owner 0 to a thread of this process, the record counts as this process's own:
    // the fetch with getpid() below succeeds.
    ASSERT_TRUE(table.Post(Numbered(7), relay.Id(), 1034, 7, 0, {"result"}));
    const auto keys = relay.WaitKeys(1);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_NE(keys[0], 0u);
    ReplyRecord out;
    // Refilled before each fetch that must fail, to show that a refusal overwrites the caller's
    // buffer with zeros and doesn't merely leave it alone.
    out.fill(0xEE);
    EXPECT_FALSE(table.Fetch(getpid() + 1, keys[0], out)) << "another process";
    EXPECT_EQ(out, ReplyRecord{});
    // The refused fetch must not use up the record, or another process could make the owner lose
    // its answer.
    EXPECT_TRUE(table.Contains(keys[0]));
    EXPECT_TRUE(table.Fetch(getpid(), keys[0], out));
    EXPECT_EQ(out, Numbered(7));
    out.fill(0xEE);
    EXPECT_FALSE(table.Fetch(getpid(), keys[0], out)) << "fetched already";
    EXPECT_EQ(out, ReplyRecord{});
    out.fill(0xEE);
    EXPECT_FALSE(table.Fetch(getpid(), 0, out)) << "key 0";
    EXPECT_EQ(out, ReplyRecord{});
    EXPECT_EQ(table.Size(), 0u);
}

TEST_F(RecordTable, KeysOfWaitingRecordsAreDistinctAndNeverZero) {
    LocalRelay relay;
    ReplyRecordTable table;
    // More than 256 on purpose: the payload byte wraps, so post 300 carries 44, and only distinct
    // keys tell posts 44 and 300 apart.
    const int n = 500;
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(table.Post(Numbered(static_cast<std::uint8_t>(i)), relay.Id(), 1025, 0, 0, {}));
    const auto keys = relay.WaitKeys(n);
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(n));
    const std::set<std::uint32_t> distinct(keys.begin(), keys.end());
    EXPECT_EQ(distinct.size(), keys.size());
    EXPECT_EQ(distinct.count(0), 0u);
    ReplyRecord out;
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(table.Fetch(getpid(), keys[i], out));
        // Keys arrive in the order of the posts, so keys[i] must lead to the record of post i.
        EXPECT_EQ(out[kPayloadOffset], static_cast<std::uint8_t>(i));
    }
}

TEST_F(RecordTable, APostToAThreadThatIsGoneLeavesTheTableAsItWas) {
    LocalRelay live, gone;
    ReplyRecordTable table;
    ASSERT_TRUE(table.Post(Numbered(1), live.Id(), 1025, 1, 0, {}));
    const DWORD goneId = gone.Id();
    gone.End();
    // The refused post must take its own record back out, or the table would keep one whose key
    // nobody received. The thread is gone but the process lives, so the record posted to the other
    // thread stays and Size is still 1.
    EXPECT_FALSE(table.Post(Numbered(2), goneId, 1034, 7, getpid(), {"result", 8, 18, 4}));
    EXPECT_EQ(table.Size(), 1u);
    EXPECT_EQ(table.CountOwnedBy(getpid()), 1u) << "this process lives: its other records stay";
    std::lock_guard<std::mutex> g(traceLock);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_NE(traced[0].find("result of queue 8, procedure 18, sub-operation 4, message 1034, kind 7"),
              std::string::npos);
    EXPECT_NE(traced[0].find("refused"), std::string::npos);
}

// The state letter of a process in /proc/<pid>/stat ('Z': ended, not reaped); 0 when gone.
char StateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ')', so the search is
    // for the last one. In "12 (a) b) S 1" the state is two characters behind it. An unreadable
    // file gives empty text and so 0.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// A client that has ended counts as gone whether or not it has been reaped: its records leave
// with the first post that fails, and the trace says gone.
TEST_F(RecordTable, ADeadClientsRecordsAllLeaveWithItsFirstFailedPost) {
    for (const bool reaped : {true, false}) {
        SCOPED_TRACE(reaped ? "ended and reaped" : "ended, not reaped (a zombie)");
        {
            std::lock_guard<std::mutex> g(traceLock);
            traced.clear();
        }
        auto peer = StartPeer();
        ASSERT_TRUE(peer->Started());
        const auto thread = PeerProcess::Words(peer->Command("thread"));
        ASSERT_EQ(thread.size(), 1u);
        const DWORD peerThread = static_cast<DWORD>(std::stoul(thread[0]));
        const pid_t peerPid = peer->Pid();
        LocalRelay mine;
        ReplyRecordTable table;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(table.Post(Numbered(1), peerThread, 1034, 7, peerPid, {}));
        ASSERT_TRUE(table.Post(Numbered(2), mine.Id(), 1034, 7, 0, {}));
        // Waits until the peer has received all three posts before it is killed, so the records
        // are surely posted and only unfetched.
        EXPECT_EQ(PeerProcess::Words(peer->Command("wait-count thread " + thread[0] + " 3")).at(0), "3");
        EXPECT_EQ(table.CountOwnedBy(peerPid), 3u);
        peer->Kill();
        if (reaped) {
            ASSERT_NE(peer->Wait(), -1);
        } else {
            // Ended as a whole (every thread), and left unreaped.
            bool ended = false;
            for (int i = 0; i < 20000 && !ended; ++i) {
                // With WNOHANG, waitid also returns 0 while the child still runs and then leaves
                // si_pid 0, hence the zeroed info and the pid check. WNOWAIT keeps the ended child
                // a zombie. The loop gives it about 20 seconds at 1 ms a turn.
                siginfo_t info{};
                ended = ::waitid(P_PID, static_cast<id_t>(peerPid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
                        info.si_pid == peerPid;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(ended) << "the killed peer never ended";
            ASSERT_EQ(StateOf(peerPid), 'Z');
        }
        // The fourth record for the peer: its failure releases itself and the three waiting ones,
        // which is why the trace says 3 others. The record for this process is the one left.
        EXPECT_FALSE(table.Post(Numbered(1), peerThread, 1034, 7, peerPid, {"result", 8, 18, -1}));
        EXPECT_EQ(table.CountOwnedBy(peerPid), 0u);
        EXPECT_EQ(table.Size(), 1u) << "another client's record stays";
        // The zombie is reaped only now, after the post has met it in that state.
        if (!reaped) {
            EXPECT_NE(peer->Wait(), -1);
        }
        std::lock_guard<std::mutex> g(traceLock);
        ASSERT_EQ(traced.size(), 1u);
        EXPECT_NE(traced[0].find("is gone; the record and 3 other records of that process released"), std::string::npos)
            << traced[0];
    }
}

// A post to a live owner costs no /proc read: the owner's entry is read once, for the
// connection to its relay thread's mailbox. A later process with the owner's pid is still never
// posted to, and the owner's records stay.
TEST_F(RecordTable, PostsToALiveOwnerReadItsProcEntryOnceNotPerPost) {
    auto peer = StartPeer();
    ASSERT_TRUE(peer->Started());
    const auto thread = PeerProcess::Words(peer->Command("thread"));
    ASSERT_EQ(thread.size(), 1u);
    const DWORD peerThread = static_cast<DWORD>(std::stoul(thread[0]));
    // An owner is a pid with its start time. A start time of 0 would mean that no identity was
    // read, and the later owner built from it below would prove nothing.
    const ReplyRecordTable::Owner owner = platform::IdentityOfProcess(static_cast<DWORD>(peer->Pid()));
    ASSERT_NE(owner.startTime, 0u);
    ReplyRecordTable table;
    constexpr int kPosts = 50;
    // The counter keeps running, so only the difference counts. It is taken after
    // IdentityOfProcess, which keeps that call's own read out of the sum.
    const unsigned long long before = platform::testhook::ProcessStatReads();
    for (int i = 0; i < kPosts; ++i)
        ASSERT_TRUE(table.Post(Numbered(static_cast<std::uint8_t>(i)), peerThread, 1034, 7, owner, {"result"})) << i;
    EXPECT_LE(platform::testhook::ProcessStatReads() - before, 1u);
    EXPECT_EQ(PeerProcess::Words(peer->Command("wait-count thread " + thread[0] + " " + std::to_string(kPosts))).at(0),
              std::to_string(kPosts));

    // Same pid, start time one higher: to the table this is another process. The post is refused
    // without touching the 50 records, which belong to the earlier start time, and the peer's log
    // shows that no 51st message came.
    const ReplyRecordTable::Owner later{owner.pid, owner.startTime + 1};
    EXPECT_FALSE(table.Post(Numbered(99), peerThread, 1034, 7, later, {"result"}));
    EXPECT_EQ(table.Size(), static_cast<std::size_t>(kPosts)) << "the owner's records stay";
    EXPECT_EQ(PeerProcess::Words(peer->Command("log thread " + thread[0])).at(0), std::to_string(kPosts));
}

TEST_F(RecordTable, AKilledClientsAnswersLeaveTheTableAndTheOtherClientsGetTheirs) {
    auto peer = StartPeer();
    ASSERT_TRUE(peer->Started());
    const auto thread = PeerProcess::Words(peer->Command("thread"));
    ASSERT_EQ(thread.size(), 1u);
    const DWORD peerThread = static_cast<DWORD>(std::stoul(thread[0]));
    const pid_t peerPid = peer->Pid();
    LocalRelay mine;
    PendingRequestQueues queues;
    ReplyRecordTable table;
    ResultRelay relay(queues, table, nullptr);
    // The peer has an answer waiting unfetched and two calls outstanding, between two of ours.
    const PendingRequest theirs{11, 1111, peerThread, peerPid};
    const PendingRequest ours{22, 2222, mine.Id(), getpid()};
    queues.Add(kPendingCopy, theirs);
    // Message 1060 answers the oldest entry of kPendingCopy; 1049 below does so for kPendingDiag.
    // This first answer leaves the queue at once but stays in the table, as the peer never fetches
    // it.
    relay.OnResult(1060, 7, nullptr);
    EXPECT_EQ(PeerProcess::Words(peer->Command("wait-count thread " + thread[0] + " 1")).at(0), "1");
    queues.Add(kPendingCopy, theirs);
    queues.Add(kPendingCopy, ours);
    queues.Add(kPendingDiag, theirs);
    queues.Add(kPendingCopy, ours);
    // Only the answer already posted holds a record. Outstanding calls are queue entries and get
    // one when their result comes.
    EXPECT_EQ(table.CountOwnedBy(peerPid), 1u);
    peer->Kill();
    ASSERT_NE(peer->Wait(), -1);
    // The copy queue holds theirs, ours, ours. The first result goes to the dead peer: its post
    // fails and releases the unfetched record too, yet the entry is used up, so the next two
    // results reach our calls and don't shift by one.
    for (int i = 0; i < 3; ++i) relay.OnResult(1060, 7, nullptr);
    relay.OnResult(1049, 7, nullptr);
    EXPECT_EQ(table.CountOwnedBy(peerPid), 0u);
    const auto keys = mine.WaitKeys(2);
    ASSERT_EQ(keys.size(), 2u);
    ReplyRecord out;
    for (std::uint32_t key : keys) {
        ASSERT_TRUE(table.Fetch(getpid(), key, out));
        EXPECT_EQ(ReadReplyHeader(out)->replyWindow, 22u);
    }
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(queues.Size(kPendingCopy), 0u);
    EXPECT_EQ(queues.Size(kPendingDiag), 0u);
}

// An owner is the process as it started: what /proc says of its pid at each post decides
// whether the post is made. One whose pid now has another start time (a reused pid), that has
// ended (reaped or not), is never posted to: its records all go. One that /proc cannot tell
// about (out of descriptors) keeps its records and gets its posts.
TEST_F(RecordTable, APostReachesItsOwnerOnlyWhileItsPidIsStillTheProcessThatAsked) {
    using platform::ProcessStat;
    auto ok = [](char state, std::uint64_t start) {
        ProcessStat s;
        s.read = ProcessStat::Read::Ok;
        s.state = state;
        s.startTime = start;
        return s;
    };
    auto failed = [](ProcessStat::Read how, int error) {
        ProcessStat s;
        s.read = how;
        s.error = error;
        return s;
    };
    struct Case {
        const char* name;
        ProcessStat now;
        bool posted;
    } cases[] = {
        {"the same start time", ok('S', 500), true},
        {"another start time: the pid is another program's", ok('S', 777), false},
        {"ended, not reaped", ok('Z', 500), false},
        {"no such process", failed(ProcessStat::Read::NoProcess, ESRCH), false},
        {"out of descriptors: kept", failed(ProcessStat::Read::Failed, EMFILE), true},
    };
    // Made-up numbers: both the post and the identity check are replaced below, so no real process
    // or thread is asked.
    constexpr pid_t kOwner = 31000;
    constexpr DWORD kRelay = 31001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> g(traceLock);
            traced.clear();
        }
        std::vector<std::uint32_t> posted;
        // The identity function reads this variable by reference, so assigning it later changes
        // what the next post learns about the owner.
        ProcessStat now = ok('S', 500);
        ReplyRecordTable table(
            [&](DWORD thread, UINT, WPARAM, LPARAM key) {
                EXPECT_EQ(thread, kRelay);
                posted.push_back(static_cast<std::uint32_t>(key));
                // The replaced post always succeeds, so a refusal can come only from the identity
                // check, and the size of posted tells whether a message went out.
                return TRUE;
            },
            ReplyRecordTable::IdentityFn([&](const platform::ProcessIdentity& who) {
                EXPECT_EQ(who.pid, static_cast<DWORD>(kOwner));
                return platform::CompareIdentity(who, now);
            }));
        const ReplyRecordTable::Owner owner{kOwner, 500};
        // Two answers wait for the owner while it is itself.
        ASSERT_TRUE(table.Post(Numbered(1), kRelay, 1034, 7, owner, {"result"}));
        ASSERT_TRUE(table.Post(Numbered(2), kRelay, 1034, 7, owner, {"result"}));
        ASSERT_EQ(posted.size(), 2u);

        now = c.now;
        // With two records waiting, an accepted post makes three. A refused one sends nothing and
        // leaves none: its own record and the 2 others go, as the trace says.
        EXPECT_EQ(table.Post(Numbered(3), kRelay, 1034, 7, owner, {"result", 8, 18, 4}), c.posted);
        EXPECT_EQ(posted.size(), c.posted ? 3u : 2u) << "a post to another program, or to nobody";
        EXPECT_EQ(table.CountOwnedBy(kOwner), c.posted ? 3u : 0u);
        // Declared after the table, so released before the table is destroyed. The table traces
        // its unfetched records then, through a sink that takes this same lock; that line is also
        // why traced is cleared at the start of each turn.
        std::lock_guard<std::mutex> g(traceLock);
        if (c.posted) {
            EXPECT_TRUE(traced.empty());
        } else {
            EXPECT_EQ(traced.size(), 1u);
            if (!traced.empty()) {
                EXPECT_NE(traced[0].find("relay thread 31001 of process 31000 is gone; the record and 2 other "
                                         "records of that process released"),
                          std::string::npos)
                    << traced[0];
            }
        }
    }
}

// A key reaches only the process that asked: a later process with the same pid cannot fetch it.
TEST_F(RecordTable, AFetchNeedsThePidAndTheStartTimeOfTheOwner) {
    std::vector<std::uint32_t> posted;
    ReplyRecordTable table(
        [&](DWORD, UINT, WPARAM, LPARAM key) {
            posted.push_back(static_cast<std::uint32_t>(key));
            // Every owner passes as the same process here, so the refusals below come from Fetch
            // comparing the caller with the stored owner.
            return TRUE;
        },
        ReplyRecordTable::IdentityFn([](const platform::ProcessIdentity&) { return platform::Sameness::Same; }));
    ASSERT_TRUE(table.Post(Numbered(9), 31001, 1034, 7, ReplyRecordTable::Owner{31000, 500}, {"result"}));
    ASSERT_EQ(posted.size(), 1u);
    ReplyRecord out;
    // Each wrong caller differs in one part only, first the start time and then the pid, so a
    // check of just one of them would let one through.
    EXPECT_FALSE(table.Fetch(ReplyRecordTable::Owner{31000, 777}, posted[0], out)) << "a later process";
    EXPECT_FALSE(table.Fetch(ReplyRecordTable::Owner{31002, 500}, posted[0], out)) << "another pid";
    EXPECT_TRUE(table.Contains(posted[0]));
    EXPECT_TRUE(table.Fetch(ReplyRecordTable::Owner{31000, 500}, posted[0], out));
    EXPECT_EQ(out, Numbered(9));
}

TEST_F(RecordTable, RecordsNobodyFetchedAreCountedAtExit) {
    LocalRelay relay;
    {
        // The inner block destroys the table, whose destructor writes the count. That must happen
        // before traceLock is taken below, or the sink would wait for it forever.
        ReplyRecordTable table;
        ASSERT_TRUE(table.Post(Numbered(1), relay.Id(), 1025, 1, 0, {}));
        ASSERT_TRUE(table.Post(Numbered(2), relay.Id(), 1025, 1, 0, {}));
    }
    std::lock_guard<std::mutex> g(traceLock);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0], "2 reply records never fetched, released at exit");
}

}  // namespace
}  // namespace trellan
