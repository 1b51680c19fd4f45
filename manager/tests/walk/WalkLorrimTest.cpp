// The walk of the report tool: the real LORRIM against the real Trellan32 in Local mode over a
// pseudo-terminal to the machine peer with an accounts fixture, under Xvfb and openbox (see
// WalkTest.cpp for the walk itself). The report database is provided by lorrim_setup, as an
// installation does, in the case's own suite directory.
//
// Driven from outside (xdotool), as a person does: the main window's "Logon..." button (the
// mouse: it has no shortcut), typing in the PIN dialog and Return, the report type and
// "&Report" by their Alt shortcuts, the menus by Alt and their letters, the Save Report dialog
// by the arrow keys, Tab and typing, the report window's tool bar by the mouse (its buttons have
// no shortcuts; each is found in the window's picture as the runs of ink in
// the tool bar's band, in their order), the save-as dialog by typing a name and Return, boxes
// by Return. From inside the test only: the sync through diagprobe, the files written, and the
// close signal.
//
// After every step: the manager serves (a diagnostic sync through the probe answered within
// 2 s); the window that should be active is LORRIM's, active, mapped, on the screen and not
// covered by another of its windows; no process ended (manager, probe, tool, machine peer).
// LORRIM has no request a test can send it, so "LORRIM still serves" is what each step waits
// for, with a bound: the window the step opens or returns to becomes the active one, the picture
// of the report window changes as the step asks (zoom, page), the box the step gives is in the
// tool's trace ("LORRIM: message box: ...") and shown, over the window it belongs to. A GUI
// thread that is stuck fails each of them. A report window is also on the screen with its frame
// and title bar, and every file the tool wrote is 0600.
#include <sys/stat.h>

#include <cstdint>

#include "WalkFixture.h"
#include "WalkPicture.h"

namespace walk {
namespace {

constexpr const char* kPinDialog = "Enter PIN Number";
constexpr const char* kAdminTitle = "Electronic Countrell Administration Report";
constexpr const char* kUsageTitle = "Electronic Countrell Usage Report";
constexpr const char* kToolCaption = "Electronic Countrell Administration Report Software";
constexpr const char* kSaved = "The report has been saved sucessfully.";
// Extra user accounts beyond the four of the fixture, so that the report has two pages.
constexpr int kExtraAccounts = 60;

// A button of the tool bar, as a person sees it: a run of ink across the bar's band.
struct InkRun {
    int from = 0, to = 0;  // columns, inclusive
    int darkest = 255;     // the darkest ink's luma: dark when enabled, grey when disabled
    int Centre() const { return (from + to) / 2; }
    bool Enabled() const { return darkest < 110; }
};

// The report window's tool bar, left to right: Fit Width, Fit Page, Zoom In, Zoom Out, Previous,
// the page's number, Next, Print, Save as PDF (separators, one or two columns, left out).
enum Tool { kFitWidth, kFitPage, kZoomIn, kZoomOut, kPrevious, kPageNumber, kNext, kPrint, kSavePdf, kTools };
constexpr int kBandTop = 6, kBandBottom = 22;

std::vector<InkRun> ToolBarRuns(const Picture& p) {
    // The bar's face is its most common colour in the band.
    std::map<std::uint32_t, int> counts;
    for (int y = kBandTop; y <= kBandBottom; ++y)
        for (int x = 0; x < p.w; ++x) ++counts[p.At(x, y)];
    std::uint32_t face = 0;
    int most = 0;
    for (const auto& [c, n] : counts)
        if (n > most) most = n, face = c;
    auto differs = [&](std::uint32_t c) {
        int d = 0;
        for (int s : {0, 8, 16}) d += std::abs(static_cast<int>((c >> s) & 255) - static_cast<int>((face >> s) & 255));
        return d > 60;
    };
    std::vector<InkRun> runs;
    int gap = 1000;
    for (int x = 0; x < p.w - 16; ++x) {  // the right edge: the bar's extension arrow when crowded
        int darkest = 255;
        bool ink = false;
        for (int y = kBandTop; y <= kBandBottom; ++y)
            if (differs(p.At(x, y))) {
                ink = true;
                darkest = std::min(darkest, Picture::Luma(p.At(x, y)));
            }
        if (!ink) {
            ++gap;
            continue;
        }
        if (gap >= 8 || runs.empty())
            runs.push_back({x, x, darkest});
        else
            runs.back().to = x, runs.back().darkest = std::min(runs.back().darkest, darkest);
        gap = 0;
    }
    std::erase_if(runs, [](const InkRun& r) { return r.to - r.from < 4; });
    return runs;
}

std::string Describe(const std::vector<InkRun>& runs) {
    std::string s;
    for (const InkRun& r : runs)
        s += " [" + std::to_string(r.from) + "-" + std::to_string(r.to) + (r.Enabled() ? "" : " disabled") + "]";
    return s;
}

std::uint32_t Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffffffff;
}

class WalkLorrim : public Walk {
protected:
    // The accounts fixture (with extra user accounts 100 on), the machine peer on a
    // pseudo-terminal, the manager in Local mode over it, the report database, the probe;
    // Trellan32's Reading Configuration closed.
    void StartLocal(int extra) {
        std::string fixture =
            "serial XT1234567\n"
            "reset 915527045\n"
            "account 0 0 0000 0 0:1 N N N\n"
            "account 0 3 1111 10 0:5,1:7,0:9 Y N N\n"
            "account 0 4 2222 0 0:2 N Y N\n"
            "account 1 7 3333 50 0:100 N N Y\n";
        for (int n = 100; n < 100 + extra; ++n)
            fixture += "account 0 " + std::to_string(n) + " " + std::to_string(5000 + n) + " 0 0:1 N N N\n";
        std::ofstream(base + "/accounts.fixture") << fixture;
        peer = std::make_unique<Process>(
            Process::Options{{TKV_MACHINEPEER, "--pc-address", "3", "--accounts", base + "/accounts.fixture"},
                             BaseEnv(),
                             base + "/peer.err",
                             true});
        ASSERT_TRUE(peer->Started());
        const std::string slave = peer->ReadLine(30s);
        ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave << peer->Err();
        SetKey("TKVCORE", "CancelCommDlg", "1");
        SetKey("TKVCORE", "ConnectionType", "0");
        SetKey("COMPORTS", "COM1", slave);
        Process setup(Process::Options{
            {fs::path(TKV_LORRIM).parent_path().string() + "/lorrim_setup"}, ProgramEnv(), base + "/setup.err"});
        ASSERT_EQ(setup.WaitExit(30s), 0) << setup.Err();
        StartManager();
        ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
        StartProbe();
        for (auto end = Clock::now() + 20s; Clock::now() < end;) {
            if (Find("Reading Configuration", manager->Pid())) {
                Activate("Reading Configuration");
                Keys({"Escape"});
                if (Gone("Reading Configuration", manager->Pid(), 3s)) break;
            }
            std::this_thread::sleep_for(200ms);
        }
    }

    // LORRIM started, its window clicked active once the manager's second start has ended.
    void StartTool() {
        const int forwardBefore = BroughtForward();
        ASSERT_NO_FATAL_FAILURE(StartLorrim());
        // The second copy writes its end to the tool's standard error; on a loaded machine it
        // gets there long after the tool's window is up, and its bringing forward follows it.
        // Until then the start is not over: a step taken before would lose its activation.
        EXPECT_TRUE(lorrim->WaitFor("Trellan32: another copy is running; this one ends", 120s))
            << "the manager's second start did not end:\n"
            << lorrim->Err();
        WaitBroughtForward(forwardBefore);
        Activate(kLorrimFrame, lorrim->Pid());
        ASSERT_TRUE(Step("start", kLorrimFrame));
    }

    // The checks after a step, with the tool's window title that should be active.
    bool Step(const std::string& step, const std::string& title) {
        std::fprintf(stderr, "walk: %s (%.1f s)\n", step.c_str(),
                     std::chrono::duration<double>(Clock::now() - started_).count());
        return CheckFor(step, title, lorrim->Pid(), {manager.get(), probe.get(), lorrim.get(), peer.get()});
    }

    // A box the tool gives: its line in the tool's trace, then the box active over the tool,
    // centred over the window it belongs to (owner) as far as the screen allows, from the moment
    // it is seen.
    bool Box(const std::string& step, const std::string& text, std::size_t before, const std::string& owner) {
        const std::string line = std::string("LORRIM: message box: ") + kToolCaption + ": " + text;
        bool traced = false;
        for (auto end = Clock::now() + 20s; Clock::now() < end && !traced;) {
            traced = lorrim->Err().find(line, before) != std::string::npos;
            if (!traced) std::this_thread::sleep_for(100ms);
        }
        if (!traced) {
            ADD_FAILURE() << step << ": no box \"" << text << "\"\n" << lorrim->Err().substr(before);
            return false;
        }
        if (!Step(step + ": its box", kToolCaption)) return false;
        std::optional<Window> box, over;
        int left = 0, top = 0;
        // The frames' title bars count: a few pixels either way.
        auto centred = [&] {
            box = Find(kToolCaption, lorrim->Pid());
            over = Find(owner, lorrim->Pid());
            if (!box || !over) return false;
            left = std::clamp(over->rect.x + over->rect.w / 2 - box->rect.w / 2, 0, XSession::kWidth - box->rect.w);
            top = std::clamp(over->rect.y + over->rect.h / 2 - box->rect.h / 2, 0, XSession::kHeight - box->rect.h);
            return std::abs(box->rect.x - left) <= 20 && std::abs(box->rect.y - top) <= 20;
        };
        // Where it is first seen, and still a second later: a box shown at one place and moved
        // to another (the corner of the screen, then over its window) fails, whichever it ends at.
        for (int look = 0; look < 2; ++look) {
            const char* when = look == 0 ? "when first seen" : "a second later";
            if (look == 1) std::this_thread::sleep_for(1s);
            centred();
            if (!box || !over) {
                ADD_FAILURE() << step << ": the box or \"" << owner << "\" has gone " << when;
                return false;
            }
            EXPECT_LE(std::abs(box->rect.x - left), 20) << step << ": the box is not centred over \"" << owner << "\" "
                                                        << when << ": " << over->Describe() << " / " << box->Describe();
            EXPECT_LE(std::abs(box->rect.y - top), 20) << step << ": the box is not centred over \"" << owner << "\" "
                                                       << when << ": " << over->Describe() << " / " << box->Describe();
        }
        return true;
    }
    std::size_t TraceSize() const { return lorrim->Err().size(); }

    void Type(const std::string& text) {
        ASSERT_TRUE(x->Xdotool({"type", "--delay", "60", text}));
        std::this_thread::sleep_for(200ms);
    }
    void ClickAt(int x0, int y0) {
        ASSERT_TRUE(x->Xdotool({"mousemove", std::to_string(x0), std::to_string(y0)}));
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(x->Xdotool({"click", "1"}));
        std::this_thread::sleep_for(300ms);
    }

    // The report window titled title as it shows now, and its tool bar's nine buttons.
    struct Shown {
        Window window;
        std::string raw;
        Picture picture;
        std::vector<InkRun> tools;
    };
    std::optional<Shown> Look(const std::string& title) {
        auto w = Find(title, lorrim->Pid());
        if (!w) {
            ADD_FAILURE() << "no window \"" << title << "\"";
            return std::nullopt;
        }
        auto raw = SettledDump(*x, w->id);
        auto p = raw ? ParseXwd(*raw) : std::nullopt;
        if (!p) {
            ADD_FAILURE() << "no picture of \"" << title << "\"";
            return std::nullopt;
        }
        std::vector<InkRun> runs = ToolBarRuns(*p);
        if (runs.size() != kTools) {
            ADD_FAILURE() << "the tool bar of \"" << title << "\" shows " << runs.size()
                          << " buttons:" << Describe(runs);
            return std::nullopt;
        }
        return Shown{*w, std::move(*raw), std::move(*p), std::move(runs)};
    }
    // Clicks a tool bar button of the report window; when the step changes what it shows, waits
    // for the new picture and returns it.
    std::optional<Shown> Press(const std::string& title, Tool tool, bool changes = true) {
        const std::optional<Shown> before = Look(title);
        if (!before) return std::nullopt;
        const Window& w = before->window;
        ClickAt(w.rect.x + before->tools[tool].Centre(), w.rect.y + (kBandTop + kBandBottom) / 2);
        // Away from the bar, so that the hover's highlight is not in the pictures compared.
        x->Xdotool({"mousemove", std::to_string(w.rect.x + w.rect.w / 2), std::to_string(w.rect.y + w.rect.h - 8)});
        if (!changes) return std::nullopt;
        for (auto end = Clock::now() + 15s; Clock::now() < end;) {
            std::optional<std::string> now = SettledDump(*x, w.id);
            if (now && *now != before->raw) return Look(title);
            std::this_thread::sleep_for(200ms);
        }
        ADD_FAILURE() << "the report window's picture did not change";
        return std::nullopt;
    }

    // The report window (title) of the report chosen by its shortcut, made by "&Report".
    void RunReport(const std::string& typeKey, const std::string& title) {
        Activate(kLorrimFrame, lorrim->Pid());
        Keys({typeKey});
        ASSERT_TRUE(Step("report type " + typeKey, kLorrimFrame));
        Keys({"alt+r"});
        // The window shows once the account walk over the line has ended, which on a loaded
        // machine takes longer than a step's own wait.
        const auto asked = Clock::now();
        for (auto end = asked + 120s; Clock::now() < end && !Find(title, lorrim->Pid());)
            std::this_thread::sleep_for(250ms);
        std::fprintf(stderr, "walk: the report window after %.1f s\n",
                     std::chrono::duration<double>(Clock::now() - asked).count());
        ASSERT_TRUE(Step("Report: " + title, title));
        // The whole window, its title bar with the close button included, is on the screen.
        auto w = Find(title, lorrim->Pid());
        ASSERT_TRUE(w);
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", w->id);
        auto extents = x->Tool({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
        ASSERT_TRUE(extents && extents->find('=') != std::string::npos) << (extents ? *extents : "");
        int left = 0, right = 0, top = 0, bottom = 0;
        std::sscanf(extents->c_str() + extents->find('=') + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
        EXPECT_GE(w->rect.x - left, 0) << w->Describe() << " frame " << *extents;
        EXPECT_GE(w->rect.y - top, 0) << "the title bar is above the screen: " << w->Describe() << " frame "
                                      << *extents;
    }

    // Save Report with the format chosen by the arrow keys (Down: the comma-separated one) and a
    // destination typed; the box that follows.
    void SaveReport(bool csv, const std::string& destination) {
        Activate(kLorrimFrame, lorrim->Pid());
        Keys({"alt+f"});
        Keys({"a"});
        ASSERT_TRUE(Step("Save Report", "Save Report"));
        // The focus starts on the checked format; Tab passes the source to the destination.
        if (csv) Keys({"Down"});
        Keys({"Tab", "Tab"});
        Type(destination);
        const std::size_t before = TraceSize();
        Keys({"Return"});
        ASSERT_TRUE(Box("Save Report, OK", kSaved, before, kLorrimFrame));
        Keys({"Return"});
        EXPECT_TRUE(Gone(kToolCaption, lorrim->Pid()));
        ASSERT_TRUE(Step("Save Report, saved", kLorrimFrame));
    }

    // Log-on: "Logon..." by the mouse (the left button of the bottom row), a PIN typed, Return.
    // A PIN the machine does not know first when asked: refused in a box over the dialog, which
    // stays.
    void LogOn(bool refusedFirst) {
        auto frame = Find(kLorrimFrame, lorrim->Pid());
        ASSERT_TRUE(frame);
        ClickAt(frame->rect.x + frame->rect.w / 4, frame->rect.y + frame->rect.h - 20);
        ASSERT_TRUE(Step("Logon...", kPinDialog));
        if (refusedFirst) {
            Type("9999");
            const std::size_t before = TraceSize();
            Keys({"Return"});
            ASSERT_TRUE(Box("Verify PIN, a wrong PIN", "The PIN was not accepted", before, kPinDialog));
            Keys({"Return"});
            ASSERT_TRUE(Step("the refusal's box closed", kPinDialog));
            Keys({"ctrl+a"});
        }
        Type("1111");
        Keys({"Return"});
        EXPECT_TRUE(Gone(kPinDialog, lorrim->Pid()));
        ASSERT_TRUE(Step("Verify PIN, logged on", kLorrimFrame));
    }

    Clock::time_point started_ = Clock::now();
};

// Log-on (a PIN refused, then one with rights), the administration report of two pages, its
// window wholly on the screen, its zoom (Fit Page, Fit Width, Zoom Out, Zoom In: the page's
// width on the screen) and page stepping (Next, Previous: their enabled state), Save as PDF (a
// name without ".pdf" gets it, the file is 0600; a folder that does not exist gives a box).
TEST_F(WalkLorrim, LogOnAndTheReportWindowsZoomPagesAndPdf) {
    StartLocal(kExtraAccounts);
    if (HasFatalFailure()) return;
    StartTool();
    if (HasFatalFailure()) return;
    const std::string out = base + "/out";
    fs::create_directories(out);
    LogOn(true);
    if (HasFatalFailure()) return;

    // The administration report (the account with PIN 1111 has rights).
    RunReport("alt+a", kAdminTitle);
    if (HasFatalFailure()) return;
    {
        SCOPED_TRACE("the report window's tool bar");
        const std::optional<Shown> first = Look(kAdminTitle);
        ASSERT_TRUE(first);
        const int fitWidth = PageWidth(first->picture);
        EXPECT_FALSE(first->tools[kPrevious].Enabled()) << Describe(first->tools);
        EXPECT_TRUE(first->tools[kNext].Enabled()) << "more than one page:" << Describe(first->tools);

        auto now = Press(kAdminTitle, kFitPage);
        ASSERT_TRUE(now);
        EXPECT_LT(PageWidth(now->picture), fitWidth * 3 / 4) << "Fit Page shows the whole page";
        ASSERT_TRUE(Step("Fit Page", kAdminTitle));
        now = Press(kAdminTitle, kFitWidth);
        ASSERT_TRUE(now);
        EXPECT_NEAR(PageWidth(now->picture), fitWidth, 3) << "Fit Width again";
        ASSERT_TRUE(Step("Fit Width", kAdminTitle));
        now = Press(kAdminTitle, kZoomOut);
        ASSERT_TRUE(now);
        const int smaller = PageWidth(now->picture);
        EXPECT_LT(smaller, fitWidth);
        ASSERT_TRUE(Step("Zoom Out", kAdminTitle));
        now = Press(kAdminTitle, kZoomIn);
        ASSERT_TRUE(now);
        EXPECT_GT(PageWidth(now->picture), smaller);
        ASSERT_TRUE(Step("Zoom In", kAdminTitle));
        ASSERT_TRUE(Press(kAdminTitle, kFitWidth));
        ASSERT_TRUE(Step("Fit Width", kAdminTitle));

        // Page stepping: Next shows the second page, the last; Previous the first again.
        now = Press(kAdminTitle, kNext);
        ASSERT_TRUE(now);
        EXPECT_TRUE(now->tools[kPrevious].Enabled()) << Describe(now->tools);
        EXPECT_FALSE(now->tools[kNext].Enabled()) << Describe(now->tools);
        ASSERT_TRUE(Step("Next", kAdminTitle));
        now = Press(kAdminTitle, kPrevious);
        ASSERT_TRUE(now);
        EXPECT_FALSE(now->tools[kPrevious].Enabled()) << Describe(now->tools);
        EXPECT_TRUE(now->tools[kNext].Enabled()) << Describe(now->tools);
        EXPECT_EQ(PageWidth(now->picture), fitWidth) << "the first page at the width it had";
        ASSERT_TRUE(Step("Previous", kAdminTitle));
    }

    // Save as PDF: a name without ".pdf" gets it; the file is private.
    Press(kAdminTitle, kSavePdf, false);
    ASSERT_TRUE(Step("Save as PDF", "Save as PDF"));
    Type(out + "/admin");
    Keys({"Return"});
    EXPECT_TRUE(Gone("Save as PDF", lorrim->Pid()));
    // Written on the GUI thread once the dialog has gone.
    for (auto end = Clock::now() + 20s; Clock::now() < end && !fs::exists(out + "/admin.pdf");)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(Step("Save as PDF, saved", kAdminTitle));
    EXPECT_EQ(ReadFile(out + "/admin.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(Mode(out + "/admin.pdf"), 0600u);
    EXPECT_FALSE(fs::exists(out + "/admin"));
    // A folder that does not exist: the failure in a box over the report window.
    Press(kAdminTitle, kSavePdf, false);
    ASSERT_TRUE(Step("Save as PDF again", "Save as PDF"));
    Type(out + "/none/admin");
    const std::size_t before = TraceSize();
    Keys({"Return"});
    ASSERT_TRUE(Box("Save as PDF into a missing folder", "Error opening file. " + out + "/none/admin.pdf", before,
                    kAdminTitle));
    Keys({"Return"});
    ASSERT_TRUE(Step("the failure's box closed", kAdminTitle));
    for (const auto& e : fs::directory_iterator(out)) EXPECT_EQ(Mode(e.path().string()), 0600u) << e.path();
}

// Both reports and Save Report in both formats: the administration report saved as
// comma-separated text (its rows in the walk's order), the usage report saved as the database's
// copy, each file 0600. Then SIGINT inside the modal Save Report dialog ends the tool within 5 s
// by its exit, and the manager, with the probe still its client, serves on.
TEST_F(WalkLorrim, BothReportsSavedInBothFormatsAndSigintInsideTheSaveDialog) {
    StartLocal(0);
    if (HasFatalFailure()) return;
    StartTool();
    if (HasFatalFailure()) return;
    const std::string out = base + "/out";
    fs::create_directories(out);
    LogOn(false);
    if (HasFatalFailure()) return;
    RunReport("alt+a", kAdminTitle);
    if (HasFatalFailure()) return;

    // Save Report, comma-separated: the administration walk's rows, in the walk's order.
    SaveReport(true, out + "/accounts");
    if (HasFatalFailure()) return;
    EXPECT_EQ(ReadFile(out + "/accounts.csv"),
              "Account,AccountType,AccountTypeStr,PIN,TopStop,CurrentCount,ZNA,ZNAStr,KOSA,KOSAStr,GeneralAccount,"
              "GeneralAccountStr\r\n"
              "3,0,User Account,1111,10,14,true,Y,false,N,false,N\r\n"
              "4,0,User Account,2222,0,2,false,N,true,Y,false,N\r\n"
              "7,1,General Account,3333,50,100,false,N,false,N,true,Y\r\n"
              "0,0,User Account,0000,0,1,false,N,false,N,false,N\r\n");
    EXPECT_EQ(Mode(out + "/accounts.csv"), 0600u);

    // The usage report, then Save Report as the database's copy.
    RunReport("alt+u", kUsageTitle);
    if (HasFatalFailure()) return;
    SaveReport(false, out + "/usage");
    if (HasFatalFailure()) return;
    EXPECT_EQ(ReadFile(out + "/usage.mdb").substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(Mode(out + "/usage.mdb"), 0600u);
    for (const auto& e : fs::directory_iterator(out)) EXPECT_EQ(Mode(e.path().string()), 0600u) << e.path();
    // The database the walks rewrote, and anything beside it the tool left (a journal).
    for (const auto& e : fs::directory_iterator(home)) {
        if (e.path().filename().string().rfind("lorrim32.db", 0) == 0) {
            EXPECT_EQ(Mode(e.path().string()), 0600u) << e.path();
        }
    }

    // SIGINT inside the modal Save Report dialog: the tool's exit within 5 s.
    Activate(kLorrimFrame, lorrim->Pid());
    Keys({"alt+f"});
    Keys({"a"});
    ASSERT_TRUE(Step("Save Report for the close signal", "Save Report"));
    lorrim->Signal(SIGINT);
    const auto sent = Clock::now();
    EXPECT_TRUE(lorrim->WaitFor("LORRIM: exiting", 20s)) << lorrim->Err();
    EXPECT_LT(Clock::now() - sent, 5s);
    EXPECT_TRUE(lorrim->Has("LORRIM: close signal"));
    EXPECT_EQ(lorrim->WaitExit(20s), 0);
    std::string why;
    EXPECT_TRUE(Serves(&why)) << "the manager serves on: " << why;
}

}  // namespace
}  // namespace walk
