#pragma once
// Test fixtures: a watchdog, windows with a handler given as a function, and a thread that owns a
// window and pumps its queue.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Win.h"

namespace testing_platform {

using namespace std::chrono_literals;

// For a test process that stands for a program taking what other processes post (the test looks
// at what arrives): while the object lives, the process takes every foreign post; then it names
// no list again and takes none.
inline bool TakeEveryForeignPost(const MSG&, DWORD) { return true; }
class TakeForeignPosts {
public:
    TakeForeignPosts() { platform::SetProcessForeignPostFilter(&TakeEveryForeignPost); }
    ~TakeForeignPosts() { platform::SetProcessForeignPostFilter(nullptr); }
    TakeForeignPosts(const TakeForeignPosts&) = delete;
    TakeForeignPosts& operator=(const TakeForeignPosts&) = delete;
};

// Ends the process when a test hangs, so no wait in a test can block for ever.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = 60s)
        : thread_([this, limit] {
              std::unique_lock l(lock_);
              if (!cv_.wait_for(l, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: test still running after %llds\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard g(lock_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Bounded real-time wait for the tests' own hand-offs (not a wait point of the platform).
class Gate {
public:
    void Open() {
        {
            std::lock_guard g(lock_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool WaitOpen(std::chrono::milliseconds limit = 20s) {
        std::unique_lock l(lock_);
        return cv_.wait_for(l, limit, [this] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool open_ = false;
};

using Handler = std::function<LRESULT(UINT, WPARAM, LPARAM)>;

class FnWindow : public platform::Window {
public:
    explicit FnWindow(Handler h, std::string cls = {}, std::string title = {})
        : Window(std::move(cls), std::move(title)), handler_(std::move(h)) {}
    ~FnWindow() override { DestroyWindow(handle()); }
    LRESULT onMessage(UINT m, WPARAM w, LPARAM l) override { return handler_ ? handler_(m, w, l) : 0; }

private:
    Handler handler_;
};

// A thread owning one window, running GetMessage/DispatchMessage until WM_QUIT.
class WindowThread {
public:
    explicit WindowThread(Handler h, std::string cls = {}, std::string title = {}) {
        platform::Event ready(platform::Event::ResetMode::Manual);
        thread_.Start([&, h = std::move(h), cls = std::move(cls), title = std::move(title)] {
            FnWindow w(h, cls, title);
            hwnd_ = w.handle();
            ready.Set();
            MSG m;
            while (GetMessage(&m, 0, 0, 0) > 0) DispatchMessage(&m);
        });
        ready.Wait(20000);
    }
    ~WindowThread() { Stop(); }
    void Stop() {
        if (!thread_.Running()) return;
        PostThreadMessage(thread_.Id(), WM_QUIT, 0, 0);
        thread_.Join(20000);
    }
    HWND hwnd() const { return hwnd_; }
    DWORD tid() const { return thread_.Id(); }

private:
    platform::Thread thread_;
    HWND hwnd_ = 0;
};

}  // namespace testing_platform
