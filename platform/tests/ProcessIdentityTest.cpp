// A process's identity (pid and start time): the stat line's parse, the rule that says same,
// gone or unknown, the real reads (this process, a killed child reaped or not, a read at the
// open-file limit), and the mailbox files of an ended process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "PeerProcess.h"
#include "PrivateDirs.h"
#include "TestProcesses.h"
#include "platform/ProcessIdentity.h"

using namespace testing_platform;
using platform::ProcessIdentity;
using platform::ProcessStat;
using platform::Sameness;

namespace {

// The stat line of a process with comm `comm`, state `state` and start time `start`, the
// other fields as the kernel writes them.
std::string StatLine(const std::string& comm, const std::string& state, const std::string& start,
                     const std::string& threads = "4") {
    // The start time is field 22 of the line and the thread count field 20, so the fixed numbers
    // around them must keep their count and order: one added or dropped would make the parser read
    // a neighbour instead. The name goes in unescaped, as the kernel writes it, which lets a case
    // put parentheses and blanks there.
    std::string line = "4242 (" + comm + ") " + state + " 1 4242 4242 0 -1 4194560 120 0 0 0 ";
    line +=
        "3 1 0 0 20 0 " + threads + " 0 " + start + " 10000000 200 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 2\n";
    return line;
}

// Each text goes through ParseProcessStat alone, without a process. The name "a) b (c) Z 9 9"
// shows why the last parenthesis counts: split at the first one, the state would be read as "b"
// and the fields after it would shift, while split at the last one it is 'R' with start time 12.
TEST(ProcessIdentity, TheStatLineIsReadFromItsLastParenthesis) {
    struct Case {
        const char* name;
        std::string text;
        bool parses;
        char state;
        std::uint64_t start;
        // Matches the default of StatLine, so only a case that passes its own thread count has to
        // state one here.
        std::uint64_t threads = 4;
    } cases[] = {
        {"a plain name", StatLine("diagprobe", "S", "98765"), true, 'S', 98765},
        {"blanks and parentheses in the name", StatLine("a) b (c) Z 9 9", "R", "12"), true, 'R', 12},
        {"a name of only ')'", StatLine(")))", "T", "5"), true, 'T', 5},
        {"a zombie", StatLine("x", "Z", "777", "1"), true, 'Z', 777, 1},
        {"a thread count that is no number", StatLine("x", "S", "1", "-1"), false, 0, 0},
        {"the largest start time", StatLine("x", "S", "18446744073709551615"), true, 'S', 18446744073709551615ull},
        {"a start time too large", StatLine("x", "S", "18446744073709551616"), false, 0, 0},
        {"a start time that is no number", StatLine("x", "S", "12a"), false, 0, 0},
        {"no parenthesis", "4242 x S 1 2 3", false, 0, 0},
        {"cut before the start time", "4242 (x) S 1 4242 4242 0 -1 4194560 120 0 0 0 3 1 0 0 20 0 1", false, 0, 0},
        {"a state of two letters", StatLine("x", "SS", "1"), false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    // The start times on either side of the 64-bit limit differ by one: 18446744073709551615 must
    // come back exactly, and ...616 must be refused, neither wrapped to 0 nor clamped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char state = 0;
        std::uint64_t start = 0, threads = 0;
        ASSERT_EQ(platform::ParseProcessStat(c.text, &state, &start, &threads), c.parses);
        // For a refused text only the return value is checked; what the outputs hold then is left
        // open.
        if (!c.parses) continue;
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(threads, c.threads);
    }
}

// Runs the rule on made-up readings, so states that are hard to bring about, such as 'X' or a full
// system file table, are covered too. The kept start time is 1000 in most rows: 999 and 2000 both
// mean another process, since the times are compared for equality and not for order.
TEST(ProcessIdentity, OnlyNoSuchProcessOneEndedWhollyOrAnotherStartMeanGone) {
    // One thread is the default, so a bare 'Z' is a process that ended wholly. With 3 threads the
    // same 'Z' is only the first thread's end, and the process still counts as running if its
    // start time matches.
    auto read = [](char state, std::uint64_t start, std::uint64_t threads = 1) {
        ProcessStat s;
        s.read = ProcessStat::Read::Ok;
        s.state = state;
        s.startTime = start;
        s.threads = threads;
        return s;
    };
    // The kind of failure decides, not the error number: a text that does not parse has error 0
    // and still gives Unknown. State and start time stay as a new ProcessStat has them.
    auto failed = [](ProcessStat::Read how, int error) {
        ProcessStat s;
        s.read = how;
        s.error = error;
        return s;
    };
    const ProcessIdentity kept{4242, 1000};
    struct Case {
        const char* name;
        ProcessIdentity kept;
        ProcessStat now;
        Sameness expected;
    } cases[] = {
        {"same pid, same start time", kept, read('S', 1000), Sameness::Same},
        {"same pid, same start time, running", kept, read('R', 1000), Sameness::Same},
        {"same pid, stopped", kept, read('T', 1000), Sameness::Same},
        {"same pid, another start time (a reused pid)", kept, read('S', 2000), Sameness::Gone},
        {"same pid, an earlier start time", kept, read('S', 999), Sameness::Gone},
        {"ended, not reaped", kept, read('Z', 1000), Sameness::Gone},
        {"its first thread ended, two others run", kept, read('Z', 1000, 3), Sameness::Same},
        {"its first thread ended, under another start time", kept, read('Z', 2000, 3), Sameness::Gone},
        {"ended, being reaped", kept, read('X', 1000), Sameness::Gone},
        {"no such process (ENOENT)", kept, failed(ProcessStat::Read::NoProcess, ENOENT), Sameness::Gone},
        {"no such process (ESRCH)", kept, failed(ProcessStat::Read::NoProcess, ESRCH), Sameness::Gone},
        {"out of descriptors", kept, failed(ProcessStat::Read::Failed, EMFILE), Sameness::Unknown},
        {"out of the system's files", kept, failed(ProcessStat::Read::Failed, ENFILE), Sameness::Unknown},
        {"no memory", kept, failed(ProcessStat::Read::Failed, ENOMEM), Sameness::Unknown},
        {"refused", kept, failed(ProcessStat::Read::Failed, EACCES), Sameness::Unknown},
        {"a text that does not parse", kept, failed(ProcessStat::Read::Failed, 0), Sameness::Unknown},
        {"start time not known when kept: the pid decides", {4242, 0}, read('S', 2000), Sameness::Same},
        {"start time not known when kept, ended", {4242, 0}, read('Z', 2000), Sameness::Gone},
        {"pid 0", {0, 1000}, read('S', 1000), Sameness::Gone},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::CompareIdentity(c.kept, c.now), c.expected) << c.name;
}

// Reads to the end of the stream instead of asking for the size first, because files under /proc
// report a size of 0. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ProcessIdentity, ALiveProcessIsItselfAndAKilledOneIsGoneReapedOrNot) {
    Watchdog watchdog{std::chrono::seconds(60)};
    const DWORD me = static_cast<DWORD>(getpid());
    const ProcessIdentity self = platform::IdentityOfProcess(me);
    ASSERT_EQ(self.pid, me);
    // A start time of 0 stands for "not known", and then the pid alone decides. Without this check
    // the comparisons below could pass without any start time having been compared.
    ASSERT_NE(self.startTime, 0u);
    // The same field as the kernel's own line, read here by hand.
    const std::string line = ReadAll("/proc/self/stat");
    char state = 0;
    std::uint64_t start = 0;
    ASSERT_TRUE(platform::ParseProcessStat(line, &state, &start));
    EXPECT_EQ(start, self.startTime);
    EXPECT_EQ(platform::CheckIdentity(self), Sameness::Same);
    // The pid is the same and alive, so only the start time, one tick off, can make this Gone.
    EXPECT_EQ(platform::CheckIdentity({me, self.startTime + 1}), Sameness::Gone) << "a later process with this pid";
    EXPECT_EQ(platform::CheckIdentity({me, 0}), Sameness::Same);

    for (const bool reap : {false, true}) {
        SCOPED_TRACE(reap ? "killed and reaped" : "killed, not reaped");
        PeerProcess peer;
        ASSERT_TRUE(peer.Started());
        const ProcessIdentity child = platform::IdentityOfProcess(static_cast<DWORD>(peer.Pid()));
        ASSERT_NE(child.startTime, 0u);
        // Not strictly greater: start times are counted in clock ticks, so two processes started
        // within one tick have equal ones.
        EXPECT_GE(child.startTime, self.startTime) << "started after this process";
        EXPECT_EQ(platform::CheckIdentity(child), Sameness::Same);
        peer.Kill(SIGKILL);
        // The signal takes effect some time after Kill returns; a check made at once could still
        // find the child running.
        ASSERT_TRUE(WaitZombie(peer.Pid()));
        if (reap) {
            ASSERT_NE(peer.Wait(), -1);
            // The two rounds reach Gone by different ways: reaped, the pid has no /proc entry
            // left; not reaped, the entry is still readable and its state 'Z' decides.
            EXPECT_EQ(platform::ReadProcessStat(child.pid).read, ProcessStat::Read::NoProcess);
        } else {
            EXPECT_EQ(platform::ReadProcessStat(child.pid).state, 'Z');
        }
        EXPECT_EQ(platform::CheckIdentity(child), Sameness::Gone);
    }
}

// At the open-file limit /proc cannot be opened: the process is kept (Unknown), never taken for
// ended, and the trace says so.
TEST(ProcessIdentity, AtTheOpenFileLimitAProcessIsKeptAndTraced) {
    Watchdog watchdog{std::chrono::seconds(60)};
    const DWORD me = static_cast<DWORD>(getpid());
    // Taken while descriptors are still free, since reading the start time needs one. The trace
    // file and the copy of stderr below are opened before the limit for the same reason.
    const ProcessIdentity self = platform::IdentityOfProcess(me);
    ASSERT_NE(self.startTime, 0u);

    char traceName[] = "/tmp/tkv-identity-trace-XXXXXX";
    const int trace = mkstemp(traceName);
    ASSERT_GE(trace, 0);
    const int savedErr = dup(2);
    ASSERT_GE(savedErr, 0);
    // The trace goes to stderr, so descriptor 2 points to the file until the reads are done.
    ASSERT_EQ(dup2(trace, 2), 2);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit is lowered. The hard one stays as it was, so an unprivileged process can
    // raise the soft limit again afterwards.
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        held.push_back(fd);
        if (held.size() > 1024) break;  // the limit did not hold: the check below fails
    }
    // Kept at once, before a later call can overwrite errno.
    const int fillError = errno;
    // The three results are only stored here and checked after the clean-up: an assertion that
    // returned now would leave the process without descriptors, with the low limit and with stderr
    // still going to the file.
    const ProcessStat at = platform::ReadProcessStat(me);
    const Sameness check = platform::CheckIdentity(self);
    const ProcessIdentity unread = platform::IdentityOfProcess(me);
    for (int fd : held) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    dup2(savedErr, 2);
    close(savedErr);
    close(trace);

    EXPECT_EQ(fillError, EMFILE);
    EXPECT_EQ(at.read, ProcessStat::Read::Failed);
    EXPECT_EQ(at.error, EMFILE);
    EXPECT_EQ(check, Sameness::Unknown) << "out of descriptors is not 'ended'";
    // The identity read at the limit has no start time, the same "not known" value as in the table
    // of the rule above.
    EXPECT_EQ(unread.startTime, 0u);
    const std::string traced = ReadAll(traceName);
    unlink(traceName);
    EXPECT_NE(traced.find("/proc/" + std::to_string(me) + "/stat cannot be read (Too many open files): process " +
                          std::to_string(me) + " is kept as running"),
              std::string::npos)
        << traced;
    EXPECT_EQ(platform::CheckIdentity(self), Sameness::Same) << "and itself again once descriptors are free";
}

class MailboxFiles : public PrivateDirsTest {
protected:
    // Lists the names by text alone, without asking whether the part after the dot is a thread id.
    // For pid 42 it takes "mbox-42", "mbox-42.7" and "mbox-42.notes", but not "mbox-427". A
    // directory that cannot be opened gives an empty list.
    std::vector<std::string> FilesOf(pid_t pid) {
        std::vector<std::string> out;
        const std::string own = "mbox-" + std::to_string(pid);
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(runtime_, ec)) {
            const std::string name = e.path().filename().string();
            if (name == own || name.rfind(own + ".", 0) == 0) out.push_back(name);
        }
        return out;
    }
};

// A live process's mailbox files stay; once it has ended (reaped or not) they go, and files
// that only look alike stay.
TEST_F(MailboxFiles, AnEndedProcessesFilesGoALiveOnesStay) {
    for (const bool reap : {false, true}) {
        SCOPED_TRACE(reap ? "killed and reaped" : "killed, not reaped");
        auto peer = StartPeer();
        ASSERT_TRUE(peer->Started());
        ASSERT_EQ(PeerProcess::Words(peer->Command("thread")).size(), 1u);
        ASSERT_EQ(PeerProcess::Words(peer->Command("thread")).size(), 1u);
        const pid_t pid = peer->Pid();
        // Counted before the look-alikes are made, so this is exactly the number of files that
        // must go later.
        const auto before = FilesOf(pid);
        ASSERT_GE(before.size(), 3u) << "the process's mailbox and one per receiving thread";
        // Names that only look like this process's: another pid that begins with its digits, and
        // a name whose part after the dot is no thread id.
        const std::string lookAlike = runtime_ + "/mbox-" + std::to_string(pid) + "7";
        const std::string notAThread = runtime_ + "/mbox-" + std::to_string(pid) + ".notes";
        std::ofstream(lookAlike) << "x";
        std::ofstream(notAThread) << "x";

        EXPECT_EQ(platform::RemoveMailboxFilesOf(static_cast<DWORD>(pid)), 0u) << "it runs";
        // One more than before: FilesOf takes the ".notes" file, but not the one whose pid merely
        // begins with the same digits.
        EXPECT_EQ(FilesOf(pid).size(), before.size() + 1);

        peer->Kill(SIGKILL);
        ASSERT_TRUE(WaitZombie(pid));
        if (reap) {
            ASSERT_NE(peer->Wait(), -1);
        }
        // The return value is the number of files removed. It equals the count from before the
        // look-alikes, so neither of them was taken.
        EXPECT_EQ(platform::RemoveMailboxFilesOf(static_cast<DWORD>(pid)), before.size());
        EXPECT_EQ(FilesOf(pid), std::vector<std::string>{"mbox-" + std::to_string(pid) + ".notes"});
        EXPECT_TRUE(std::filesystem::exists(lookAlike));
        EXPECT_EQ(platform::RemoveMailboxFilesOf(static_cast<DWORD>(pid)), 0u) << "nothing left of it";
        // Removed by hand, as RemoveMailboxFilesOf leaves them and the next round uses the same
        // directory.
        unlink(lookAlike.c_str());
        unlink(notAThread.c_str());
    }
}

}  // namespace
