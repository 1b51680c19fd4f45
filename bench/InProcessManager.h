#pragma once
// What the benchmarks that run the whole interface manager in their own process share: a window
// of ours that counts the messages of a range it receives (and keeps the last wParam of each),
// a bounded pump of Qt's loop (the GUI thread's messages), and the figures of the rounds.
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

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

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace tkv_bench
