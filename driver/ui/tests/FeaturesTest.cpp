/*
 * FeaturesLogic runs here without a real dialog, over a DriverUiSettings and a target that records
 * what it is told. The tests set the access keys in the ini where they need them, open the logic,
 * then select items, click radios and apply, and compare the exact order of the recorded calls.
 * Settings and target must outlive the logic, because its end still calls the target and a later
 * dialog starts from the same settings.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FeaturesLogic.h"
#include "TestEnv.h"

namespace corbel::ui {
namespace {

// Records the switch and trace window calls in one list, so their order can be checked. The exists
// flag follows create and destroy, which is what lets a second Apply find the window and show it
// instead of creating another.
struct FakeTarget : FeaturesTarget {
    std::vector<std::string> calls;
    bool exists = false;
    void SetLineMonitor(bool on) override { calls.push_back(on ? "monitor on" : "monitor off"); }
    void SetTraceAutoScroll(bool on) override { calls.push_back(on ? "scroll on" : "scroll off"); }
    bool TraceWindowExists() override { return exists; }
    void ShowTraceWindow() override { calls.push_back("show"); }
    void CreateTraceWindow() override {
        calls.push_back("create");
        exists = true;
    }
    void DestroyTraceWindow() override {
        calls.push_back("destroy");
        exists = false;
    }
    // The monitor's window, apart from the switches.
    std::vector<std::string> windowCalls;
    void ShowMonitorWindow() override { windowCalls.push_back("show monitor"); }
    void DestroyMonitorWindow() override { windowCalls.push_back("destroy monitor"); }
};

class Features : public test::SuiteFixture {};

// The position of the trace item in the selection list, the only item used here that opens a
// window on Apply.
constexpr int kDisplayTraces = 5;

TEST_F(Features, FullAccessFollowsTheLockSetting) {
    // Full access needs a value at or above the lock, while the engineering features need exactly
    // the lock's value. With the default lock, 219 gives both, 220 gives full access alone and 218
    // neither; raising the lock to 500 takes both away from 219.
    struct Case {
        const char* access;  // nullptr: unset
        const char* lock;    // nullptr: the default 219
        bool full;
        bool engineering;
    } cases[] = {
        {nullptr, nullptr, false, false}, {"218", nullptr, false, false}, {"219", nullptr, true, true},
        {"220", nullptr, true, false},    {"219", "500", false, false},   {"500", "500", true, true},
        {"7", "5", true, false},
    };
    for (const Case& c : cases) {
        // A null key deletes the whole section, so an unset value in this case cannot be filled by
        // a key that an earlier case wrote.
        WritePrivateProfileString("TKVCORE", nullptr, nullptr, "tkvsetup32.ini");
        if (c.access) Set("TKVCORE", "FullAccess", c.access);
        if (c.lock) Set("TKVCORE", "FullAccessLock", c.lock);
        DriverUiSettings settings;
        FakeTarget target;
        FeaturesLogic logic(settings, target);
        logic.Open();
        EXPECT_EQ(logic.fullAccess(), c.full) << (c.access ? c.access : "-") << "/" << (c.lock ? c.lock : "-");
        EXPECT_EQ(logic.engineeringFeatures(), c.engineering) << (c.access ? c.access : "-");
        logic.SelectItem(kDisplayTraces);
        logic.Apply();
        EXPECT_EQ(target.calls.empty(), !c.full);
    }
}

TEST_F(Features, ApplyShowsOneTraceWindowAndSetsTheSwitches) {
    Set("TKVCORE", "FullAccess", "219");
    DriverUiSettings settings;
    FakeTarget target;
    {
        FeaturesLogic logic(settings, target);
        logic.Open();
        EXPECT_EQ(logic.selectedItem(), 0);
        EXPECT_EQ(logic.traceModeRadio(), FeaturesLogic::kNoneId);
        EXPECT_EQ(logic.monitorRadio(), FeaturesLogic::kMonitorOffId);
        EXPECT_EQ(logic.scrollRadio(), FeaturesLogic::kScrollOnId);
        logic.SelectItem(kDisplayTraces);
        logic.Apply();
        logic.Apply();
        // The first Apply finds no window and creates it; the second finds it and only shows it.
        // Both then send the scroll and monitor switches, even when these have not changed.
        EXPECT_EQ(target.calls,
                  (std::vector<std::string>{"create", "scroll on", "monitor off", "show", "scroll on", "monitor off"}));
        target.calls.clear();
        logic.OnRadio(FeaturesLogic::kScrollOffId);
        EXPECT_TRUE(target.calls.empty()) << "the scroll group acts only through Apply";
        logic.OnRadio(FeaturesLogic::kMonitorOnId);
        EXPECT_EQ(target.calls, std::vector<std::string>{"monitor on"});
        logic.SelectItem(1);  // "RPC Tests" does nothing of its own
        logic.Apply();
        // The first entry comes from the radio click. Apply adds the other two, and with this item
        // selected there is no create or show before them.
        EXPECT_EQ(target.calls, (std::vector<std::string>{"monitor on", "scroll off", "monitor on"}));
        // The settings keep a number for the chosen button: scroll is 3 for on and 4 for off,
        // monitor 0 for on and 1 for off, so zero does not mean off.
        EXPECT_EQ(settings.traceAutoScroll, 4);
        EXPECT_EQ(settings.monitor, 0);
        logic.OnRadio(FeaturesLogic::kVerboseId);
        logic.OnRadio(FeaturesLogic::kLoggingOffId);
        EXPECT_EQ(settings.traceLevel, 1);
        EXPECT_EQ(settings.fileLogging, 1);
        target.calls.clear();
    }
    // The list was cleared just before the scope closed, so this single call comes from the
    // logic's destruction.
    EXPECT_EQ(target.calls, std::vector<std::string>{"destroy"}) << "the dialog takes its trace window along";

    // A later dialog starts from the settings the first one left.
    FeaturesLogic again(settings, target);
    EXPECT_EQ(again.traceModeRadio(), FeaturesLogic::kVerboseId);
    EXPECT_EQ(again.monitorRadio(), FeaturesLogic::kMonitorOnId);
    EXPECT_EQ(again.loggingRadio(), FeaturesLogic::kLoggingOffId);
    // Scrolling is the exception: the first dialog left it off, yet a new one starts with it on.
    EXPECT_EQ(again.scrollRadio(), FeaturesLogic::kScrollOnId);
}

TEST_F(Features, TurningTheMonitorOnShowsItsWindowWhichGoesWithTheDialog) {
    using Calls = std::vector<std::string>;
    Set("TKVCORE", "FullAccess", "219");
    DriverUiSettings settings;
    FakeTarget target;
    {
        FeaturesLogic logic(settings, target);
        logic.Open();
        logic.Apply();  // "Off": no window
        logic.OnRadio(FeaturesLogic::kMonitorOffId);
        EXPECT_TRUE(target.windowCalls.empty());
        logic.OnRadio(FeaturesLogic::kMonitorOnId);
        EXPECT_EQ(target.windowCalls, Calls{"show monitor"});
        // Applying with the monitor on asks for the window again, so the target must accept a
        // repeated show.
        logic.Apply();
        EXPECT_EQ(target.windowCalls, (Calls{"show monitor", "show monitor"}));
        logic.OnRadio(FeaturesLogic::kMonitorOffId);
        EXPECT_EQ(target.calls.back(), "monitor off");
        EXPECT_EQ(target.windowCalls.size(), 2u) << "Off leaves the window open";
    }
    EXPECT_EQ(target.windowCalls.back(), "destroy monitor");

    // Without full access the window never shows, and nothing is destroyed with the dialog.
    Set("TKVCORE", "FullAccess", "0");
    // A fresh target keeps the first dialog's window calls out of the final check.
    FakeTarget locked;
    {
        FeaturesLogic logic(settings, locked);
        logic.Open();
        logic.OnRadio(FeaturesLogic::kMonitorOnId);
        logic.Apply();
    }
    EXPECT_TRUE(locked.windowCalls.empty());
}

TEST_F(Features, WithoutFullAccessRadiosChangeNothing) {
    DriverUiSettings settings;
    FakeTarget target;
    FeaturesLogic logic(settings, target);
    logic.Open();
    for (int id : {1055, 1059, 1061, 1064, 1058}) logic.OnRadio(id);
    logic.Apply();
    EXPECT_TRUE(target.calls.empty());
    // These four are the defaults of a new DriverUiSettings, so equality shows that no click was
    // stored.
    EXPECT_EQ(settings.traceLevel, 2);
    EXPECT_EQ(settings.monitor, 1);
    EXPECT_EQ(settings.fileLogging, 0);
    EXPECT_EQ(settings.traceAutoScroll, 3);
    EXPECT_EQ(logic.monitorRadio(), FeaturesLogic::kMonitorOnId) << "the buttons still move";
}

}  // namespace
}  // namespace corbel::ui
