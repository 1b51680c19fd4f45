#pragma once
// Steps the walk's cases share: keys then the three checks, typing and the mouse, the manager's
// lines and boxes, the machine peer's record of its calls, a window's place and size, the
// configuration read's dialog, and the start Stand Alone or on a Local line. Same X session,
// programs and checks as WalkTest.cpp (WalkFixture.h).
#include <regex>

#include "WalkFixture.h"
#include "WalkPicture.h"

namespace walk {

class WalkSteps : public Walk {
protected:
    // Keys, then the three checks with the window that should then be active.
    bool Step(const std::string& what, const std::vector<std::string>& keys, const std::string& active,
              Link link = Link::Up) {
        if (!keys.empty()) Keys(keys);
        const bool ok = Check(what, active, link);
        if (!ok) StepFailed(what);
        return ok;
    }
    // What a case keeps of a step that failed (pictures, say): nothing here.
    virtual void StepFailed(const std::string& /*what*/) {}
    // Text typed into the focused field, as a person types it.
    void Type(const std::string& text) {
        ASSERT_TRUE(x->Xdotool({"type", "--delay", "60", text}));
        std::this_thread::sleep_for(200ms);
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
    // How often the manager has written the line (that begins with) text.
    int Count(const std::string& text) const {
        const std::string err = manager->Err();
        int n = 0;
        for (auto at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    }
    // How often the manager has shown the box with that caption and text.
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
            << "the configuration read showed no Reading Configuration\n"
            << DescribeWindows();
        ASSERT_TRUE(Activate("Reading Configuration"));
        ASSERT_TRUE(Step("start: Reading Configuration", {}, "Reading Configuration", link));
        Keys({"Return"});
        ASSERT_TRUE(Gone("Reading Configuration", manager->Pid()));
    }
    // The link is up: the configuration read's dialog, when it shows, is closed as a person does
    // (Escape); then the frame is active and the manager serves.
    void AfterLinkEstablished(const std::string& step) {
        if (WaitFind("Reading Configuration", 8s)) {
            Check(step + ": Reading Configuration", "Reading Configuration");
            Keys({"Escape"});
            EXPECT_TRUE(Gone("Reading Configuration", manager->Pid()));
        }
        Check(step + ": the frame", kFrame);
    }
    // The manager linked, the probe, and the first configuration read's dialog (waited for
    // within reading) closed.
    void StartStandAlone(std::chrono::milliseconds reading = 30s) {
        ASSERT_NO_FATAL_FAILURE(StartManager());
        ASSERT_TRUE(manager->WaitFor("Trellan32: link established", 60s)) << manager->Err();
        ASSERT_NO_FATAL_FAILURE(StartProbe());
        ASSERT_NO_FATAL_FAILURE(CloseReadingConfiguration(reading));
        ASSERT_TRUE(Step("start", {}, kFrame));
    }
    // The machine peer on a Local line, the manager linked to it, the probe, and the first
    // configuration read's dialog closed: where the walks over a real line begin.
    void StartOnTheLine(std::chrono::milliseconds reading = 30s) {
        ASSERT_NO_FATAL_FAILURE(StartPeer());
        ASSERT_NO_FATAL_FAILURE(StartStandAlone(reading));
    }
    // The machine's record of the requests its service received for a routine: how many, and
    // the last one's argument bytes in hexadecimal.
    std::pair<long, std::string> CallRecord(const std::string& service, int routine) {
        const std::string line = peer->Ask("calls " + service + " " + std::to_string(routine), 5s);
        std::smatch m;
        if (!std::regex_match(line, m, std::regex("calls \\S+ [0-9]+: ([0-9]+)(, last (.*))?"))) {
            ADD_FAILURE() << "no record of the machine's calls: \"" << line << "\"";
            return {-1, ""};
        }
        return {std::stol(m[1]), m[3]};
    }
    // How many requests its service received for a routine.
    long Calls(const std::string& service, int routine) { return CallRecord(service, routine).first; }
    // The height the Job Queue's lines take once it has stopped changing (0: no lines).
    int JobLinesHeight() {
        auto w = Find("Job Queue", manager->Pid());
        if (!w) return 0;
        const std::optional<Picture> p = SettledPicture(*x, w->id);
        return p ? ListTextHeight(*p) : 0;
    }
};

}  // namespace walk
