// The features dialog without widgets: who may change what, and what "Apply" does. The driver's
// switches and its trace window are reached through a small interface.
#pragma once

#include <string>
#include <vector>

namespace corbel::ui {

// The driver library's process-wide settings that the features dialog changes.
struct DriverUiSettings {
    int traceLevel = 2;       // 1 Verbose, 2 None; remembered (one trace mode governs both libraries)
    int traceAutoScroll = 3;  // 3 on, 4 off
    int monitor = 1;          // line monitor: 0 on, 1 off
    int fileLogging = 0;      // 0 on, 1 off; remembered only
};

class FeaturesTarget {
public:
    virtual ~FeaturesTarget() = default;
    virtual void SetLineMonitor(bool on) = 0;
    virtual void SetTraceAutoScroll(bool on) = 0;
    // The driver's trace window: true when a window captioned "Brannoc Tracing" exists.
    virtual bool TraceWindowExists() = 0;
    virtual void ShowTraceWindow() = 0;    // brings the existing one up
    virtual void CreateTraceWindow() = 0;  // creates and shows it
    virtual void DestroyTraceWindow() = 0;
    // The line monitor's window "Data Communications": created the first time, raised later.
    virtual void ShowMonitorWindow() = 0;
    virtual void DestroyMonitorWindow() = 0;
};

class FeaturesLogic {
public:
    enum : int {
        kDialogId = 124,
        kComboId = 1001,
        kApplyId = 1008,
        kExitId = 1,
        kNormalId = 1054,
        kVerboseId = 1055,
        kNoneId = 1056,
        kScrollOnId = 1057,
        kScrollOffId = 1058,
        kMonitorOnId = 1059,
        kMonitorOffId = 1060,
        kMonitorScrollOnId = 1062,
        kMonitorScrollOffId = 1063,
        kLoggingOnId = 1061,
        kLoggingOffId = 1064,
    };
    static const std::vector<std::string>& Items();
    static constexpr int kDefaultFullAccessLock = 219;

    // Construction: the radio choices from the current settings.
    FeaturesLogic(DriverUiSettings& settings, FeaturesTarget& target);
    ~FeaturesLogic();
    FeaturesLogic(const FeaturesLogic&) = delete;
    FeaturesLogic& operator=(const FeaturesLogic&) = delete;

    // Opening: "None" selected; TKVCORE FullAccess, EngineeringFeatures and the lock value
    // FullAccessLock (219) read.
    void Open();
    bool fullAccess() const { return fullAccess_; }
    bool engineeringFeatures() const { return engineering_; }

    void SelectItem(int index) { item_ = index; }
    int selectedItem() const { return item_; }
    // A radio button was clicked.
    void OnRadio(int id);
    // The checked button of each group, by control id.
    int traceModeRadio() const { return traceMode_; }
    int scrollRadio() const { return scroll_; }
    int monitorRadio() const { return monitor_; }
    int monitorScrollRadio() const { return monitorScroll_; }
    int loggingRadio() const { return logging_; }

    // With full access, also shows the monitor's window when the monitor goes on.
    void Apply();

private:
    void SetMonitor(bool on);
    DriverUiSettings& settings_;
    FeaturesTarget& target_;
    bool fullAccess_ = false;
    bool engineering_ = false;
    bool createdTrace_ = false;
    bool shownMonitor_ = false;
    int item_ = 0;
    int traceMode_;
    int scroll_ = kScrollOnId;
    int monitor_;
    int monitorScroll_ = kMonitorScrollOnId;
    int logging_;
};

}  // namespace corbel::ui
