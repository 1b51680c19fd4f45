// LORRIM as a process, offscreen, against the real interface manager it launches (Stand Alone):
// a second copy brings the first forward and ends, "/Embedding" ends at once, the manager's exit
// closes the tool, a second manager start does not, and a new tool after a manager's exit stays
// up; a close signal inside a modal box ends the tool by its exit. Each case has its own suite and runtime directories; every process it started, the
// managers the tools launched included, is ended by pid, also when the case fails.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Helpers.h"
#include "Processes.h"
#include "TestProcesses.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using lorrim::test::Gone;
using lorrim::test::ProcessesOf;
using lorrim::test::ReadWhole;

// A process of the case: errors appended to a file, ended by pid when the object goes.
class Process : public testing_platform::SpawnedProcess {
public:
    Process(const std::vector<std::string>& command, const std::vector<std::string>& env, const std::string& err)
        : SpawnedProcess(command, env, {.err = err, .appendErr = true}) {}
};

class LorrimProcess : public ::testing::Test {
protected:
    void SetUp() override {
        base = (fs::temp_directory_path() / ("tkvl-" + std::to_string(::getpid()))).string();
        home = base + "/home";
        runtime = base + "/run";
        fs::create_directories(home);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::copy(TKV_DATA_DIR, home, fs::copy_options::recursive);
    }
    void TearDown() override {
        EndAll();
        if (HasFailure())
            for (const auto& e : fs::directory_iterator(base))
                if (e.path().extension() == ".err")
                    std::fprintf(stderr, "--- %s:\n%s\n", e.path().c_str(), ReadWhole(e.path()).c_str());
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    std::vector<std::string> Env() const {
        return testing_platform::ProgramEnvironment(
            {"QT_QPA_PLATFORM=offscreen", "TKV_HOME=" + home, "TKV_RUNTIME_DIR=" + runtime,
             "TKV_INSTALL_DIR=" + fs::path(TKV_LORRIM).parent_path().string(), "HOME=" + home});
    }
    std::vector<pid_t> Ours(const std::string& program) const { return ProcessesOf(runtime, program); }
    void EndAll() {
        for (pid_t pid : Ours("")) ::kill(pid, SIGKILL);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!Ours("").empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    }
    // The manager a tool launched, once its link is up.
    pid_t WaitManager(const std::string& err) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            const auto managers = Ours("Trellan32");
            if (managers.size() == 1 && ReadWhole(err).find("Trellan32: link established") != std::string::npos)
                return managers[0];
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }
    bool WaitGone(pid_t pid, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Gone(pid)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    Process Lorrim(const std::string& name, const std::vector<std::string>& args = {}) {
        std::vector<std::string> command = {TKV_LORRIM};
        command.insert(command.end(), args.begin(), args.end());
        return Process(command, Env(), base + "/" + name + ".err");
    }

    testing_platform::Watchdog watchdog{std::chrono::seconds(170)};
    std::string base, home, runtime;
};

TEST_F(LorrimProcess, ASecondCopyAndAnAutomationStartEndAtOnceAndTheFirstRunsOn) {
    Process first = Lorrim("first");
    const pid_t manager = WaitManager(base + "/first.err");
    ASSERT_NE(manager, 0);
    Process second = Lorrim("second");
    EXPECT_EQ(second.WaitExit(), 0);
    Process embedding = Lorrim("embedding", {"/Embedding"});
    EXPECT_EQ(embedding.WaitExit(), 0);
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(Ours("Trellan32"), std::vector<pid_t>{manager}) << "no copy started a manager";
}

TEST_F(LorrimProcess, TheManagersExitClosesTheToolButASecondManagerStartDoesNot) {
    Process first = Lorrim("first");
    const pid_t manager = WaitManager(base + "/first.err");
    ASSERT_NE(manager, 0);
    // A second manager ends at once and leaves the tool running.
    Process secondManager({fs::path(TKV_LORRIM).parent_path().string() + "/Trellan32"}, Env(), base + "/m2.err");
    EXPECT_EQ(secondManager.WaitExit(), 0);
    // Two of the tool's 250 ms polls.
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(first.Running());

    // The manager's orderly exit (its close call) sets the tool's event: the tool closes without
    // ending a session the manager no longer has.
    ASSERT_EQ(::kill(manager, SIGTERM), 0);
    EXPECT_TRUE(WaitGone(manager, 30s));
    EXPECT_EQ(first.WaitExit(2s), 0);
    EXPECT_NE(ReadWhole(base + "/first.err").find("LORRIM: exiting (closed by the interface manager)"),
              std::string::npos);

    // A new tool and its new manager: no stale signal closes it.
    Process again = Lorrim("again");
    ASSERT_NE(WaitManager(base + "/again.err"), 0);
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(again.Running());
}

// Headless, a manager already running and the light manager's command naming no program: the
// client library's box ("Unable To Launch ...") is modal inside the tool's start. SIGTERM and
// SIGINT end that box; the tool's start goes on against the running manager, and its exit
// follows at once, within 5 s, with its trace lines.
TEST_F(LorrimProcess, ACloseSignalEndsTheToolInsideAModalBox) {
    const std::string ini = home + "/tkvsetup32.ini";
    std::string text = ReadWhole(ini);
    const auto section = text.find("[PATHSET]\n");
    ASSERT_NE(section, std::string::npos);
    text.insert(section + 10, "MOSSFEN=.\\no-such-manager.exe\n");
    std::ofstream(ini) << text;
    // With a manager, the tool's registration goes through and its orderly exit runs. With none,
    // the registration's 20 s of pings gives up at the close request, and the tool ends as a
    // failed start does (exit 1, nothing started).
    struct Case {
        int sig;
        bool withManager;
    };
    for (const Case& c : {Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGTERM, false}}) {
        SCOPED_TRACE(std::to_string(c.sig) + (c.withManager ? " with a manager" : " with no manager"));
        const std::string name = std::to_string(c.sig) + (c.withManager ? "" : "-alone");
        std::optional<Process> manager;
        if (c.withManager) {
            manager.emplace(std::vector<std::string>{fs::path(TKV_LORRIM).parent_path().string() + "/Trellan32"}, Env(),
                            base + "/manager-" + name + ".err");
            ASSERT_NE(WaitManager(base + "/manager-" + name + ".err"), 0);
        }
        const std::string err = base + "/tool-" + name + ".err";
        Process tool = Lorrim("tool-" + name);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (ReadWhole(err).find("LORRIM: message box: Selvane32: Unable To Launch") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        ASSERT_NE(ReadWhole(err).find("LORRIM: message box: Selvane32: Unable To Launch"), std::string::npos)
            << ReadWhole(err);
        // The box is modal now, and stays so.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(tool.Running()) << "the tool did not wait in its box";
        ASSERT_EQ(::kill(tool.Pid(), c.sig), 0);
        const auto sent = std::chrono::steady_clock::now();
        const char* last = c.withManager
                               ? "LORRIM: exiting"
                               : "LORRIM: message box: Close Diagnostic Applications and Retry: Selvane32 Ping Failure";
        while (ReadWhole(err).find(last) == std::string::npos && std::chrono::steady_clock::now() < sent + 30s)
            std::this_thread::sleep_for(20ms);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
        // The sanitizer's leak scan at the very end is not the tool's and not timed.
        EXPECT_EQ(tool.WaitExit(20s), c.withManager ? 0 : 1);
        const std::string lines = ReadWhole(err);
        EXPECT_NE(lines.find("LORRIM: close signal"), std::string::npos) << lines;
        EXPECT_NE(lines.find(last), std::string::npos) << lines;
        EndAll();
    }
}

}  // namespace
