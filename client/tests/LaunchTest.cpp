// Launching through the library with the platform launcher: the command line is words, never a
// shell; the program started inherits only standard input, output and error, runs in a session
// of its own, and a relative program resolves against the install directory. mossfen32 turns
// the light manager's command line into "Trellan32 CUSTOMER". A stand-in program reports what
// it was given in the manager's place.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeManager.h"
#include "Helpers.h"
#include "SelvaneLibrary.h"
#include "TestProcesses.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "TrellanRpcInterface.h"
#include "platform/Rpc.h"
#include "platform/RuntimeDir.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using selvane::SelvaneLibrary;

class SelvaneLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tkv-launch-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        install = root + "/install";
        fs::create_directories(install);
        report = root + "/report";
        setenv("TKV_INSTALL_DIR", install.c_str(), 1);
        setenv("TKV_STANDIN_REPORT", report.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TKV_INSTALL_DIR");
        unsetenv("TKV_STANDIN_REPORT");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void WriteSetup(const std::string& lines) {
        std::ofstream(platform::SuiteDirectory() + "/tkvsetup32.ini") << "[PATHSET]\n" << lines;
    }
    // Runs InitSystem with no manager answering (the ping loop on the virtual clock), then
    // waits for the stand-in's report: its lines.
    std::vector<std::string> LaunchAndReport(std::int32_t loadType, const char* text, bool started = true) {
        SelvaneLibrary::Options o;
        o.pause = [this](DWORD ms) { clock.Advance(ms); };
        o.runStartupThread = false;
        SelvaneLibrary library(o);
        EXPECT_EQ(library.InitSystem(loadType, text), -1);
        for (int i = 0; started && i < 20000 && !fs::exists(report); ++i) usleep(1000);
        std::vector<std::string> lines;
        std::ifstream in(report);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }

    testing_platform::Watchdog watchdog{std::chrono::seconds(60)};
    platform::VirtualClock clock;
    platform::ScopedClock scopedClock{clock};
    platform::RecordingMessageBoxes boxes;
    std::string root, install, report;
};

TEST_F(SelvaneLaunch, WordsNoShellNoDescriptorsASessionOfItsOwn) {
    fs::create_symlink(TKV_LAUNCH_STANDIN, install + "/standin");
    WriteSetup("MOSSFEN=.\\standin.exe\n");
    const std::string touched = root + "/x";
    // A descriptor of this process without close-on-exec, which the program must not get.
    const std::string heldPath = root + "/held-open";
    const int held = open(heldPath.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(held, 0);

    const auto lines = LaunchAndReport(2, ("; touch " + touched).c_str());
    close(held);
    ASSERT_FALSE(lines.empty()) << "the stand-in never reported";
    EXPECT_EQ(Starting(lines, "arg "),
              (std::vector<std::string>{install + "/standin", "/CUSTOMER", ";", "touch", touched}));
    EXPECT_FALSE(fs::exists(touched));
    std::vector<std::string> fds;
    for (const auto& fd : Starting(lines, "fd ")) fds.push_back(fd.substr(0, fd.find(' ')));
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    for (const auto& fd : Starting(lines, "fd ")) EXPECT_EQ(fd.find(heldPath), std::string::npos);
    const auto sid = Starting(lines, "sid ");
    ASSERT_EQ(sid.size(), 1u);
    EXPECT_NE(std::stol(sid[0]), static_cast<long>(getsid(0)));
    // The launch itself succeeded: only the ping failure was shown.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Selvane32 Ping Failure");
}

TEST_F(SelvaneLaunch, TheLightManagerRunsAsTrellan32Customer) {
    // The default command line, ".\mossfen32.exe /CUSTOMER ", with the install directory
    // holding mossfen32 and, in Trellan32's place, the stand-in.
    fs::create_symlink(TKV_MOSSFEN32, install + "/mossfen32");
    fs::create_symlink(TKV_LAUNCH_STANDIN, install + "/Trellan32");
    WriteSetup("");
    const auto lines = LaunchAndReport(2, "caller's text");
    ASSERT_FALSE(lines.empty()) << "mossfen32 did not start the manager";
    EXPECT_EQ(Starting(lines, "arg "), (std::vector<std::string>{install + "/Trellan32", "CUSTOMER"}));
}

TEST_F(SelvaneLaunch, AProgramMissingFromTheInstallDirectory) {
    WriteSetup("");
    fs::create_symlink(TKV_LAUNCH_STANDIN, root + "/trellan32");  // beside, not in it
    EXPECT_TRUE(LaunchAndReport(0, "", false).empty());
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Unable To Launch .\\trellan32.exe\rErrorCode = 2");
}

// A launched manager that ends before it answers, on the real clock: an end other than 0 is
// the launch's failure at once, with the ping failure's box and a trace line naming how it
// ended; an end with 0 is a copy that handed over to a running manager, which is waited for.
class SelvaneLaunchEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(platform::SuiteDirectory() + "/tkvsetup32.ini")
            << "[PATHSET]\nOSTRAND=" << TKV_LAUNCH_STANDIN << "\n";
    }
    void TearDown() override {
        unsetenv("TKV_STANDIN_END");
        unsetenv("TKV_STANDIN_REPORT");
    }

    testing_platform::Watchdog watchdog{std::chrono::seconds(60)};
    platform::RecordingMessageBoxes boxes;
};

TEST_F(SelvaneLaunchEnd, AManagerThatEndsBeforeItAnswersFailsTheStartAtOnce) {
    struct Row {
        const char* end;    // how the stand-in ends
        const char* trace;  // what the trace line says of it
    };
    for (const Row row : {Row{"exit:3", "ended with exit status 3 before it answered"},
                          Row{"abort", "ended with signal 6 (Aborted) before it answered"}}) {
        SCOPED_TRACE(row.end);
        setenv("TKV_STANDIN_END", row.end, 1);
        platform::RecordingMessageBoxes rowBoxes;
        SelvaneLibrary::Options o;
        o.runStartupThread = false;
        SelvaneLibrary library(o);
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t result = library.InitSystem(0, "");
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -1);
        // The ping loop gives up after 20 s; the end is seen within a ping or two of it.
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_NE(err.find(std::string("Selvane32: the manager started as \"") + TKV_LAUNCH_STANDIN + "\" (pid "),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(row.trace), std::string::npos) << err;
        ASSERT_EQ(rowBoxes.Boxes().size(), 1u);
        EXPECT_EQ(rowBoxes.Boxes()[0].text, "Selvane32 Ping Failure");
        EXPECT_EQ(rowBoxes.Boxes()[0].caption, "Close Diagnostic Applications and Retry");
    }
}

TEST_F(SelvaneLaunchEnd, ACopyThatEndsWith0LeavesTheStartWaitingForTheRunningManager) {
    const std::string report = platform::SuiteDirectory() + "/standin-report";
    setenv("TKV_STANDIN_REPORT", report.c_str(), 1);
    selvane_test::FakeManager manager;
    // The manager answers only once the stand-in has ended and a few pings have followed, so
    // that the library has seen the end before the answer.
    std::atomic<int> pingsAfterEnd{0};
    manager.SetAnswer(trellan::kTrellanPing, [&](const selvane_test::FakeManager::Call&) {
        std::ifstream in(report);
        std::string word;
        long pid = 0;
        while (in >> word)
            if (word == "pid") in >> pid;
        if (pid <= 0 || !testing_platform::Gone(static_cast<pid_t>(pid))) return 0;
        return ++pingsAfterEnd > 3 ? 1 : 0;
    });
    ASSERT_TRUE(manager.Start());
    SelvaneLibrary::Options o;
    o.runStartupThread = false;
    SelvaneLibrary library(o);
    EXPECT_EQ(library.InitSystem(0, ""), 1);
    EXPECT_GT(pingsAfterEnd.load(), 3);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The real manager through the real mossfen32: one manager, running as "Trellan32 CUSTOMER",
// registers this program as its first client and closes on UnconditionalShutdown.
class SelvaneLightManager : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tkv-light-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        // What the manager inherits: its programs' folder, and no home or configuration of the user.
        const std::string bin = fs::path(TKV_MOSSFEN32).parent_path().string();
        setenv("TKV_INSTALL_DIR", bin.c_str(), 1);
        setenv("HOME", root.c_str(), 1);
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) unsetenv(v);
    }
    void TearDown() override {
        if (managerPid > 0 && ::kill(managerPid, 0) == 0) ::kill(managerPid, SIGKILL);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The pid of the process serving the interface's socket, from its peer credentials.
    static pid_t ServerPid() {
        return testing_platform::PeerPid(platform::RuntimeDirectory() + "/" +
                                         platform::rpc::SocketFileName(trellan::TrellanRpcInterface()));
    }

    testing_platform::Watchdog watchdog{std::chrono::seconds(110)};
    platform::RecordingMessageBoxes boxes;
    std::string root;
    pid_t managerPid = 0;
};

TEST_F(SelvaneLightManager, InitSystemWithLoadType2StartsOneManagerAsTrellan32Customer) {
    SelvaneLibrary::Options o;
    o.runStartupThread = false;
    SelvaneLibrary library(o);
    ASSERT_EQ(library.InitSystem(2, ""), 1);
    managerPid = ServerPid();
    ASSERT_GT(managerPid, 0);
    std::ifstream cmdline("/proc/" + std::to_string(managerPid) + "/cmdline");
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, fs::path(TKV_MOSSFEN32).parent_path().string() + "/Trellan32" + std::string(1, '\0') + "CUSTOMER" +
                       std::string(1, '\0'));
    EXPECT_TRUE(boxes.Boxes().empty());

    EXPECT_EQ(library.UnconditionalShutdown(), TRUE);
    for (int i = 0; i < 60000 && ::kill(managerPid, 0) == 0; ++i) usleep(1000);
    EXPECT_NE(::kill(managerPid, 0), 0) << "the manager did not close";
}

}  // namespace
