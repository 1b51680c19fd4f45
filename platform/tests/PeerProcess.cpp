/*
 * Runs a child program with its standard input and output on two pipes and exchanges text lines
 * with it. Commands go out through Send, and what comes back is collected in buffer_ and cut into
 * lines by ReadLine, on which both Reply and WaitNotice are built. Lines starting with "! " are
 * notices that may arrive between replies: Reply puts them aside in notices_, where WaitNotice
 * looks first. Replies carry no mark of their command, so they must be read in the order the
 * commands were sent. The child's end is recorded once in reaped_ and status_, after which its pid
 * is no longer signalled or waited for.
 */
#include "PeerProcess.h"

#include "PipeWrite.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

extern char** environ;

namespace testing_platform {
namespace {

// Monotonic time, so a change of the system clock neither shortens nor stretches a deadline.
long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

// A failure at any step returns with pid_ and both descriptors still -1, which Started() and
// Send() report.
PeerProcess::PeerProcess(const std::vector<std::string>& env, const std::string& program,
                         const std::vector<std::string>& args) {
    std::string path = program.empty() ? std::string(TKV_PLATFORM_PEER) : program;
    int toPeer[2], fromPeer[2];
    // Close-on-exec keeps these ends out of the peer and of other children started later. A stray
    // copy of a write end would hold back the end of file. The copies made by dup2 onto 0 and 1 do
    // not carry the flag.
    if (pipe2(toPeer, O_CLOEXEC) != 0) return;
    if (pipe2(fromPeer, O_CLOEXEC) != 0) {
        close(toPeer[0]);
        close(toPeer[1]);
        return;
    }
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        // Keyed by the text before '=', so an entry of env replaces the inherited one instead of
        // standing beside it.
        vars[kv.substr(0, kv.find('='))] = kv;
    }
    for (const std::string& kv : env) vars[kv.substr(0, kv.find('='))] = kv;
    std::vector<std::string> envStrings;
    for (auto& [k, kv] : vars) envStrings.push_back(kv);
    std::vector<char*> envp;
    // These pointers lead into envStrings, which must not change from here until the spawn.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = args;
    std::vector<char*> argv = {path.data()};
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toPeer[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromPeer[1], 1);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The peer's ends must be closed here too: while this process held them, reading would never
    // meet end of file and writing to an ended peer would never give EPIPE.
    close(toPeer[0]);
    close(fromPeer[1]);
    if (rc != 0) {
        close(toPeer[1]);
        close(fromPeer[0]);
        return;
    }
    pid_ = pid;
    in_ = toPeer[1];
    out_ = fromPeer[0];
}

PeerProcess::~PeerProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        // Blocks until the killed child is collected, so no zombie stays behind.
        waitpid(pid_, &status_, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
}

bool PeerProcess::Send(const std::string& line) {
    if (in_ < 0) {
        error_ = "the peer never started";
        return false;
    }
    const int err = WriteAllWithoutSigpipe(in_, line + "\n");
    if (!err) return true;
    error_ = "cannot write to peer " + std::to_string(pid_) + ": " + std::strerror(err);
    if (err == EPIPE) {
        // It has ended (or closed its input): say how, once it is gone (a bounded wait: its
        // input closes a moment before its parent may reap it).
        const long long deadline = NowMs() + 2000;
        while (!reaped_) {
            int status = 0;
            // Read into a local first, so status_ changes only when the child has really been
            // collected. Wait() then returns this same status.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                status_ = status;
            } else if (NowMs() >= deadline) {
                break;
            } else {
                struct timespec ts {
                    0, 5 * 1000 * 1000
                };
                nanosleep(&ts, nullptr);
            }
        }
        if (reaped_) {
            // After "exit 4" the message ends in ", it exited with status 4"; after a SIGKILL in
            // ", it ended by signal 9".
            error_ += WIFEXITED(status_)     ? ", it exited with status " + std::to_string(WEXITSTATUS(status_))
                      : WIFSIGNALED(status_) ? ", it ended by signal " + std::to_string(WTERMSIG(status_))
                                             : std::string();
        } else {
            error_ += ", it closed its input";
        }
    }
    std::fprintf(stderr, "PeerProcess: %s (command: %s)\n", error_.c_str(), line.c_str());
    return false;
}

bool PeerProcess::ReadLine(std::string* line, int timeoutMs) {
    const long long deadline = NowMs() + timeoutMs;
    for (;;) {
        // Lines already buffered are handed out first, even when the time is up or the output has
        // closed. One read may bring several lines, or part of one that the next read completes.
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        if (out_ < 0) return false;
        long long left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        // An interrupted poll goes round again with the time that is left, not with the full
        // time-out.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of file or a read error closes the output for good; out_ at -1 is how Reply
            // tells "eof" from "timeout".
            close(out_);
            out_ = -1;
            return false;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string PeerProcess::Reply(int timeoutMs) {
    // One deadline covers the whole call, so a stream of notices cannot prolong it.
    const long long deadline = NowMs() + timeoutMs;
    for (;;) {
        std::string line;
        long long left = deadline - NowMs();
        if (left <= 0 || !ReadLine(&line, static_cast<int>(left))) return out_ < 0 ? "eof" : "timeout";
        if (line.rfind("! ", 0) == 0) {
            // "! waited 0" is stored as "waited 0".
            notices_.push_back(line.substr(2));
            continue;
        }
        return line;
    }
}

std::string PeerProcess::Command(const std::string& line, int timeoutMs) {
    if (!Send(line)) return "eof";
    return Reply(timeoutMs);
}

pid_t PeerProcess::Reaped() {
    PeerProcess ended;
    if (!ended.Started()) return 0;
    ended.Kill(SIGKILL);
    // Waiting is what frees the pid; a killed child not yet reaped would still occupy it.
    return ended.Wait() == -1 ? 0 : ended.Pid();
}

std::vector<std::string> PeerProcess::Words(const std::string& reply) {
    std::vector<std::string> words;
    // The space is part of the test, so "okay" is not taken for "ok". "ok 12  ab" gives "12" and
    // "ab", as a run of spaces makes no empty word.
    if (reply != "ok" && reply.rfind("ok ", 0) != 0) return words;
    std::size_t i = 2;
    while (i < reply.size()) {
        while (i < reply.size() && reply[i] == ' ') ++i;
        std::size_t j = reply.find(' ', i);
        if (j == std::string::npos) j = reply.size();
        if (j > i) words.push_back(reply.substr(i, j - i));
        i = j;
    }
    return words;
}

bool PeerProcess::WaitNotice(const std::string& prefix, std::string* line, int timeoutMs) {
    const long long deadline = NowMs() + timeoutMs;
    for (;;) {
        for (auto it = notices_.begin(); it != notices_.end(); ++it) {
            if (it->rfind(prefix, 0) == 0) {
                if (line) *line = *it;
                // Each notice is delivered once, the oldest match first; those with another prefix
                // stay for later calls.
                notices_.erase(it);
                return true;
            }
        }
        std::string l;
        long long left = deadline - NowMs();
        if (left <= 0 || !ReadLine(&l, static_cast<int>(left))) return false;
        if (l.rfind("! ", 0) == 0) notices_.push_back(l.substr(2));
        // a reply line read here belongs to no command: dropped
    }
}

int PeerProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    if (reaped_) return status_;
    const long long deadline = NowMs() + timeoutMs;
    for (;;) {
        // Asked at least once, even with a time-out of 0, then every 5 ms until the deadline.
        pid_t r = waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return status_;
        }
        if (NowMs() >= deadline) return -1;
        struct timespec ts {
            0, 5 * 1000 * 1000
        };
        nanosleep(&ts, nullptr);
    }
}

void PeerProcess::Kill(int sig) {
    // After reaping, the system may give the pid to another process, which must not receive the
    // signal.
    if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

}  // namespace testing_platform
