// A library of the suite unloaded while a program it launched still runs: the host program lives
// on when that program ends. The host (unload_host) runs as a process of its own, so that a crash
// is seen by its end, not suffered by the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Helpers.h"
#include "TestProcesses.h"

namespace {

namespace fs = std::filesystem;

TEST(Unload, AProgramLaunchedBeforeTheUnloadEndsAndTheHostLives) {
    testing_platform::Watchdog watchdog{std::chrono::seconds(90)};
    struct Row {
        const char* name;
        const char* library;
        const char* commandLine;
    };
    for (const Row row : {Row{"Ambrel32", AMBREL_LIBRARY, "/bin/sleep 30"}}) {
        SCOPED_TRACE(row.name);
        const std::string dir = (fs::temp_directory_path() / ("tkv-unload-" + std::to_string(::getpid()))).string();
        fs::create_directories(dir);
        const std::string out = dir + "/out", err = dir + "/err";
        int code = -1;
        {
            testing_platform::SpawnedProcess host(
                {UNLOAD_HOST, row.library, row.commandLine},
                {"QT_QPA_PLATFORM=offscreen", "TKV_HOME=" + dir + "/home", "TKV_RUNTIME_DIR=" + dir + "/run"},
                {.out = out, .err = err});
            ASSERT_GT(host.Pid(), 0);
            code = host.WaitExit(std::chrono::seconds(60));
        }
        const std::string said = testing_platform::ReadWhole(out);
        EXPECT_EQ(code, 0) << "the host ended with " << code << " (128 + n: signal n)\n"
                           << said << testing_platform::ReadWhole(err);
        EXPECT_NE(said.find("DllCanUnloadNow 1"), std::string::npos) << "it says it stays\n" << said;
        EXPECT_NE(said.find("after dlclose: still mapped"), std::string::npos) << said;
        EXPECT_NE(said.find("lived"), std::string::npos) << said;
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
}

}  // namespace
