// The driver's dialogs behind its dialog interface: Connection Selection, Remote Connection (over
// the driver's line), the Communications Message dialog and the features dialog. Without a Qt
// application, or off its thread, every answer is the stored settings' one.
#pragma once

#include <memory>

#include "app/CorbelApp.h"
#include "app/CorbelDialogs.h"
#include "FeaturesLogic.h"
#include "RemoteConnectionLogic.h"

namespace tkv {
class CTracingDlg;
namespace eng {
class CDataCommDlg;
}
}  // namespace tkv

namespace corbel::ui {

class CCorbelFrameWnd;
class CFeaturesDlg;

// The Remote Connection dialog's view of the driver's port and datalink.
class DriverModemLine : public ModemLine {
public:
    explicit DriverModemLine(CorbelApp& app) : app_(app) {}
    void CloseDatalinkPort() override { app_.SetSerialPortEx(0); }
    void SetLinkHeld(bool held) override;
    bool OpenLine() override;
    std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
    bool Write(const std::uint8_t* bytes, std::size_t n) override;
    void ArmCarrierWatch() override;
    void SetPingMiss(int count) override;
    void PurgeInputAndOutput() override;

private:
    CorbelApp& app_;
};

class QtCorbelDialogs : public CorbelDialogs, private FeaturesTarget {
public:
    QtCorbelDialogs();
    ~QtCorbelDialogs() override;

    Choice SelectConnection(int currentComIndex) override;
    bool RemoteConnection(CorbelApp& app, const std::string& number) override;
    void ShowFeatures() override;
    void DestroyFeatures() override;
    void RetransmitsExceeded() override;

    CCorbelFrameWnd* frame() const { return frame_.get(); }
    CFeaturesDlg* features() const { return features_.get(); }
    // The line monitor's window, once the features dialog has shown it.
    tkv::eng::CDataCommDlg* monitorWindow() const { return monitor_.get(); }
    const DriverUiSettings& settings() const { return settings_; }
    // The application object the features dialog acts on (the library's one by default).
    void SetApp(CorbelApp* app) { app_ = app; }

private:
    static bool HaveGui();
    CorbelApp& app();
    // FeaturesTarget
    void SetLineMonitor(bool on) override;
    void SetTraceAutoScroll(bool on) override;
    bool TraceWindowExists() override;
    void ShowTraceWindow() override;
    void CreateTraceWindow() override;
    void DestroyTraceWindow() override;
    void ShowMonitorWindow() override;
    void DestroyMonitorWindow() override;

    CorbelApp* app_ = nullptr;
    DriverUiSettings settings_;
    std::unique_ptr<CCorbelFrameWnd> frame_;
    std::unique_ptr<tkv::eng::CDataCommDlg> monitor_;  // outlives the features dialog
    std::unique_ptr<CFeaturesDlg> features_;
    std::unique_ptr<tkv::CTracingDlg> trace_;
};

}  // namespace corbel::ui
