// Handles, FindWindow, properties and DestroyWindow.
#include <gtest/gtest.h>

#include <set>

#include "Helpers.h"

using namespace testing_platform;
using platform::Event;
using platform::Thread;

namespace {

// Checks how windows are registered, found and destroyed, mostly by creating them on the test's
// own thread and calling the Win32-style functions on their handles. The handle slots are shared
// by the whole process, so the tests that count slots need every earlier window to be gone. Posts
// go to the queue of the thread that owns the window, which a test reads back with PeekMessage.
// Where ownership or lookup across threads matters, a second thread makes the calls or owns the
// window, and is joined before its results are read.
class WindowTest : public ::testing::Test {
protected:
    Watchdog watchdog;
};

TEST_F(WindowTest, HandleCarriesThePidAndASlotThatIsReusedLast) {
    auto first = std::make_unique<FnWindow>(nullptr);
    const HWND h = first->handle();
    EXPECT_NE(h, 0u);
    // The low 10 bits hold the slot and the 22 bits above them the process id: pid 5000 with slot
    // 3 gives 5000 * 1024 + 3 = 5120003.
    EXPECT_EQ(h >> 10, GetCurrentProcessId() & 0x3FFFFF);
    first.reset();

    // Every other slot is used before the freed one comes back.
    std::set<HWND> seen;
    // Each window dies at the end of its round, yet the next one must get another slot. These 1023
    // handles and h make up all 1024 slots, so the window created after the loop must get h again.
    for (int i = 0; i < 1023; ++i) {
        FnWindow w(nullptr);
        EXPECT_NE(w.handle(), h);
        EXPECT_NE(w.handle(), 0u);
        seen.insert(w.handle());
    }
    EXPECT_EQ(seen.size(), 1023u);
    FnWindow again(nullptr);
    EXPECT_EQ(again.handle(), h);
}

TEST_F(WindowTest, AnOldObjectOfADestroyedWindowLeavesTheSlotsNewWindowAlone) {
    // DestroyWindow frees the slot at once; the object itself may die much later, after the slot
    // (and so the same handle) has gone to another window.
    auto stale = std::make_unique<platform::Window>();
    const HWND h = stale->handle();
    ASSERT_TRUE(DestroyWindow(h));
    std::unique_ptr<FnWindow> reuser;
    // Windows that miss are destroyed at once, so the loop walks through the slots; 1024 creations
    // are enough to reach the freed one. Moving the match into reuser keeps it alive and ends the
    // loop.
    for (int i = 0; i < 1024 && !reuser; ++i) {
        auto w = std::make_unique<FnWindow>(nullptr);
        if (w->handle() == h) reuser = std::move(w);
    }
    ASSERT_TRUE(reuser) << "the freed slot came back";
    // The old object's destructor runs while its handle value belongs to reuser, so cleaning up by
    // handle alone would remove the wrong window.
    stale.reset();
    EXPECT_TRUE(IsWindow(h));
    EXPECT_TRUE(PostMessage(h, WM_USER, 0, 0));
    MSG m;
    EXPECT_TRUE(PeekMessage(&m, h, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, UnregisterHandsBackTheWindowsPostsInOrder) {
    FnWindow other(nullptr);
    auto w = std::make_unique<platform::Window>();
    const HWND h = w->handle();
    ASSERT_TRUE(PostMessage(h, WM_USER, 1, 0));
    ASSERT_TRUE(PostMessage(other.handle(), WM_USER, 2, 0));
    ASSERT_TRUE(PostMessage(h, WM_USER + 1, 3, 0));
    const std::vector<MSG> left = w->Unregister();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].message, WM_USER);
    EXPECT_EQ(left[0].wParam, 1u);
    EXPECT_EQ(left[1].message, WM_USER + 1);
    EXPECT_EQ(left[1].wParam, 3u);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, WM_USER, 4, 0)) << "refused from now on: the poster keeps its payload";
    EXPECT_TRUE(w->Unregister().empty());
    w.reset();
    MSG m;
    // A window handle of 0 matches posts to any window of this thread, so a leftover post for h
    // would show up here or in the last PeekMessage.
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u) << "the other window's post stays";
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, TooManyWindowsIsAClearError) {
    std::vector<std::unique_ptr<FnWindow>> all;
    for (int i = 0; i < 1024; ++i) all.push_back(std::make_unique<FnWindow>(nullptr));
    EXPECT_THROW(FnWindow(nullptr), std::runtime_error);
    all.pop_back();
    EXPECT_NO_THROW(FnWindow(nullptr));
}

TEST_F(WindowTest, OwnerThreadAndProcess) {
    WindowThread t(nullptr);
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(t.hwnd(), &pid), t.tid());
    EXPECT_EQ(pid, GetCurrentProcessId());
    EXPECT_NE(t.tid(), GetCurrentThreadId());
    EXPECT_EQ(GetWindowThreadProcessId(0, &pid), 0u);
}

TEST_F(WindowTest, FindWindowByClassOrTitleFromAnotherThread) {
    WindowThread core(nullptr, "TkvCoreWindow", "");
    WindowThread trace(nullptr, "", "Brannoc Tracing");
    // oldTitle starts at 1 so that the later check for 0 proves the lookup ran and found nothing.
    HWND byClass = 0, byTitle = 0, byBoth = 0, none = 0, renamed = 0, oldTitle = 1;
    Thread other([&] {
        byClass = FindWindow("TkvCoreWindow", nullptr);
        byTitle = FindWindow(nullptr, "Brannoc Tracing");
        // The class belongs to one window and the title to the other; both must match on the same
        // window, so this finds none.
        byBoth = FindWindow("TkvCoreWindow", "Brannoc Tracing");
        none = FindWindow(nullptr, "brannoc tracing");
        SetWindowText(trace.hwnd(), "FTP Status monitor");
        renamed = FindWindow(nullptr, "FTP Status monitor");
        oldTitle = FindWindow(nullptr, "Brannoc Tracing");
    });
    ASSERT_EQ(other.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(byClass, core.hwnd());
    EXPECT_EQ(byTitle, trace.hwnd());
    EXPECT_EQ(byBoth, 0u);
    EXPECT_EQ(none, 0u) << "titles compare byte for byte";
    EXPECT_EQ(renamed, trace.hwnd());
    EXPECT_EQ(oldTitle, 0u);

    trace.Stop();
    EXPECT_EQ(FindWindow(nullptr, "FTP Status monitor"), 0u) << "gone with its thread";
}

TEST_F(WindowTest, FindWindowTakesTheOldestMatch) {
    FnWindow a(nullptr, "Same"), b(nullptr, "Same");
    EXPECT_EQ(FindWindow("Same", nullptr), a.handle());
}

TEST_F(WindowTest, PropertiesDoNotWaitForABusyOwner) {
    Gate release;
    Event ready(Event::ResetMode::Manual);
    HWND h = 0;
    Thread owner([&] {
        FnWindow w(nullptr);
        h = w.handle();
        // h is written before the event is set, so the test thread reads it only after the wait.
        // The owner then blocks without reading messages, and a property call that needed its
        // message loop would hang.
        ready.Set();
        ASSERT_TRUE(release.WaitOpen());
    });
    ASSERT_EQ(ready.Wait(20000), WAIT_OBJECT_0);
    EXPECT_TRUE(SetProp(h, "TraceMode", 4));
    EXPECT_EQ(GetProp(h, "TraceMode"), 4);
    EXPECT_EQ(GetProp(h, "Other"), 0);
    EXPECT_EQ(RemoveProp(h, "TraceMode"), 4);
    EXPECT_EQ(GetProp(h, "TraceMode"), 0);
    EXPECT_FALSE(SetProp(h, nullptr, 1));
    release.Open();
    ASSERT_EQ(owner.Join(20000), WAIT_OBJECT_0);
    EXPECT_FALSE(SetProp(h, "TraceMode", 1));
    EXPECT_EQ(GetProp(h, "TraceMode"), 0);
}

TEST_F(WindowTest, OnlyTheOwnerDestroysAWindowAndItGetsWmDestroy) {
    std::vector<UINT> got;
    FnWindow w([&](UINT m, WPARAM, LPARAM) -> LRESULT { return got.push_back(m), 0; });
    BOOL fromOther = TRUE;
    Thread other([&] { fromOther = DestroyWindow(w.handle()); });
    ASSERT_EQ(other.Join(20000), WAIT_OBJECT_0);
    EXPECT_FALSE(fromOther);
    EXPECT_TRUE(IsWindow(w.handle()));

    // Nothing here pumps messages, so WM_DESTROY must reach the handler from within DestroyWindow,
    // and this post must never reach it.
    PostMessage(w.handle(), WM_USER, 0, 0);
    ASSERT_TRUE(DestroyWindow(w.handle()));
    EXPECT_EQ(got, std::vector<UINT>{WM_DESTROY});
    EXPECT_FALSE(IsWindow(w.handle()));
    EXPECT_FALSE(DestroyWindow(w.handle()));
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE)) << "posts to a destroyed window are dropped";
}

}  // namespace
