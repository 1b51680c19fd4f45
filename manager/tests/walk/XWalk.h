#pragma once
// The walk's pieces: processes started with posix_spawn and ended by pid, an X session of its
// own (Xvfb on a display it picks itself with -displayfd, openbox as its window manager), the X
// tools that drive it from outside (xdotool) and read it (xprop, xwininfo), and the checks made
// after every step. Every wait is bounded; every tool run has a time limit and is ended by pid
// when it overruns.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace walk {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The environment of this process without what each program gets from the walk.
inline std::vector<std::string> BaseEnv() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        for (const char* drop :
             {"TKV_", "QT_QPA_PLATFORM=", "XDG_", "HOME=", "DISPLAY=", "WAYLAND_DISPLAY=", "XAUTHORITY="})
            if (s.rfind(drop, 0) == 0) goto skip;
        env.push_back(s);
    skip:;
    }
    return env;
}

// One started program. Its standard input and output are pipes when asked for; its standard
// error goes to a file. The destructor ends it (SIGKILL) and reaps it unless it already ended.
class Process {
public:
    struct Options {
        std::vector<std::string> argv;
        std::vector<std::string> env;
        std::string errFile;  // empty: /dev/null
        bool pipes = false;   // standard input and output to the test
        int passFd = -1;      // given to the program as descriptor 3
    };
    explicit Process(Options o) : errFile_(o.errFile) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (o.pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (o.pipes) {
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        if (o.errFile.empty())
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 2, o.errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (o.passFd >= 0) posix_spawn_file_actions_adddup2(&actions, o.passFd, 3);
        // A process group of its own: a terminal's signals meant for the test never reach it.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<char*> argv, envp;
        for (auto& a : o.argv) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : o.env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (o.pipes) {
            ::close(in[0]);
            ::close(out[1]);
            toChild_ = in[1];
            fromChild_ = out[0];
        }
    }
    ~Process() {
        Kill();
        if (toChild_ >= 0) ::close(toChild_);
        if (fromChild_ >= 0) ::close(fromChild_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return pid_; }
    bool Started() const { return pid_ > 0; }
    std::string Err() const { return errFile_.empty() ? std::string() : ReadFile(errFile_); }
    bool Has(const std::string& text) const { return Err().find(text) != std::string::npos; }
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 60s) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (Has(text)) return true;
            if (!Alive()) return Has(text);
            std::this_thread::sleep_for(30ms);
        }
        return false;
    }
    // Still running (not reaped, not a zombie).
    bool Alive() {
        if (pid_ <= 0 || reaped_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = status;
            return false;
        }
        return true;
    }
    // The exit code once it ended within the bound; -1 when it did not, or ended by a signal.
    int WaitExit(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        do {
            if (!Alive()) return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
            std::this_thread::sleep_for(20ms);
        } while (Clock::now() < end);
        return Alive() ? -1 : (WIFEXITED(status_) ? WEXITSTATUS(status_) : -1);
    }
    void Signal(int sig) {
        if (Alive()) ::kill(pid_, sig);
    }
    void Kill() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
    }
    // One line to standard input, the next line of standard output ("" when none within limit).
    std::string Ask(const std::string& line, std::chrono::milliseconds limit = 30s) {
        const std::string l = line + "\n";
        if (toChild_ < 0 || ::write(toChild_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "";
        return ReadLine(limit);
    }
    std::string ReadLine(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || fromChild_ < 0) return "";
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    std::string errFile_;
    pid_t pid_ = 0;
    bool reaped_ = false;
    int status_ = 0;
    int toChild_ = -1, fromChild_ = -1;
    std::string buffer_;
};

// Runs a tool to its end within limit and returns its standard output (nullopt when it failed
// or overran; an overrunning tool is ended by its pid).
inline std::optional<std::string> RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                          std::chrono::milliseconds limit = 10s) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> a = argv, e = env;
    std::vector<char*> av, ev;
    for (auto& s : a) av.push_back(s.data());
    av.push_back(nullptr);
    for (auto& s : e) ev.push_back(s.data());
    ev.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, av[0], &actions, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    const auto end = Clock::now() + limit;
    bool overran = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            overran = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (overran) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (overran || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Intersects(const Rect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// What the walk reads of one client window.
struct Window {
    unsigned long id = 0;
    std::string title;
    long pid = 0;
    bool viewable = false;
    Rect rect;
    std::string Describe() const {
        char b[64];
        std::snprintf(b, sizeof b, "0x%lx", id);
        return std::string(b) + " \"" + title + "\" pid " + std::to_string(pid) +
               (viewable ? " mapped " : " unmapped ") + std::to_string(rect.x) + "," + std::to_string(rect.y) + " " +
               std::to_string(rect.w) + "x" + std::to_string(rect.h);
    }
};

// An X display of its own: Xvfb (1280x1024) and openbox.
class XSession {
public:
    static constexpr int kWidth = 1280, kHeight = 1024;

    explicit XSession(const std::string& dir) : dir_(dir) {
        std::filesystem::create_directories(dir_ + "/config");
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        xvfb_ = std::make_unique<Process>(Process::Options{
            {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-ac", "-noreset"},
            BaseEnv(),
            dir_ + "/xvfb.err",
            false,
            fds[1]});
        ::close(fds[1]);
        std::string number;
        const auto end = Clock::now() + 30s;
        while (Clock::now() < end && number.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) {
                if (!xvfb_->Alive()) break;
                continue;
            }
            char c[32];
            const ssize_t n = ::read(fds[0], c, sizeof c);
            if (n <= 0) break;
            number.append(c, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) return;
        display_ = ":" + number.substr(0, number.find('\n'));
        openbox_ =
            std::make_unique<Process>(Process::Options{{"openbox", "--sm-disable"}, Env(), dir_ + "/openbox.err"});
        // The window manager is up once it has claimed the screen.
        const auto wmEnd = Clock::now() + 30s;
        while (Clock::now() < wmEnd) {
            auto r = Tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
            if (r && r->find("window id") != std::string::npos) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    bool Ready() const { return ready_; }
    const std::string& Display() const { return display_; }
    // The environment of a program of this display: X, its own home and configuration.
    std::vector<std::string> Env() const {
        std::vector<std::string> env = BaseEnv();
        env.push_back("DISPLAY=" + display_);
        env.push_back("HOME=" + dir_);
        env.push_back("XDG_CONFIG_HOME=" + dir_ + "/config");
        env.push_back("XDG_RUNTIME_DIR=" + dir_);
        return env;
    }
    bool Alive() { return xvfb_ && xvfb_->Alive() && openbox_ && openbox_->Alive(); }
    std::optional<std::string> Tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 10s) const {
        return RunTool(argv, Env(), limit);
    }
    bool Xdotool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return Tool(argv).has_value();
    }

    // The client windows, bottom to top (the window manager's _NET_CLIENT_LIST_STACKING).
    std::vector<unsigned long> Stacking() const {
        std::vector<unsigned long> ids;
        auto r = Tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
        if (!r) return ids;
        const auto hash = r->find('#');
        if (hash == std::string::npos) return ids;
        std::stringstream s(r->substr(hash + 1));
        std::string word;
        while (s >> word) {
            if (!word.empty() && word.back() == ',') word.pop_back();
            ids.push_back(std::stoul(word, nullptr, 16));
        }
        return ids;
    }
    unsigned long Active() const {
        auto r = Tool({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
        if (!r) return 0;
        const auto hash = r->find('#');
        if (hash == std::string::npos) return 0;
        try {
            return std::stoul(r->substr(hash + 1), nullptr, 16);
        } catch (...) {
            return 0;
        }
    }
    Window Read(unsigned long id) const {
        Window w;
        w.id = id;
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", id);
        if (auto r = Tool({"xprop", "-id", hex, "_NET_WM_PID", "_NET_WM_NAME"})) {
            std::stringstream s(*r);
            std::string line;
            while (std::getline(s, line)) {
                if (line.rfind("_NET_WM_PID", 0) == 0 && line.find('=') != std::string::npos)
                    w.pid = std::atol(line.substr(line.find('=') + 1).c_str());
                if (line.rfind("_NET_WM_NAME", 0) == 0) {
                    const auto q = line.find('"');
                    const auto e = line.rfind('"');
                    if (q != std::string::npos && e > q) w.title = line.substr(q + 1, e - q - 1);
                }
            }
        }
        if (auto r = Tool({"xwininfo", "-id", hex})) {
            auto value = [&](const char* key) {
                const auto k = r->find(key);
                return k == std::string::npos ? 0 : std::atoi(r->c_str() + k + std::strlen(key));
            };
            w.rect = {value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
                      value("Height:")};
            w.viewable = r->find("Map State: IsViewable") != std::string::npos;
        }
        return w;
    }

private:
    std::string dir_;
    std::string display_;
    bool ready_ = false;
    std::unique_ptr<Process> xvfb_;
    std::unique_ptr<Process> openbox_;
};

}  // namespace walk
