/*
 * Tests how a command line is split, how errno values become start errors, and what a program
 * started through WinExec receives. The launch tests work in a temporary suite and learn about the
 * child from a file it writes under a temporary name and then renames, so the file is complete
 * once it exists. Waits for such files have a deadline, which makes a lost child a failed check
 * rather than a hang. A result above 31 means that the program was started.
 */
#include "platform/launcher.h"

#include "Helpers.h"
#include "temp_dir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <set>
#include <sys/socket.h>
#include <thread>

namespace {

using tkvtest::TempSuite;

// An empty line gives no words at all, while a pair of quotes gives one empty word. The line is
// printed with a failure because the loop goes on through the remaining rows.
TEST(CommandLine, SplitsByWindowsRules) {
    struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog\t a  ", {"prog", "a"}},
        {"\"c:\\my dir\\prog.exe\" /CUSTOMER", {"c:\\my dir\\prog.exe", "/CUSTOMER"}},
        {"c:\\dir\\prog.exe x", {"c:\\dir\\prog.exe", "x"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\b", {"p", "a\\\\b"}},         // backslashes without a quote stay
        {"p a\\\"b", {"p", "a\"b"}},           // 2n+1 backslashes: literal quote
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},  // 2n backslashes: n, quote closes
        {"p \"a\"\"b\"", {"p", "a\"b"}},       // "" inside quotes
        {"p \"\"", {"p", ""}},
        {"p; rm -rf /", {"p;", "rm", "-rf", "/"}},  // no shell: plain words
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.words) << c.line;
}

// These results are all below 32, so they cannot be mistaken for a successful start.
TEST(CommandLine, ErrnoMapsToProgramStartErrors) {
    struct {
        int err;
        uint32_t result;
    } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {ENOMEM, 8}, {ENOEXEC, 11}, {EPERM, 0}};
    for (const auto& c : cases) EXPECT_EQ(platform::LaunchErrorFromErrno(c.err), c.result) << c.err;
}

TEST(Launcher, StartsARealProgram) { EXPECT_GT(WinExec("/bin/true", 1), 31u); }

TEST(Launcher, PassesArgumentsAndShowStateWithoutAShell) {
    TempSuite suite;
    std::string out = suite.home() + "/out.txt";
    std::string script = suite.home() + "/record.sh";
    TempSuite::Write(script,
                     "#!/bin/sh\nprintf '%s|%s|%s' \"$1\" \"$2\" \"$TKV_SHOW_STATE\" > \"$3.tmp\"\n"
                     "mv \"$3.tmp\" \"$3\"\n");
    // The launcher executes the file itself, so the script needs its execute bit.
    chmod(script.c_str(), 0755);
    // The script sees "a b" as $1, $HOME;x as $2 and the output path as $3. Had a shell read the
    // line, $HOME would have been expanded and the ';' would have ended the command.
    std::string line = script + " \"a b\" $HOME;x " + out;
    ASSERT_GT(WinExec(line.c_str(), 7), 31u);
    // Bounded wait for the child's output.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!TempSuite::Exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(TempSuite::Read(out), "a b|$HOME;x|7");
}

// A path below the regular file notexec fails as "not a directory", which gives 3. The garbage
// file may be executed but has no format the system can run, which gives 11.
TEST(Launcher, MissingProgramsAndBadFiles) {
    TempSuite suite;
    std::string plain = suite.home() + "/notexec";
    TempSuite::Write(plain, "data");
    chmod(plain.c_str(), 0644);
    std::string garbage = suite.home() + "/garbage";
    TempSuite::Write(garbage, "\x01\x02\x03\x04");
    chmod(garbage.c_str(), 0755);
    struct {
        std::string line;
        uint32_t result;
    } cases[] = {
        {suite.home() + "/missing", 2},
        {suite.home() + "/notexec/below", 3},
        {"", 2},
        {garbage, 11},
    };
    for (const auto& c : cases) EXPECT_EQ(WinExec(c.line.c_str(), 1), c.result) << c.line;
    // The file has mode 0644, so an ordinary user is denied its execution, which gives 5.
    if (geteuid() != 0) {
        EXPECT_EQ(WinExec(plain.c_str(), 1), 5u);
    }
}

TEST(Launcher, RelativeNamesResolveAgainstTheInstallDirectory) {
    TempSuite suite;
    std::string install = suite.root() + "/bin";
    mkdir(install.c_str(), 0755);
    TempSuite::Write(install + "/Trellan32", "#!/bin/sh\n");
    chmod((install + "/Trellan32").c_str(), 0755);
    setenv("TKV_INSTALL_DIR", install.c_str(), 1);
    // The stored name has another case and no ".exe", and is still found. "sub\x" below shows that
    // a name with no file behind it is resolved all the same, with its backslash turned into a
    // slash.
    EXPECT_EQ(platform::ResolveProgram(".\\trellan32.exe"), install + "/Trellan32");
    EXPECT_EQ(platform::ResolveProgram("Trellan32"), install + "/Trellan32");
    EXPECT_EQ(platform::ResolveProgram("sub\\x"), install + "/sub/x");
    EXPECT_EQ(platform::ResolveProgram("/bin/true"), "/bin/true");
    EXPECT_GT(WinExec(".\\trellan32.exe /CUSTOMER", 1), 31u);
    EXPECT_EQ(WinExec("true", 1), 2u);  // not looked up on the search path
    // The variable would otherwise reach later tests in this process. The checks above are
    // EXPECTs, so this line is reached even when one fails.
    unsetenv("TKV_INSTALL_DIR");
}

// What the probe program found in itself: its descriptors' targets, pid, session and mask.
struct ProbeReport {
    std::set<std::string> fdTargets;
    pid_t pid = 0, sid = 0;
    // Starts with every bit set, so a report without a "sigblk" line fails the check for an empty
    // mask.
    unsigned long long blocked = ~0ull;
};

// Reads word by word and skips unknown words. Of a target with blanks, such as "/a (deleted)",
// only "/a" is kept; the rest is passed over as an unknown key.
ProbeReport ReadProbeReport(const std::string& text) {
    ProbeReport r;
    std::istringstream in(text);
    std::string key;
    while (in >> key) {
        if (key == "fd") {
            int fd;
            std::string target;
            in >> fd >> target;
            r.fdTargets.insert(target);
        } else if (key == "pid") {
            in >> r.pid;
        } else if (key == "sid") {
            in >> r.sid;
        } else if (key == "sigblk") {
            std::string hex;
            in >> hex;
            r.blocked = std::stoull(hex, nullptr, 16);
        }
    }
    return r;
}

// Gives the same link text that the probe reports for its own descriptors. It is empty when the
// link cannot be read.
std::string FdTarget(int fd) {
    char target[4096] = {};
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, n) : std::string();
}

// Ends the probe by its pid when the test is done with it, or fails half-way.
struct EndByPid {
    pid_t pid = 0;
    ~EndByPid() {
        // Guards the kill below: pid 0 would signal the test's own process group, and a negative
        // pid a group or many processes.
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        // The launcher's reaper thread collects it; wait, bounded, until the pid is gone.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Signal 0 only asks whether the pid exists. It still succeeds for an ended child that
        // nobody has collected, so the loop also waits for that.
        while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (kill(pid, 0) == 0) kill(pid, SIGKILL);
    }
};

// A started program inherits none of the caller's descriptors but the standard streams (here a
// pipe, a file and a socket held open without close-on-exec), runs in a session of its own and
// starts with no signal blocked even when the launching thread blocks some.
TEST(Launcher, ChildGetsOnlyTheStandardStreamsAndASessionOfItsOwn) {
    testing_platform::Watchdog watchdog;
    TempSuite suite;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::string heldPath = suite.root() + "/held.txt";
    int file = open(heldPath.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    // Taken while the descriptors are open. Targets are compared rather than numbers, because the
    // child may use the same number for something else.
    const std::set<std::string> held = {FdTarget(pipeFds[0]), FdTarget(pipeFds[1]), FdTarget(file), FdTarget(sock)};
    // With close-on-exec set, the descriptors would vanish in the child whatever the launcher did,
    // and the test would prove nothing.
    for (int fd : {pipeFds[0], pipeFds[1], file, sock}) ASSERT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // A child inherits the mask of the thread that starts it, so SIGUSR1 is blocked just around
    // the launch and the old mask is put back right after.
    pthread_sigmask(SIG_BLOCK, &usr1, &before);
    std::string report = suite.root() + "/report.txt";
    uint32_t started = WinExec((std::string(TKV_LAUNCH_PROBE) + " " + report).c_str(), 1);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Closed before the result is checked, since a failing ASSERT leaves the test at once.
    for (int fd : {pipeFds[0], pipeFds[1], file, sock}) close(fd);
    ASSERT_GT(started, 31u);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!TempSuite::Exists(report) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(TempSuite::Exists(report)) << "the probe wrote no report";
    std::string text = TempSuite::Read(report);
    ProbeReport child = ReadProbeReport(text);
    // Set up before the next ASSERT, so the probe is ended on each way out from here; a pid of 0
    // makes it do nothing.
    EndByPid end{child.pid};
    ASSERT_GT(child.pid, 0) << text;

    for (const auto& target : held) EXPECT_EQ(child.fdTargets.count(target), 0u) << target << "\n" << text;
    // A process whose session id equals its own pid is the leader of that session.
    EXPECT_EQ(child.sid, child.pid) << "the probe leads a session of its own";
    EXPECT_NE(child.sid, getsid(0));
    EXPECT_EQ(child.blocked, 0u) << text;
}

}  // namespace
