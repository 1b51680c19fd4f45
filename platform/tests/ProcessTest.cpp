// Whether a process runs and whether a thread belongs to a process, a zombie counting as gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "Helpers.h"
#include "PeerProcess.h"

using namespace testing_platform;

namespace {

DWORD Num(const std::string& s) { return static_cast<DWORD>(std::stoul(s)); }

// Waits (bounded) until the child has ended, leaving it unreaped.
bool WaitZombie(pid_t pid, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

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
        {"this process", me, true}, {"a live child", peer, true}, {"a zombie child", dead, false},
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
    for (const Belongs& b : belongs)
        EXPECT_EQ(platform::ThreadBelongsToProcess(b.tid, b.pid), b.belongs) << b.name;

    // A post to the zombie's threads fails at once: its mailbox went with it.
    EXPECT_FALSE(PostThreadMessage(dead, WM_USER, 0, 0));
}

}  // namespace
