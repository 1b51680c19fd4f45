#pragma once
// What the benchmarks that run the whole interface manager in their own process share: its
// start, a window of ours that counts the messages of a range it receives (and keeps the last
// wParam of each), a bounded pump of Qt's loop (the GUI thread's messages), and the figures of
// the rounds.
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
