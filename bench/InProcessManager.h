#pragma once
// What the benchmarks that run the whole interface manager in their own process share: its
// directories and start, a window of ours that counts the messages of a range it receives (and keeps the last
// wParam of each), a bounded pump of Qt's loop (the GUI thread's messages), and the figures of
// the rounds.
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ManagerProgram.h"
#include "platform/Window.h"

namespace tkv_bench {

using Clock = std::chrono::steady_clock;

class CountingWindow final : public platform::Window {
public:
    CountingWindow(UINT first, UINT last) : first_(first), last_(last) {}
    std::map<UINT, int> seen;
    std::map<UINT, WPARAM> lastWParam;
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message >= first_ && message <= last_) {
            ++seen[message];
            lastWParam[message] = wParam;
            return 0;
        }
        return platform::Window::onMessage(message, wParam, lParam);
    }

private:
    UINT first_, last_;
};

// Runs Qt's loop until done holds; false when it did not within the limit.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A private suite and runtime directory under the temporary folder, named by tag and this
// process, set for the program (and HOME into the suite, so nothing touches a user's own);
// offscreen unless a Qt platform is named. The base folder, for the caller to remove.
inline std::string PrivateDirectories(const std::string& tag) {
    const std::string base =
        (std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(base + "/home");
    std::filesystem::create_directories(base + "/run");
    std::filesystem::permissions(base + "/run", std::filesystem::perms::owner_all);
    ::setenv("TKV_HOME", (base + "/home").c_str(), 1);
    ::setenv("TKV_RUNTIME_DIR", (base + "/run").c_str(), 1);
    ::setenv("HOME", (base + "/home").c_str(), 1);
    if (!::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return base;
}

// Starts the program as main() does (the Qt application and bridge exist); *closed is set when
// its frame has closed. Null, with the reason on standard error, when it did not start.
inline std::unique_ptr<trellan::ManagerProgram> StartManager(const char* bench, bool* closed) {
    trellan::ProgramOptions options;
    options.onClosed = [closed] { *closed = true; };
    auto program = std::make_unique<trellan::ManagerProgram>(std::move(options));
    std::string why;
    if (program->Start({}, &why) == trellan::CTrellan32App::Start::Run) return program;
    std::fprintf(stderr, "%s: the manager did not start: %s\n", bench, why.c_str());
    return nullptr;
}

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace tkv_bench
