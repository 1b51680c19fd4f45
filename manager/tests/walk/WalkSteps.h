#pragma once
// Steps the walk's cases of windows reopened, commands without a selection and windows over
// modal ones share: keys then the three checks, the mouse, the machine peer's record of its
// calls, a window's place and size, and the start on a Local line. Same X session, programs
// and checks as WalkTest.cpp (WalkFixture.h).
#include <regex>

#include "WalkFixture.h"
#include "WalkPicture.h"

namespace walk {

// The top of the first line of text in the window's largest white area (a list's background),
// -1 when there is none.
inline int FirstInkRow(const Picture& p) {
    int left = p.w, right = -1, top = -1;
    for (int y = 0; y < p.h; ++y) {
        int white = 0, first = -1, last = -1;
        for (int x = 0; x < p.w; ++x)
            if (p.At(x, y) == 0xffffff) {
                ++white;
                if (first < 0) first = x;
                last = x;
            }
        if (white < p.w / 3) continue;
        if (top < 0) top = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0) return -1;
    for (int y = top; y < p.h; ++y)
        for (int x = left; x <= right; ++x)
            if (Picture::Luma(p.At(x, y)) < 96) return y;
    return -1;
}

class WalkSteps : public Walk {
protected:
    bool Step(const std::string& what, const std::vector<std::string>& keys, const std::string& active,
              Link link = Link::Up) {
        if (!keys.empty()) Keys(keys);
        return Check(what, active, link);
    }
    // A click (button 1 left, 3 right; count 2 a double-click) at a point of the window titled
    // title, relative to its top-left corner.
    void Click(const std::string& title, int dx, int dy, int button = 1, int count = 1) {
        auto w = Find(title, manager->Pid());
        ASSERT_TRUE(w.has_value()) << title;
        ASSERT_TRUE(x->Xdotool({"mousemove", std::to_string(w->rect.x + dx), std::to_string(w->rect.y + dy)}));
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(x->Xdotool({"click", "--repeat", std::to_string(count), "--delay", "80", std::to_string(button)}));
        std::this_thread::sleep_for(300ms);
    }
    std::optional<Window> WaitFind(const std::string& title, std::chrono::milliseconds limit) {
        for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(200ms))
            if (auto w = Find(title, manager->Pid())) return w;
        return std::nullopt;
    }
    // The window's place and size once it has stopped moving: alike for quiet (read every
    // 300 ms), within limit.
    std::optional<Rect> Settled(const std::string& title, std::chrono::milliseconds quiet = 300ms,
                                std::chrono::milliseconds limit = 5s) {
        std::optional<Window> last = WaitFind(title, 10s);
        auto since = Clock::now();
        for (auto end = Clock::now() + limit; last && Clock::now() < end;) {
            std::this_thread::sleep_for(300ms);
            std::optional<Window> now = Find(title, manager->Pid());
            if (!now) return std::nullopt;
            if (now->rect.x == last->rect.x && now->rect.y == last->rect.y && now->rect.w == last->rect.w &&
                now->rect.h == last->rect.h) {
                if (Clock::now() - since >= quiet) return now->rect;
            } else {
                since = Clock::now();
            }
            last = now;
        }
        return last ? std::optional<Rect>(last->rect) : std::nullopt;
    }
    static std::string Describe(const Rect& r) {
        return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h);
    }
    static bool Alike(const Rect& a, const Rect& b) {
        return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.w - b.w) <= 1 &&
               std::abs(a.h - b.h) <= 1;
    }
    int Count(const std::string& text) const {
        const std::string err = manager->Err();
        int n = 0;
        for (auto at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    }
    int Boxes(const std::string& caption, const std::string& text) const {
        return Count("Trellan32: message box: " + caption + ": " + text);
    }
    bool BoxShown(const std::string& caption, const std::string& text, int before,
                  std::chrono::milliseconds within = 10s) {
        for (auto end = Clock::now() + within; Clock::now() < end; std::this_thread::sleep_for(100ms))
            if (Boxes(caption, text) > before) return true;
        return false;
    }
    // The configuration read's dialog, which every read shows (it stays until it is closed),
    // closed with its button.
    void CloseReadingConfiguration(std::chrono::milliseconds within, Link link = Link::Up) {
        ASSERT_TRUE(WaitFind("Reading Configuration", within))
            << "the configuration read showed no Reading Configuration\n" << DescribeWindows();
        ASSERT_TRUE(Activate("Reading Configuration"));
        ASSERT_TRUE(Step("start: Reading Configuration", {}, "Reading Configuration", link));
        Keys({"Return"});
        ASSERT_TRUE(Gone("Reading Configuration", manager->Pid()));
    }
    void StartStandAlone() {
        ASSERT_NO_FATAL_FAILURE(StartManager());
        ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
        ASSERT_NO_FATAL_FAILURE(StartProbe());
        ASSERT_NO_FATAL_FAILURE(CloseReadingConfiguration(30s));
        ASSERT_TRUE(Step("start", {}, kFrame));
    }
    // The machine peer on a Local line, the manager linked to it, the probe, and the first
    // configuration read's dialog closed.
    void StartOnTheLine() {
        ASSERT_NO_FATAL_FAILURE(StartPeer());
        ASSERT_NO_FATAL_FAILURE(StartStandAlone());
    }
    // The machine's record of the requests its service received for a routine: how many.
    long Calls(const std::string& service, int routine) {
        const std::string line = peer->Ask("calls " + service + " " + std::to_string(routine), 5s);
        std::smatch m;
        if (!std::regex_match(line, m, std::regex("calls \\S+ [0-9]+: ([0-9]+)(, last .*)?"))) {
            ADD_FAILURE() << "no record of the machine's calls: \"" << line << "\"";
            return -1;
        }
        return std::stol(m[1]);
    }
    // The height the Job Queue's lines take once it has stopped changing (0: no lines).
    int JobLinesHeight() {
        auto w = Find("Job Queue", manager->Pid());
        if (!w) return 0;
        const std::optional<Picture> p = SettledPicture(*x, w->id);
        return p ? ListTextHeight(*p) : 0;
    }
};

}  // namespace walk
