// Whether a process runs and whether a thread belongs to a process, a zombie counting as gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "KernelAsked.h"
#include "PeerProcess.h"
#include "PrivateDirs.h"
#include "TestProcesses.h"
#include "platform/Mailbox.h"
#include "platform/Process.h"
#include "platform/Thread.h"

using namespace testing_platform;

namespace {

DWORD Num(const std::string& s) { return static_cast<DWORD>(std::stoul(s)); }

TEST(ProcessTest, AZombieIsGoneAndAThreadBelongsOnlyToItsLiveProcess) {
    Watchdog watchdog{std::chrono::seconds(60)};
    PeerProcess live, zombie;
    ASSERT_TRUE(live.Started() && zombie.Started());
    auto thread = PeerProcess::Words(live.Command("thread"));
    auto ended = PeerProcess::Words(live.Command("thread"));
    ASSERT_EQ(thread.size(), 1u);
    ASSERT_EQ(ended.size(), 1u);
    ASSERT_EQ(live.Command("end " + ended[0]), "ok");
    zombie.Kill(SIGKILL);
    ASSERT_TRUE(WaitZombie(zombie.Pid()));

    const DWORD me = GetCurrentProcessId(), peer = static_cast<DWORD>(live.Pid());
    const DWORD dead = static_cast<DWORD>(zombie.Pid());
    DWORD other = 0;
    std::thread t([&] { other = GetCurrentThreadId(); });
    t.join();  // its id is one no live thread of this process has now

    struct Runs {
        const char* name;
        DWORD pid;
        bool runs;
    };
    const Runs runs[] = {
        {"this process", me, true},
        {"a live child", peer, true},
        {"a zombie child", dead, false},
        {"no process", 0, false},
    };
    for (const Runs& r : runs) EXPECT_EQ(platform::ProcessRuns(r.pid), r.runs) << r.name;

    struct Belongs {
        const char* name;
        DWORD tid, pid;
        bool belongs;
    };
    const Belongs belongs[] = {
        {"this thread, this process", GetCurrentThreadId(), me, true},
        {"the peer's thread, the peer", Num(thread[0]), peer, true},
        {"the peer's thread, this process", Num(thread[0]), me, false},
        {"this thread, the peer", GetCurrentThreadId(), peer, false},
        {"the peer's ended thread", Num(ended[0]), peer, false},
        {"this process's ended thread", other, me, false},
        {"the peer's first thread", peer, peer, true},
        {"the zombie's first thread", dead, dead, false},
        {"thread 0", 0, me, false},
        {"process 0", GetCurrentThreadId(), 0, false},
    };
    for (const Belongs& b : belongs) EXPECT_EQ(platform::ThreadBelongsToProcess(b.tid, b.pid), b.belongs) << b.name;

    // A post to the zombie's threads fails at once: its mailbox went with it.
    EXPECT_FALSE(PostThreadMessage(dead, WM_USER, 0, 0));
}

// A thread of this process that lives until the object goes.
class LiveThread {
public:
    LiveThread()
        : thread_([this] {
              id_ = GetCurrentThreadId();
              while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }) {
        while (id_ == 0) std::this_thread::yield();
    }
    ~LiveThread() {
        stop_ = true;
        thread_.join();
    }
    DWORD Id() const { return id_; }

private:
    std::atomic<DWORD> id_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Only the kernel's "no such process" means gone: when the descriptor a query needs cannot be
// had for any other reason, a live process and its threads stay running.
TEST(ProcessTest, OnlyNoSuchProcessMeansGone) {
    Watchdog watchdog{std::chrono::seconds(60)};
    const DWORD me = GetCurrentProcessId();
    LiveThread other;
    struct Case {
        const char* name;
        int err;
        bool gone;
    };
    const Case cases[] = {
        {"no such entry", ENOENT, true},        {"no such process", ESRCH, true},
        {"out of descriptors", EMFILE, false},  {"the system out of files", ENFILE, false},
        {"out of memory", ENOMEM, false},       {"refused", EACCES, false},
        {"interrupted for good", EINTR, false}, {"no pidfds here", ENOSYS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testhook::FailProcessQueries(c.err);
        const bool runs = platform::ProcessRuns(me);
        const bool firstBelongs = platform::ThreadBelongsToProcess(me, me);          // its /proc entry decides
        const bool otherBelongs = platform::ThreadBelongsToProcess(other.Id(), me);  // the kernel alone
        const DWORD owner = platform::ProcessOfThread(other.Id());
        platform::testhook::FailProcessQueries(0);
        EXPECT_EQ(runs, !c.gone);
        EXPECT_EQ(firstBelongs, !c.gone);
        EXPECT_TRUE(otherBelongs);
        EXPECT_EQ(owner, c.gone ? 0u : me);
    }
    EXPECT_TRUE(platform::ProcessRuns(me));
    EXPECT_EQ(platform::ProcessOfThread(other.Id()), me);
}

// The same, really out of descriptors: the soft limit lowered to what the process holds. A
// process that has ended and been reaped is still gone. A thread of another process is found
// through the mailboxes, with the descriptor kept on their folder, asking the kernel only about
// the pids they name (pid_max as a 64-bit kernel's).
TEST(ProcessTest, OutOfDescriptorsALiveProcessRunsAndAReapedOneIsGone) {
    Watchdog watchdog{std::chrono::seconds(60)};
    const DWORD me = GetCurrentProcessId();
    LiveThread other;
    const DWORD reaped = static_cast<DWORD>(PeerProcess::Reaped());
    ASSERT_NE(reaped, 0u);
    PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    ASSERT_EQ(PeerProcess::Words(peer.Command("thread")).size(), 1u);  // an id between the peer's and the next
    const auto peerThread = PeerProcess::Words(peer.Command("thread"));
    ASSERT_EQ(peerThread.size(), 1u);
    platform::Thread started([] {});  // this process's mailbox, and the folder's descriptor, are kept now
    ASSERT_EQ(started.Join(10000), WAIT_OBJECT_0);
    const std::set<DWORD> allowed = kernel_asked::MailboxPidsAnd(Num(peerThread[0]));
    kernel_asked::TakeOthers({});
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const int held = testing_platform::DescriptorsOf(getpid());
    ASSERT_GT(held, 0);
    rlimit low{static_cast<rlim_t>(held), before.rlim_max};
    // The limit, then every free number below it taken: no descriptor can be had.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = dup(0)) >= 0;) fillers.push_back(fd);
    const int fillErr = errno;
    const bool runs = platform::ProcessRuns(me);
    const bool firstBelongs = platform::ThreadBelongsToProcess(me, me);
    const DWORD owner = platform::ProcessOfThread(other.Id());
    const bool reapedRuns = platform::ProcessRuns(reaped);
    const DWORD reapedOwner = platform::ProcessOfThread(reaped);
    platform::testhook::SetIdsMax(4194304);
    platform::testhook::SetTaskProbes({&kernel_asked::InGroup, nullptr});
    const DWORD peerOwner = platform::ProcessOfThread(Num(peerThread[0]));
    platform::testhook::SetTaskProbes({});
    platform::testhook::SetIdsMax(0);
    for (int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &before);
    const std::vector<DWORD> others = kernel_asked::TakeOthers(allowed);
    ASSERT_EQ(fillErr, EMFILE);
    EXPECT_TRUE(runs);
    EXPECT_TRUE(firstBelongs);
    EXPECT_EQ(owner, me);
    EXPECT_FALSE(reapedRuns);
    EXPECT_EQ(reapedOwner, 0u);
    EXPECT_EQ(peerOwner, static_cast<DWORD>(peer.Pid()));
    EXPECT_TRUE(others.empty()) << others.size() << " other ids asked, " << others[0] << " first";
}

// What the kernel answers in place of tgkill and the scheduler query: thread ids are numbers
// here, the group that has the thread is told, and every question is counted.
namespace probe {
std::atomic<unsigned long> asked{0};
std::atomic<DWORD> group{0};              // the group that has the thread; 0: none
std::atomic<unsigned long> endsAfter{0};  // the thread ends once this many were asked; 0: never
bool InGroup(DWORD pid, DWORD) {
    ++asked;
    return pid == group.load();
}
bool Exists(DWORD) { return endsAfter.load() == 0 || asked.load() < endsAfter.load(); }
}  // namespace probe

class ProcessLookupTest : public PrivateDirsTest {
protected:
    // The mailbox files of the runtime directory, of threads and of processes alike.
    std::size_t Mailboxes() const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(runtime_))
            n += e.path().filename().string().rfind("mbox-", 0) == 0;
        return n;
    }
};

// Out of descriptors the process of a thread is asked of the kernel without one, whatever
// pid_max is: the thread itself; then the pids that the mailboxes of the runtime directory name
// (read through the descriptor kept on it), the thread's own first, so that a process far from
// the thread costs a few questions and a file left by a process that has gone decides nothing;
// then the ids handed out before it, each at most once and at most 32768 of them (said when
// that bound stops the search). None more once the thread has ended; where its process is
// known, that process alone is asked.
TEST_F(ProcessLookupTest, OutOfDescriptorsAThreadsProcessCostsAFewQuestionsWhateverPidMax) {
    DWORD pidMax = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    ASSERT_GT(pidMax, 1000u);
    EXPECT_EQ(platform::testhook::IdsMax(), pidMax);
    platform::Thread started([] {});  // this process's mailbox, and the folder's descriptor, are kept now
    ASSERT_EQ(started.Join(10000), WAIT_OBJECT_0);

    constexpr DWORD kLarge = 4194304, kBound = 32768, kFar = kLarge - 1000;
    auto mbox = [](DWORD pid, DWORD tid = 0) {
        return "mbox-" + std::to_string(pid) + (tid ? "." + std::to_string(tid) : "");
    };
    // A file of a process gone (kFar - 1) named for the thread beside its own; its process's
    // mailbox alone beside others' that name the thread or another thread of that process.
    const std::vector<std::string> staleBeside{mbox(kFar - 1, 50000), mbox(kFar, 50000), mbox(kFar - 1)};
    const std::vector<std::string> processOnly{mbox(40000), mbox(39000, 100000), mbox(40000, 40001)};
    struct Case {
        const char* name;
        DWORD idsMax, tid, group;
        std::vector<std::string> files;  // mailbox files besides this process's
        unsigned long endsAfter;
        DWORD found;
        unsigned long searched;  // ids asked at most besides the thread and the mailboxes' pids
        bool said;               // the bound stopped the search
    };
    const Case cases[] = {
        {"it leads its group", kLarge, 500, 500, {}, 0, 500, 0, false},
        {"its group just below it", kLarge, 500, 497, {}, 0, 497, 3, false},
        {"its group above it: the ids wrapped", kLarge, 50, kLarge - 10, {}, 0, kLarge - 10, 59, false},
        {"its own mailbox names its group, far above it", kLarge, 50000, kFar, {mbox(kFar, 50000)}, 0, kFar, 0, false},
        {"a stale mailbox of a process gone beside its own", kLarge, 50000, kFar, staleBeside, 0, kFar, 0, false},
        {"only its process's mailbox, far below it", kLarge, 100000, 40000, processOnly, 0, 40000, 0, false},
        {"its group beyond the bound, no mailbox of it", kLarge, 100000, 40000, {mbox(39000)}, 0, 0, kBound, true},
        {"no group has it", kLarge, 50, 0, {mbox(60, 50)}, 0, 0, kBound, true},
        {"the last id", kLarge, kLarge - 1, 0, {}, 0, 0, kBound, true},
        {"it ends during the search", kLarge, 50, 0, {}, 10000, 0, 10000 + 4096, false},
        {"a small pid_max: its group above it", 1000, 50, 990, {}, 0, 990, 59, false},
        {"a small pid_max: every id asked once", 1000, 50, 0, {}, 0, 0, 998, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : c.files) std::ofstream(runtime_ + "/" + f).put('x');
        const std::size_t mailboxes = Mailboxes();
        probe::asked = 0;
        probe::group = c.group;
        probe::endsAfter = c.endsAfter;
        testing::internal::CaptureStderr();
        platform::testhook::SetIdsMax(c.idsMax);
        platform::testhook::FailProcessQueries(EMFILE);
        platform::testhook::SetTaskProbes({&probe::InGroup, &probe::Exists});
        const DWORD found = platform::ProcessOfThread(c.tid);
        platform::testhook::SetTaskProbes({});
        platform::testhook::FailProcessQueries(0);
        platform::testhook::SetIdsMax(0);
        const std::string err = testing::internal::GetCapturedStderr();
        for (const std::string& f : c.files) std::remove((runtime_ + "/" + f).c_str());
        EXPECT_EQ(found, c.found);
        EXPECT_LE(probe::asked.load(), 1 + mailboxes + c.searched);
        if (!c.found && !c.said && !c.endsAfter) {
            EXPECT_GE(probe::asked.load(), 1 + c.searched) << "every id asked";
        }
        EXPECT_EQ(err.find("no process found without a descriptor") != std::string::npos, c.said) << err;
    }

    platform::testhook::FailProcessQueries(EMFILE);
    platform::testhook::SetTaskProbes({&probe::InGroup, &probe::Exists});
    probe::asked = 0;
    probe::group = pidMax - 10;
    probe::endsAfter = 0;
    EXPECT_TRUE(platform::ThreadBelongsToProcess(50, pidMax - 10));
    EXPECT_FALSE(platform::ThreadBelongsToProcess(50, 49));
    EXPECT_EQ(probe::asked.load(), 2u) << "the process known: it alone is asked";
    platform::testhook::SetTaskProbes({});
    platform::testhook::FailProcessQueries(0);
}

}  // namespace
