// Trellan32 inside the test process (ManagerFixture.h): the link through the Stand Alone
// simulator, the own server answering, the exit steps at teardown; posts from a real peer
// process dropped; a close while a frame handler runs a modal loop.
#include <QDialog>

#include <cstdio>

#include "FakeStack.h"
#include "FrameRegistry.h"
#include "ManagerFixture.h"
#include "OrvelXdr.hpp"
#include "PeerProcess.h"
#include "Selvane32.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"

namespace trellan {
namespace {

using test::ManagerFixture;
using test::SilentStack;

TEST_F(ManagerFixture, TheLinkComesUpInProcessAndTheOwnServerAnswers) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitLinkEstablished());
    EXPECT_TRUE(Err().Has("Trellan32: server listening"));
    EXPECT_TRUE(Err().Has("Trellan32: stack started, connection type 2"));
    EXPECT_EQ(App().Session().Snapshot().tkvServiceId, kServiceIdLocal);
    EXPECT_TRUE(Ping());
    // The claim names the frame to other processes.
    EXPECT_EQ(FindWindow(kFrameClass, nullptr), FrameHandle());
}

TEST_F(ManagerFixture, TeardownRunsTheExitSteps) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitLinkEstablished());
    platform::NamedEvent reportTool("QMV7182Lorrimer32BitEvent", platform::Event::ResetMode::Auto, false);
    ASSERT_TRUE(reportTool.IsOpen());
    EXPECT_EQ(platform::WaitServing(reportTool, 0), WAIT_TIMEOUT);

    EXPECT_EQ(Stop(), 0);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(platform::WaitServing(reportTool, 0), WAIT_OBJECT_0) << "the report tool's event is set";
    EXPECT_FALSE(Ping()) << "the server has stopped";
    EXPECT_EQ(Program().Stack().TKVConnectionType(), 3) << "the stack is terminated";
    EXPECT_EQ(FindWindow(kFrameClass, nullptr), 0u) << "the frame and the claim are gone";
    EXPECT_NE(App().Session().Snapshot().coreReady, 0) << "the session fields outlive the frame";
}

// A peer process finds the frame by its class and posts to it, and to the Comm Monitor's
// window: a reconnect whose lParam would be a pointer here, the close call, and a platform event
// without a record of this process. The program takes no post from another process: each is
// dropped where it arrives, with the platform's trace line, before any window sees it (so no
// window's own check is reached); the program stays up.
TEST_F(ManagerFixture, PostsFromAPeerProcessAreDroppedWithATraceLine) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitLinkEstablished());
    const HWND monitor = FindWindow(nullptr, "Comm Monitor");
    ASSERT_NE(monitor, 0u);

    testing_platform::PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    const auto found = testing_platform::PeerProcess::Words(peer.Command(std::string("find ") + kFrameClass));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::stoul(found[0]), FrameHandle());
    const std::string frame = found[0];
    EXPECT_EQ(peer.Command("post " + frame + " 1249 2 305419896"), "ok 1");
    EXPECT_EQ(peer.Command("post " + frame + " 1235 0 0"), "ok 1");
    EXPECT_EQ(peer.Command("post " + std::to_string(monitor) + " 1224 25 305419896"), "ok 1");

    auto dropped = [&](UINT message, HWND window) {
        char line[96];
        std::snprintf(line, sizeof line, "message %#x from process %d for window %#x dropped: it takes no posts",
                      message, static_cast<int>(peer.Pid()), window);
        return Err().Has(line);
    };
    ASSERT_TRUE(PumpUntil(
        [&] { return dropped(1249, FrameHandle()) && dropped(1235, FrameHandle()) && dropped(1224, monitor); },
        std::chrono::seconds(30)))
        << Err().Text();
    EXPECT_FALSE(Err().Has("posted from another process dropped")) << "no window saw them";
    EXPECT_FALSE(Closed());
    const SessionValues now = App().Session().Snapshot();
    EXPECT_EQ(now.linkState, kLinkUp) << "no reconnect ran";
    EXPECT_EQ(now.redialText, "");
    EXPECT_TRUE(Ping());
}

// WM_QUIT from another process to the frame, to the main thread and to the manager's own relay
// thread: each dropped where it arrives, with a trace line. The program stays up, its server
// answers and its relay thread still brings its own loopback answers.
TEST_F(ManagerFixture, AQuitFromAnotherProcessEndsNoLoopOfTheProgram) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitLinkEstablished());
    // The own relay thread: the one the program's own dialogs registered with.
    auto* registry = dynamic_cast<FrameRegistry*>(&Program().Registry());
    ASSERT_NE(registry, nullptr);
    DWORD relay = 0;
    for (const Subscription& s : registry->Routines().Snapshot())
        if (s.owner == ::getpid()) relay = s.relayThread;
    ASSERT_NE(relay, 0u);
    const DWORD main = GetCurrentThreadId();
    ASSERT_NE(relay, main);

    testing_platform::PeerProcess peer;
    ASSERT_TRUE(peer.Started());
    EXPECT_EQ(peer.Command("post " + std::to_string(FrameHandle()) + " 18 0 0"), "ok 1");
    EXPECT_EQ(peer.Command("post-thread " + std::to_string(main) + " 18 0 0"), "ok 1");
    EXPECT_EQ(peer.Command("post-thread " + std::to_string(relay) + " 18 0 0"), "ok 1");
    auto dropped = [&](const char* kind, DWORD target) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(target));
        return Err().Has("message 0x12 from process " + std::to_string(peer.Pid()) + " for " + kind + " " + hex +
                         " dropped");
    };
    ASSERT_TRUE(PumpUntil(
        [&] { return dropped("window", FrameHandle()) && dropped("thread", main) && dropped("thread", relay); },
        std::chrono::seconds(30)))
        << Err().Text();
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(Ping());
    // A loopback call: its answer comes back through the own relay thread.
    bool answered = false;
    testing_platform::FnWindow window([&](UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_USER + 7) answered = true;
        return 0;
    });
    ASSERT_EQ(::SELVANEDiagSyncV1(window.handle(), WM_USER + 7), 1);
    EXPECT_TRUE(PumpUntil([&] { return answered; }, std::chrono::seconds(30)));
    EXPECT_TRUE(platform::ThreadBelongsToProcess(relay, static_cast<DWORD>(::getpid())));
}

// The driver's Connection Selection dialog runs inside InitCoreDLL, inside the frame's phase-1
// handler. A close posted meanwhile waits for that handler; no Communications Status dialog
// follows, and the program ends cleanly.
TEST_F(ManagerFixture, ACloseWhileTheConnectionSelectionIsOpenEndsCleanly) {
    WriteSetup("[TKVCORE]\nCancelCommDlg=0\nConnectionType=2\n");
    QDialog* selection = nullptr;
    bool closedWhileOpen = false;
    constexpr UINT kEndSelection = WM_USER + 1;
    testing_platform::FnWindow ender([&](UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == kEndSelection && selection) {
            closedWhileOpen = !Closed();
            selection->reject();  // as the engineer's Cancel: Stand Alone
        }
        return 0;
    });
    ActWhen(
        [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            return d && d->objectName() == "104";
        },
        [&] {
            selection = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            PostMessage(FrameHandle(), WM_CLOSE, 0, 0);
            PostMessage(ender.handle(), kEndSelection, 0, 0);  // after the close was handled
        });
    ASSERT_TRUE(Start());
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_NE(selection, nullptr);
    EXPECT_TRUE(closedWhileOpen) << "the close waited for the handler";
    EXPECT_FALSE(Frame().Comm()->StatusWindowExists());
    EXPECT_FALSE(Err().Has("link established"));
    EXPECT_EQ(Stop(), 0);
}

std::vector<FakeStack::CallRecord> SyncCalls(const FakeStack& seam) {
    std::vector<FakeStack::CallRecord> syncs;
    for (const FakeStack::CallRecord& c : seam.Calls())
        if (c.id == StackExport::DiagSyncV1) syncs.push_back(c);
    return syncs;
}
std::size_t Syncs(const FakeStack& seam) { return SyncCalls(seam).size(); }

// The Communications Status dialog's sync is the client library's, in loopback: it reaches the
// stack from one of the manager's own server threads, as a forwarded diagnostics request, and
// its answer comes back through the library's relay thread to the dialog, which then reports
// the link established. Nothing of it is left queued.
TEST_F(ManagerFixture, TheStatusDialogsSyncTravelsThroughTheClientLibrary) {
    SilentStack stack;
    FakeStack seam;
    const DWORD gui = GetCurrentThreadId();
    DWORD caller = 0;
    ActWhen([&] { return App().Frame() && Frame().Comm() && Frame().Comm()->StatusWindowExists() && Syncs(seam) > 0; },
            [&] {
                caller = SyncCalls(seam).front().thread;
                EXPECT_EQ(seam.Outstanding(kPendingDiag).size(), 1u);
                seam.SetFrame(FrameHandle());
                char text[] = "Simulation";
                orvelxdr::SyncReturnParams answer = text;
                EXPECT_TRUE(seam.Answer(kPendingDiag, 0, &answer));
            });
    ProgramOptions options;
    options.stack = &stack;
    options.seam = &seam;
    ASSERT_TRUE(Start(options));
    ASSERT_TRUE(WaitLinkEstablished());
    EXPECT_NE(caller, 0u);
    EXPECT_NE(caller, gui) << "the sync went to the stack directly from the dialog's thread";
    EXPECT_EQ(stack.syncs, 0) << "the sync bypassed the client library";
    EXPECT_TRUE(Err().Has("Trellan32: link established"));
    EXPECT_EQ(Program().Queues().Size(kPendingDiag), 0u);
    EXPECT_EQ(Stop(), 0);
}

// A sync never answered keeps the Communications Status dialog establishing, modal inside the
// phase-1 handler; a close ends it and then the frame.
TEST_F(ManagerFixture, ACloseWhileTheSyncIsNeverAnsweredEndsCleanly) {
    SilentStack stack;
    FakeStack seam;
    bool endedByClose = false;
    ActWhen([&] { return App().Frame() && Frame().Comm() && Frame().Comm()->StatusWindowExists() && Syncs(seam) > 0; },
            [&] {
                endedByClose = true;
                PostMessage(FrameHandle(), WM_CLOSE, 0, 0);
            });
    ProgramOptions options;
    options.stack = &stack;
    options.seam = &seam;
    ASSERT_TRUE(Start(options));
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_TRUE(endedByClose);
    EXPECT_FALSE(Frame().Comm()->StatusWindowExists());
    EXPECT_EQ(App().DiagSession(), nullptr) << "the link never came up";
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(stack.terminations, 1);
}

}  // namespace
}  // namespace trellan
