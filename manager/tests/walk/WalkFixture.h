#pragma once
// The walk's fixture: each case's own suite and runtime directories, X session, programs and
// the three checks made after every step (see WalkTest.cpp for what the walk is).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "FakeHayesModem.h"
#include "Helpers.h"
#include "WalkPicture.h"
#include "XWalk.h"

namespace walk {

namespace fs = std::filesystem;

constexpr int kSyncMessage = 1500;  // the probe's reply message for the sync
constexpr const char* kLorrimFrame = "Untitled - Countrell Report Software for QM 710/725/735";

class Walk : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        base = (fs::temp_directory_path() / ("tkvw-" + std::to_string(::getpid()) + "-" + std::to_string(serial++)))
                   .string();
        home = base + "/home";
        runtime = base + "/run";
        fs::create_directories(home);
        fs::create_directories(base + "/xdg");
        ::chmod((base + "/xdg").c_str(), 0700);
        for (const auto& entry : fs::directory_iterator(TKV_SUITE_DATA))
            fs::copy_file(entry.path(), home + "/" + entry.path().filename().string());
        x = std::make_unique<XSession>(base + "/x");
        ASSERT_TRUE(x->Ready()) << "Xvfb and openbox did not start (scripts/setup.sh installs them)\n"
                                << ReadFile(base + "/x/xvfb.err") << ReadFile(base + "/x/openbox.err");
    }
    void TearDown() override {
        if (HasFailure()) {
            for (Process* p : {manager.get(), probe.get(), lorrim.get(), peer.get()})
                if (p) std::fprintf(stderr, "--- %d:\n%s\n", p->Pid(), p->Err().c_str());
            std::fprintf(stderr, "--- windows:\n%s\n", DescribeWindows().c_str());
        }
        lorrim.reset();
        probe.reset();
        manager.reset();
        peer.reset();
        x.reset();
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    void SetKey(const std::string& section, const std::string& key, const std::string& value) {
        // The suite's own setup file, edited as a person would before starting the program.
        const std::string path = home + "/tkvsetup32.ini";
        std::string text = ReadFile(path);
        const std::string head = "[" + section + "]\n";
        auto at = text.find(head);
        if (at == std::string::npos) {
            text += "\n" + head + key + "=" + value + "\n";
        } else {
            const auto lineStart = text.find("\n" + key + "=", at);
            const auto nextSection = text.find("\n[", at + 1);
            if (lineStart != std::string::npos && (nextSection == std::string::npos || lineStart < nextSection)) {
                const auto end = text.find('\n', lineStart + 1);
                text.replace(lineStart + 1, end - lineStart - 1, key + "=" + value);
            } else {
                text.insert(at + head.size(), key + "=" + value + "\n");
            }
        }
        std::ofstream(path) << text;
    }

    // The machine peer at the far end of a pseudo-terminal pair, and a Local connection to it.
    void StartPeer() {
        peer = std::make_unique<Process>(
            Process::Options{{TKV_MACHINEPEER, "--pc-address", "3", "--service-list", "16,21,20,4"},
                             ProgramEnv(),
                             base + "/peer.err",
                             true});
        ASSERT_TRUE(peer->Started());
        const std::string slave = peer->ReadLine(30s);
        ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave << peer->Err();
        SetKey("TKVCORE", "ConnectionType", "0");
        SetKey("TKVCORE", "CancelCommDlg", "1");
        SetKey("COMPORTS", "COM1", slave);
    }
    std::vector<std::string> ProgramEnv() const {
        std::vector<std::string> env = BaseEnv();
        env.push_back("DISPLAY=" + x->Display());
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("TKV_HOME=" + home);
        env.push_back("TKV_RUNTIME_DIR=" + runtime);
        env.push_back("TKV_INSTALL_DIR=" + fs::path(TKV_TRELLAN32).parent_path().string());
        env.push_back("HOME=" + home);
        env.push_back("XDG_CONFIG_HOME=" + base + "/xdg");
        env.push_back("XDG_RUNTIME_DIR=" + base + "/xdg");
        return env;
    }

    // LORRIM started against the running manager; returns once its window is shown.
    void StartLorrim() {
        lorrim = std::make_unique<Process>(Process::Options{{TKV_LORRIM}, ProgramEnv(), base + "/lorrim.err"});
        ASSERT_TRUE(lorrim->Started());
        for (auto end = Clock::now() + 60s; Clock::now() < end && !Find(kLorrimFrame, lorrim->Pid());)
            std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(Find(kLorrimFrame, lorrim->Pid())) << lorrim->Err();
    }
    void StartManager() {
        manager = std::make_unique<Process>(Process::Options{{TKV_TRELLAN32}, ProgramEnv(), base + "/trellan32.err"});
        ASSERT_TRUE(manager->Started());
        ASSERT_TRUE(manager->WaitFor("Trellan32: server listening", 60s)) << manager->Err();
    }
    // How many times a second start brought the running manager forward.
    int BroughtForward() const {
        const std::string err = manager->Err();
        int n = 0;
        for (auto at = err.find("Trellan32: brought forward"); at != std::string::npos;
             at = err.find("Trellan32: brought forward", at + 1))
            ++n;
        return n;
    }
    // Waits (bounded) for the next bringing forward, and for the window manager to have made a
    // window of the manager active: the manager writes its line when it has asked, and on a
    // loaded machine the activation lands later, taking the focus from whatever was active then.
    void WaitBroughtForward(int before) {
        for (auto until = Clock::now() + 20s; Clock::now() < until && BroughtForward() == before;)
            std::this_thread::sleep_for(100ms);
        for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
            const unsigned long active = x->Active();
            if (active && x->Read(active).pid == manager->Pid()) break;
        }
        std::this_thread::sleep_for(300ms);
    }
    // The probe, a client of the running manager (its own launch of the manager ends at once,
    // the single-instance check finding this one).
    void StartProbe() {
        const int before = BroughtForward();
        probe = std::make_unique<Process>(Process::Options{{TKV_DIAGPROBE}, ProgramEnv(), base + "/probe.err", true});
        ASSERT_TRUE(probe->Started());
        const std::string answer = probe->Ask("call InitSystem 0 0 0 x:", 60s);
        ASSERT_EQ(answer.rfind("ret ", 0), 0u) << answer;
        ASSERT_GE(std::stoi(answer.substr(4)), 1) << answer;
        ASSERT_EQ(probe->Ask("expect " + std::to_string(kSyncMessage) + " SyncReturnParams"), "ok");
        WaitBroughtForward(before);
    }

    // (a) A diagnostic sync answered within 2 s.
    bool Serves(std::string* why) {
        const auto start = Clock::now();
        const std::string r = probe->Ask("call SELVANEDiagSyncV1 W " + std::to_string(kSyncMessage), 2s);
        if (r != "ret 1") {
            *why = "the sync was not taken: \"" + r + "\"";
            return false;
        }
        const auto left = 2s - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        const std::string got = probe->Ask(
            "wait " + std::to_string(kSyncMessage) + " " + std::to_string(std::max<long>(1, left.count())), 4s);
        if (got.rfind("got ", 0) != 0) {
            *why = "no answer to the sync within 2 s: \"" + got + "\"";
            return false;
        }
        return true;
    }
    // (a) before the stack runs: the manager's server answers at once.
    bool Answers(std::string* why) {
        const std::string r = probe->Ask("call PingTrellan", 2s);
        if (r != "ret 1") {
            *why = "no ping answer within 2 s: \"" + r + "\"";
            return false;
        }
        return true;
    }

    std::vector<Window> ProgramWindows(const std::vector<unsigned long>& stacking, long pid) const {
        std::vector<Window> mine;
        for (unsigned long id : stacking) {
            Window w = x->Read(id);
            if (w.pid == pid) mine.push_back(w);
        }
        return mine;
    }
    std::string DescribeWindows() const {
        if (!x) return "";
        std::string out;
        for (unsigned long id : x->Stacking()) out += "  " + x->Read(id).Describe() + "\n";
        char b[32];
        std::snprintf(b, sizeof b, "0x%lx", x->Active());
        return out + "  active " + b + "\n";
    }

    static std::string Trim(const std::string& s) {
        const auto a = s.find_first_not_of(' ');
        const auto b = s.find_last_not_of(' ');
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    }

    // (b) The window titled title (of the program with pid) is active, mapped, on the screen,
    // and no window of the program above it covers it; when the step opened it, it is above the
    // rest of its program and drawn. Waits a bounded time for it.
    bool ActiveOnTop(const std::string& title, long pid, std::string* why, std::chrono::milliseconds limit = 15s) {
        const auto end = Clock::now() + limit;
        do {
            const std::vector<unsigned long> stacking = x->Stacking();
            const unsigned long active = x->Active();
            const std::vector<Window> mine = ProgramWindows(stacking, pid);
            int target = -1;
            for (int i = 0; i < static_cast<int>(mine.size()); ++i)
                if (Trim(mine[i].title) == title && mine[i].viewable) target = i;
            std::string state;
            for (const Window& w : mine) state += "\n  " + w.Describe();
            char a[32];
            std::snprintf(a, sizeof a, "0x%lx", active);
            state += "\n  active " + std::string(a);
            if (target < 0) {
                *why = "no mapped window \"" + title + "\":" + state;
            } else {
                const Window& t = mine[target];
                std::string fault;
                if (t.rect.x < 0 || t.rect.y < 0 || t.rect.x + t.rect.w > XSession::kWidth ||
                    t.rect.y + t.rect.h > XSession::kHeight)
                    fault = "\"" + title + "\" is not wholly on the screen";
                for (int i = target + 1; i < static_cast<int>(mine.size()) && fault.empty(); ++i)
                    if (mine[i].viewable && mine[i].rect.Intersects(t.rect))
                        fault = "\"" + title + "\" is covered by \"" + mine[i].title + "\"";
                if (fault.empty() && active != t.id) fault = "\"" + title + "\" is not the active window";
                if (fault.empty() && !seen_[pid].count(t.id)) fault = OpenedOnTop(mine, target);
                if (fault.empty() && !seen_[pid].count(t.id)) fault = Undrawn(t);
                if (fault.empty()) {
                    Seen(pid, mine);
                    return true;
                }
                *why = fault + ":" + state;
            }
            std::this_thread::sleep_for(150ms);
        } while (Clock::now() < end);
        Seen(pid, ProgramWindows(x->Stacking(), pid));
        return false;
    }

    // (c) A window a step opened (one not mapped at the program's previous check) is above every
    // other mapped window of its program in the window manager's stacking, so that none of them
    // covers it now or when it moves: "" when it is, else what is above it.
    static std::string OpenedOnTop(const std::vector<Window>& mine, std::size_t target) {
        std::string above;
        bool covered = false;
        for (std::size_t i = target + 1; i < mine.size(); ++i) {
            if (!mine[i].viewable) continue;
            above += (above.empty() ? "\"" : ", \"") + Trim(mine[i].title) + "\"";
            covered |= mine[i].rect.Intersects(mine[target].rect);
        }
        if (above.empty()) return "";
        return "\"" + Trim(mine[target].title) + "\" opened below " + above + (covered ? ", which covers it" : "");
    }
    // (d) A window a step opened shows what its program drew in it, as the screen shows it: ""
    // when its picture has more than one colour, else what is wrong.
    std::string Undrawn(const Window& w) const {
        const std::optional<std::string> d = Dump(*x, w.id);
        const std::optional<Picture> p = d ? ParseXwd(*d) : std::nullopt;
        if (!p) return "no picture of \"" + Trim(w.title) + "\"";
        if (!Drawn(*p)) return "nothing shows in \"" + Trim(w.title) + "\": its picture is of one colour";
        return "";
    }
    // The opened window titled title (of the program with pid), mapped, on top of its program,
    // uncovered and drawn, whether or not it is active. Waits a bounded time for it.
    bool OpenedAbove(const std::string& title, long pid, std::string* why, std::chrono::milliseconds limit = 10s) {
        const auto end = Clock::now() + limit;
        do {
            const std::vector<Window> mine = ProgramWindows(x->Stacking(), pid);
            std::string state;
            for (const Window& w : mine) state += "\n  " + w.Describe();
            int target = -1;
            for (int i = 0; i < static_cast<int>(mine.size()); ++i)
                if (Trim(mine[i].title) == title && mine[i].viewable) target = i;
            if (target < 0) {
                *why = "no mapped window \"" + title + "\":" + state;
            } else {
                std::string fault = OpenedOnTop(mine, static_cast<std::size_t>(target));
                if (fault.empty()) fault = Undrawn(mine[target]);
                if (fault.empty()) return true;
                *why = fault + ":" + state;
            }
            std::this_thread::sleep_for(150ms);
        } while (Clock::now() < end);
        return false;
    }
    void Seen(long pid, const std::vector<Window>& mine) {
        std::set<unsigned long>& ids = seen_[pid];
        ids.clear();
        for (const Window& w : mine)
            if (w.viewable) ids.insert(w.id);
    }

    enum class Link { Up, NotYet };
    // The three checks after a step; false when one failed (the failures are reported).
    bool Check(const std::string& step, const std::string& activeTitle, Link link = Link::Up) {
        return CheckFor(step, activeTitle, manager->Pid(), {manager.get(), probe.get()}, link);
    }
    // The same for a window of the program with windowPid, with the processes that must live.
    bool CheckFor(const std::string& step, const std::string& activeTitle, long windowPid,
                  std::initializer_list<Process*> living, Link link = Link::Up) {
        SCOPED_TRACE("step: " + step);
        bool ok = true;
        for (Process* p : living) {
            if (p && !p->Alive()) {
                ADD_FAILURE() << "process " << p->Pid() << " ended";
                ok = false;
            }
        }
        if (!x->Alive()) {
            ADD_FAILURE() << "the X server or the window manager ended";
            return false;
        }
        std::string why;
        if (!(link == Link::Up ? Serves(&why) : Answers(&why))) {
            ADD_FAILURE() << "the manager does not serve: " << why;
            ok = false;
        }
        if (!ActiveOnTop(activeTitle, windowPid, &why)) {
            ADD_FAILURE() << why;
            ok = false;
        }
        return ok;
    }

    // Keys to the focused window, as a person types them.
    void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"key", "--clearmodifiers", "--delay", "150"};
        args.insert(args.end(), keys.begin(), keys.end());
        ASSERT_TRUE(x->Xdotool(args));
        std::this_thread::sleep_for(200ms);
    }
    // A menu of the menu bar by its letter, then its index-th command (separators not counted).
    void Menu(const std::string& letter, int index) {
        Keys({"alt+" + letter});
        std::this_thread::sleep_for(300ms);
        std::vector<std::string> keys(static_cast<std::size_t>(index), "Down");
        keys.push_back("Return");
        Keys(keys);
    }
    // Clicks the window titled title (of the program with pid, else the manager's), as an
    // engineer makes it active before typing. A window that is not there, or that does not
    // become the active one, fails the step.
    bool Activate(const std::string& title, long pid = 0) {
        const long owner = pid ? pid : manager->Pid();
        std::optional<Window> w;
        for (auto end = Clock::now() + 5s; !(w = Find(title, owner)) && Clock::now() < end;)
            std::this_thread::sleep_for(150ms);
        if (!w) {
            ADD_FAILURE() << "no window \"" << title << "\" to activate:\n" << DescribeWindows();
            return false;
        }
        char id[32];
        std::snprintf(id, sizeof id, "%lu", w->id);
        const bool asked = x->Xdotool({"windowactivate", "--sync", id});
        bool active = false;
        for (auto end = Clock::now() + 5s; asked && !active; std::this_thread::sleep_for(100ms)) {
            active = x->Active() == w->id;
            if (Clock::now() >= end) break;
        }
        if (!active) {
            ADD_FAILURE() << "\"" << title << "\" cannot be activated:\n" << DescribeWindows();
            return false;
        }
        std::this_thread::sleep_for(200ms);
        return true;
    }
    // The title bar's close, through the window manager (openbox's Alt+F4).
    void WindowManagerClose() { Keys({"alt+F4"}); }
    std::optional<Window> Find(const std::string& title, long pid) {
        for (const Window& w : ProgramWindows(x->Stacking(), pid))
            if (Trim(w.title) == title && w.viewable) return w;
        return std::nullopt;
    }
    // A right click at a point of the window titled title, relative to its top-left corner.
    void RightClick(const std::string& title, int dx, int dy) {
        auto w = Find(title, manager->Pid());
        ASSERT_TRUE(w.has_value()) << title;
        ASSERT_TRUE(x->Xdotool({"mousemove", std::to_string(w->rect.x + dx), std::to_string(w->rect.y + dy)}));
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(x->Xdotool({"click", "3"}));
        std::this_thread::sleep_for(300ms);
    }
    bool Gone(const std::string& title, long pid, std::chrono::milliseconds limit = 10s) {
        const auto end = Clock::now() + limit;
        do {
            if (!Find(title, pid)) return true;
            std::this_thread::sleep_for(150ms);
        } while (Clock::now() < end);
        return false;
    }

    testing_platform::Watchdog watchdog{std::chrono::seconds(280)};
    std::string base, home, runtime;
    std::unique_ptr<XSession> x;
    std::unique_ptr<Process> manager, probe, lorrim, peer;
    // The windows of each program mapped at its last check: a window not among them was opened
    // by the step since.
    std::map<long, std::set<unsigned long>> seen_;
};

constexpr const char* kFrame = "Trellan32";

// The program's mapped windows other than those given.
inline std::vector<Window> NewWindows(const std::vector<Window>& now, const std::vector<Window>& before) {
    std::vector<Window> added;
    for (const Window& w : now) {
        if (!w.viewable) continue;
        bool old = false;
        for (const Window& b : before) old |= b.id == w.id && b.viewable;
        if (!old) added.push_back(w);
    }
    return added;
}

}  // namespace walk
