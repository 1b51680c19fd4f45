// Shared fixtures of the manager's dialog tests: a private suite directory with an empty setup
// file and a private runtime directory, a CommHost that records what the dialogs ask of it, and
// a pump for the calling thread's window messages.
#pragma once

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/RuntimeDir.h>
#include <platform/Win.h>
#include <platform/profile.h>

#include "CommHost.h"
#include "Helpers.h"
#include "temp_dir.h"

namespace trellan::test {

class SuiteFixture : public ::testing::Test {
protected:
    SuiteFixture() {
        const std::string run = suite_.root() + "/run";
        mkdir(run.c_str(), 0700);
        if (const char* before = getenv("TKV_RUNTIME_DIR")) runtimeBefore_ = before;
        platform::SetEnvironment("TKV_RUNTIME_DIR", run.c_str());
        tkvtest::TempSuite::Write(suite_.home() + "/tkvsetup32.ini", "");
    }
    // The process's own runtime directory again (never none: the loaded client library may
    // resolve it at any time).
    ~SuiteFixture() override {
        platform::SetEnvironment("TKV_RUNTIME_DIR", runtimeBefore_.empty() ? nullptr : runtimeBefore_.c_str());
    }

    void Set(const char* section, const char* key, const std::string& value) {
        ASSERT_NE(WritePrivateProfileString(section, key, value.c_str(), "tkvsetup32.ini"), 0);
    }
    std::string Get(const char* section, const char* key) {
        char buffer[512];
        GetPrivateProfileString(section, key, "<none>", buffer, sizeof buffer, "tkvsetup32.ini");
        return buffer;
    }

    testing_platform::Watchdog watchdog_;
    tkvtest::TempSuite suite_;
    std::string runtimeBefore_;
};

// Records every call that acts (queries are answered from its fields), one line each.
class RecordingHost : public CommHost {
public:
    void ClearQueue(int queue) override { Add("ClearQueue " + std::to_string(queue)); }
    BOOL DiagSync(HWND window, UINT message) override {
        Add("DiagSync " + Name(window) + " " + std::to_string(message));
        return TRUE;
    }
    BOOL RegisterForNotify(HWND window, UINT message, int category) override {
        Add("RegisterForNotify " + Name(window) + " " + std::to_string(message) + " " + std::to_string(category));
        return TRUE;
    }
    BOOL RegisterForEvent(HWND window, UINT message, std::uint32_t eventId) override {
        Add("RegisterForEvent " + Name(window) + " " + std::to_string(message) + " " + std::to_string(eventId));
        return TRUE;
    }
    int IsPlatformInConfig(int platform) override { return inConfig.count(platform) ? 1 : 0; }
    void ChangeSystemMode(int mode, int platform) override {
        Add("ChangeSystemMode " + std::to_string(mode) + " " + std::to_string(platform));
    }
    int CurrentSystemMode() override { return systemMode; }
    void ResyncPlatform(int platform) override { Add("ResyncPlatform " + std::to_string(platform)); }
    void ShowTimedMessage(const std::string& text, DWORD ms) override {
        Add("ShowTimedMessage " + text + " " + std::to_string(ms));
    }
    void RaiseWindow(HWND window) override { Add("RaiseWindow " + Name(window)); }

    // The calls since the last Take.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(calls_);
        return out;
    }

    std::set<int> inConfig;
    int systemMode = 3;
    HWND own = 0;  // written as "own" in the lines

private:
    void Add(std::string line) { calls_.push_back(std::move(line)); }
    std::string Name(HWND window) const { return window == own && own ? "own" : std::to_string(window); }
    std::vector<std::string> calls_;
};

// Handles what has been posted (and what timers are due) for this thread's windows.
inline void Pump() {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
}

// A window that keeps what was posted or sent to it.
struct TargetWindow {
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool operator==(const Message&) const = default;
    };
    std::vector<Message> received;
    testing_platform::FnWindow window{[this](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        received.push_back({m, w, l});
        return 0;
    }};
    HWND handle() const { return window.handle(); }
};

}  // namespace trellan::test
