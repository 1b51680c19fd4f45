// The library object's start-up without a manager: the command lines it launches, what it shows
// for a launch result, loading and unloading, and a runtime directory it cannot use. Time runs
// on a virtual clock: the ping loop's pauses advance it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Helpers.h"
#include "Selvane32.h"
#include "SelvaneLibrary.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/launcher.h"
#include "platform/paths.h"

namespace {

using selvane::SelvaneLibrary;

// A launcher that records each command line and answers with a fixed program-start result.
struct RecordingLauncher {
    std::uint32_t result = 33;
    std::mutex lock;
    std::vector<std::string> lines;
    auto Function() {
        return [this](const char* line, std::uint32_t show) {
            EXPECT_EQ(show, 1u);  // SW_SHOWNORMAL
            std::lock_guard g(lock);
            lines.emplace_back(line);
            return result;
        };
    }
};

class SelvaneStartup : public ::testing::Test {
protected:
    void SetUp() override { setenv("TKV_INSTALL_DIR", "/nonexistent-install", 1); }
    void TearDown() override { unsetenv("TKV_INSTALL_DIR"); }

    SelvaneLibrary::Options Options() {
        SelvaneLibrary::Options o;
        o.launch = launcher.Function();
        o.pause = [this](DWORD ms) { clock.Advance(ms); };
        o.runStartupThread = false;
        return o;
    }
    void WriteSetup(const std::string& lines) {
        std::ofstream(platform::SuiteDirectory() + "/tkvsetup32.ini") << lines;
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (auto& b : boxes.Boxes()) out.push_back(b.text);
        return out;
    }

    testing_platform::Watchdog watchdog{std::chrono::seconds(60)};
    platform::VirtualClock clock;
    platform::ScopedClock scopedClock{clock};
    platform::RecordingMessageBoxes boxes;
    RecordingLauncher launcher;
};

TEST_F(SelvaneStartup, CommandLinesFromTheSetupFile) {
    struct Row {
        std::int32_t loadType;
        const char* setup;  // the PATHSET lines
        const char* text;
        const char* line;  // what is launched
    };
    const Row rows[] = {
        {0, "", "ignored", ".\\trellan32.exe"},
        {1, "", "", ".\\trellan32.exe"},
        {0, "OSTRAND=/opt/tkv/Trellan32 -x\nMOSSFEN=m32\n", "", "/opt/tkv/Trellan32 -x"},
        {2, "", "", ".\\mossfen32.exe /CUSTOMER "},
        {2, "OSTRAND=t32\nMOSSFEN=.\\Mossfen32.exe\n", "a b", ".\\Mossfen32.exe /CUSTOMER a b"},
        {2, "MOSSFEN=m32\n", "; touch x", "m32 /CUSTOMER ; touch x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        WriteSetup(std::string("[PATHSET]\n") + row.setup);
        launcher.lines.clear();
        SelvaneLibrary library(Options());
        EXPECT_EQ(library.InitSystem(row.loadType, row.text), -1);  // no manager answers
        ASSERT_EQ(launcher.lines.size(), 1u);
        EXPECT_EQ(launcher.lines[0], row.line);
        EXPECT_TRUE(library.Launched());
    }
    // An empty text leaves a trailing blank, and no empty argument.
    EXPECT_EQ(platform::SplitCommandLine(".\\mossfen32.exe /CUSTOMER "),
              (std::vector<std::string>{".\\mossfen32.exe", "/CUSTOMER"}));
}

TEST_F(SelvaneStartup, InitSelvaneDllKeepsTheTextInitSystemStored) {
    WriteSetup("[PATHSET]\nMOSSFEN=m32\n");
    SelvaneLibrary library(Options());
    library.InitSystem(2, "first");
    library.InitSelvaneDLL(2);
    // No manager answers, so the second call launches again, with the text the first stored.
    EXPECT_EQ(launcher.lines, (std::vector<std::string>{"m32 /CUSTOMER first", "m32 /CUSTOMER first"}));
}

TEST_F(SelvaneStartup, LaunchResults) {
    struct Row {
        std::uint32_t result;
        bool box;
    };
    for (const Row row : {Row{2, true}, Row{18, false}, Row{32, false}, Row{33, false}}) {
        SCOPED_TRACE(row.result);
        platform::RecordingMessageBoxes rowBoxes;
        launcher.result = row.result;
        SelvaneLibrary library(Options());
        library.InitSystem(0, "");
        EXPECT_TRUE(library.Launched());
        std::vector<platform::RecordingMessageBoxes::Box> launchBoxes;
        for (auto& b : rowBoxes.Boxes())
            if (b.text.rfind("Unable To Launch ", 0) == 0) launchBoxes.push_back(b);
        if (!row.box) {
            EXPECT_TRUE(launchBoxes.empty());
            continue;
        }
        ASSERT_EQ(launchBoxes.size(), 1u);
        EXPECT_EQ(launchBoxes[0].text, "Unable To Launch .\\trellan32.exe\rErrorCode = 2");
        EXPECT_EQ(launchBoxes[0].type & MB_ICONMASK, MB_ICONHAND);
    }
}

TEST_F(SelvaneStartup, NoManagerAnswersThePingLoop) {
    SelvaneLibrary library(Options());
    EXPECT_EQ(library.RegisterToTrellanEx(TRUE), FALSE);
    EXPECT_EQ(clock.NowMs(), 20000u);    // 100 pauses of 200 ms after the first ping
    EXPECT_EQ(library.BindCount(), 3u);  // the start-up bind, then at 0 and at 10000 ms
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Selvane32 Ping Failure"});
    EXPECT_EQ(boxes.Boxes()[0].caption, "Close Diagnostic Applications and Retry");

    // Without retry: one ping, the box at once.
    platform::RecordingMessageBoxes once;
    EXPECT_EQ(library.RegisterToTrellanEx(FALSE), FALSE);
    EXPECT_EQ(clock.NowMs(), 20000u);
    EXPECT_EQ(once.Boxes().size(), 1u);
}

// The library object made and destroyed at once: the start-up thread's hold ends at once,
// though the virtual clock never moves.
TEST_F(SelvaneStartup, DestroyedRightAfterCreationWhileTheClockStandsStill) {
    SelvaneLibrary::Options o = Options();
    o.runStartupThread = true;
    for (int i = 0; i < 20; ++i) {
        SelvaneLibrary library(o);
        EXPECT_TRUE(library.StartupRunning());
        if (i % 2) library.RelayThreadId();  // with the relay thread and the binding too
    }
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(clock.NowMs(), 0u);
}

// A program that calls nothing after loading the library: when the start-up thread's hold
// ends, it has bound and made the relay thread, and a post to that thread arrives. (On the
// virtual clock, stepped a second at a time.)
TEST_F(SelvaneStartup, TheStartupThreadBindsAndMakesTheRelayThreadWhenNoCallCame) {
    SelvaneLibrary::Options o = Options();
    o.runStartupThread = true;
    SelvaneLibrary library(o);
    EXPECT_FALSE(library.RelayThreadCreated());
    // The thread may begin its hold only after a first step of the clock: step on until it ends.
    for (int i = 0; i < 20000 && library.StartupRunning(); ++i) {
        clock.Advance(1000);
        usleep(1000);
    }
    ASSERT_FALSE(library.StartupRunning());
    EXPECT_TRUE(library.Bound());
    ASSERT_TRUE(library.RelayThreadCreated());  // before any call asked for it
    EXPECT_EQ(library.BindCount(), 1u);
    const DWORD relay = library.RelayThreadId();
    EXPECT_NE(relay, 0u);
    EXPECT_TRUE(PostThreadMessage(relay, WM_USER, 0, 0));
    EXPECT_EQ(library.BindCount(), 1u);  // the first call found them made, and made nothing again
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Within the hold nothing is touched until a call needs it; the start-up steps run once, at the
// first call that needs them, and the end of the hold runs nothing again.
TEST_F(SelvaneStartup, TheStartupStepsRunOnceAtTheFirstCall) {
    SelvaneLibrary::Options o = Options();
    o.runStartupThread = true;
    SelvaneLibrary library(o);
    EXPECT_FALSE(library.Bound());
    EXPECT_FALSE(library.RelayThreadCreated());
    const DWORD relay = library.RelayThreadId();
    EXPECT_NE(relay, 0u);
    EXPECT_TRUE(library.Bound());
    EXPECT_TRUE(library.RelayThreadCreated());
    EXPECT_TRUE(PostThreadMessage(relay, WM_USER, 0, 0));
    EXPECT_EQ(library.RelayThreadId(), relay);
    library.Unbind();
    EXPECT_EQ(library.Client(), nullptr);  // nothing binds again by itself
    EXPECT_EQ(library.BindCount(), 1u);
    // The hold ends once 5000 ms have passed on the clock.
    for (int i = 0; i < 5000 && library.StartupRunning(); ++i) {
        clock.Advance(selvane::kStartupHoldMs);
        usleep(1000);
    }
    EXPECT_FALSE(library.StartupRunning());
}

TEST_F(SelvaneStartup, StartupThreadThatCannotStartMakesTheLibraryUnusable) {
    SelvaneLibrary::Options o = Options();
    o.runStartupThread = true;
    o.threadStartAllowed = [](SelvaneLibrary::ThreadKind k) { return k != SelvaneLibrary::ThreadKind::Startup; };
    SelvaneLibrary library(o);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Error creating Initial thread");
    EXPECT_EQ(boxes.Boxes()[0].caption, "");
    EXPECT_EQ(boxes.Boxes()[0].type, MB_OK);
    EXPECT_TRUE(library.Unusable());

    selvane::ScopedLibrary installed(library);
    EXPECT_EQ(InitSystem(0, 0, 0, ""), -1);
    EXPECT_EQ(InitSelvaneDLL(0, 0, 0), -1);
    EXPECT_EQ(RegisterToTrellanEx(1), 0);
    EXPECT_EQ(RegisterToTrellan(), 0);
    EXPECT_EQ(PingTrellan(), 0);
    EXPECT_EQ(UnconditionalShutdown(), 0);
    EXPECT_EQ(SelvaneTerminateSession(), 0);
    EXPECT_TRUE(launcher.lines.empty());
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(SelvaneStartup, RelayThreadThatCannotStart) {
    SelvaneLibrary::Options o = Options();
    o.threadStartAllowed = [](SelvaneLibrary::ThreadKind k) { return k != SelvaneLibrary::ThreadKind::Relay; };
    SelvaneLibrary library(o);
    EXPECT_EQ(library.RelayThreadId(), 0u);
    EXPECT_EQ(library.RelayThreadId(), 0u);  // once only
    EXPECT_FALSE(library.RelayThreadCreated());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Couldn't Create Thread"});
}

TEST_F(SelvaneStartup, NoExportsWithoutALibrary) {
    selvane::InstallLibrary(nullptr);
    EXPECT_EQ(InitSystem(0, 0, 2, ""), -1);
    EXPECT_EQ(PingTrellan(), 0);
    EXPECT_EQ(SelvaneTerminateSession(), 0);
}

TEST_F(SelvaneStartup, RuntimeDirectoryThatIsARegularFile) {
    const std::string file = platform::SuiteDirectory() + "/not-a-dir";
    std::ofstream(file) << "x";
    setenv("TKV_RUNTIME_DIR", file.c_str(), 1);
    SelvaneLibrary library(Options());
    EXPECT_EQ(library.Client(), nullptr);
    EXPECT_FALSE(library.Bound());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Selvane - Error in RpcStringBindingCompose"});

    selvane::ScopedLibrary installed(library);
    EXPECT_EQ(PingTrellan(), 0);
    EXPECT_EQ(UnconditionalShutdown(), 0);
    EXPECT_EQ(SelvaneTerminateSession(), 0);  // not bound
}

}  // namespace
