// The frame and the application against recording fakes of the stack, the in-process client,
// the communications dialogs, the registry and the queues, on a private suite directory. The
// test thread owns the frame and pumps its queue; time is virtual where timers matter.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "ClientCalls.h"
#include "FrameMessages.h"
#include "Helpers.h"
#include "MainFrame.h"
#include "ManagerLock.h"
#include "SessionFields.h"
#include "StackCalls.h"
#include "Standins.h"
#include "Trellan32App.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"

namespace trellan {
namespace {

using Log = std::vector<std::string>;

// One log every fake writes to, so the order across fakes shows.
struct Recorder {
    // Guards log: FakeServer::Listen blocks until StopListening is called, so it runs on a thread
    // other than its stopper's and adds its entry from there.
    std::mutex mutex;
    Log log;
    void Add(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(s);
    }
    // Empties the log as it returns it, so each comparison covers just the calls since the
    // previous Take. Tests call it and drop the result to discard start-up entries they don't
    // check.
    Log Take() {
        std::lock_guard<std::mutex> lock(mutex);
        Log out;
        out.swap(log);
        return out;
    }
};

// Follows the start and end of the stack so that the connection type changes with them, and
// records the calls whose order the tests compare. The calls that return 1 without an entry can
// happen unnoticed by a log comparison.
class FakeStack final : public StackCalls {
public:
    explicit FakeStack(Recorder& r) : r_(r) {}
    int InitCoreDLL() override {
        r_.Add("InitCoreDLL");
        // A failed start (initResult 0) leaves started at 0, so TKVConnectionType goes on
        // answering 3 whatever type holds.
        started = initResult;
        return initResult;
    }
    void TerminateTKVCore() override {
        r_.Add("TerminateTKVCore");
        started = 0;
    }
    void SetClientWindowHandle(std::uint32_t) override {}
    // Before a start and after TerminateTKVCore the answer is 3; in between it is the type the
    // test chose. With type 1, for example, the answers run 3, then 1 after InitCoreDLL, then 3
    // again.
    int TKVConnectionType() override { return started ? type : 3; }
    int ResyncPlatform(int p) override {
        r_.Add("Resync " + std::to_string(p));
        return 1;
    }
    int SetSerialPort(int open) override {
        r_.Add("SetSerialPort " + std::to_string(open));
        return 1;
    }
    int SetDatalinkPing(int) override { return 1; }
    int ShowCommConfigDlg() override { return 1; }
    int DialPhoneNumber(const std::string& n) override {
        r_.Add("Dial '" + n + "'");
        return dialResult;
    }
    int RunRpcTests() override { return 1; }
    int FtpClientCall(const KeptFtpCommand& c) override {
        r_.Add("Ftp " + c.text);
        return 1;
    }
    int DiagSyncV1() override { return 1; }
    int DiagReadShutdownFaults() override { return 1; }
    int InitAmbrelDLL() override {
        r_.Add("InitAmbrelDLL");
        return 1;
    }
    int initResult = 1;
    int type = 2;
    // Tests that build several frames on this one stack set it back to 0 after each round, so the
    // next frame meets a stack that isn't running.
    int started = 0;
    int dialResult = 1;

private:
    Recorder& r_;
};

class FakeClient final : public ClientCalls {
public:
    explicit FakeClient(Recorder& r) : r_(r) {}
    BOOL RegisterToTrellanEx(BOOL) override {
        r_.Add("RegisterToTrellanEx");
        // FALSE here makes CTrellan32App::InitInstance fail its start; ARefusedStartRunsNoExitStep
        // relies on that.
        return pingAnswers;
    }
    BOOL SELVANEDiagSyncV1(HWND, UINT) override { return TRUE; }
    BOOL SELVANERegisterForNotify(HWND, UINT, int) override { return TRUE; }
    BOOL SELVANERegisterForEvent(HWND, UINT, std::uint32_t) override { return TRUE; }
    int IsPlatformInConfig(int) override { return 0; }
    BOOL SELVANEChangeSystemModeV1(HWND, UINT, std::int32_t, std::int32_t, const int* p, int n, int mode) override {
        // Writes the mode and then the n numbers at p, separated by blanks: mode 4 with 0, 1, 2
        // gives "ChangeMode 4 [0 1 2]". An n of 0 gives empty brackets.
        std::string s = "ChangeMode " + std::to_string(mode) + " [";
        for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::to_string(p[i]);
        r_.Add(s + "]");
        return TRUE;
    }
    BOOL pingAnswers = TRUE;

private:
    Recorder& r_;
};

class FakeQueues final : public PendingRequestQueues {
public:
    explicit FakeQueues(Recorder& r) : r_(r) {}
    void Clear(int q) override { r_.Add("Clear " + std::to_string(q)); }

private:
    Recorder& r_;
};

class FakeRegistry final : public SubscriptionRegistry {
public:
    explicit FakeRegistry(Recorder& r) : r_(r) {}
    void FanOutLinkStatus(WPARAM w, LPARAM l) override {
        r_.Add("FanOut " + std::to_string(w) + "/" + std::to_string(l));
    }
    void PurgeEventSubscriptions() override { r_.Add("Purge"); }
    void LinkDown() override { r_.Add("LinkDown"); }
    bool NotifyLinkEstablished() override {
        r_.Add("Notify97");
        return true;
    }
    bool NotifyStackFailed() override {
        r_.Add("Notify107");
        return stackFailedReached;
    }
    // Whether the stack-failed notice reached a subscriber. The frame closes itself when this is
    // false and stays open when it is true.
    bool stackFailedReached = false;

private:
    Recorder& r_;
};

class FakeDialogs final : public ManagerDialogs {
public:
    explicit FakeDialogs(Recorder& r) : r_(r) {}
    void RunNvmReadWrite() override { r_.Add("NvmReadWrite"); }
    void CloseTrays() override { r_.Add("CloseTrays"); }

private:
    Recorder& r_;
};

class FakeConfig final : public ConfigMgrHandlers {
public:
    explicit FakeConfig(Recorder& r) : r_(r) {}
    void StartRead() override { r_.Add("StartRead"); }
    bool LoadNvmLocations(HWND window, UINT message) override {
        r_.Add("NvmLoad " + std::to_string(window) + " " + std::to_string(message));
        return true;
    }
    void OnNvmAnswer(UINT message) override { r_.Add("NvmAnswer " + std::to_string(message)); }
    void OnNvmGuardTimer() override { r_.Add("NvmGuard"); }

private:
    Recorder& r_;
};

// Stands in for the status dialog without a real window: exists says whether it is up,
// RunStatusModal plays its modal loop on the test's own thread, and duringModal lets a test act in
// the middle of it.
class FakeComm final : public CommDialogs {
public:
    explicit FakeComm(Recorder& r) : r_(r) {}
    void SetEstablish(HWND, UINT m) override { r_.Add("SetEstablish " + std::to_string(m)); }
    void StartEstablishing(HWND, UINT m) override { r_.Add("StartEstablishing " + std::to_string(m)); }
    void SetModeFailed() override { r_.Add("ModeFailed"); }
    // Runs inside the frame handler that opened the dialog, so messages dispatched here enter the
    // frame again while that handler is still on the stack. That nesting is what the tests of a
    // ping or a close during the dialog depend on.
    int RunStatusModal() override {
        r_.Add("RunModal");
        exists = true;
        // The modal loop: whatever the test lets happen meanwhile, then the dialog's end.
        if (duringModal) duringModal();
        // Ends as soon as the queue is empty or EndStatus has cleared exists. It never waits, so a
        // dialog nobody ends still returns; messages left after an EndStatus stay queued for the
        // next Pump.
        MSG m;
        while (exists && PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        exists = false;
        // The result is IDOK even when EndStatus ended the dialog with another value; that value
        // shows in the log alone.
        return IDOK;
    }
    bool StatusWindowExists() override { return exists; }
    // Clearing exists is what stops the loop in RunStatusModal after the message now being
    // dispatched.
    void EndStatus(int result) override {
        r_.Add("EndStatus " + std::to_string(result));
        exists = false;
    }
    void CreateMonitor() override { r_.Add("CreateMonitor"); }
    bool exists = false;
    std::function<void()> duringModal;

private:
    Recorder& r_;
};

// A private suite directory with the setup file a case writes.
class Suite {
public:
    // The process id keeps test processes running side by side out of each other's directory. The
    // environment is set here, so a Suite must exist before anything that reads these variables;
    // FrameTest declares it ahead of the frame for that reason.
    Suite() {
        // Short: the runtime directory's sockets must fit a socket address.
        home_ = (std::filesystem::temp_directory_path() / ("tkvm-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(home_);
        ::setenv("TKV_HOME", home_.c_str(), 1);
        ::setenv("TKV_RUNTIME_DIR", (home_ + "/run").c_str(), 1);
        // Leaves an empty setup file, so a case that writes nothing gets the defaults of the keys.
        Write("");
    }
    ~Suite() {
        std::error_code ignored;
        // The overload with an error code doesn't throw for a file system error, which would end
        // the process from inside a destructor.
        std::filesystem::remove_all(home_, ignored);
    }
    // Replaces the whole file, so keys from an earlier case don't linger. The temporary stream is
    // closed at the end of the statement, and the text is on file before a frame reads it.
    void Write(const std::string& text) { std::ofstream(home_ + "/tkvsetup32.ini") << text; }

private:
    std::string home_;
};

// Handles what is queued, including messages posted while it runs, and returns when nothing is
// left. It doesn't wait, so a timer fires here only when it is already due on the current clock.
void Pump() {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
}

// Holds one set of fakes that the frames of a test share. MakeFrame may be called repeatedly; the
// session fields, message boxes, counters and fake settings carry over from one frame to the next,
// so loops reset the ones they compare.
class FrameTest : public ::testing::Test {
protected:
    void MakeFrame(const std::string& setup = "") {
        // Written before the frame is built, so the new frame can't pick up the previous case's
        // keys.
        suite.Write(setup);
        // The new frame is constructed before the assignment destroys the old one, so for a moment
        // both exist on the same fakes.
        frame = std::make_unique<CMainFrame>(
            FrameParts{stack, client, queues, registry, results, dialogs, session,
                       [this](HWND) {
                           auto c = std::make_unique<FakeComm>(rec);
                           // The frame owns the dialog; comm only observes it. It is valid as long
                           // as that frame lives and points to the new dialog after the next
                           // MakeFrame.
                           comm = c.get();
                           return c;
                       },
                       [this](HWND) { return std::make_unique<FakeConfig>(rec); }, [this] { ++closed; },
                       [](unsigned id) { return id == 87 ? std::string("Illegal Access.") : std::string(); },
                       [this] { return foreign; }});
        frame->Create();
        frame->SetApplication(&owner);
    }
    // The test thread owns the window, so SendMessage runs the handler directly and its effects
    // are there on return. Whatever the handler posts still needs a Pump.
    LRESULT Send(UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessage(frame->handle(), m, w, l); }
    // Starts the stack and lets the link come up.
    void StartLinked(int type = 2) {
        // Must be set before the start-up message, whose handler reads the connection type and
        // stores it in the session fields.
        stack.type = type;
        Send(WM_TRELLAN_STARTUP, 1);
        Pump();
        // Drops the entries of the start, so a test's expected log begins with its own first
        // action.
        rec.Take();
    }

    // Plays the application's part for the frame: it holds the diagnostics session, which is empty
    // until start-up phase 2 makes it.
    struct Owner : FrameOwner {
        std::unique_ptr<DiagSessionState> diag;
        std::unique_ptr<DiagSessionState>& DiagSession() override { return diag; }
    } owner;
    testing_platform::Watchdog watchdog{std::chrono::seconds(60)};
    Suite suite;
    // Records message boxes instead of showing them, so a refused command can be checked and
    // doesn't block the test.
    platform::RecordingMessageBoxes boxes;
    // Declared before the fakes because each keeps a reference to it.
    Recorder rec;
    FakeStack stack{rec};
    FakeClient client{rec};
    FakeQueues queues{rec};
    FakeRegistry registry{rec};
    ResultHandlers results;
    FakeDialogs dialogs{rec};
    SessionFields session;
    FakeComm* comm = nullptr;
    // Counts the frame's close notices rather than noting just one, so a double close would show
    // as 2. MakeFrame doesn't reset it.
    int closed = 0;
    // What the frame is told when it asks whether a post came from another process.
    bool foreign = false;
    // Declared last so that it is destroyed first, while the fakes and session fields it refers to
    // still exist.
    std::unique_ptr<CMainFrame> frame;
};

TEST(ShowState, TheWindowSettingAndTheCommandLine) {
    // Both inputs are compared exactly. "max" gives -1 because of its case, and CUSTOMER hides the
    // window over the setting MAX only as the sole argument in that very spelling: lower case, a
    // leading blank or a second argument leaves SW_SHOWMAXIMIZED.
    struct Case {
        std::string window;
        std::vector<std::string> args;
        int expected;
    } cases[] = {
        {"MIN", {}, SW_MINIMIZE},  // the key's default
        {"NORMAL", {}, SW_SHOWNORMAL},
        {"MAX", {}, SW_SHOWMAXIMIZED},
        {"HIDE", {}, SW_HIDE},
        {"max", {}, -1},  // unknown: left as SW_SHOW showed it
        {"MAX", {"CUSTOMER"}, SW_HIDE},
        {"MAX", {"customer"}, SW_SHOWMAXIMIZED},
        {"MAX", {" CUSTOMER"}, SW_SHOWMAXIMIZED},
        {"MAX", {"CUSTOMER", "x"}, SW_SHOWMAXIMIZED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StartupShowState(c.window, c.args), c.expected) << c.window << " " << c.args.size();
}

TEST_F(FrameTest, PhaseOneSetsTheServiceIdFromTheConnectionType) {
    // Type 1 gives service id 34, while types 0 and 2 both give 18. The order in the log matters
    // too: the monitor is created before the status dialog runs modally, and the dialog gets its
    // message, 1236, before it runs.
    for (auto [type, id] : {std::pair{0, 18}, {1, 34}, {2, 18}}) {
        MakeFrame();
        stack.type = type;
        Send(WM_TRELLAN_STARTUP, 1);
        const SessionValues v = session.Snapshot();
        EXPECT_EQ(v.coreReady, 1);
        EXPECT_EQ(v.connectionType, type);
        EXPECT_EQ(v.tkvServiceId, id);
        EXPECT_EQ(v.linkState, kLinkUp);
        EXPECT_EQ(rec.Take(), (Log{"InitCoreDLL", "InitAmbrelDLL", "CreateMonitor", "SetEstablish 1236", "RunModal"}));
        stack.started = 0;
    }
}

TEST_F(FrameTest, AFailedStackClosesOnlyWhenTheNoticeReachedNobody) {
    // Either way the start ends after the notice: no InitAmbrelDLL, monitor or dialog follows, and
    // coreReady stays 0. The rounds differ only in the close, 0 times when a subscriber was
    // reached and once when none was.
    for (bool reached : {true, false}) {
        MakeFrame();
        closed = 0;
        stack.initResult = 0;
        registry.stackFailedReached = reached;
        Send(WM_TRELLAN_STARTUP, 1);
        Pump();
        EXPECT_EQ(rec.Take(), (Log{"InitCoreDLL", "Notify107"}));
        EXPECT_EQ(closed, reached ? 0 : 1) << reached;
        EXPECT_EQ(session.Snapshot().coreReady, 0);
    }
}

TEST_F(FrameTest, PhaseTwoTellsTheSubscribersAndReadsTheConfiguration) {
    MakeFrame();
    StartLinked();
    Send(WM_TRELLAN_STARTUP, 2);
    EXPECT_EQ(rec.Take(), (Log{"Notify97", "StartRead"}));
    // The diagnostics session is made by phase 2 and bound to this frame's window; phase 1 alone
    // doesn't provide it.
    ASSERT_TRUE(owner.diag);
    EXPECT_EQ(owner.diag->Frame(), frame->handle());
    // Unknown phases change nothing.
    Send(WM_TRELLAN_STARTUP, 0);
    Send(WM_TRELLAN_STARTUP, 6);
    Pump();
    EXPECT_TRUE(rec.Take().empty());
}

// Local: the line's pings tell later that the link is back. Stand Alone: no ping comes, and the
// link comes back as at start once the port is open again.
TEST_F(FrameTest, PhaseThreeReopensThePortTenSecondsLater) {
    for (const int type : {0, 2}) {
        SCOPED_TRACE(type);
        // In place before the frame is made and the timer is set, so the ten seconds pass by
        // Advance and not in real time.
        platform::VirtualClock clock(1000);
        platform::ScopedClock use(clock);
        MakeFrame();
        StartLinked(type);
        Send(WM_TRELLAN_STARTUP, 3);
        Pump();  // the posted link loss runs its dialog
        Log log = rec.Take();
        ASSERT_FALSE(log.empty());
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0], "LinkDown");  // the link is down for the category-97 notice at once
        EXPECT_EQ(log[1], "SetSerialPort 0");
        EXPECT_NE(std::find(log.begin(), log.end(), "ModeFailed"), log.end());
        EXPECT_NE(session.Snapshot().linkState, kLinkUp);
        // Phase 3 ran at 1000, so the port is due at 11000. This step reaches 10990, where nothing
        // may happen yet, and the next one reaches 11010, just past it.
        clock.Advance(9990);
        Pump();
        EXPECT_TRUE(rec.Take().empty());
        clock.Advance(20);
        Pump();
        log = rec.Take();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], "SetSerialPort 1");
        if (type == 0) {
            // With type 0 reopening the port is the sole action: no fan-out, and the link stays
            // down until a ping arrives. With type 2 the same timer also fans out 77/3 and sets
            // the link up.
            EXPECT_EQ(log.size(), 1u);
            EXPECT_NE(session.Snapshot().linkState, kLinkUp) << "the link is back before a ping said so";
        } else {
            EXPECT_NE(std::find(log.begin(), log.end(), "FanOut 77/3"), log.end());
            EXPECT_EQ(session.Snapshot().linkState, kLinkUp) << "Stand Alone's restart left the link lost";
        }
        // Twice the delay, so a timer that repeated would have fired again by now.
        clock.Advance(20000);
        Pump();
        EXPECT_TRUE(rec.Take().empty());  // the timer ran once
        stack.started = 0;
    }
}

TEST_F(FrameTest, LinkStatus) {
    // WM_TKV_COMM_STATUS (wParam, lParam); a reconnect is WM_TRELLAN_RECONNECT with its kind in
    // wParam (posted with an empty redial text); a restart is WM_TRELLAN_STARTUP 3.
    constexpr LPARAM kReconnect = -1, kRestart = -2;
    // Each case brings the link up with the given type, sends its messages in order, then pumps
    // once and compares the whole log. A second loss adds just its fan-out, since the link is
    // already down; a ping while up, or another wParam, is fanned out and changes nothing else.
    struct Case {
        const char* name;
        int type;
        // What DialPhoneNumber returns. It matters for type 1, which dials once the dialog has
        // ended with the link still down: a result of 0 closes the frame, while 1 leaves it open.
        int dial;
        // Pairs of wParam and lParam. The negative lParam values are markers for this table and
        // are never sent to the frame.
        std::vector<std::pair<WPARAM, LPARAM>> messages;
        Log expected;
        int closes;
    } cases[] = {
        {"loss",
         2,
         1,
         {{77, 2}},
         {"FanOut 77/2", "Resync 0", "Resync 2", "Resync 1", "Clear 21", "Purge", "ModeFailed", "RunModal"},
         0},
        {"second loss",
         2,
         1,
         {{77, 2}, {77, 2}},
         {"FanOut 77/2", "Resync 0", "Resync 2", "Resync 1", "Clear 21", "Purge", "ModeFailed", "RunModal",
          "FanOut 77/2"},
         0},
        {"remote, failed dial",
         1,
         0,
         {{77, 2}},
         {"FanOut 77/2", "Resync 0", "Resync 2", "Resync 1", "Clear 21", "Purge", "ModeFailed", "RunModal", "Dial ''"},
         1},
        {"ping while up", 2, 1, {{77, 3}}, {"FanOut 77/3"}, 0},
        {"other", 2, 1, {{5, 2}}, {"FanOut 5/2"}, 0},
        // A reconnect takes the link down for the category-97 notice as a loss does.
        {"reconnect 2",
         2,
         1,
         {{2, kReconnect}},
         {"Resync 0", "Resync 2", "Resync 1", "Clear 21", "LinkDown", "ModeFailed"},
         0},
        {"reconnect 3, remote",
         1,
         1,
         {{3, kReconnect}},
         {"Resync 0", "Resync 2", "Resync 1", "Clear 21", "LinkDown", "ModeFailed", "Dial ''"},
         0},
        {"restart",
         2,
         1,
         {{3, kRestart}},
         {"LinkDown", "SetSerialPort 0", "FanOut 77/2", "Resync 0", "Resync 2", "Resync 1", "Clear 21", "Purge",
          "ModeFailed", "RunModal"},
         0},
    };
    for (const Case& c : cases) {
        MakeFrame();
        closed = 0;
        stack.dialResult = c.dial;
        StartLinked(c.type);
        for (auto [w, l] : c.messages) {
            if (l == kReconnect)
                ASSERT_TRUE(PostReconnect(frame->handle(), w, ""));
            else if (l == kRestart)
                Send(WM_TRELLAN_STARTUP, w);
            else
                Send(WM_TKV_COMM_STATUS, w, l);
        }
        // Also carries out what the handlers posted themselves: after a restart the loss, from
        // "FanOut 77/2" on, comes out of the queue and so follows "SetSerialPort 0".
        Pump();
        EXPECT_EQ(rec.Take(), c.expected) << c.name;
        EXPECT_EQ(closed, c.closes) << c.name;
        stack.started = 0;
    }
}

TEST_F(FrameTest, APingAfterALossBringsTheLinkBackAndEstablishesAgain) {
    MakeFrame();
    StartLinked(1);
    // The ping arrives while the mode-0 dialog is up: no dial afterwards.
    bool once = false;
    // Sent from inside the dialog's loop, so the ping is handled while the handler of the loss is
    // still waiting for the dialog. When that handler resumes it finds the link up and skips the
    // dial that type 1 would otherwise make.
    comm->duringModal = [&] {
        // The dialog may run again, and a second ping from there would blur what the first one
        // caused.
        if (once) return;
        once = true;
        Send(WM_TKV_COMM_STATUS, 77, 3);
    };
    Send(WM_TKV_COMM_STATUS, 77, 2);
    Pump();
    const Log log = rec.Take();
    EXPECT_EQ(std::find(log.begin(), log.end(), "Dial ''"), log.end());
    EXPECT_EQ(session.Snapshot().linkState, kLinkUp);
    // The link-back notice posted to itself establishes again in the open dialog.
    EXPECT_NE(std::find(log.begin(), log.end(), "StartEstablishing 1236"), log.end());
}

TEST_F(FrameTest, CloseCallBeforeTheStartClosesAtOnce) {
    MakeFrame();
    Send(WM_TRELLAN_CLOSE_CALL);
    Pump();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(frame->Closed());
}

TEST_F(FrameTest, CloseCallWithALinkEndsTheStatusDialogFirst) {
    MakeFrame();
    stack.type = 2;
    Send(WM_TRELLAN_STARTUP, 1);
    rec.Take();
    stack.started = 1;
    // RunStatusModal cleared this when phase 1 returned; without it the frame would see no dialog
    // to end.
    comm->exists = true;  // the dialog runs (modeless here)
    Send(WM_TRELLAN_CLOSE_CALL);
    Pump();
    // The dialog is ended before the trays are closed, with result 2, which is IDCANCEL.
    EXPECT_EQ(rec.Take(), (Log{"EndStatus 2", "CloseTrays"}));
    EXPECT_EQ(closed, 1);
}

TEST_F(FrameTest, ACloseInsideTheModalDialogIsCarriedOutAfterTheHandler) {
    MakeFrame();
    // The value -1 tells a hook that never ran from one that saw no close.
    int closedDuringModal = -1;
    bool armed = true;
    stack.type = 2;
    Send(WM_NULL);  // the frame exists before the dialog does
    auto* c = comm;
    c->duringModal = [&] {
        if (!armed) return;
        armed = false;
        PostMessage(frame->handle(), WM_CLOSE, 0, 0);
        // Dispatches the close here, so the count is read after the frame has had the message.
        // EndStatus clears exists and stops the loop, and closed must still be 0 at that point.
        MSG m;
        while (c->exists && PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        closedDuringModal = closed;
    };
    Send(WM_TRELLAN_STARTUP, 1);
    EXPECT_EQ(closedDuringModal, 0);  // deferred while the handler ran
    // No Pump is needed: the deferred close is carried out as the phase-1 handler finishes, before
    // Send returns.
    EXPECT_EQ(closed, 1);
    const Log log = rec.Take();
    EXPECT_NE(std::find(log.begin(), log.end(), "EndStatus 2"), log.end());
}

TEST_F(FrameTest, TheNvmRowsReachTheLoad) {
    MakeFrame();
    rec.Take();
    // wParam is the message to answer with and lParam the window, the reverse of LoadNvmLocations'
    // order: 0x2002 is 8194, hence "NvmLoad 8194 1500". For the three answers the message number
    // itself is passed on and the 99 is not.
    Send(WM_TRELLAN_NVM_LOAD, 1500, 0x2002);
    Send(WM_TRELLAN_NVM_ENTERED, 99, 0);
    Send(WM_TRELLAN_NVM_MODULE_REPLY, 99, 0);
    Send(WM_TRELLAN_NVM_REPLY, 99, 0);
    Send(WM_TRELLAN_NVM_NOTIFY, 99, 0);  // the values are the programs', not the frame's
    Send(WM_TIMER, kNvmGuardTimer, 0);
    EXPECT_EQ(rec.Take(), (Log{"NvmLoad 8194 1500", "NvmAnswer 1231", "NvmAnswer 1232", "NvmAnswer 1233", "NvmGuard"}));
}

TEST_F(FrameTest, CommandSixComparesTheAccessWithTheLock) {
    // The command opens the dialog when access and lock are equal. Without a lock key 219 opens
    // it, while 0 or a missing access doesn't; with the lock set to 5 an access of 5 does.
    struct Case {
        std::string setup;
        bool opens;
    } cases[] = {
        {"[NVM]\nNvmAdminAxs=219\n", true},
        {"[NVM]\nNvmAdminAxs=0\n", false},
        {"", false},
        {"[NVM]\nNvmAdminAxs=5\nNvmAdminLock=5\n", true},
    };
    for (const Case& c : cases) {
        MakeFrame(c.setup);
        // The recorded boxes pile up over the cases, so each one compares with the count before
        // its own command.
        const std::size_t before = boxes.Boxes().size();
        Send(WM_TRELLAN_UI_COMMAND, 6);
        const Log log = rec.Take();
        EXPECT_EQ(log == Log{"NvmReadWrite"}, c.opens) << c.setup;
        const auto shown = boxes.Boxes();
        if (c.opens) {
            EXPECT_EQ(shown.size(), before) << c.setup;
        } else {
            ASSERT_EQ(shown.size(), before + 1) << c.setup;
            EXPECT_EQ(shown.back().text, "Illegal Access.");
            EXPECT_EQ(shown.back().caption, "Trellan32");
        }
    }
}

TEST_F(FrameTest, KeepMinAtMessageLevel) {
    for (int keep : {1, 0}) {
        MakeFrame("[OSTRAND]\nKeepMin=" + std::to_string(keep) + "\n");
        closed = 0;
        // FALSE refuses to open the minimised window. With KeepMin=1 the close from the system
        // menu is ignored as well, so closed stays 0; with KeepMin=0 it closes at once.
        EXPECT_EQ(Send(WM_QUERYOPEN), keep ? FALSE : TRUE);
        Send(WM_SYSCOMMAND, SC_RESTORE);
        Send(WM_SYSCOMMAND, SC_CLOSE);
        EXPECT_EQ(closed, keep ? 0 : 1) << keep;
    }
    // Without the key the frame keeps itself minimised.
    MakeFrame();
    EXPECT_EQ(Send(WM_QUERYOPEN), FALSE);
}

TEST_F(FrameTest, ChangeOfModeGuard) {
    MakeFrame();
    session.Update([](SessionValues& v) {
        // An open session blocks the change: the first call records nothing. After the status goes
        // back to 0 the same call gets through and stores mode 4.
        v.openSessionStatus = 1;
        v.systemMode = 3;
        v.connectionType = 1;
    });
    frame->ChangeSystemMode(4, 0);
    EXPECT_TRUE(rec.Take().empty());
    session.Update([](SessionValues& v) { v.openSessionStatus = 0; });
    frame->ChangeSystemMode(4, 0);
    EXPECT_EQ(session.Snapshot().systemMode, 4);
    frame->ChangeSystemMode(7, 2);
    // A second argument of 0 passes the list 0, 1, 2, and 2 passes just that number. The call made
    // with 7 still sends mode 4.
    EXPECT_EQ(rec.Take(), (Log{"ChangeMode 4 [0 1 2]", "ChangeMode 4 [2]"}));
}

TEST_F(FrameTest, PostsFromAnotherProcessAreDropped) {
    MakeFrame();
    foreign = true;
    PostMessage(frame->handle(), WM_TRELLAN_CLOSE_CALL, 0, 0);
    PostMessage(frame->handle(), WM_TRELLAN_UI_COMMAND, 6, 0);
    Pump();
    EXPECT_EQ(closed, 0);
    // With the empty setup command 6 would show "Illegal Access.", so no box means the command
    // never ran.
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(FrameTest, AQueuedReconnectTextIsFreedWithTheFrame) {
    MakeFrame();
    // Left in the queue on purpose: no Pump runs before the frame goes, so the text has to be
    // freed without its handler.
    ASSERT_TRUE(PostReconnect(frame->handle(), 2, "0123"));
    frame.reset();  // the leak checker sees the text freed
    MakeFrame();
    StartLinked(1);
    ASSERT_TRUE(PostReconnect(frame->handle(), 3, "555"));
    Pump();
    // Kind 3 with connection type 1 dials the number that came with the post, and the session
    // fields keep it as the redial text.
    EXPECT_EQ(rec.Take(),
              (Log{"Resync 0", "Resync 2", "Resync 1", "Clear 21", "LinkDown", "ModeFailed", "Dial '555'"}));
    EXPECT_EQ(session.Snapshot().redialText, "555");
}

TEST_F(FrameTest, EachFileTransferPostRunsItsOwnCommand) {
    MakeFrame();
    KeptFtpCommand first, second;
    first.text = "first";
    second.text = "second";
    ASSERT_TRUE(PostFtpCommand(frame->handle(), first));
    ASSERT_TRUE(PostFtpCommand(frame->handle(), second));
    // Set while both posts are still queued. If their handlers read the session field instead of
    // their own copies, the log would show "kept".
    session.Update([](SessionValues& v) {
        v.ftpCommand = KeptFtpCommand{};
        v.ftpCommand->text = "kept";
    });
    Pump();
    EXPECT_EQ(rec.Take(), (Log{"Ftp first", "Ftp second"}));
    // A post without a copy runs the kept command; a queued copy is freed with the frame.
    PostMessage(frame->handle(), WM_TRELLAN_FTP_COMMAND, 2, 0);
    Pump();
    EXPECT_EQ(rec.Take(), (Log{"Ftp kept"}));
    ASSERT_TRUE(PostFtpCommand(frame->handle(), first));
    frame.reset();
}

// The application's start and exit against fakes of its outside parts.
class FakeClaim final : public InstanceClaim {
public:
    // The result is fixed by the test, and Release is recorded so that a refused start can be
    // shown not to release a claim it never held.
    FakeClaim(Recorder& r, Result result) : r_(r), result_(result) {}
    Result Claim(std::string*) override { return result_; }
    void SetWindow(HWND) override {}
    void Release() override { r_.Add("Release"); }

private:
    Recorder& r_;
    Result result_;
};

class FakeServer final : public ServerHost {
public:
    explicit FakeServer(Recorder& r) : r_(r) {}
    bool Bind(std::string*) override { return true; }
    void Listen() override {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also covers a stop that comes before the wait begins, so that order can't
        // hang the thread.
        cv_.wait(lock, [&] { return stopped_; });
        r_.Add("Listen returned");
    }
    void StopListening() override {
        // Recorded before stopped_ is set, so "StopListening" precedes "Listen returned" in the
        // log whichever thread runs first.
        r_.Add("StopListening");
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        cv_.notify_all();
    }

private:
    Recorder& r_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
};

// Reuses the fakes of FrameTest but not its frame: the application under test builds its own, and
// comm then points to that frame's dialog. An application made here must go before the fixture
// does, since it refers to the fixture's members.
class AppTest : public FrameTest {
protected:
    std::unique_ptr<CTrellan32App> MakeApp(InstanceClaim::Result claim) {
        return std::make_unique<CTrellan32App>(
            AppParts{stack, client, queues, registry, results, dialogs, std::make_unique<FakeClaim>(rec, claim),
                     std::make_unique<FakeServer>(rec), [this] { rec.Add("SetEvent"); },
                     [this](DWORD ms) { rec.Add("Sleep " + std::to_string(ms)); },
                     [this](HWND) {
                         auto c = std::make_unique<FakeComm>(rec);
                         comm = c.get();
                         return c;
                     },
                     nullptr, nullptr, [this] { ++closed; }, nullptr, nullptr});
    }
};

TEST_F(AppTest, TheExitStepsRunInOrderAndNoStackCallFollowsTermination) {
    auto app = MakeApp(InstanceClaim::Result::Held);
    ASSERT_EQ(app->InitInstance({}), CTrellan32App::Start::Run);
    Pump();  // phase 1
    rec.Take();
    app->DestroyFrame();
    EXPECT_EQ(app->ExitInstance(), 0);
    // The wait of 1000 ms is recorded, not slept. The server has left Listen before the stack is
    // terminated, and the claim is released last.
    EXPECT_EQ(rec.Take(),
              (Log{"SetEvent", "Sleep 1000", "StopListening", "Listen returned", "TerminateTKVCore", "Release"}));
}

TEST_F(AppTest, ARefusedStartRunsNoExitStep) {
    for (auto claim : {InstanceClaim::Result::HeldElsewhere, InstanceClaim::Result::Failed}) {
        auto app = MakeApp(claim);
        EXPECT_NE(app->InitInstance({}), CTrellan32App::Start::Run);
        // Destroyed before the log is read, so the check covers the destructor as well as the
        // failed start.
        app.reset();
        EXPECT_TRUE(rec.Take().empty());
    }
    // A ping that never answers fails the start too; the server thread still ends.
    client.pingAnswers = FALSE;
    auto app = MakeApp(InstanceClaim::Result::Held);
    EXPECT_EQ(app->InitInstance({}), CTrellan32App::Start::Failed);
    app.reset();
    const Log log = rec.Take();
    EXPECT_EQ(std::find(log.begin(), log.end(), "SetEvent"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "TerminateTKVCore"), log.end());
}

TEST_F(AppTest, TheSessionFieldsOutliveTheFrame) {
    auto app = MakeApp(InstanceClaim::Result::Held);
    ASSERT_EQ(app->InitInstance({}), CTrellan32App::Start::Run);
    Pump();
    app->DestroyFrame();
    std::int32_t id = 0;
    // Reads from a second thread after the frame is gone. The id is 18 because the fake stack's
    // default type is 2.
    std::thread reader([&] { id = app->Session().Snapshot().tkvServiceId; });
    reader.join();
    EXPECT_EQ(id, 18);
    app->ExitInstance();
}

// The lock's rule in debug builds: held across a send, a stack call or a dialog, or taken twice on
// one thread, it aborts and names the entry point.
TEST(ManagerLockDeathTest, HeldOnEntryOrTakenTwiceAborts) {
#ifdef NDEBUG
    GTEST_SKIP() << "the checks are compiled into debug builds only";
#endif
    // This style runs the death test in a fresh copy of the test program, so the child doesn't
    // start from a fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ManagerLock::Hold hold;
            ManagerLock::AssertNotHeld("a message box");
        },
        "the manager lock is held on entry to a message box");
    EXPECT_DEATH(
        {
            ManagerLock::Hold hold;
            RealStackCalls().TKVConnectionType();
        },
        "the manager lock is held on entry to TKVConnectionType");
    // Snapshot takes the lock itself, so calling it under a Hold is the second taking on the same
    // thread.
    EXPECT_DEATH(
        {
            ManagerLock::Hold hold;
            SessionFields().Snapshot();
        },
        "the manager lock taken twice on one thread");
    // Held only for the access: free again after it, on this thread and for others.
    {
        ManagerLock::Hold hold;
        EXPECT_TRUE(ManagerLock::HeldByThisThread());
        // Starts as true, so the false checked below must have come from the other thread, which
        // is joined within the next statement.
        bool elsewhere = true;
        std::thread([&] { elsewhere = ManagerLock::HeldByThisThread(); }).join();
        EXPECT_FALSE(elsewhere);
    }
    EXPECT_FALSE(ManagerLock::HeldByThisThread());
    // Has to return normally: the lock is free again, so the same call that aborted above now
    // passes.
    ManagerLock::AssertNotHeld("a message box");
}

}  // namespace
}  // namespace trellan
