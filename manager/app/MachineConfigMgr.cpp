/*
 * Reads the machine's configuration as a chain of asynchronous requests on the frame's thread: a
 * request names the frame message for its answer, and OnMessage hands the decoded record to the
 * step that files it in the model and, where the chain goes on, asks for the next. The main order
 * is status list, system values, services, print engine, modules, summary and trays. Timers repeat
 * or bypass some requests that stay unanswered. The steps share the counters and summary fields
 * that StartRead resets. The same class also starts the NVM loads and notifies the requester of a
 * file-transfer load.
 */
#include "MachineConfigMgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "Ambrel32.h"
#include "CoreTrace.h"
#include "FrameMessages.h"
#include "ManagerLock.h"
#include "PendingRequests.h"
#include "ReplyRecords.h"
#include "TrellanRelay.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/RuntimeDir.h"
#include "platform/Timer.h"

namespace trellan {
namespace {

// These wParam values tell apart the uses of WM_TRELLAN_CFG_STATUS_LIST: 1245 asks for the list,
// 99 brings the answer, 100 lets the chain go on to the system values.
constexpr WPARAM kAnswer = 99;
constexpr WPARAM kAskStatusList = 1245;
constexpr WPARAM kGoOn = 100;
constexpr LPARAM kStatusListArgument = 10;

// WM_TRELLAN_CFG_TIMER: (re)start 130, 140, 150; and what each posts when it expires.
constexpr WPARAM kStartEngineRetry = 0, kStartServiceList = 4, kStartSystemValues = 6;
// OnTimerMessage switches on the start and the due values together, so all six must stay distinct.
constexpr WPARAM kEngineRetryDue = 3, kServiceListDue = 5, kSystemValuesDue = 7;

constexpr std::uint32_t kMarkService = 4;
// The module requests go out under 18, but their answers are filed in the model under service 4.
// The two are not interchangeable.
constexpr std::uint32_t kModuleService = 18;
constexpr std::uint32_t kStandAlone = 2;
constexpr std::uint32_t kTagCategory = 0, kComponentsCategory = 20;
constexpr WPARAM kTagNotification = 0;

constexpr unsigned kStrMark = 20, kStrInstallation = 85, kStrNoIotData = 88, kStrSimulation = 92,
                   kStrNoServiceList = 95, kStrIncomplete = 100;

// Each id asked for here has its case in OnSystemValues; an id added without one would be answered
// and then dropped by the default case.
const std::vector<std::uint32_t> kSystemAttributes = {141, 142, 299, 294, 136};
// 138 has to stay in this list: OnModuleValues learns from it which module an answer belongs to.
const std::vector<std::uint32_t> kModuleAttributes = {138, 136, 139, 158, 159, 160, 161, 162};
// OnServices takes these in place of a registry answer. They include 4, the service under which
// the engine's modules and settings are filed.
constexpr std::uint32_t kStandAloneServices[] = {16, 21, 20, 4};

// These kinds fill the External Feeder line of the summary, and those of IsOutputDevice the Output
// Device line. The two sets must not overlap, or one module would appear in both.
bool IsFeeder(std::uint32_t kind) { return kind == 55 || kind == 57 || kind == 58 || kind == 60 || kind == 62; }
bool IsOutputDevice(std::uint32_t kind) { return kind == 65 || kind == 70 || kind == 75 || kind == 80; }

// The buffer starts zeroed, so a lookup that writes nothing gives an empty name and not stray
// bytes.
std::string ModuleTableName(std::uint32_t kind) {
    char name[260] = {};
    GetModuleNameFromId(static_cast<std::int32_t>(kind), name, sizeof name);
    return name;
}

// The cast checks nothing: T must be the record type that goes with the message number, and lParam
// must be known to be non-null before the result is dereferenced.
template <class T>
const T* Record(LPARAM lParam) {
    return reinterpret_cast<const T*>(lParam);
}

}  // namespace

// Fills in the parts that have a default, so that later steps can call systemConfigurationText and
// moduleName without testing them. The NVM loader is made here or not at all, and its users test
// for null.
CMachineConfigMgr::CMachineConfigMgr(ConfigMgrParts parts) : parts_(std::move(parts)) {
    // Any nonzero setting counts as on. When it is off, AskPrintEngine leaves out attribute 19,
    // the value that starts the engine retry.
    checkPeState_ = GetTkvProfileInt("OSTRAND", "CheckPeState", 1) != 0;
    installWarning_ = GetTkvProfileInt("OSTRAND", "InstallWarning", 1) != 0;
    if (!parts_.systemConfigurationText)
        parts_.systemConfigurationText = [](std::uint32_t v) { return SysCfgText("SystemConfiguration", v); };
    if (!parts_.moduleName) parts_.moduleName = ModuleTableName;
    if (parts_.makeNvmLoad) nvmLoad_ = parts_.makeNvmLoad();
}

// Without a string table each text is empty, so callers can append the result untested.
std::string CMachineConfigMgr::Text(unsigned id) const { return parts_.loadString ? parts_.loadString(id) : ""; }

// A missing connectionType part counts as not Remote. A Remote session keeps the system serial
// number out of both the progress lines and the summary.
bool CMachineConfigMgr::Remote() const { return parts_.connectionType && parts_.connectionType() == 1; }

// A line for a dialog that is not open is dropped, so the steps can report progress without
// checking whether the user has closed it.
void CMachineConfigMgr::Append(const std::string& line) {
    if (parts_.reading.IsOpen()) parts_.reading.AppendLine(line);
}

std::string CMachineConfigMgr::VersionText(const orvelxdr::PlatformVersionStruct& version) {
    char text[64];
    // Even four ints of 11 characters each, with three dots and the terminator, need 48 of the 64
    // bytes.
    std::snprintf(text, sizeof text, "%01d.%03d.%02d.%03d", int(version.rec.u8Value), int(version.rec.u16Value),
                  int(version.rec.u8Value2), int(version.rec.u16Value2));
    return text;
}

// ---------------------------------------------------------------------------------------------
// Steps 1 to 3: a new model, the status list, the system values

void CMachineConfigMgr::StartRead() {
    // Replaced before anything is asked, so that the answers of this read fill a new model and not
    // the one of the last read.
    parts_.model.Replace();
    // What the summary shows comes from this read alone.
    printSpeed_ = 40;
    // 0 means that no such module has answered; ShowSummary then leaves the line out.
    externalFeeder_ = outputDevice_ = 0;
    // Shown as it is when no module of kind 1 or 5 reports a tray count.
    trayCount_ = 2;
    shownSerial_.clear();
    modulesAwaited_ = 0;
    // Posted, not called: StartRead returns to its caller first, and the request goes out when the
    // frame handles the message.
    PostMessage(parts_.frame, WM_TRELLAN_CFG_STATUS_LIST, kAskStatusList, kStatusListArgument);
}

// The flag and the timer are set before the request goes out, so a request that fails and one that
// is never answered end alike: timer 120 expires after 15 s and OnTimer goes on to the system
// values without the list.
void CMachineConfigMgr::AskStatusList(std::uint32_t argument) {
    awaitingStatusList_ = true;
    SetTimer(parts_.frame, kStatusListTimer, kConfigTimeoutMs, nullptr);
    if (!parts_.calls.SMListStatuses(parts_.frame, WM_TRELLAN_CFG_STATUS_LIST, argument))
        CoreTrace("configuration read: the status list was not asked");
}

// Reached after the status list, after timer 120 in its place, and again each time timer 150
// expires. On such a repeat the progress dialog may still be open, hence the test before Open.
void CMachineConfigMgr::AskSystemValues() {
    if (!parts_.calls.SMServiceLOAValues(parts_.frame, WM_TRELLAN_CFG_SYSTEM_VALUES, kSystemAttributes))
        CoreTrace("configuration read: the system values were not asked");
    // Has to run before the dialog opens, since a modal Open returns only when the dialog closes.
    SetTimer(parts_.frame, kSystemValuesTimer, kConfigTimeoutMs, nullptr);
    // The real dialog is modal: the read goes on inside its loop.
    if (!parts_.reading.IsOpen()) parts_.reading.Open();
}

// Steps 4 and 5
void CMachineConfigMgr::OnSystemValues(const orvelxdr::SMServiceAVPSeq& values) {
    // Stopped first; left running, it would expire during a later step and ask for the system
    // values again.
    KillTimer(parts_.frame, kSystemValuesTimer);
    for (std::uint32_t i = 0; i < values.count; ++i) {
        const orvelxdr::SMServiceAVP& item = values.items[i];
        // attributeId decides which member of the arm is meaningful: serialNumberValue for 136,
        // enumValue for the other ids handled here.
        const auto& arm = item.value.arm;
        switch (item.attributeId) {
            case 136: {
                // A std::string must not be built from a null pointer, so a missing serial number
                // becomes an empty text.
                const std::string text = arm.serialNumberValue.serialNumber ? arm.serialNumberValue.serialNumber : "";
                // The callback may be given a null model, and the value is then not filed. The
                // summary still has it, because shownSerial_ is set outside the callback.
                parts_.model.With([&](CConfigurationInfo* m) {
                    if (m) m->systemSerialNumber = text;
                });
                shownSerial_ = text;
                if (!Remote()) Append("System Serial Number: " + text);
                break;
            }
            case 141:
                parts_.model.With([&](CConfigurationInfo* m) {
                    if (m) m->productConfiguration = arm.enumValue;
                });
                break;
            case 142:
                parts_.model.With([&](CConfigurationInfo* m) {
                    if (m) m->marketRegion = arm.enumValue;
                });
                break;
            case 294:
                // Any value but 4 brings up the installation notice. It is posted to the frame, so
                // the box does not hold up the remaining values or the next requests.
                if (arm.enumValue != 4 && installWarning_)
                    PostMessage(parts_.frame, WM_TRELLAN_MESSAGE_BOX, MB_OK, kStrInstallation);
                break;
            case 299:
                parts_.model.With([&](CConfigurationInfo* m) {
                    if (m) m->systemConfiguration = arm.enumValue;
                });
                Append(parts_.systemConfigurationText(arm.enumValue));
                break;
            default: break;
        }
    }
    // No timer guards this request and no step waits for it: OnPlatforms files the answer whenever
    // it comes.
    if (!parts_.calls.SMListPlatformIds(parts_.frame, WM_TRELLAN_CFG_PLATFORMS))
        CoreTrace("configuration read: the platforms were not asked");
    // On a real line the chain goes on when the service list arrives. The timer is set before the
    // request, so one that could not be sent is also repeated by ServiceListTimedOut.
    if (parts_.connectionType() != kStandAlone) {
        simulation_ = false;
        SetTimer(parts_.frame, kServiceListTimer, kConfigTimeoutMs, nullptr);
        if (!parts_.calls.RegSvcListAllSEV1(parts_.frame, WM_TRELLAN_CFG_SERVICES))
            CoreTrace("configuration read: the service list was not asked");
    } else {
        // Stand Alone has no registry service: the services the simulator offers.
        simulation_ = true;
        // simulation_ must be set before this call, as OnServices reads it to choose between the
        // simulation line and the software version request.
        OnServices(kStandAloneServices, std::size(kStandAloneServices));
    }
}

// Step 6: every platform of one answer under one hold.
void CMachineConfigMgr::OnPlatforms(const orvelxdr::PlatformIdList& ids) {
    parts_.model.With([&](CConfigurationInfo* m) {
        if (!m) return;
        for (std::uint32_t i = 0; i < ids.count; ++i) m->AddPlatform(ids.items[i]);
    });
}

// Step 7
void CMachineConfigMgr::OnServices(const std::uint32_t* ids, std::size_t count) {
    KillTimer(parts_.frame, kServiceListTimer);
    serviceListAttempts_ = 0;
    // The software version comes back on its own message, and the chain does not wait for it.
    if (simulation_)
        Append(Text(kStrSimulation));
    else if (!parts_.calls.QMPMSvcGetSWVersionV1(parts_.frame, WM_TRELLAN_CFG_SW_VERSION))
        CoreTrace("configuration read: the software version was not asked");
    parts_.model.With([&](CConfigurationInfo* m) {
        if (!m) return;
        for (std::size_t i = 0; i < count; ++i) m->AddService(ids[i]);
    });
    AskPrintEngine();
}

// The list is asked for three times in all: once by OnSystemValues, then here as the count reaches
// 1 and 2. The next expiry brings it to 3, so after about 45 s the read is shown as incomplete.
void CMachineConfigMgr::ServiceListTimedOut() {
    KillTimer(parts_.frame, kServiceListTimer);
    // The request given up is cleared before its repeat goes out, as is done for the system
    // values.
    parts_.queues.Clear(kPendingReg);
    if (++serviceListAttempts_ < 3) {
        SetTimer(parts_.frame, kServiceListTimer, kConfigTimeoutMs, nullptr);
        if (!parts_.calls.RegSvcListAllSEV1(parts_.frame, WM_TRELLAN_CFG_SERVICES))
            CoreTrace("configuration read: the service list was not asked");
        return;
    }
    // Back at 0 before the message box, whose modal loop may handle further frame messages.
    serviceListAttempts_ = 0;
    ShowSummary(false);
    ManagerLock::AssertNotHeld("a message box");
    // Only OK starts the communications anew; any other answer leaves them as they are.
    if (MessageBox(parts_.frame, Text(kStrNoServiceList).c_str(), "Trellan32", MB_OKCANCEL) == IDOK)
        parts_.calls.SELVANEReInitCommunications();
}

// Steps 8 to 10
void CMachineConfigMgr::AskPrintEngine() {
    // Timer 130 leads back here too, so a retry asks for the whole set again and not for attribute
    // 19 alone.
    std::vector<std::uint32_t> attributes = {2, 97, 130};
    if (checkPeState_) attributes.push_back(19);
    if (!parts_.calls.SELVANEPeServiceLOAValues(parts_.frame, WM_TRELLAN_CFG_ENGINE_VALUES, attributes))
        CoreTrace("configuration read: the print engine was not asked");
    // Asked separately, with a message of its own. The flag decides later whether a module of kind
    // 5 is shown with 55 or 65 ppm.
    if (!parts_.calls.SELVANEPeServiceLOAValues(parts_.frame, WM_TRELLAN_CFG_IOT55, {488}))
        CoreTrace("configuration read: the 55 ppm flag was not asked");
}

// Only stores the flag. It is kept apart from OnEngineValues because that method goes on to ask
// every module, which this answer must not set off again.
void CMachineConfigMgr::OnIot55(const orvelxdr::MarkServiceAVPSeq& values) {
    for (std::uint32_t i = 0; i < values.count; ++i)
        if (values.items[i].attributeId == 488) {
            const std::uint32_t flag = values.items[i].arm.boolValue;
            parts_.model.With([&](CConfigurationInfo* m) {
                if (m) m->iot55ppm = flag;
            });
        }
}

// Files the engine's values, then asks each listed module for its own. Two things end it early: a
// state condition of 0 or 3 leads to a retry or to giving up, and a service id other than 4 drops
// the rest of the answer. Values filed before such a return stay in the model.
void CMachineConfigMgr::OnEngineValues(const orvelxdr::MarkServiceAVPSeq& values) {
    for (std::uint32_t i = 0; i < values.count; ++i) {
        const orvelxdr::MarkServiceUnion& item = values.items[i];
        switch (item.attributeId) {
            case 19: {
                const std::uint32_t condition = item.arm.serviceStateInfo.stateCondition.kind;
                // Any condition other than 0 and 3 counts as ready and clears the attempts, so a
                // later wait starts again from the first.
                if (condition != 0 && condition != 3) {
                    engineAttempts_ = 0;
                    break;
                }
                // Not ready: ask again 10 s later, twice; then give up. No module is asked.
                if (++engineAttempts_ < 3) {
                    // lParam carries the 10000 ms. OnTimerMessage sets timer 130 with it, its
                    // expiry posts kEngineRetryDue, and that calls AskPrintEngine.
                    PostMessage(parts_.frame, WM_TRELLAN_CFG_TIMER, kStartEngineRetry, kEngineRetryMs);
                } else {
                    engineAttempts_ = 0;
                    ShowSummary(false);
                    ManagerLock::AssertNotHeld("a message box");
                    MessageBox(parts_.frame, Text(kStrNoIotData).c_str(), "Trellan32", MB_OK);
                }
                return;
            }
            case 2:
                if (item.arm.serviceId != kMarkService) return;
                break;
            case 97:
                parts_.model.With([&](CConfigurationInfo* m) {
                    if (m) m->SetModuleSeq(kMarkService, item.arm.moduleSeq.items, item.arm.moduleSeq.count);
                });
                break;
            case 130:
                parts_.model.With([&](CConfigurationInfo* m) {
                    if (m)
                        m->SetSettingsSeq(kMarkService, item.arm.markSAKOSettingsAVPSeq.items,
                                          item.arm.markSAKOSettingsAVPSeq.count);
                });
                break;
            case 488:
                parts_.model.With([&](CConfigurationInfo* m) {
                    if (m) m->iot55ppm = item.arm.boolValue;
                });
                break;
            default: break;
        }
    }
    // Returns a copy, so the loop below walks a list that its own AddModule calls, or any other
    // change of the model, cannot disturb.
    const std::vector<ModuleEntry> modules = parts_.model.With([](CConfigurationInfo* m) {
        const ServiceConfig* mark = m ? m->FindService(kMarkService) : nullptr;
        return mark ? mark->moduleSeq : std::vector<ModuleEntry>{};
    });
    if (modules.empty()) return;
    // Set to the full count before the first request: OnModuleValues counts each answer down, and
    // reaching 0 is what shows the summary.
    modulesAwaited_ = static_cast<int>(modules.size());
    // Registered before any module is asked: a quick tag notification then finds it.
    parts_.calls.SELVANERegisterForNotify(parts_.frame, WM_TRELLAN_CFG_TAGS, kTagCategory);
    parts_.calls.SELVANERegisterForNotify(parts_.frame, WM_TRELLAN_CFG_TAGS, kComponentsCategory);
    for (const ModuleEntry& module : modules) {
        // Added before its values are asked for, because OnModuleValues looks the module up by id
        // to learn its kind and would otherwise get 0.
        parts_.model.With([&](CConfigurationInfo* m) {
            if (m) m->AddModule(kMarkService, module.moduleId, module.moduleKind);
        });
        if (!parts_.calls.SELVANEPeModuleLOAValues(parts_.frame, WM_TRELLAN_CFG_MODULE_VALUES, kModuleService,
                                                   module.moduleId, kModuleAttributes))
            CoreTrace("configuration read: module %u,%u was not asked", unsigned(module.moduleId.u16Value),
                      unsigned(module.moduleId.u16Value2));
    }
    Append("Configuration Read for " + Text(kStrMark));
}

// Step 11
void CMachineConfigMgr::OnModuleValues(const orvelxdr::MarkModuleAVPSeq& values) {
    // A first pass finds attribute 138 wherever it stands in the answer, since the kind and all
    // the stored values depend on the module's id.
    ModuleId id{};
    for (std::uint32_t i = 0; i < values.count; ++i)
        if (values.items[i].attributeId == 138) {
            id = values.items[i].arm.moduleId;
            break;
        }
    // The kind is taken from the model, not from the answer. An unknown module gives 0, which
    // matches none of the kinds tested below.
    const std::uint32_t kind = parts_.model.With([&](CConfigurationInfo* m) {
        const ModuleConfig* module = m ? m->FindModule(kMarkService, id) : nullptr;
        return module ? module->moduleKind : 0u;
    });
    // Kind 1 is shown with 40 ppm, kind 5 with 55 when the flag is set and 65 when it is not.
    // Other kinds leave the speed as it was.
    if (kind == 1) printSpeed_ = 40;
    if (kind == 5) {
        const bool iot55 = parts_.model.With([](CConfigurationInfo* m) { return m && m->iot55ppm != 0; });
        printSpeed_ = iot55 ? 55 : 65;
    }
    // With several feeders or several output devices, the one that answers last is shown.
    if (IsFeeder(kind)) externalFeeder_ = kind;
    if (IsOutputDevice(kind)) outputDevice_ = kind;
    for (std::uint32_t i = 0; i < values.count; ++i) {
        const orvelxdr::MarkModuleUnion& item = values.items[i];
        const auto& arm = item.arm;
        // Each value takes its own hold on the model. An id without a case, such as 138 itself,
        // changes nothing.
        parts_.model.With([&](CConfigurationInfo* m) {
            if (!m) return;
            switch (item.attributeId) {
                case 136:
                    m->SetModuleSerialNumber(
                        kMarkService, id, arm.serialNumberValue.serialNumber ? arm.serialNumberValue.serialNumber : "");
                    break;
                case 139: m->SetModuleTrayCount(kMarkService, id, arm.u8Value); break;
                case 158: m->SetModuleCruCount(kMarkService, id, arm.u8Value); break;
                case 159: m->SetModuleBinCount(kMarkService, id, arm.u8Value); break;
                case 160: m->SetModuleNvmIndexCount(kMarkService, id, arm.u16Value); break;
                case 161: m->SetModuleTagCount(kMarkService, id, arm.u16Value); break;
                default: break;
            }
        });
        // The model gets the tray count of every module, the summary only that of kinds 1 and 5: a
        // kind 1 module with 4 trays turns the initial 2 into 4.
        if (item.attributeId == 139 && (kind == 1 || kind == 5)) trayCount_ = arm.u8Value;
    }
    // An answer of an earlier read, after this one asked nothing yet, ends nothing.
    if (modulesAwaited_ <= 0) return;
    // With three modules awaited, the first two answers each add a progress line; the third brings
    // the count to 0 and shows the summary instead.
    if (--modulesAwaited_ == 0) {
        parts_.reading.SetStatusText("Configuration Read Completed");
        ShowSummary(true);
    } else {
        Append("Configuration Read for " + parts_.moduleName(kind));
    }
}

// Step 12
void CMachineConfigMgr::ShowSummary(bool complete) {
    // A complete read has had its status text set by OnModuleValues; the two paths that give up
    // pass false and get the incomplete text here.
    if (!complete) parts_.reading.SetStatusText(Text(kStrIncomplete));
    std::string text;
    if (simulation_)
        text += Text(kStrSimulation) + "\r\n";
    else
        text += "Software Version : " +
                VersionText(softwareVersion_ ? softwareVersion_->Get() : orvelxdr::PlatformVersionStruct{}) + "\r\n";
    // The system serial number (attribute 136), whatever the module kinds.
    if (!Remote()) text += "Ser.No. - " + shownSerial_ + "\r\n";
    text += "Speed (ppm) - " + std::to_string(printSpeed_) + "\r\n";
    text += "# Trays - " + std::to_string(trayCount_) + "\r\n";
    if (externalFeeder_) text += "External Feeder - " + parts_.moduleName(externalFeeder_) + "\r\n";
    if (outputDevice_) text += "Output Device - " + parts_.moduleName(outputDevice_) + "\r\n";
    parts_.reading.SetSummaryText(text);
    // The target has to be in place before the tray read starts, as its completion message is what
    // calls OnTraysDone and ends the chain.
    parts_.trays.SetCompletionTarget(parts_.frame, WM_TRELLAN_CFG_TRAYS_DONE);
    parts_.trays.CreateHiddenOrRead();
}

// Step 13
void CMachineConfigMgr::OnTraysDone() {
    parts_.reading.RequestClose();
    // Cleared so that a later tray read, outside this chain, does not report here and end it a
    // second time.
    parts_.trays.ClearCompletionTarget();
    parts_.registry.NotifyConfigurationRead();
    // The frame's message map ignores this answer, so nothing waits for it.
    if (!parts_.calls.SMServiceLOAValues(parts_.frame, WM_TRELLAN_CFG_LAST_REPLY, {253}))
        CoreTrace("configuration read: attribute 253 was not asked");
}

// Kept for the summary as well as in the model. It may arrive at any point between the service
// list and the end of the read.
void CMachineConfigMgr::OnSoftwareVersion(const orvelxdr::PlatformVersionStruct& version) {
    softwareVersion_.emplace(version);
    parts_.model.With([&](CConfigurationInfo* m) {
        if (m) m->SetPlatformVersion(0, version);
    });
    Append("Software Version : " + VersionText(version));
}

// Categories 0 and 20 both arrive here; only a tag notification (code 0, third field 0) counts.
void CMachineConfigMgr::OnTags(WPARAM code, LPARAM record) {
    // A notification has code 0 and not the 99 of an answer, which is why OnMessage handles this
    // message before it tests for 99.
    if (code != kTagNotification || !record) return;
    const auto& tags = *Record<orvelxdr::TagNotifyParameters>(record);
    // tagSequence may be read only when the choice's kind is 0; for another kind that member of
    // the arm would not be the one filled.
    if (tags.enumValue != 0 || tags.choice.kind != 0) return;
    parts_.model.With([&](CConfigurationInfo* m) {
        if (m)
            m->SetModuleTagSequence(tags.serviceId, tags.moduleId, tags.choice.arm.tagSequence.items,
                                    tags.choice.arm.tagSequence.count);
    });
}

// ---------------------------------------------------------------------------------------------
// Timers

void CMachineConfigMgr::OnTimerMessage(WPARAM what, LPARAM ms) {
    switch (what) {
        case kStartEngineRetry: SetTimer(parts_.frame, kEngineRetryTimer, static_cast<UINT>(ms), nullptr); break;
        case kStartServiceList: SetTimer(parts_.frame, kServiceListTimer, static_cast<UINT>(ms), nullptr); break;
        case kStartSystemValues: SetTimer(parts_.frame, kSystemValuesTimer, static_cast<UINT>(ms), nullptr); break;
        case kEngineRetryDue: AskPrintEngine(); break;
        case kServiceListDue: ServiceListTimedOut(); break;
        case kSystemValuesDue:
            // Asked again without limit; the answer of the cleared request reaches nobody.
            parts_.queues.Clear(kPendingSysManager);
            AskSystemValues();
            break;
        default: break;
    }
}

// A timer goes on firing until it is killed, so each one is stopped at its first expiry. Timer 120
// continues the chain directly; the other three only post a due message, and the work is done when
// the frame handles that.
void CMachineConfigMgr::OnTimer(std::uintptr_t id) {
    KillTimer(parts_.frame, id);
    switch (id) {
        case kStatusListTimer:
            // The list may have arrived just before this expiry was handled. The flag is then
            // already cleared, and the chain must not go on twice.
            if (!awaitingStatusList_) return;
            awaitingStatusList_ = false;
            AskSystemValues();
            break;
        case kEngineRetryTimer: PostMessage(parts_.frame, WM_TRELLAN_CFG_TIMER, kEngineRetryDue, 0); break;
        case kServiceListTimer: PostMessage(parts_.frame, WM_TRELLAN_CFG_TIMER, kServiceListDue, 0); break;
        case kSystemValuesTimer: PostMessage(parts_.frame, WM_TRELLAN_CFG_TIMER, kSystemValuesDue, 0); break;
        default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// The frame's messages

LRESULT CMachineConfigMgr::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The steps below take the lock through the model and open dialogs, so they must not be
    // entered with it already held.
    ManagerLock::AssertNotHeld("the configuration read");
    if (message == WM_TRELLAN_CFG_STATUS_LIST) {
        if (wParam == kAskStatusList) {
            AskStatusList(static_cast<std::uint32_t>(lParam));
        } else if (wParam == kAnswer && lParam) {
            const auto& list = *Record<orvelxdr::StatusList>(lParam);
            statusList_.assign(list.items, list.items + list.count);
            // A list after timer 120 is only kept: the read has gone on without it.
            if (awaitingStatusList_) {
                awaitingStatusList_ = false;
                KillTimer(parts_.frame, kStatusListTimer);
                // Posted, so that this answer is finished before AskSystemValues opens the
                // progress dialog and its modal loop.
                PostMessage(parts_.frame, WM_TRELLAN_CFG_STATUS_LIST, kGoOn, 0);
            }
        } else if (wParam == kGoOn) {
            AskSystemValues();
        }
        return 0;
    }
    // This message and the next three are handled ahead of the test for 99, because their wParam
    // has another meaning or none, such as a timer code or the number of a reply message.
    if (message == WM_TRELLAN_CFG_TIMER) {
        OnTimerMessage(wParam, lParam);
        return 0;
    }
    if (message == WM_TRELLAN_CFG_TRAYS_DONE) {
        OnTraysDone();
        return 0;
    }
    if (message == WM_TRELLAN_NVM_FTP_LOAD) {
        LoadNvmValues(1, static_cast<HWND>(lParam), static_cast<UINT>(wParam));
        return 0;
    }
    if (message == WM_TRELLAN_CFG_TAGS) {
        OnTags(wParam, lParam);
        return 0;
    }
    // The answers: wParam 99 and the decoded record.
    if (wParam != kAnswer || !lParam) return 0;
    // From here lParam is non-null and the message number alone decides the cast, so a new case
    // must name the very type its request is answered with.
    switch (message) {
        case WM_TRELLAN_CFG_SYSTEM_VALUES: OnSystemValues(*Record<orvelxdr::SMServiceAVPSeq>(lParam)); break;
        case WM_TRELLAN_CFG_PLATFORMS: OnPlatforms(*Record<orvelxdr::PlatformIdList>(lParam)); break;
        case WM_TRELLAN_CFG_SERVICES: {
            const auto& list = *Record<orvelxdr::ServiceIdList>(lParam);
            OnServices(list.items, list.count);
            break;
        }
        case WM_TRELLAN_CFG_SW_VERSION: OnSoftwareVersion(*Record<orvelxdr::PlatformVersionStruct>(lParam)); break;
        case WM_TRELLAN_CFG_ENGINE_VALUES: OnEngineValues(*Record<orvelxdr::MarkServiceAVPSeq>(lParam)); break;
        case WM_TRELLAN_CFG_IOT55: OnIot55(*Record<orvelxdr::MarkServiceAVPSeq>(lParam)); break;
        case WM_TRELLAN_CFG_MODULE_VALUES: OnModuleValues(*Record<orvelxdr::MarkModuleAVPSeq>(lParam)); break;
        default: break;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// NVM loads

bool CMachineConfigMgr::LoadNvmValues(int subOperation, HWND replyWindow, UINT replyMessage) {
    // For 0, true only says that the load was handed to the loader. On false the frame's OnNvmLoad
    // posts the end notice itself.
    if (subOperation == 0) {
        if (!nvmLoad_) return false;
        nvmLoad_->Load(replyWindow, replyMessage);
        return true;
    }
    // The window and message passed in are not used on this path; the requester taken from the
    // list has its own.
    if (subOperation == 1) return NvmFileTransferLoad();
    return false;
}

// The file is made in the runtime directory, never through a link, and gone again; the oldest
// requester is told whether or not that worked.
bool CMachineConfigMgr::NvmFileTransferLoad() {
    // Taken out of the list before the file is tried, so each call uses up one requester. Without
    // one there is nobody to notify, and no file is made.
    const std::optional<NvmRequester> requester = parts_.takeNvmRequester ? parts_.takeNvmRequester() : std::nullopt;
    if (!requester) {
        CoreTrace("NVM file-transfer load: no requester");
        return false;
    }
    std::string reason;
    const std::string directory = platform::RuntimeDirectory(&reason);
    if (directory.empty()) {
        CoreTrace("NVM file-transfer load: no runtime directory (%s)", reason.c_str());
    } else {
        const std::string path = directory + "/nvm_ftp.bin";
        // lstat looks at the name itself and not at what a link points to, so a link is never
        // taken for a regular file of ours.
        struct stat st {};
        // A leftover of ours goes first; anything else stays as it is.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) ::unlink(path.c_str());
        // O_EXCL makes the open fail if the name still exists, as it does when something that was
        // not ours stayed there. Mode 0600 keeps the file to its owner.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            CoreTrace("NVM file-transfer load: nvm_ftp.bin not created");
        } else {
            ::close(fd);
            ::unlink(path.c_str());
        }
    }
    ReplyRecord record{};
    WriteReplyHeader(record,
                     {static_cast<std::uint32_t>(requester->replyWindow), requester->replyMessage, kHeaderNvmFtpReady});
    // The result says whether the notice was posted, not whether the file could be made.
    return parts_.records.Post(record, requester->relayThread, relay::WM_RELAY_NVM_FTP_READY, 100, requester->owner,
                               {"NVM file-transfer notice", -1, 28, 1});
}

}  // namespace trellan
