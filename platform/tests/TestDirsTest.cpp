// The test processes' own folders: a folder goes with its process however the process ends. A
// process killed leaves its folder, and the next test process to start removes it; the folders
// of live processes stay, and a process that exits removes its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Helpers.h"
#include "TestProcesses.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_platform::ReadWhole;
using testing_platform::SpawnedProcess;
using testing_platform::SpawnFiles;

std::vector<std::string> Environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

// The folder a probe wrote on its output, waiting a bounded time for it.
std::string FolderOf(const std::string& out) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const std::string text = ReadWhole(out);
        if (const auto nl = text.find('\n'); nl != std::string::npos) return text.substr(0, nl);
        if (std::chrono::steady_clock::now() > end) return {};
        std::this_thread::sleep_for(10ms);
    }
}

TEST(TestDirs, AKilledProcessesFolderGoesWhenTheNextTestProcessStarts) {
    testing_platform::Watchdog watchdog{60s};
    const char* home = std::getenv("TKV_HOME");
    ASSERT_NE(home, nullptr);
    const std::string base = fs::path(home).parent_path().string();  // this process's folder
    EXPECT_EQ(fs::temp_directory_path(), fs::path(base)) << "the fixtures' temporary folders go in it too";

    SpawnedProcess killed({TKV_TEST_DIRS_PROBE, "wait"}, Environment(), SpawnFiles{{}, base + "/killed.out"});
    SpawnedProcess living({TKV_TEST_DIRS_PROBE, "wait"}, Environment(), SpawnFiles{{}, base + "/living.out"});
    const std::string killedFolder = FolderOf(base + "/killed.out");
    const std::string livingFolder = FolderOf(base + "/living.out");
    ASSERT_FALSE(killedFolder.empty());
    ASSERT_FALSE(livingFolder.empty());
    EXPECT_NE(killedFolder, livingFolder);
    EXPECT_NE(killedFolder, base);
    killed.End();  // SIGKILL: nothing of it runs at its end
    ASSERT_TRUE(fs::exists(killedFolder)) << "a killed process cannot remove its own folder";

    SpawnedProcess next({TKV_TEST_DIRS_PROBE, "exit"}, Environment(), SpawnFiles{{}, base + "/next.out"});
    EXPECT_EQ(next.WaitExit(20s), 0);
    const std::string nextFolder = FolderOf(base + "/next.out");
    EXPECT_FALSE(nextFolder.empty());
    EXPECT_FALSE(fs::exists(killedFolder)) << "the killed process's folder was left: " << killedFolder;
    EXPECT_TRUE(fs::exists(livingFolder)) << "a live process's folder was removed";
    EXPECT_TRUE(fs::exists(base)) << "this process's own folder was removed";
    EXPECT_FALSE(fs::exists(nextFolder)) << "a process that exits removes its own folder";
    living.End();
}

}  // namespace
