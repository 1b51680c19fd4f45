/*
 * Keeps the features dialog's choices and decides which of them take effect. A click on a known
 * radio button is remembered, but the settings and the target are touched only with full access,
 * which stays off until Open() reads it from the setup. Trace level, line monitor and file logging
 * then change on the click, while trace scrolling waits for Apply(). The target must outlive this
 * object, because the destructor still closes windows through it.
 */
#include "FeaturesLogic.h"

#include "Settings.h"

namespace corbel::ui {

const std::vector<std::string>& FeaturesLogic::Items() {
    static const std::vector<std::string> items = {
        "None",           "RPC Tests",      "LTP Test",           "Datalink Test",    "FTP Engineering Transfer",
        "Display Traces", "Runtime Access", "RPC Clients Report", "RPC Server Report"};
    return items;
}

// A trace level other than 1 or 2 selects "Normal", and a monitor or logging value other than 0
// selects "off".
FeaturesLogic::FeaturesLogic(DriverUiSettings& settings, FeaturesTarget& target)
    : settings_(settings),
      target_(target),
      traceMode_(settings.traceLevel == 1   ? kVerboseId
                 : settings.traceLevel == 2 ? kNoneId
                                            : kNormalId),
      monitor_(settings.monitor == 0 ? kMonitorOnId : kMonitorOffId),
      logging_(settings.fileLogging == 0 ? kLoggingOnId : kLoggingOffId) {}

FeaturesLogic::~FeaturesLogic() {
    // The trace window may be gone by now, so the target is asked first.
    if (createdTrace_ && target_.TraceWindowExists()) target_.DestroyTraceWindow();
    if (shownMonitor_) target_.DestroyMonitorWindow();
}

void FeaturesLogic::SetMonitor(bool on) {
    settings_.monitor = on ? 0 : 1;
    target_.SetLineMonitor(on);
    // "Off" stops the writes and leaves the window for the engineer to close.
    if (on) {
        shownMonitor_ = true;
        target_.ShowMonitorWindow();
    }
}

void FeaturesLogic::Open() {
    item_ = 0;
    engineering_ = SettingInt("TKVCORE", "EngineeringFeatures", 0) != 0;
    const int access = SettingInt("TKVCORE", "FullAccess", 0);
    // A convenience lock for an engineer's machine, not access control: anyone who can edit the
    // setup file can raise the value.
    const int lock = SettingInt("TKVCORE", "FullAccessLock", kDefaultFullAccessLock);
    // With the lock at 219, access 218 gives no full access, 219 gives full access and the
    // engineering features, and 300 gives full access but leaves the engineering features to their
    // own setting.
    fullAccess_ = access >= lock;
    if (access == lock) engineering_ = true;
}

void FeaturesLogic::OnRadio(int id) {
    // The choice is stored before the access check, so this state matches the clicked button even
    // when nothing else changes. An unknown id stops here.
    switch (id) {
        case kNormalId:
        case kVerboseId:
        case kNoneId: traceMode_ = id; break;
        case kScrollOnId:
        case kScrollOffId: scroll_ = id; break;
        case kMonitorOnId:
        case kMonitorOffId: monitor_ = id; break;
        case kMonitorScrollOnId:
        case kMonitorScrollOffId: monitorScroll_ = id; break;
        case kLoggingOnId:
        case kLoggingOffId: logging_ = id; break;
        default: return;
    }
    if (!fullAccess_) return;
    switch (id) {
        case kVerboseId: settings_.traceLevel = 1; break;
        case kNoneId: settings_.traceLevel = 2; break;
        case kMonitorOnId:
        case kMonitorOffId: SetMonitor(id == kMonitorOnId); break;
        case kLoggingOnId: settings_.fileLogging = 0; break;
        case kLoggingOffId: settings_.fileLogging = 1; break;
        default: break;  // "Normal" and the scroll groups act only through Apply
    }
}

void FeaturesLogic::Apply() {
    const std::vector<std::string>& items = Items();
    // Only row 5, "Display Traces", contains the word. The range test keeps an index such as -1
    // away from items[].
    const bool display =
        item_ >= 0 && item_ < static_cast<int>(items.size()) && items[item_].find("Display") != std::string::npos;
    if (display) {
        if (!fullAccess_) return;
        createdTrace_ = true;
        if (target_.TraceWindowExists()) {
            target_.ShowTraceWindow();
        } else {
            target_.CreateTraceWindow();
        }
    }
    if (!fullAccess_) return;
    settings_.traceAutoScroll = scroll_ == kScrollOnId ? 3 : 4;
    target_.SetTraceAutoScroll(scroll_ == kScrollOnId);
    SetMonitor(monitor_ == kMonitorOnId);
}

}  // namespace corbel::ui
