// Hostile posts, the whole surface: this test program posts, to every window slot and every thread
// of a running Trellan32 (Stand Alone, past its configuration read, so Paper Tray Configuration
// and the simulator's box window exist) and of a running LORRIM, every message number a window or
// thread of the suite handles, with zero, pointer-like and random parameters. After each burst
// (one target) the program must still answer: the manager a ping and a diagnostic sync through
// a client's relay thread, LORRIM by being alive with its frame still claimed. At the end the
// drops are traced in bounded lines. Both programs get this process's suite and runtime
// directories (so its posts reach them) and are ended by pid, also when a case fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "PeerProcess.h"
#include "TestProcesses.h"
#include "TrellanRelay.h"
#include "platform/Mailbox.h"
#include "platform/Messages.h"
#include "platform/Window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_platform::PeerProcess;
using testing_platform::ReadWhole;
using testing_platform::SpawnedProcess;

// Every number a window or thread of the suite handles lies in 0..WM_USER+0x0FFF: the system's
// range (WM_CLOSE, WM_QUIT, WM_TIMER, WM_COMMAND, ...) and the suite's own WM_USER messages (the
// relay messages 1025 to 1046, the frame's, the dialogs' and the report tool's, up to 1250); the
// suite registers no message numbers of its own.
constexpr UINT kLastMessage = WM_USER + 0x0FFF;
constexpr unsigned kWindowSlots = 32;
// A target whose mailbox takes nothing for this long (a thread that does not wait) keeps the
// rest of its burst: nothing reaches it.
constexpr auto kStalled = 500ms;

// This process's suite directory, filled from the suite's data, and the environment the programs
// get: this process's own (its runtime directory), offscreen, found beside each other.
std::vector<std::string> ProgramEnv() {
    const std::string home = std::getenv("TKV_HOME");
    std::error_code ec;
    fs::copy(TKV_SUITE_DATA, home, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    // TKV_HOME and TKV_RUNTIME_DIR are this process's own, passed on.
    return testing_platform::ProgramEnvironment({"QT_QPA_PLATFORM=offscreen", "HOME=" + home,
                                                 "TKV_INSTALL_DIR=" + fs::path(TKV_TRELLAN32).parent_path().string()},
                                                {"QT_QPA_PLATFORM=", "HOME=", "TKV_INSTALL_DIR=", "XDG_"});
}

// The processes other than this one that run with this process's runtime directory (the copies
// the programs launched included): ended by pid when the case ends.
std::vector<pid_t> Ours() { return testing_platform::ProcessesOf(std::getenv("TKV_RUNTIME_DIR")); }

std::vector<DWORD> ThreadsOf(pid_t pid) {
    std::vector<DWORD> tids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        tids.push_back(static_cast<DWORD>(std::stoul(e.path().filename().string())));
    return tids;
}

bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One post to a target: a window handle, or a thread id.
struct Target {
    std::string name;
    HWND window = 0;
    DWORD thread = 0;
};

// Posts every number to the target with each kind of parameters. A post the sender's queue
// refuses (10,000 of this process already wait for that receiver) is tried again until the
// receiver has made room; a receiver that makes none for kStalled keeps the rest.
class Burster {
public:
    explicit Burster(std::uint64_t seed) : random_(seed) {}
    // Posts that went, and whether the target took the whole burst.
    std::size_t Burst(const Target& t, bool* whole) {
        std::size_t went = 0;
        *whole = true;
        for (UINT m = 0; m <= kLastMessage; ++m) {
            const std::uint64_t r1 = random_(), r2 = random_();
            const struct {
                WPARAM w;
                LPARAM l;
            } kinds[] = {
                {0, 0},
                {static_cast<WPARAM>(0xdeadbeef), static_cast<LPARAM>(0xdeadbeef)},
                {static_cast<WPARAM>(0x00007f0000001000ull + (r1 & 0xfff0)), static_cast<LPARAM>(0x0000555500002000ll)},
                {static_cast<WPARAM>(r1), static_cast<LPARAM>(r2)},
            };
            for (const auto& k : kinds) {
                if (!Post(t, m, k.w, k.l)) {
                    *whole = false;
                    return went;
                }
                ++went;
            }
        }
        return went;
    }

private:
    static bool Post(const Target& t, UINT m, WPARAM w, LPARAM l) {
        const auto give = std::chrono::steady_clock::now() + kStalled;
        for (;;) {
            const BOOL ok = t.window ? PostMessage(t.window, m, w, l) : PostThreadMessage(t.thread, m, w, l);
            if (ok) return true;
            if (std::chrono::steady_clock::now() > give) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    std::mt19937_64 random_;
};

// The drops each program traced: bounded (a few lines of a kind each second, and one summary)
// however many posts it dropped.
bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

void ExpectBoundedDropLines(const std::string& err, std::size_t posts, std::chrono::steady_clock::duration took,
                            const char* program) {
    const auto seconds = static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(took).count()) + 2;
    EXPECT_TRUE(Has(err, "platform: mailbox:")) << program << ": no drop traced";
    const std::size_t lines = Count(err, "dropped");
    std::printf("%s: %zu lines tell of drops, for %zu posts\n", program, lines, posts);
    EXPECT_LE(lines, 30 * seconds) << program << ": " << lines << " drop lines for " << posts << " posts in " << seconds
                                   << " s";
    EXPECT_TRUE(Has(err, "more dropped in the last second")) << program << ": nothing summed up";
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

class HostilePosts : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = ProgramEnv();
        errDir_ = std::string(std::getenv("TKV_HOME")) + "/..";
        manager_ = std::make_unique<SpawnedProcess>(std::vector<std::string>{TKV_TRELLAN32}, env_,
                                                    testing_platform::SpawnFiles{.err = errDir_ + "/trellan32.err"});
        ASSERT_GT(manager_->Pid(), 0);
        // A client: its relay thread gets the manager's answers; told when the configuration read
        // at link-up is over (Paper Tray Configuration is made by it). It registers as soon as the
        // server listens, before the stack has started, so the read's notice cannot pass it by.
        client_ = std::make_unique<PeerProcess>(std::vector<std::string>{}, TKV_TEST_CLIENT);
        ASSERT_TRUE(client_->Started());
        ASSERT_TRUE(Until([&] { return client_->Command("notify window 1202 98 0 relay") == "ok 0 1"; }, 60s))
            << ManagerErr();
        ASSERT_FALSE(Has(ManagerErr(), "link established")) << "registered late: the read may be over";
        std::string line;
        ASSERT_TRUE(client_->WaitNotice("relay 1046 78 ", &line, 90000)) << "no configuration read\n" << ManagerErr();
        ASSERT_TRUE(Sync()) << ManagerErr();
    }
    void TearDown() override {
        client_.reset();
        lorrim_.reset();
        manager_.reset();
        for (pid_t pid : Ours()) ::kill(pid, SIGKILL);
        Until([] { return Ours().empty(); }, 20s);
    }
    std::string ManagerErr() const { return ReadWhole(errDir_ + "/trellan32.err"); }
    std::string LorrimErr() const { return ReadWhole(errDir_ + "/lorrim.err"); }

    // The manager's diagnostic sync: a ping, and a diagnostics call whose answer comes back
    // through the frame to the client's relay thread.
    bool Sync() {
        if (!manager_->Running() || client_->Command("ping") != "ok 0 1") return false;
        if (client_->Command("forward 10 1 window 1200 relay -") != "ok 0 1") return false;
        std::string line;
        while (client_->WaitNotice("relay ", &line, 30000))
            if (line.rfind("relay " + std::to_string(trellan::relay::WM_RELAY_DIAG_REPLY) + " ", 0) == 0) return true;
        return false;
    }

    struct Totals {
        std::size_t posts = 0, stalled = 0;
    };
    // Every window slot and every thread of the process, each burst followed by check().
    Totals Scan(pid_t pid, const std::function<::testing::AssertionResult()>& check) {
        std::vector<Target> targets;
        const DWORD top = (static_cast<DWORD>(pid) & ((1u << 22) - 1)) << 10;
        for (unsigned slot = 0; slot < kWindowSlots; ++slot)
            targets.push_back({"window slot " + std::to_string(slot), top | slot, 0});
        for (DWORD tid : ThreadsOf(pid)) {
            std::string comm = ReadWhole("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            targets.push_back({"thread " + std::to_string(tid) + " (" + comm + ")", 0, tid});
        }
        const std::uint64_t seed = std::random_device{}();
        std::printf("parameter seed %llu\n", static_cast<unsigned long long>(seed));
        Burster burster(seed);
        Totals totals;
        for (const Target& t : targets) {
            bool whole = true;
            totals.posts += burster.Burst(t, &whole);
            if (!whole) {
                ++totals.stalled;
                std::printf("%s took nothing for %lld ms\n", t.name.c_str(), static_cast<long long>(kStalled.count()));
            }
            const ::testing::AssertionResult alive = check();
            EXPECT_TRUE(alive) << "after the burst to " << t.name << " (seed " << seed << ")";
            if (!alive) break;
        }
        std::printf("%zu targets, %zu posts, %zu of them stalled\n", targets.size(), totals.posts, totals.stalled);
        return totals;
    }

    std::vector<std::string> env_;
    std::string errDir_;
    std::unique_ptr<SpawnedProcess> manager_, lorrim_;
    std::unique_ptr<PeerProcess> client_;
    testing_platform::Watchdog watchdog_{std::chrono::seconds(110)};
};

TEST_F(HostilePosts, TheManagerTakesNoneAndAnswersAfterEveryBurst) {
    const auto start = std::chrono::steady_clock::now();
    const Totals totals = Scan(manager_->Pid(), [&]() -> ::testing::AssertionResult {
        if (Sync()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the manager does not answer\n" << ManagerErr();
    });
    // What was posted last has been read: the last burst's drops are traced.
    EXPECT_TRUE(Sync());
    EXPECT_TRUE(manager_->Running());
    Until([&] { return Has(ManagerErr(), "more dropped in the last second"); }, 5s);
    const std::string err = ManagerErr();
    EXPECT_FALSE(Has(err, "Trellan32: closing")) << err;
    ExpectBoundedDropLines(err, totals.posts, std::chrono::steady_clock::now() - start, "Trellan32");
}

TEST_F(HostilePosts, TheReportToolTakesNoneAndStaysUp) {
    lorrim_ = std::make_unique<SpawnedProcess>(std::vector<std::string>{fs::path(TKV_LORRIM).string()}, env_,
                                               testing_platform::SpawnFiles{.err = errDir_ + "/lorrim.err"});
    ASSERT_GT(lorrim_->Pid(), 0);
    HWND frame = 0;
    ASSERT_TRUE(Until([&] { return (frame = FindWindow("Lorrimer - RptDoc", nullptr)) != 0; }, 60s)) << LorrimErr();
    ASSERT_EQ(platform::ProcessOfWindow(frame), static_cast<DWORD>(lorrim_->Pid()));
    const auto start = std::chrono::steady_clock::now();
    const Totals totals = Scan(lorrim_->Pid(), [&]() -> ::testing::AssertionResult {
        if (!lorrim_->Running()) return ::testing::AssertionFailure() << "LORRIM ended\n" << LorrimErr();
        if (FindWindow("Lorrimer - RptDoc", nullptr) != frame)
            return ::testing::AssertionFailure() << "LORRIM's frame is gone\n" << LorrimErr();
        return ::testing::AssertionSuccess();
    });
    // Its manager lived through the report tool's scan, and the tool is still its client.
    EXPECT_TRUE(Sync()) << ManagerErr();
    EXPECT_TRUE(lorrim_->Running());
    Until([&] { return Has(LorrimErr(), "more dropped in the last second"); }, 5s);
    const std::string err = LorrimErr();
    ExpectBoundedDropLines(err, totals.posts, std::chrono::steady_clock::now() - start, "LORRIM");
}

}  // namespace
