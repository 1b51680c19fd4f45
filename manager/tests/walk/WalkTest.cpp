// The walk: the real Trellan32 (and LORRIM) under a real X server (Xvfb, 1280x1024) with a real
// window manager (openbox), walked as a person does. Driven from outside with xdotool wherever
// a person's path matters: the menus (keyboard: Alt and the menu's letter, the arrow keys,
// Return), the dialogs' buttons (their Alt shortcuts), Escape, the window manager's close
// (Alt+F4, openbox's binding for the title bar's close) and the Status dialog's right-click
// popup (the mouse). From inside, through the diagnostic program of the tests (diagprobe, a
// client process of the manager, one command a line), only where that is steadier: the
// diagnostic sync of every step's check. After every step:
//   (a) the manager still serves: a SELVANEDiagSyncV1 from the probe is answered within 2 s
//       (its answer passes the frame, so a stuck GUI thread fails it); before the stack runs,
//       when there is nothing to forward to, its refusal and a ping within 2 s;
//   (b) the window that should be active is active, mapped, on the screen and covered by no
//       other window of the program above it in the window manager's stacking
//       (_NET_CLIENT_LIST_STACKING);
//   (c) no process of the walk ended unless the step ends it.
// Each case has its own suite and runtime directories and its own display (Xvfb picks a free
// one, -displayfd); every process a case started is ended by pid when the case ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "FakeHayesModem.h"
#include "Helpers.h"
#include "XWalk.h"

namespace walk {
namespace {

namespace fs = std::filesystem;

constexpr int kSyncMessage = 1500;  // the probe's reply message for the sync

class Walk : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        base = (fs::temp_directory_path() / ("tkvw-" + std::to_string(::getpid()) + "-" + std::to_string(serial++))).string();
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
            for (Process* p : {manager.get(), probe.get(), lorrim.get()})
                if (p) std::fprintf(stderr, "--- %d:\n%s\n", p->Pid(), p->Err().c_str());
            std::fprintf(stderr, "--- windows:\n%s\n", DescribeWindows().c_str());
        }
        lorrim.reset();
        probe.reset();
        manager.reset();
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
    void WaitBroughtForward(int before) {
        for (auto until = Clock::now() + 20s; Clock::now() < until && BroughtForward() == before;)
            std::this_thread::sleep_for(100ms);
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
        const std::string got =
            probe->Ask("wait " + std::to_string(kSyncMessage) + " " + std::to_string(std::max<long>(1, left.count())), 4s);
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
    // and no window of the program above it covers it. Waits a bounded time for it.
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
                if (fault.empty()) return true;
                *why = fault + ":" + state;
            }
            std::this_thread::sleep_for(150ms);
        } while (Clock::now() < end);
        return false;
    }

    enum class Link { Up, NotYet };
    // The three checks after a step; false when one failed (the failures are reported).
    bool Check(const std::string& step, const std::string& activeTitle, Link link = Link::Up) {
        SCOPED_TRACE("step: " + step);
        bool ok = true;
        for (Process* p : {manager.get(), probe.get()}) {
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
        if (!ActiveOnTop(activeTitle, manager->Pid(), &why)) {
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
    // Clicks the window titled title, as an engineer makes it active before typing.
    void Activate(const std::string& title) {
        auto w = Find(title, manager->Pid());
        if (!w) return;
        char id[32];
        std::snprintf(id, sizeof id, "%lu", w->id);
        x->Xdotool({"windowactivate", "--sync", id});
        std::this_thread::sleep_for(200ms);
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
    std::unique_ptr<Process> manager, probe, lorrim;
};

constexpr const char* kFrame = "Trellan32";

// The program's mapped windows other than those given.
std::vector<Window> NewWindows(const std::vector<Window>& now, const std::vector<Window>& before) {
    std::vector<Window> added;
    for (const Window& w : now) {
        if (!w.viewable) continue;
        bool old = false;
        for (const Window& b : before) old |= b.id == w.id && b.viewable;
        if (!old) added.push_back(w);
    }
    return added;
}

// Stand Alone: every command of the frame's menus (but the link's Disconnect and Connect) and
// the dialogs they open, each left with Escape and, opened again, with the window manager's
// close; the Status dialog's popup commands; "C&lose Call" last.
TEST_F(Walk, FrameMenusAndTheirDialogs) {
    StartManager();
    ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
    StartProbe();
    // The configuration read's dialog stays until it is closed.
    bool reading = false;
    for (auto end = Clock::now() + 8s; Clock::now() < end && !reading;) {
        reading = Find("Reading Configuration", manager->Pid()).has_value();
        if (!reading) std::this_thread::sleep_for(200ms);
    }
    if (reading) {
        ASSERT_TRUE(Check("start: Reading Configuration", "Reading Configuration"));
        Keys({"Escape"});
    }
    ASSERT_TRUE(Check("start", kFrame));

    struct Command {
        const char* what;
        std::string letter;
        int index;            // among the menu's commands, separators not counted
        const char* opens;    // the dialog's title; "" nothing; nullptr whatever it is, or nothing
    };
    const Command commands[] = {
        {"File, New", "f", 0, ""},
        {"File, Open", "f", 1, ""},
        {"File, Print", "f", 2, nullptr},
        {"File, Print Preview", "f", 3, nullptr},
        {"File, Print Setup", "f", 4, nullptr},
        {"View, Send Requests", "v", 0, nullptr},
        {"View, Ping On", "v", 1, ""},
        {"View, Ping Off", "v", 2, ""},
        {"View, Show Registered Clients", "v", 3, ""},
        {"View, Setup Communications", "v", 4, nullptr},
        {"View, Dial Phone Number", "v", 5, nullptr},
        {"View, Trays", "v", 8, "Paper Tray Configuration"},
        {"View, New Api", "v", 9, nullptr},
        {"Tests, Read Config Dlg", "t", 0, nullptr},
        {"Tests, View JobQueue", "t", 1, "Job Queue"},
        {"Tests, View Status", "t", 2, "Status"},
        {"Help, About", "h", 0, "About Trellan32"},
    };
    for (const Command& c : commands) {
        for (const char* how : {"Escape", "the window manager's close"}) {
            const std::string step = c.what;
            const std::vector<Window> before = ProgramWindows(x->Stacking(), manager->Pid());
            Menu(c.letter, c.index);
            std::vector<Window> added;
            for (auto end = Clock::now() + 4s; Clock::now() < end && added.empty();) {
                std::this_thread::sleep_for(200ms);
                added = NewWindows(ProgramWindows(x->Stacking(), manager->Pid()), before);
            }
            if (added.empty()) {
                EXPECT_TRUE(!c.opens || !*c.opens) << step << " opened nothing";
                Check(step + ": nothing opens", kFrame);
                break;
            }
            const std::string title = Trim(added.back().title);
            std::fprintf(stderr, "walk: %s opens \"%s\"\n", step.c_str(), title.c_str());
            if (c.opens) {
                EXPECT_EQ(title, c.opens) << step;
            }
            if (!Check(step + ": opened", title)) break;
            if (std::string(how) == "Escape")
                Keys({"Escape"});
            else
                WindowManagerClose();
            EXPECT_TRUE(Gone(title, manager->Pid())) << step << ", left with " << how;
            // A dialog may lead to the next (the Warning to the NVM dialog): each is checked and
            // left the same way.
            for (int depth = 0; depth < 3; ++depth) {
                std::this_thread::sleep_for(1s);
                const std::vector<Window> next = NewWindows(ProgramWindows(x->Stacking(), manager->Pid()), before);
                if (next.empty()) break;
                const std::string nextTitle = Trim(next.back().title);
                std::fprintf(stderr, "walk: %s leads to \"%s\"\n", step.c_str(), nextTitle.c_str());
                if (!Check(step + ": then " + nextTitle, nextTitle)) break;
                if (std::string(how) == "Escape")
                    Keys({"Escape"});
                else
                    WindowManagerClose();
                EXPECT_TRUE(Gone(nextTitle, manager->Pid())) << step << ": " << nextTitle << ", left with " << how;
            }
            if (!Check(step + ", left with " + how, kFrame)) break;
        }
    }

    // The Status dialog's popup: "Show Faults", then "Hide Faults" (the same item), then
    // "Close".
    Menu("t", 2);
    ASSERT_TRUE(Check("View Status for its popup", "Status"));
    for (const char* step : {"Status popup: Show Faults", "Status popup: Hide Faults"}) {
        RightClick("Status", 4, 4);
        Keys({"Down", "Down", "Return"});
        if (!Check(step, "Status")) break;
    }
    RightClick("Status", 4, 4);
    Keys({"Down", "Return"});
    EXPECT_TRUE(Gone("Status", manager->Pid()));
    Check("Status popup: Close", kFrame);

    // "C&lose Call" ends the program: its orderly exit.
    Menu("f", 5);
    EXPECT_EQ(manager->WaitExit(30s), 0);
    EXPECT_TRUE(manager->Has("Trellan32: closing, exit code 0")) << manager->Err();
}

// The connection selection at start (CancelCommDlg=0), Remote, to the fake modem: the Remote
// Connection dialog (always on top) runs Remote Sites ("&Select") and Modem Initialization
// ("&Modem") and stays, shown and modal, through each one's end; its "E&xit" then ends it
// without a connection, and the manager, with no client asking for the failure notice, closes.
TEST_F(Walk, RemoteConnectionThroughItsNestedDialogs) {
    tkvpeer::FakeHayesModem modem;
    ASSERT_TRUE(modem.ok());
    SetKey("TKVCORE", "CancelCommDlg", "0");
    SetKey("TKVCORE", "ConnectionType", "1");
    SetKey("TKVCORE", "RemotePort", "0");
    // Whichever remote port the selection shows, the modem is on it.
    for (const char* com : {"COM1", "COM2", "COM3", "COM4"}) SetKey("COMPORTS", com, modem.slavePath());
    StartManager();
    StartProbe();
    ASSERT_TRUE(Check("start: the connection selection", "Connection Selection", Link::NotYet));
    // Remote is the stored type; "&OK". A key that arrives while the second start brings the
    // program forward is lost: the engineer presses again.
    for (int attempt = 0; attempt < 3 && Find("Connection Selection", manager->Pid()); ++attempt) {
        Activate("Connection Selection");
        Keys({"alt+o"});
        Gone("Connection Selection", manager->Pid(), 3s);
    }
    ASSERT_TRUE(Check("Connection Selection, Remote, OK", "Remote Connection", Link::NotYet));
    ASSERT_TRUE(modem.WaitCommand("ATZ", 20000ms)) << "the dialog resets the modem";

    struct Nested {
        const char* what;
        const char* open;
        const char* title;
        std::vector<std::string> leave;
    };
    const Nested nested[] = {
        {"Select, Exit", "alt+s", "Remote Sites", {"alt+x"}},
        {"Select, the window manager's close", "alt+s", "Remote Sites", {"alt+F4"}},
        {"Modem, Escape", "alt+m", "Modem Initialization Dialog", {"Escape"}},
        {"Modem, the window manager's close", "alt+m", "Modem Initialization Dialog", {"alt+F4"}},
    };
    for (const Nested& n : nested) {
        Activate("Remote Connection");
        Keys({n.open});
        if (!Check(std::string("Remote Connection, ") + n.what + ": opened", n.title, Link::NotYet)) break;
        Keys(n.leave);
        EXPECT_TRUE(Gone(n.title, manager->Pid())) << n.what;
        if (!Check(std::string("Remote Connection, ") + n.what + ": back", "Remote Connection", Link::NotYet)) break;
    }

    // "E&xit": no connection, the stack does not start, the manager closes by its exit steps.
    Keys({"alt+x"});
    EXPECT_EQ(manager->WaitExit(30s), 0);
    EXPECT_TRUE(manager->Has("Trellan32: stack failed to start")) << manager->Err();
    EXPECT_TRUE(manager->Has("Trellan32: closing, exit code 0")) << manager->Err();
}

// A modem that never answers: the Remote Connection dialog's box ("Modem not responding") opens
// over the always-on-top dialog, active and uncovered. SIGTERM inside that modal box ends the
// program within 5 s through its orderly exit.
TEST_F(Walk, ABoxOverTheRemoteConnectionDialogAndSigtermInsideIt) {
    tkvpeer::FakeHayesModem modem({.silent = true});
    ASSERT_TRUE(modem.ok());
    SetKey("TKVCORE", "CancelCommDlg", "1");
    SetKey("TKVCORE", "ConnectionType", "1");
    SetKey("TKVCORE", "RemotePort", "0");
    SetKey("COMPORTS", "COM1", modem.slavePath());
    StartManager();
    StartProbe();
    ASSERT_TRUE(Check("start: Remote Connection", "Remote Connection", Link::NotYet));
    ASSERT_TRUE(manager->WaitFor("Trellan32: message box: Corbelink: Modem not responding", 60s)) << manager->Err();
    Check("the modem does not answer: its box", "Corbelink", Link::NotYet);

    // Within 5 s the exit steps have run (their last line); the process then ends with 0 (the
    // sanitizer's leak scan at the very end is not the program's and not timed).
    manager->Signal(SIGTERM);
    const auto sent = Clock::now();
    EXPECT_TRUE(manager->WaitFor("Trellan32: closing, exit code 0", 20s)) << manager->Err();
    EXPECT_LT(Clock::now() - sent, 5s);
    EXPECT_EQ(manager->WaitExit(20s), 0);
}

// LORRIM against the Stand Alone manager: its About box and Page Setup open centred over its
// window, active and uncovered, and leave it active; SIGTERM inside its modal About box ends it
// within 5 s through its exit.
TEST_F(Walk, ReportToolsBoxesOverItsWindowAndSigtermInsideOne) {
    StartManager();
    ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
    StartProbe();
    const int forwardBefore = BroughtForward();
    lorrim = std::make_unique<Process>(Process::Options{{TKV_LORRIM}, ProgramEnv(), base + "/lorrim.err"});
    ASSERT_TRUE(lorrim->Started());
    const std::string frame = "Untitled - Countrell Report Software for QM 710/725/735";
    // Its start launches the light manager's command, whose second copy of the manager brings
    // the running one forward and ends; then the engineer clicks the tool's window.
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end && !Find(frame, lorrim->Pid())) std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(Find(frame, lorrim->Pid())) << lorrim->Err();
    WaitBroughtForward(forwardBefore);
    char id[32];
    std::snprintf(id, sizeof id, "%lu", Find(frame, lorrim->Pid())->id);
    ASSERT_TRUE(x->Xdotool({"windowactivate", "--sync", id}));
    std::string why;
    ASSERT_TRUE(ActiveOnTop(frame, lorrim->Pid(), &why, 30s)) << why;

    struct Box {
        const char* what;
        std::vector<std::string> open;
        const char* title;
    };
    const Box boxes[] = {
        {"Help, About", {"alt+h", "a"}, "About Lorrim"},
        {"File, Print Setup", {"alt+f", "p"}, "Page Setup"},
    };
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.what);
        Keys(b.open);
        ASSERT_TRUE(ActiveOnTop(b.title, lorrim->Pid(), &why)) << why;
        auto owner = Find(frame, lorrim->Pid());
        auto box = Find(b.title, lorrim->Pid());
        ASSERT_TRUE(owner && box);
        // Centred over its owner as far as the screen allows.
        const int ownerCentre = owner->rect.x + owner->rect.w / 2;
        const int left = std::clamp(ownerCentre - box->rect.w / 2, 0, XSession::kWidth - box->rect.w);
        EXPECT_LE(std::abs(box->rect.x - left), 40) << "centred over its owner: " << owner->Describe() << " / "
                                                    << box->Describe();
        Keys({"Escape"});
        EXPECT_TRUE(Gone(b.title, lorrim->Pid()));
        EXPECT_TRUE(ActiveOnTop(frame, lorrim->Pid(), &why)) << why;
        std::string serving;
        EXPECT_TRUE(Serves(&serving)) << serving;
    }

    Keys({"alt+h", "a"});
    ASSERT_TRUE(ActiveOnTop("About Lorrim", lorrim->Pid(), &why)) << why;
    lorrim->Signal(SIGTERM);
    const auto sent = Clock::now();
    EXPECT_TRUE(lorrim->WaitFor("LORRIM: exiting", 20s)) << lorrim->Err();
    EXPECT_LT(Clock::now() - sent, 5s);
    EXPECT_EQ(lorrim->WaitExit(20s), 0);
    EXPECT_TRUE(manager->Alive()) << "the manager stays";
}

}  // namespace
}  // namespace walk
