// SendMessage, PostMessage, PostThreadMessage, GetMessage/PeekMessage and WM_QUIT.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "Helpers.h"

using namespace testing_platform;
using platform::Event;
using platform::Thread;

namespace {

constexpr UINT kPing = WM_USER + 1;
constexpr UINT kPong = WM_USER + 2;

class MessagesTest : public ::testing::Test {
protected:
    Watchdog watchdog;
};

// A thread that owns a window and is busy (not at a wait point) until released, then pumps.
struct BusyOwner {
    Gate release;
    std::mutex lock;
    std::vector<std::string> log;
    HWND hwnd = 0;
    Event ready{Event::ResetMode::Manual};
    Thread thread;

    void Record(const std::string& s) {
        std::lock_guard g(lock);
        log.push_back(s);
    }
    std::vector<std::string> Log() {
        std::lock_guard g(lock);
        return log;
    }
};

TEST_F(MessagesTest, SendToOwnWindowIsADirectReentrantCall) {
    DWORD handlerThread = 0;
    FnWindow* self = nullptr;
    FnWindow w([&](UINT m, WPARAM depth, LPARAM) -> LRESULT {
        if (m != kPing) return 0;
        handlerThread = GetCurrentThreadId();
        if (depth == 3) return 3;
        return static_cast<LRESULT>(depth) + SendMessage(self->handle(), kPing, depth + 1, 0);
    });
    self = &w;
    EXPECT_EQ(SendMessage(w.handle(), kPing, 0, 0), 0 + 1 + 2 + 3);
    EXPECT_EQ(handlerThread, GetCurrentThreadId());
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE)) << "a same-thread send must not be queued";
}

TEST_F(MessagesTest, CrossThreadSendRunsOnTheOwnerAndReturnsItsResult) {
    DWORD handlerThread = 0;
    WindowThread t([&](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        handlerThread = GetCurrentThreadId();
        return m == kPing ? static_cast<LRESULT>(w) * 10 + l : 0;
    });
    EXPECT_EQ(SendMessage(t.hwnd(), kPing, 4, 2), 42);
    EXPECT_EQ(handlerThread, t.tid());
}

// ReplyMessage releases the sender at once with its value; what the handler returns after is
// dropped, and a second reply or one with no sender waiting does nothing.
TEST_F(MessagesTest, ReplyMessageReleasesTheSenderWhileTheHandlerGoesOn) {
    Gate sent, handlerMayEnd;
    std::atomic<BOOL> first{-1}, second{-1};
    WindowThread t([&](UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m != kPing) return 0;
        first = ReplyMessage(42);
        second = ReplyMessage(7);
        handlerMayEnd.WaitOpen();  // the sender returns before this handler does
        return 99;
    });
    EXPECT_EQ(SendMessage(t.hwnd(), kPing, 0, 0), 42);
    handlerMayEnd.Open();
    // The thread has gone on: it answers the next send as usual, once the first handler is done.
    EXPECT_EQ(SendMessage(t.hwnd(), kPong, 0, 0), 0);
    EXPECT_EQ(first.load(), TRUE);
    EXPECT_EQ(second.load(), FALSE);
}

TEST_F(MessagesTest, ReplyMessageWithNoSenderWaitingDoesNothing) {
    struct Case {
        const char* what;
        bool crossThread;  // the outer send comes from another thread
        bool nested;       // the reply is made in a same-thread send within the outer handler
        BOOL reply;        // what ReplyMessage answers
        LRESULT got;       // what the outer sender gets
    };
    const Case cases[] = {
        {"outside any handler", false, false, FALSE, 0},
        {"in a same-thread send", false, true, FALSE, 5},
        {"in a same-thread send within another thread's send", true, true, FALSE, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.crossThread && !c.nested) {
            EXPECT_EQ(ReplyMessage(1), c.reply);
            continue;
        }
        std::atomic<BOOL> reply{-1};
        FnWindow* inner = nullptr;
        auto handler = [&](UINT m, WPARAM, LPARAM) -> LRESULT {
            if (m == kPong) {
                reply = ReplyMessage(3);
                return 0;
            }
            if (m != kPing) return 0;
            SendMessage(inner->handle(), kPong, 0, 0);
            return 5;
        };
        if (c.crossThread) {
            WindowThread t([&](UINT m, WPARAM w, LPARAM l) -> LRESULT {
                FnWindow own(handler);
                inner = &own;
                return handler(m, w, l);
            });
            EXPECT_EQ(SendMessage(t.hwnd(), kPing, 0, 0), c.got);
        } else {
            FnWindow own(handler);
            inner = &own;
            EXPECT_EQ(SendMessage(own.handle(), kPing, 0, 0), c.got);
        }
        EXPECT_EQ(reply.load(), c.reply);
    }
}

// Many round trips between two running threads, answered by the handler's return or early by
// ReplyMessage: the sender is released every time (a lost wake-up hangs a send past the
// watchdog), with the value of each.
TEST_F(MessagesTest, EveryOneOfManyQuickRoundTripsIsAnswered) {
    constexpr int kRounds = 20000;
    WindowThread t([](UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m != kPing) return 0;
        if (w % 2 == 0) return static_cast<LRESULT>(w) + 1;
        ReplyMessage(static_cast<LRESULT>(w) + 1);
        return 0;
    });
    long long sum = 0;
    for (int i = 0; i < kRounds; ++i) sum += SendMessage(t.hwnd(), kPing, static_cast<WPARAM>(i), 0);
    EXPECT_EQ(sum, static_cast<long long>(kRounds) * (kRounds + 1) / 2);
}

TEST_F(MessagesTest, SenderServesSendsToItsOwnWindowsWhileBlocked) {
    // main sends to B; B's handler sends back to main's window before answering.
    FnWindow mine([](UINT m, WPARAM w, LPARAM) -> LRESULT { return m == kPong ? static_cast<LRESULT>(w) + 1 : 0; });
    const HWND mineHwnd = mine.handle();
    WindowThread b(
        [&](UINT m, WPARAM w, LPARAM) -> LRESULT { return m == kPing ? SendMessage(mineHwnd, kPong, w, 0) * 2 : 0; });
    EXPECT_EQ(SendMessage(b.hwnd(), kPing, 20, 0), 42);
}

TEST_F(MessagesTest, TwoThreadsSendingToEachOtherAtOnceBothComplete) {
    // Each thread owns a window and, once both are ready, sends to the other's window while the
    // other is itself blocked in a send. Repeated to meet the overlap many times.
    constexpr int kRounds = 200;
    std::atomic<HWND> wa{0}, wb{0};
    Event bothReady(Event::ResetMode::Manual), bothDone(Event::ResetMode::Manual);
    std::atomic<int> ready{0}, done{0};
    std::atomic<LRESULT> sumA{0}, sumB{0};
    auto body = [&](std::atomic<HWND>& mine, std::atomic<HWND>& other, std::atomic<LRESULT>& sum, LRESULT tag) {
        FnWindow w(
            [tag](UINT m, WPARAM i, LPARAM) -> LRESULT { return m == kPing ? tag + static_cast<LRESULT>(i) : 0; });
        mine = w.handle();
        if (++ready == 2) bothReady.Set();
        ASSERT_EQ(bothReady.Wait(20000), WAIT_OBJECT_0);
        for (int i = 0; i < kRounds; ++i) sum += SendMessage(other.load(), kPing, i, 0);
        // Keep serving until the other side is done too.
        if (++done == 2) bothDone.Set();
        ASSERT_EQ(bothDone.Wait(20000), WAIT_OBJECT_0);
    };
    Thread a([&] { body(wa, wb, sumA, 1000); });
    Thread b([&] { body(wb, wa, sumB, 2000); });
    ASSERT_EQ(a.Join(30000), WAIT_OBJECT_0);
    ASSERT_EQ(b.Join(30000), WAIT_OBJECT_0);
    const LRESULT indices = kRounds * (kRounds - 1) / 2;
    EXPECT_EQ(sumA.load(), 2000 * kRounds + indices);
    EXPECT_EQ(sumB.load(), 1000 * kRounds + indices);
}

TEST_F(MessagesTest, SentMessagesAreHandledBeforePostedOnesAndOnlyAtWaitPoints) {
    BusyOwner t;
    t.thread.Start([&] {
        FnWindow w([&](UINT m, WPARAM, LPARAM) -> LRESULT {
            if (m == kPing || m == kPong) t.Record(m == kPing ? "sent" : "posted");
            return 7;
        });
        t.hwnd = w.handle();
        t.ready.Set();
        ASSERT_TRUE(t.release.WaitOpen());  // busy: no wait point of the platform
        MSG m;
        while (GetMessage(&m, 0, 0, 0) > 0) {
            DispatchMessage(&m);
            if (m.message == kPong) break;
        }
    });
    ASSERT_EQ(t.ready.Wait(20000), WAIT_OBJECT_0);

    // The sender posts first, then sends. Its own window answers only once it is blocked in that
    // send, so an answered ping proves the send is queued.
    Event senderReady(Event::ResetMode::Manual);
    HWND senderHwnd = 0;
    LRESULT sendResult = -1;
    Thread sender([&] {
        FnWindow w([](UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
        senderHwnd = w.handle();
        ASSERT_TRUE(PostMessage(t.hwnd, kPong, 0, 0));
        senderReady.Set();
        sendResult = SendMessage(t.hwnd, kPing, 0, 0);
    });
    ASSERT_EQ(senderReady.Wait(20000), WAIT_OBJECT_0);
    ASSERT_EQ(SendMessage(senderHwnd, kPing, 0, 0), 1);
    EXPECT_TRUE(t.Log().empty()) << "nothing is handled while the owner is not at a wait point";

    t.release.Open();
    ASSERT_EQ(sender.Join(20000), WAIT_OBJECT_0);
    ASSERT_EQ(t.thread.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(sendResult, 7);
    EXPECT_EQ(t.Log(), (std::vector<std::string>{"sent", "posted"}));
}

TEST_F(MessagesTest, SendToAWindowThatIsGoneReturnsZeroAtOnce) {
    std::atomic<int> calls{0};
    Handler count = [&](UINT m, WPARAM, LPARAM) -> LRESULT { return m == kPing ? (++calls, 5) : 0; };

    auto destroyed = std::make_unique<FnWindow>(count);
    const HWND h1 = destroyed->handle();
    destroyed.reset();

    // A window whose thread has ended, its object still alive.
    std::unique_ptr<FnWindow> orphan;
    Thread t([&] { orphan = std::make_unique<FnWindow>(count); });
    ASSERT_EQ(t.Join(20000), WAIT_OBJECT_0);
    const HWND h2 = orphan->handle();

    for (HWND h : {h1, h2, HWND{0}}) {
        EXPECT_EQ(SendMessage(h, kPing, 0, 0), 0) << h;
        EXPECT_FALSE(PostMessage(h, kPing, 0, 0)) << h;
        EXPECT_FALSE(IsWindow(h)) << h;
    }
    LRESULT fromOther = -1;
    Thread other([&] { fromOther = SendMessage(h1, kPing, 0, 0) + SendMessage(h2, kPing, 0, 0); });
    ASSERT_EQ(other.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(fromOther, 0);
    EXPECT_EQ(calls.load(), 0);
    orphan.reset();  // destroying it after its thread ended is fine
}

// A send is pending on a busy owner; then the target goes away before handling it.
enum class Goes { WindowDestroyed, ThreadEnds, PlainThreadEnds };  // plain: a std::thread

class PendingSendTest : public MessagesTest, public ::testing::WithParamInterface<Goes> {};

TEST_P(PendingSendTest, CompletesWithZero) {
    std::atomic<int> calls{0};
    Gate release;
    HWND target = 0;
    Event ready(Event::ResetMode::Manual);
    std::unique_ptr<FnWindow> kept;  // ThreadEnds: the object outlives its thread
    auto body = [&] {
        auto w = std::make_unique<FnWindow>([&](UINT m, WPARAM, LPARAM) -> LRESULT {
            if (m == kPing) ++calls;
            return 9;
        });
        target = w->handle();
        ready.Set();
        ASSERT_TRUE(release.WaitOpen());
        if (GetParam() == Goes::WindowDestroyed) {
            w.reset();
            MSG m;
            PeekMessage(&m, 0, 0, 0, PM_REMOVE);  // a wait point: nothing is left to handle
        } else {
            kept = std::move(w);
        }
    };
    Thread owner;
    std::thread plainOwner;
    if (GetParam() == Goes::PlainThreadEnds)
        plainOwner = std::thread(body);
    else
        owner.Start(body);
    ASSERT_EQ(ready.Wait(20000), WAIT_OBJECT_0);

    HWND senderHwnd = 0;
    Event senderReady(Event::ResetMode::Manual);
    LRESULT result = -1;
    Thread sender([&] {
        FnWindow w([](UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
        senderHwnd = w.handle();
        senderReady.Set();
        result = SendMessage(target, kPing, 0, 0);
    });
    ASSERT_EQ(senderReady.Wait(20000), WAIT_OBJECT_0);
    ASSERT_EQ(SendMessage(senderHwnd, kPing, 0, 0), 1);  // the sender is blocked in its send

    release.Open();
    ASSERT_EQ(sender.Join(20000), WAIT_OBJECT_0);  // returns once the owner has ended its part
    if (plainOwner.joinable()) {
        plainOwner.join();
    } else {
        ASSERT_EQ(owner.Join(20000), WAIT_OBJECT_0);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Target, PendingSendTest,
                         ::testing::Values(Goes::WindowDestroyed, Goes::ThreadEnds, Goes::PlainThreadEnds),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Goes::WindowDestroyed: return std::string("WindowDestroyed");
                                 case Goes::ThreadEnds: return std::string("ThreadEnds");
                                 default: return std::string("PlainThreadEnds");
                             }
                         });

TEST_F(MessagesTest, PostsArriveInOrderPerThreadFromEverySender) {
    constexpr int kSenders = 4, kEach = 250;
    std::mutex lock;
    std::vector<std::vector<int>> seen(kSenders);
    Event allIn(Event::ResetMode::Manual);
    int total = 0;
    WindowThread t([&](UINT m, WPARAM sender, LPARAM i) -> LRESULT {
        if (m != kPing) return 0;
        std::lock_guard g(lock);
        seen[sender].push_back(static_cast<int>(i));
        if (++total == kSenders * kEach) allIn.Set();
        return 0;
    });
    std::vector<std::unique_ptr<Thread>> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.push_back(std::make_unique<Thread>([&, s] {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessage(t.hwnd(), kPing, s, i));
        }));
    for (auto& s : senders) ASSERT_EQ(s->Join(20000), WAIT_OBJECT_0);
    ASSERT_EQ(allIn.Wait(20000), WAIT_OBJECT_0);
    std::vector<int> expected(kEach);
    for (int i = 0; i < kEach; ++i) expected[i] = i;
    for (int s = 0; s < kSenders; ++s) EXPECT_EQ(seen[s], expected) << "sender " << s;
}

TEST_F(MessagesTest, PostToAHandleOfAnotherProcessFails) {
    FnWindow w(nullptr);
    const HWND slot = w.handle() & 0x3FF;
    const HWND otherPid = ((GetCurrentProcessId() + 1) & 0x3FFFFF) << 10;
    EXPECT_FALSE(PostMessage(otherPid | slot, kPing, 0, 0));
    EXPECT_EQ(SendMessage(otherPid | slot, kPing, 0, 0), 0);
    EXPECT_FALSE(IsWindow(otherPid | slot));
}

TEST_F(MessagesTest, PostThreadMessageReachesTheThreadWithoutAWindow) {
    std::vector<MSG> got;
    Thread t([&] {
        MSG m;
        while (GetMessage(&m, 0, 0, 0) > 0) got.push_back(m);
    });
    EXPECT_TRUE(PostThreadMessage(t.Id(), kPing, 7, 8));
    EXPECT_TRUE(PostThreadMessage(t.Id(), WM_QUIT, 0, 0));
    ASSERT_EQ(t.Join(20000), WAIT_OBJECT_0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hwnd, 0u);
    EXPECT_EQ(got[0].message, kPing);
    EXPECT_EQ(got[0].wParam, 7u);
    EXPECT_EQ(got[0].lParam, 8);

    EXPECT_FALSE(PostThreadMessage(t.Id(), kPing, 0, 0)) << "the thread has ended";
}

TEST_F(MessagesTest, QuitComesAfterThePostsBeforeItAndEndsGetMessage) {
    FnWindow w(nullptr);
    ASSERT_TRUE(PostMessage(w.handle(), kPing, 1, 0));
    PostQuitMessage(3);
    ASSERT_TRUE(PostMessage(w.handle(), kPing, 2, 0));
    MSG m;
    ASSERT_EQ(GetMessage(&m, 0, 0, 0), 1);
    EXPECT_EQ(m.wParam, 1u);
    ASSERT_EQ(GetMessage(&m, 0, 0, 0), 1);
    EXPECT_EQ(m.wParam, 2u) << "posts are taken before the quit request, as on Windows";
    EXPECT_TRUE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    ASSERT_EQ(GetMessage(&m, 0, 0, 0), 0);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE)) << "the quit request is taken once";
    EXPECT_EQ(GetMessage(nullptr, 0, 0, 0), -1);
}

TEST_F(MessagesTest, GetMessageFiltersOnWindowAndRange) {
    FnWindow a(nullptr), b(nullptr);
    PostMessage(a.handle(), kPing, 1, 0);
    PostMessage(b.handle(), kPong, 2, 0);
    PostMessage(a.handle(), kPong, 3, 0);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, b.handle(), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
    ASSERT_TRUE(PeekMessage(&m, 0, kPong, kPong, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
    ASSERT_EQ(GetMessage(&m, 0, 0, 0), 1);
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
}

}  // namespace
