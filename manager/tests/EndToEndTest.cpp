// The real Trellan32, started as its own process (posix_spawn), offscreen, with its own suite
// and runtime directories, spoken to only as a user's program would. Every wait is bounded;
// every process started is ended by pid, also when a case fails, and its standard error is
// printed when a case fails.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Helpers.h"
#include "TestProcesses.h"
#include "platform/NamedEvent.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Program {
public:
    Program(const std::string& home, const std::string& runtime, const std::string& errFile,
            std::vector<std::string> args = {})
        : errFile_(errFile) {
        std::vector<std::string> env = testing_platform::ProgramEnvironment(
            {"QT_QPA_PLATFORM=offscreen", "TKV_HOME=" + home, "TKV_RUNTIME_DIR=" + runtime, "HOME=" + home});
        std::vector<char*> envp, argv;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = TKV_TRELLAN32;
        argv.push_back(program.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status;
            ::waitpid(pid_, &status, 0);
        }
        if (::testing::Test::HasFailure()) std::fprintf(stderr, "--- %s:\n%s\n", errFile_.c_str(), Err().c_str());
    }
    pid_t Pid() const { return pid_; }
    std::string Err() const {
        std::ifstream in(errFile_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool WaitFor(const std::string& text, std::chrono::seconds limit = 90s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The exit code, or -1 when it did not end within the bound (or ended by a signal).
    int WaitExit(std::chrono::seconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    std::string errFile_;
    pid_t pid_ = 0;
    bool exited_ = false;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Short: the runtime directory's sockets must fit a socket address.
        base = (fs::temp_directory_path() / ("tkve-" + std::to_string(::getpid()))).string();
        fs::create_directories(base + "/home");
        home = base + "/home";
        runtime = base + "/run";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    std::vector<std::string> RuntimeFiles() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(runtime, ec)) names.push_back(e.path().filename().string());
        return names;
    }
    bool HasFile(const std::string& prefix) {
        for (const auto& n : RuntimeFiles())
            if (n.rfind(prefix, 0) == 0) return true;
        return false;
    }
    testing_platform::Watchdog watchdog{std::chrono::seconds(110)};
    std::string base, home, runtime;
};

TEST_F(EndToEnd, TheLinkComesUpASecondStartBringsItForwardAndSigtermEndsIt) {
    Program first(home, runtime, base + "/first.err");
    ASSERT_GT(first.Pid(), 0);
    ASSERT_TRUE(first.WaitFor("Trellan32: link established"));
    EXPECT_NE(first.Err().find("Trellan32: server listening"), std::string::npos);
    EXPECT_NE(first.Err().find("Trellan32: stack started, connection type 2"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(::stat(runtime.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(HasFile("rpc-6238dc00-af17-11cd-b799-00aa003cd575-1.0"));
    EXPECT_TRUE(HasFile("class-"));
    EXPECT_TRUE(HasFile("mailbox-") || HasFile("mbox-"));

    Program second(home, runtime, base + "/second.err");
    EXPECT_EQ(second.WaitExit(), 0);
    EXPECT_NE(second.Err().find("Trellan32: another copy is running; this one ends"), std::string::npos);
    EXPECT_TRUE(first.WaitFor("Trellan32: brought forward", 30s));

    ASSERT_EQ(::kill(first.Pid(), SIGTERM), 0);
    EXPECT_EQ(first.WaitExit(), 0);  // the leak checker's verdict included
    EXPECT_NE(first.Err().find("Trellan32: closing, exit code 0"), std::string::npos);
    for (const auto& name : RuntimeFiles()) EXPECT_EQ(name.find("rpc-"), std::string::npos) << name;
    EXPECT_FALSE(HasFile("class-"));
}

// Headless, a COM port that cannot be opened: the driver's box waits for an answer no one can
// give. SIGTERM and SIGINT end its modal loop, then the orderly exit runs, within 5 s.
TEST_F(EndToEnd, ACloseSignalEndsTheProgramInsideAModalBox) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        fs::remove_all(home);
        fs::create_directories(home);
        std::ofstream(home + "/tkvsetup32.ini")
            << "[TKVCORE]\nCancelCommDlg=1\nConnectionType=0\n[PATHSET]\ncsvPath=c:\\\n"
               "[OSTRAND]\nWindow=NORMAL\nKeepMin=0\n[COMPORTS]\nCOM1=" +
                   base + "/no-such-tty\n";
        const std::string err = base + "/box-" + std::to_string(sig) + ".err";
        Program p(home, runtime, err);
        ASSERT_GT(p.Pid(), 0);
        ASSERT_TRUE(p.WaitFor("Trellan32: message box: Corbelink: Connection failed.")) << p.Err();
        // The box is modal now, and stays so.
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(p.WaitExit(0s), -1) << "the program did not wait in its box";
        ASSERT_EQ(::kill(p.Pid(), sig), 0);
        // Within 5 s the exit steps have run (their last line); then the exit code (the
        // sanitizer's leak scan at the very end is not timed).
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_TRUE(p.WaitFor("Trellan32: closing, exit code 0", 20s)) << p.Err();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
        EXPECT_EQ(p.WaitExit(20s), 0);
    }
}

TEST_F(EndToEnd, ARuntimeDirectoryOthersCanReachIsRefused) {
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0755);
    Program p(home, runtime, base + "/p.err");
    EXPECT_EQ(p.WaitExit(), 1);
    EXPECT_NE(p.Err().find(runtime), std::string::npos);
}

TEST_F(EndToEnd, ASecondStartLeavesTheReportToolsEventUnset) {
    Program first(home, runtime, base + "/first.err");
    ASSERT_TRUE(first.WaitFor("Trellan32: link established"));
    ::setenv("TKV_RUNTIME_DIR", runtime.c_str(), 1);
    platform::NamedEvent event("QMV7182Lorrimer32BitEvent", platform::Event::ResetMode::Auto, false);
    ASSERT_TRUE(event.IsOpen());
    Program second(home, runtime, base + "/second.err");
    EXPECT_EQ(second.WaitExit(), 0);
    EXPECT_EQ(platform::WaitServing(event, 0), WAIT_TIMEOUT);
    ASSERT_EQ(::kill(first.Pid(), SIGTERM), 0);
    EXPECT_EQ(first.WaitExit(), 0);
    // The first's exit does signal it.
    EXPECT_EQ(platform::WaitServing(event, 0), WAIT_OBJECT_0);
}

}  // namespace
