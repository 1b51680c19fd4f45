#pragma once
// CMachineConfigMgr: the machine configuration read the frame runs after every link
// establishment and at "&Read Config Dlg". On the GUI thread it asks the machine, through the
// client library in loopback, for the status list, the system manager's values, the platforms,
// the services, the platform manager's software version, the print engine's values and each of
// its modules; every answer comes back to the frame as its reply message (wParam 99, lParam the
// decoded record) and the frame hands it here. The answers fill a new CConfigurationInfo; the
// progress goes to the Reading Configuration dialog; the tray dialog's read ends the chain, and
// the subscribers of category 98 are told.
//
// Frame timers guard the requests: 120 the status list, 150 the system values, 140 the service
// list (each 15 s) and 130 the pause before the print engine is asked again (10 s).
//
// It is also the entry of the NVM loads: the file-transfer load (sub-operation 1), and the
// location load (sub-operation 0), whose reader it owns, made anew for each load with the engine
// that walks it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConfigDialogs.h"
#include "ConfigReadCalls.h"
#include "ConfigurationInfo.h"
#include "Forwarder.h"
#include "Standins.h"
#include "nvm/NvmValueLoad.h"

namespace trellan {

class PendingRequestQueues;
class ReplyRecordTable;

inline constexpr std::uintptr_t kStatusListTimer = 120;
inline constexpr std::uintptr_t kEngineRetryTimer = 130;
inline constexpr std::uintptr_t kServiceListTimer = 140;
inline constexpr std::uintptr_t kSystemValuesTimer = 150;
inline constexpr UINT kConfigTimeoutMs = 15000;
inline constexpr UINT kEngineRetryMs = 10000;

struct ConfigMgrParts {
    HWND frame = 0;
    ConfigReadCalls& calls;
    MachineModel& model;
    SubscriptionRegistry& registry;
    PendingRequestQueues& queues;
    ReadingConfigDialog& reading;
    TrayConfigDialog& trays;
    ReplyRecordTable& records;
    // The session's connection type (0 Local, 1 Remote, 2 Stand Alone).
    std::function<std::int32_t()> connectionType;
    // The oldest file-transfer load requester, taken out of procedure 28's list.
    std::function<std::optional<NvmRequester>()> takeNvmRequester;
    // The program's string table.
    std::function<std::string(unsigned id)> loadString;
    // The syscfg.xlt text of a system configuration (SysCfgText unless a test says).
    std::function<std::string(std::uint32_t value)> systemConfigurationText;
    // A module kind's name (GetModuleNameFromId unless a test says).
    std::function<std::string(std::uint32_t kind)> moduleName;
    // The NVM location load, made with the manager (none: sub-operation 0 answers false).
    std::function<std::unique_ptr<nvm::NvmValueLoad>()> makeNvmLoad;
};

class CMachineConfigMgr final : public ConfigMgrHandlers {
public:
    explicit CMachineConfigMgr(ConfigMgrParts parts);

    void StartRead() override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(std::uintptr_t id) override;
    bool LoadNvmLocations(HWND replyWindow, UINT replyMessage) override {
        return LoadNvmValues(0, replyWindow, replyMessage);
    }
    void OnNvmAnswer(UINT message) override {
        if (nvmLoad_) nvmLoad_->OnAnswer(message);
    }
    void OnNvmGuardTimer() override {
        if (nvmLoad_) nvmLoad_->OnGuardTimer();
    }

    // TrellanLoadNvmValues, on the GUI thread: 0 the location load (false without one), 1 the
    // file-transfer load of WM_TRELLAN_NVM_FTP_LOAD.
    bool LoadNvmValues(int subOperation, HWND replyWindow, UINT replyMessage);

    // The software version text of a platform version ("%01d.%03d.%02d.%03d").
    static std::string VersionText(const orvelxdr::PlatformVersionStruct& version);

    // State, for tests.
    bool Simulation() const { return simulation_; }
    int ModulesAwaited() const { return modulesAwaited_; }

private:
    void AskStatusList(std::uint32_t argument);
    void AskSystemValues();
    void OnSystemValues(const orvelxdr::SMServiceAVPSeq& values);
    void OnPlatforms(const orvelxdr::PlatformIdList& ids);
    void OnServices(const std::uint32_t* ids, std::size_t count);
    void ServiceListTimedOut();
    void AskPrintEngine();
    void OnEngineValues(const orvelxdr::MarkServiceAVPSeq& values);
    void OnIot55(const orvelxdr::MarkServiceAVPSeq& values);
    void OnModuleValues(const orvelxdr::MarkModuleAVPSeq& values);
    void OnSoftwareVersion(const orvelxdr::PlatformVersionStruct& version);
    void OnTags(WPARAM code, LPARAM record);
    void ShowSummary(bool complete);
    void OnTraysDone();
    void OnTimerMessage(WPARAM what, LPARAM ms);
    void Append(const std::string& line);
    std::string Text(unsigned id) const;
    bool Remote() const;
    bool NvmFileTransferLoad();

    ConfigMgrParts parts_;
    std::unique_ptr<nvm::NvmValueLoad> nvmLoad_;
    bool checkPeState_ = true;
    bool installWarning_ = true;
    bool simulation_ = false;
    std::optional<OwnedPlatformVersion> softwareVersion_;
    std::uint32_t printSpeed_ = 40;
    std::uint32_t externalFeeder_ = 0;
    std::uint32_t outputDevice_ = 0;
    std::uint32_t trayCount_ = 2;
    int engineAttempts_ = 0;
    int serviceListAttempts_ = 0;
    int modulesAwaited_ = 0;
    std::string shownSerial_;
    std::vector<orvelxdr::StatusEntry> statusList_;  // kept, not used further
    bool awaitingStatusList_ = false;                // timer 120 runs for this read's status list
};

}  // namespace trellan
