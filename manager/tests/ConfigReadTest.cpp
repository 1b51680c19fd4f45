// The configuration read on virtual time: a frame window that hands the manager its messages
// and timers, a fake client library that records the calls, and the answers played as the
// frame's reply messages with wParam 99, as the manager's relay thread delivers them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ConfigDialogStandins.h"
#include "FrameMessages.h"
#include "Helpers.h"
#include "MachineConfigMgr.h"
#include "PendingRequests.h"
#include "ReplyRecords.h"
#include "ResultRelay.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Window.h"

namespace trellan {
namespace {

using namespace orvelxdr;
using Log = std::vector<std::string>;

std::string Join(const std::vector<std::uint32_t>& v) {
    std::string s;
    for (std::uint32_t x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
}

class FakeCalls final : public ConfigReadCalls {
public:
    Log log;
    std::function<void(ModuleId)> insideModuleCall;  // runs inside SELVANEPeModuleLOAValues

    BOOL SMListStatuses(HWND, UINT m, std::uint32_t a) override { return Add("SMListStatuses " + N(m, a)); }
    BOOL SMServiceLOAValues(HWND, UINT m, const std::vector<std::uint32_t>& a) override {
        return Add("SMServiceLOAValues " + std::to_string(m) + " " + Join(a));
    }
    BOOL SMListPlatformIds(HWND, UINT m) override { return Add("SMListPlatformIds " + std::to_string(m)); }
    BOOL RegSvcListAllSEV1(HWND, UINT m) override { return Add("RegSvcListAllSEV1 " + std::to_string(m)); }
    BOOL QMPMSvcGetSWVersionV1(HWND, UINT m) override { return Add("QMPMSvcGetSWVersionV1 " + std::to_string(m)); }
    BOOL SELVANEPeServiceLOAValues(HWND, UINT m, const std::vector<std::uint32_t>& a) override {
        return Add("PeService " + std::to_string(m) + " " + Join(a));
    }
    BOOL SELVANEPeModuleLOAValues(HWND, UINT m, std::uint32_t s, ModuleId id,
                                  const std::vector<std::uint32_t>& a) override {
        Add("PeModule " + std::to_string(m) + " " + std::to_string(s) + " " + std::to_string(id.u16Value) + "," +
            std::to_string(id.u16Value2) + " " + Join(a));
        if (insideModuleCall) insideModuleCall(id);
        return TRUE;
    }
    BOOL SELVANERegisterForNotify(HWND, UINT m, std::uint32_t c) override {
        return Add("RegisterForNotify " + N(m, c));
    }
    BOOL SELVANEReInitCommunications() override { return Add("ReInitCommunications"); }

    Log Take() { return std::exchange(log, {}); }

private:
    static std::string N(UINT m, std::uint32_t a) { return std::to_string(m) + " " + std::to_string(a); }
    BOOL Add(std::string s) {
        log.push_back(std::move(s));
        return TRUE;
    }
};

class Registry final : public SubscriptionRegistry {
public:
    int told = 0;
    bool NotifyConfigurationRead() override {
        ++told;
        return true;
    }
};

// The frame: the manager's messages and timers to it, the box requests recorded.
class Frame final : public platform::Window {
public:
    CMachineConfigMgr* mgr = nullptr;
    std::vector<LPARAM> boxes;
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_TIMER) {
            if (mgr) mgr->OnTimer(wParam);
            return 0;
        }
        if (message == WM_TRELLAN_MESSAGE_BOX) {
            boxes.push_back(lParam);
            return 0;
        }
        if (message == WM_TRELLAN_STARTUP) {
            boxes.push_back(-static_cast<LPARAM>(wParam));
            return 0;
        }
        return mgr ? mgr->OnMessage(message, wParam, lParam) : 0;
    }
};

void Pump() {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
}

// Answer records, built by hand.
MarkServiceUnion EngineService(std::uint32_t id) {
    MarkServiceUnion u{};
    u.attributeId = 2;
    u.arm.serviceId = id;
    return u;
}
MarkServiceUnion EngineModules(std::vector<ModuleEntry>& modules) {
    MarkServiceUnion u{};
    u.attributeId = 97;
    u.arm.moduleSeq = {static_cast<std::uint32_t>(modules.size()), modules.data()};
    return u;
}
MarkServiceUnion EngineState(std::uint32_t condition) {
    MarkServiceUnion u{};
    u.attributeId = 19;
    u.arm.serviceStateInfo.stateCondition.kind = condition;
    return u;
}
MarkServiceUnion Iot55(bool on) {
    MarkServiceUnion u{};
    u.attributeId = 488;
    u.arm.boolValue = on;
    return u;
}

SMServiceAVP SystemValue(std::uint32_t id, std::uint32_t value) {
    SMServiceAVP a{};
    a.attributeId = a.value.attributeId = id;
    a.value.arm.enumValue = value;
    return a;
}
SMServiceAVP SystemSerial(char* text) {
    SMServiceAVP a{};
    a.attributeId = a.value.attributeId = 136;
    a.value.arm.serialNumberValue.serialNumber = text;
    return a;
}

// One module's answer, as the simulator gives it.
struct ModuleAnswer {
    ModuleAnswer(ModuleId id, std::uint8_t trays) {
        auto add = [&](std::uint32_t attribute) -> MarkModuleUnion& {
            MarkModuleUnion u{};
            u.attributeId = attribute;
            items.push_back(u);
            return items.back();
        };
        add(138).arm.moduleId = id;
        add(136).arm.serialNumberValue.serialNumber = serial;
        add(139).arm.u8Value = trays;
        add(158).arm.u8Value = 2;
        add(159).arm.u8Value = 1;
        add(160).arm.u16Value = 3;
        add(161).arm.u16Value = 2;
    }
    MarkModuleAVPSeq Seq() { return {static_cast<std::uint32_t>(items.size()), items.data()}; }
    char serial[9] = "12345678";
    std::vector<MarkModuleUnion> items;
};

const std::map<std::uint32_t, std::string> kModuleNames = {{1, "IOT"}, {5, "IOT65"}, {57, "HCF"}, {80, "Finisher"}};

class ConfigRead : public ::testing::Test {
protected:
    ConfigRead() {
        home_ = (std::filesystem::temp_directory_path() / ("tkvcr-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(home_);
        ::mkdir((home_ + "/run").c_str(), 0700);
        ::setenv("TKV_HOME", home_.c_str(), 1);
        ::setenv("TKV_RUNTIME_DIR", (home_ + "/run").c_str(), 1);
    }
    ~ConfigRead() override {
        frame.mgr = nullptr;
        mgr.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    void Make(std::int32_t type, const std::string& setup = "") {
        std::ofstream(home_ + "/tkvsetup32.ini") << setup;
        connectionType = type;
        mgr = std::make_unique<CMachineConfigMgr>(ConfigMgrParts{
            frame.handle(), calls, model, registry, queues, reading, trays, records, [this] { return connectionType; },
            [this] { return requesters.Take(); }, [](unsigned id) { return "string " + std::to_string(id); },
            [](std::uint32_t v) { return "configuration " + std::to_string(v); },
            [](std::uint32_t kind) {
                auto it = kModuleNames.find(kind);
                return it == kModuleNames.end() ? std::string() : it->second;
            },
            nullptr});
        frame.mgr = mgr.get();
    }

    LRESULT Send(UINT message, WPARAM w, const void* record) {
        return SendMessage(frame.handle(), message, w, reinterpret_cast<LPARAM>(record));
    }
    void Advance(std::uint64_t ms) {
        // In steps, so each expiry's follow-up posts are served before the next one is due.
        for (std::uint64_t done = 0; done < ms; done += 500) {
            clock.Advance(std::min<std::uint64_t>(500, ms - done));
            Pump();
        }
    }

    // The read up to the print engine's request: start, status list, system values (none).
    void ReadToEngine(std::vector<SMServiceAVP> values = {}) {
        mgr->StartRead();
        Pump();
        StatusList none{0, nullptr};
        Send(WM_TRELLAN_CFG_STATUS_LIST, 99, &none);
        Pump();
        SMServiceAVPSeq seq{static_cast<std::uint32_t>(values.size()), values.data()};
        Send(WM_TRELLAN_CFG_SYSTEM_VALUES, 99, &seq);
        if (connectionType != 2) {
            std::uint32_t ids[] = {16, 21, 20, 4};
            ServiceIdList list{4, ids};
            Send(WM_TRELLAN_CFG_SERVICES, 99, &list);
        }
        Pump();
    }
    void Engine(std::vector<MarkServiceUnion> values) {
        MarkServiceAVPSeq seq{static_cast<std::uint32_t>(values.size()), values.data()};
        Send(WM_TRELLAN_CFG_ENGINE_VALUES, 99, &seq);
        Pump();
    }
    void Module(ModuleId id, std::uint8_t trays) {
        ModuleAnswer answer(id, trays);
        MarkModuleAVPSeq seq = answer.Seq();
        Send(WM_TRELLAN_CFG_MODULE_VALUES, 99, &seq);
        Pump();
    }
    template <class F>
    auto Model(F&& f) {
        return model.With(std::forward<F>(f));
    }

    struct Requesters {
        std::vector<NvmRequester> list;
        std::optional<NvmRequester> Take() {
            if (list.empty()) return std::nullopt;
            NvmRequester r = list.front();
            list.erase(list.begin());
            return r;
        }
    } requesters;

    testing_platform::Watchdog watchdog{std::chrono::seconds(60)};
    platform::VirtualClock clock{1000};
    platform::ScopedClock scoped{clock};
    std::string home_;
    platform::RecordingMessageBoxes boxes;
    Frame frame;
    FakeCalls calls;
    Registry registry;
    MachineModel model;
    PendingRequestQueues queues;
    struct Post {
        DWORD thread;
        UINT message;
        WPARAM wParam;
        LPARAM key;
    };
    std::vector<Post> posts;
    ReplyRecordTable records{[this](DWORD t, UINT m, WPARAM w, LPARAM l) {
                                 posts.push_back({t, m, w, l});
                                 return TRUE;
                             },
                             [](pid_t) { return true; }};
    ReadingConfigStandin reading;
    TrayConfigStandin trays;
    std::int32_t connectionType = 2;
    std::unique_ptr<CMachineConfigMgr> mgr;
};

const std::string kSim = "string 92";

// Whole reads, each a row: connection type, settings, system values, the engine's answer, the
// modules' answers; the calls made, the lines, the status and the summary.
TEST_F(ConfigRead, WholeReads) {
    struct Case {
        const char* name;
        std::int32_t type;
        std::string setup;
        std::vector<ModuleEntry> modules;
        bool iot55;
        Log calls;  // from the print engine's request on
        std::string summary;
        std::vector<LPARAM> frameBoxes;
    };
    char serial[] = "SYS-42";
    const std::vector<SMServiceAVP> values = {SystemValue(141, 7), SystemValue(142, 3), SystemValue(299, 2),
                                              SystemValue(294, 1), SystemSerial(serial)};
    const Case cases[] = {
        {"stand alone",
         2,
         "",
         {{1, {0, 1}}},
         false,
         {"PeService 1224 2,97,130,19", "PeService 1254 488", "RegisterForNotify 1227 0", "RegisterForNotify 1227 20",
          "PeModule 1225 18 0,1 138,136,139,158,159,160,161,162"},
         kSim + "\r\nSer.No. - SYS-42\r\nSpeed (ppm) - 40\r\n# Trays - 4\r\n",
         {85}},
        {"local",
         0,
         "",
         {{1, {0, 1}}},
         false,
         {"QMPMSvcGetSWVersionV1 1248", "PeService 1224 2,97,130,19", "PeService 1254 488", "RegisterForNotify 1227 0",
          "RegisterForNotify 1227 20", "PeModule 1225 18 0,1 138,136,139,158,159,160,161,162"},
         "Software Version : 0.000.00.000\r\nSer.No. - SYS-42\r\nSpeed (ppm) - 40\r\n# Trays - 4\r\n",
         {85}},
        {"remote",
         1,
         "",
         {{1, {0, 1}}},
         false,
         {"QMPMSvcGetSWVersionV1 1248", "PeService 1224 2,97,130,19", "PeService 1254 488", "RegisterForNotify 1227 0",
          "RegisterForNotify 1227 20", "PeModule 1225 18 0,1 138,136,139,158,159,160,161,162"},
         "Software Version : 0.000.00.000\r\nSpeed (ppm) - 40\r\n# Trays - 4\r\n",
         {85}},
        {"no engine state, no install warning",
         2,
         "[OSTRAND]\nCheckPeState=0\nInstallWarning=0\n",
         {{1, {0, 1}}},
         false,
         {"PeService 1224 2,97,130", "PeService 1254 488", "RegisterForNotify 1227 0", "RegisterForNotify 1227 20",
          "PeModule 1225 18 0,1 138,136,139,158,159,160,161,162"},
         kSim + "\r\nSer.No. - SYS-42\r\nSpeed (ppm) - 40\r\n# Trays - 4\r\n",
         {}},
        {"kind 5 with the 55 ppm flag, feeder and finisher",
         2,
         "",
         {{57, {1, 1}}, {5, {0, 1}}, {80, {2, 1}}},
         true,
         {"PeService 1224 2,97,130,19", "PeService 1254 488", "RegisterForNotify 1227 0", "RegisterForNotify 1227 20",
          "PeModule 1225 18 1,1 138,136,139,158,159,160,161,162",
          "PeModule 1225 18 0,1 138,136,139,158,159,160,161,162",
          "PeModule 1225 18 2,1 138,136,139,158,159,160,161,162"},
         kSim + "\r\nSer.No. - SYS-42\r\nSpeed (ppm) - 55\r\n# Trays - 4\r\nExternal Feeder - HCF\r\n"
                "Output Device - Finisher\r\n",
         {85}},
        {"kind 5 without the flag",
         2,
         "",
         {{5, {0, 1}}},
         false,
         {"PeService 1224 2,97,130,19", "PeService 1254 488", "RegisterForNotify 1227 0", "RegisterForNotify 1227 20",
          "PeModule 1225 18 0,1 138,136,139,158,159,160,161,162"},
         kSim + "\r\nSer.No. - SYS-42\r\nSpeed (ppm) - 65\r\n# Trays - 4\r\n",
         {85}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame.boxes.clear();
        registry.told = 0;
        Make(c.type, c.setup);
        mgr->StartRead();
        Pump();
        EXPECT_EQ(calls.Take(), (Log{"SMListStatuses 1245 10"}));
        StatusList none{0, nullptr};
        Send(WM_TRELLAN_CFG_STATUS_LIST, 99, &none);
        Pump();
        EXPECT_EQ(calls.Take(), (Log{"SMServiceLOAValues 1242 141,142,299,294,136"}));
        EXPECT_TRUE(reading.IsOpen());
        std::vector<SMServiceAVP> v = values;
        SMServiceAVPSeq seq{static_cast<std::uint32_t>(v.size()), v.data()};
        Send(WM_TRELLAN_CFG_SYSTEM_VALUES, 99, &seq);
        Pump();
        Log first = calls.Take();
        ASSERT_GE(first.size(), 1u);
        EXPECT_EQ(first[0], "SMListPlatformIds 1237");
        if (c.type != 2) {
            EXPECT_EQ(first, (Log{"SMListPlatformIds 1237", "RegSvcListAllSEV1 1238"}));
            std::uint32_t ids[] = {16, 21, 20, 4};
            ServiceIdList list{4, ids};
            Send(WM_TRELLAN_CFG_SERVICES, 99, &list);
            first = calls.Take();
        } else {
            first.erase(first.begin());
        }
        std::uint32_t platformIds[] = {0, 1};
        PlatformIdList platforms{2, platformIds};
        Send(WM_TRELLAN_CFG_PLATFORMS, 99, &platforms);
        MarkServiceAVPSeq flag{1, nullptr};
        MarkServiceUnion flagItem = Iot55(c.iot55);
        flag.items = &flagItem;
        Send(WM_TRELLAN_CFG_IOT55, 99, &flag);
        std::vector<ModuleEntry> modules = c.modules;
        Engine({EngineService(4), EngineModules(modules), EngineState(1)});
        Log all = first;
        for (auto& s : calls.Take()) all.push_back(s);
        EXPECT_EQ(all, c.calls);
        EXPECT_EQ(mgr->ModulesAwaited(), static_cast<int>(c.modules.size()));
        for (const ModuleEntry& m : c.modules) Module(m.moduleId, m.moduleKind == 57 || m.moduleKind == 80 ? 9 : 4);
        EXPECT_EQ(reading.Status(), "Configuration Read Completed");
        EXPECT_EQ(reading.Summary(), c.summary);
        EXPECT_EQ(frame.boxes, c.frameBoxes);
        // The tray stand-in ended its read at once: closed, told, attribute 253 asked.
        EXPECT_EQ(registry.told, 1);
        EXPECT_FALSE(reading.IsOpen());
        EXPECT_EQ(calls.Take(), (Log{"SMServiceLOAValues 1252 253"}));
        EXPECT_EQ(mgr->Simulation(), c.type == 2);
        // The model holds what was read.
        Model([&](CConfigurationInfo* m) {
            ASSERT_TRUE(m);
            EXPECT_EQ(m->productConfiguration, 7u);
            EXPECT_EQ(m->marketRegion, 3u);
            EXPECT_EQ(m->systemConfiguration, 2u);
            EXPECT_EQ(m->systemSerialNumber, "SYS-42");
            EXPECT_EQ(m->ServiceCount(), 4u);
            EXPECT_EQ(*m->PlatformIdList(), (std::vector<std::uint32_t>{0, 1}));
            EXPECT_EQ(m->iot55ppm, c.iot55 ? 1u : 0u);
            const ModuleConfig* first = m->FindModule(4, c.modules[0].moduleId);
            ASSERT_TRUE(first);
            EXPECT_EQ(first->serialNumber.value_or(""), "12345678");
            EXPECT_EQ(first->cruCount, 2);
            EXPECT_EQ(first->binCount, 1);
            EXPECT_EQ(first->nvmIndexCount, 3);
            EXPECT_EQ(first->tagCount, 2);
        });
    }
}

TEST_F(ConfigRead, ProgressLinesAndTheSoftwareVersion) {
    Make(0);
    char serial[] = "SN1";
    ReadToEngine({SystemSerial(serial), SystemValue(299, 5)});
    PlatformVersionStruct version{};
    version.rec = {1, 2, 3, 4};
    Send(WM_TRELLAN_CFG_SW_VERSION, 99, &version);
    std::vector<ModuleEntry> modules = {{1, {0, 1}}, {57, {1, 1}}};
    Engine({EngineService(4), EngineModules(modules)});
    Module({1, 1}, 2);
    EXPECT_EQ(reading.Summary(),
              "System Serial Number: SN1\r\nconfiguration 5\r\nSoftware Version : 1.002.03.004\r\n"
              "Configuration Read for string 20\r\nConfiguration Read for HCF");
    Module({0, 1}, 4);
    EXPECT_EQ(reading.Summary(),
              "Software Version : 1.002.03.004\r\nSer.No. - SN1\r\nSpeed (ppm) - 40\r\n# Trays - 4\r\n"
              "External Feeder - HCF\r\n");
    Model([](CConfigurationInfo* m) {
        ASSERT_TRUE(m->PlatformVersion(0));
        EXPECT_EQ(m->PlatformVersion(0)->Get().rec.u16Value2, 4);
    });
}

// Three service-list time-outs: asked twice more, then the incomplete summary and box 95; OK
// restarts communications, Cancel leaves the read where it is.
TEST_F(ConfigRead, ServiceListTimeOuts) {
    for (int answer : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(answer);
        Make(0);
        mgr->StartRead();
        Pump();
        StatusList none{0, nullptr};
        Send(WM_TRELLAN_CFG_STATUS_LIST, 99, &none);
        Pump();
        SMServiceAVPSeq empty{0, nullptr};
        Send(WM_TRELLAN_CFG_SYSTEM_VALUES, 99, &empty);
        Pump();
        calls.Take();
        boxes.Answer(answer);
        Advance(14900);
        EXPECT_TRUE(calls.Take().empty());
        Advance(200);
        EXPECT_EQ(calls.Take(), (Log{"RegSvcListAllSEV1 1238"}));
        Advance(15000);
        EXPECT_EQ(calls.Take(), (Log{"RegSvcListAllSEV1 1238"}));
        Advance(15000);
        EXPECT_EQ(reading.Status(), "string 100");
        EXPECT_EQ(reading.Summary(),
                  "Software Version : 0.000.00.000\r\nSer.No. - \r\nSpeed (ppm) - 40\r\n# Trays - 2\r\n");
        ASSERT_FALSE(boxes.Boxes().empty());
        EXPECT_EQ(boxes.Boxes().back().text, "string 95");
        EXPECT_EQ(boxes.Boxes().back().type & MB_TYPEMASK, MB_OKCANCEL);
        Log after = calls.Take();
        Log expected = {};
        if (answer == IDOK) expected.push_back("ReInitCommunications");
        expected.push_back("SMServiceLOAValues 1252 253");  // the tray stand-in's end
        EXPECT_EQ(after, expected);
        Advance(60000);
        EXPECT_TRUE(calls.Take().empty());  // no fourth attempt
    }
}

// The system values time out while other programs' SysManager calls wait before and after the
// read's own request: the clear drops only the manager's own late answer; each program still
// gets its own answer, and the request asked again the one after.
TEST_F(ConfigRead, ASystemValuesTimeOutLosesNoOtherProgramsCall) {
    Make(2);
    ResultRelay relay(queues, records, nullptr);
    const pid_t self = getpid(), program = getpid() + 1;
    auto waiting = [&](std::uint32_t thread, pid_t owner) {
        queues.Add(kPendingSysManager, {0x100 + thread, 3000 + thread, thread, owner});
    };
    mgr->StartRead();
    Pump();
    calls.Take();
    waiting(11, program);
    StatusList none{0, nullptr};
    Send(WM_TRELLAN_CFG_STATUS_LIST, 99, &none);
    Pump();
    ASSERT_EQ(calls.Take(), (Log{"SMServiceLOAValues 1242 141,142,299,294,136"}));
    waiting(1, self);  // the read's request
    waiting(12, program);
    Advance(15500);
    ASSERT_EQ(calls.Take(), (Log{"SMServiceLOAValues 1242 141,142,299,294,136"})) << "asked again";
    waiting(2, self);
    // The stack answers the four calls in their order, each with its own value.
    for (std::uint32_t value : {11u, 1u, 12u, 2u}) {
        const orvelxdr::ReturnStatus status = value;
        relay.OnResult(1069, 7, &status);
    }
    std::vector<std::pair<DWORD, std::uint32_t>> got;  // relay thread, value
    for (const Post& p : posts) {
        ReplyRecord record{};
        const pid_t owner = p.thread == 2 ? self : program;
        ASSERT_TRUE(records.Fetch(owner, static_cast<std::uint32_t>(p.key), record));
        orvelxdr::ReturnStatus value = 0;
        EXPECT_TRUE(orvelxdr::XdrDecodeChecked(orvelxdr::XdrReturnStatus, &value, record.data() + kPayloadOffset).ok);
        got.emplace_back(p.thread, value);
    }
    EXPECT_EQ(got, (std::vector<std::pair<DWORD, std::uint32_t>>{{11, 11}, {12, 12}, {2, 2}}));
    EXPECT_EQ(queues.Size(kPendingSysManager), 0u);
}

// The engine not ready three times: asked again 10 s later twice, then box 88 and the
// incomplete summary; no module is asked. A ready engine on the retry asks each module once.
TEST_F(ConfigRead, EngineNotReady) {
    Make(2);
    ReadToEngine();
    calls.Take();
    std::vector<ModuleEntry> modules = {{1, {0, 1}}};
    for (int attempt = 0; attempt < 2; ++attempt) {
        // 97 before a not-ready 19: the walk stops, no module.
        Engine({EngineService(4), EngineModules(modules), EngineState(attempt == 0 ? 0 : 3)});
        EXPECT_TRUE(calls.Take().empty());
        Advance(9900);
        EXPECT_TRUE(calls.Take().empty());
        Advance(200);
        EXPECT_EQ(calls.Take(), (Log{"PeService 1224 2,97,130,19", "PeService 1254 488"}));
    }
    boxes.Answer(IDOK);
    Engine({EngineService(4), EngineModules(modules), EngineState(0)});
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "string 88");
    EXPECT_EQ(reading.Status(), "string 100");
    EXPECT_EQ(reading.Summary(), kSim + "\r\nSer.No. - \r\nSpeed (ppm) - 40\r\n# Trays - 2\r\n");
    Log log = calls.Take();
    EXPECT_EQ(log, (Log{"SMServiceLOAValues 1252 253"}));
    Advance(30000);
    EXPECT_TRUE(calls.Take().empty());
    // The count was reset: a retry of the user's finds it ready and asks the module once.
    Engine({EngineService(4), EngineModules(modules), EngineState(1)});
    EXPECT_EQ(calls.Take(), (Log{"RegisterForNotify 1227 0", "RegisterForNotify 1227 20",
                                 "PeModule 1225 18 0,1 138,136,139,158,159,160,161,162"}));
}

// Walks that stop: attribute 2 other than 4, no module sequence.
TEST_F(ConfigRead, AStoppedWalkAsksNoModule) {
    struct Case {
        const char* name;
        bool otherService;
        bool noModules;
    } cases[] = {{"service 3", true, false}, {"no modules", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(2);
        ReadToEngine();
        calls.Take();
        std::vector<ModuleEntry> modules;
        if (!c.noModules) modules = {{1, {0, 1}}};
        Engine({EngineService(c.otherService ? 3 : 4), EngineModules(modules), EngineState(1)});
        EXPECT_TRUE(calls.Take().empty());
        EXPECT_EQ(registry.told, 0);
        EXPECT_TRUE(reading.IsOpen());  // no summary: the dialog stays
        reading.RequestClose();
    }
}

// The status list missing: the read goes on after 15 s; a list arriving after that is kept
// and does not start the system values again.
TEST_F(ConfigRead, ALateStatusListDoesNotRestartTheRead) {
    Make(2);
    mgr->StartRead();
    Pump();
    EXPECT_EQ(calls.Take(), (Log{"SMListStatuses 1245 10"}));
    Advance(14900);
    EXPECT_TRUE(calls.Take().empty());
    Advance(200);
    EXPECT_EQ(calls.Take(), (Log{"SMServiceLOAValues 1242 141,142,299,294,136"}));
    Advance(900);
    StatusList none{0, nullptr};
    Send(WM_TRELLAN_CFG_STATUS_LIST, 99, &none);
    Pump();
    EXPECT_TRUE(calls.Take().empty());
    // The system values are asked again every 15 s, without limit, each after a clear.
    for (int i = 0; i < 4; ++i) {
        Advance(15000);
        EXPECT_EQ(calls.Take(), (Log{"SMServiceLOAValues 1242 141,142,299,294,136"})) << i;
    }
}

// Tags: 1227 carries two records; only a tag notification changes a module's tags, also one
// delivered inside the module call (the frame is registered before).
TEST_F(ConfigRead, TagSequences) {
    Make(2);
    ReadToEngine();
    calls.Take();
    std::uint16_t tagItems[] = {20, 21};
    calls.insideModuleCall = [&](ModuleId id) {
        TagNotifyParameters tags{};
        tags.serviceId = 4;
        tags.moduleId = id;
        tags.choice.kind = 0;
        tags.choice.arm.tagSequence = {2, tagItems};
        // Delivered before the call returns, as a quick machine would.
        ASSERT_NE(std::find(calls.log.begin(), calls.log.end(), "RegisterForNotify 1227 0"), calls.log.end());
        Send(WM_TRELLAN_CFG_TAGS, 0, &tags);
    };
    std::vector<ModuleEntry> modules = {{1, {0, 1}}};
    Engine({EngineService(4), EngineModules(modules)});
    auto tagsOf = [&](ModuleId id) {
        return Model([&](CConfigurationInfo* m) {
            const ModuleConfig* module = m->FindModule(4, id);
            return module ? module->tagSequence : std::vector<std::uint16_t>{9999};
        });
    };
    EXPECT_EQ(tagsOf({0, 1}), (std::vector<std::uint16_t>{20, 21}));
    // A components list (code 51) for the same module, and one for module id 0: no change.
    for (std::uint16_t second : {1, 0}) {
        DiagComponentsList components{};
        components.serviceId = 4;
        components.moduleId = {0, second};
        Send(WM_TRELLAN_CFG_TAGS, 51, &components);
    }
    // A notification whose third field is not 0 is not a tag notification either.
    std::uint16_t other[] = {7};
    TagNotifyParameters notTags{};
    notTags.serviceId = 4;
    notTags.moduleId = {0, 1};
    notTags.enumValue = 1;
    notTags.choice.arm.tagSequence = {1, other};
    Send(WM_TRELLAN_CFG_TAGS, 0, &notTags);
    EXPECT_EQ(tagsOf({0, 1}), (std::vector<std::uint16_t>{20, 21}));
}

// Before the platforms answer, the platform id list does not exist and nothing is cached; one
// answer adds every platform at once.
TEST_F(ConfigRead, PlatformIdsBeforeAndAfterTheirAnswer) {
    Make(2);
    ReadToEngine();
    EXPECT_FALSE(Model([](CConfigurationInfo* m) { return m->PlatformIdList() != nullptr; }));
    std::uint32_t ids[] = {0, 1};
    PlatformIdList platforms{2, ids};
    Send(WM_TRELLAN_CFG_PLATFORMS, 99, &platforms);
    EXPECT_EQ(Model([](CConfigurationInfo* m) { return *m->PlatformIdList(); }), (std::vector<std::uint32_t>{0, 1}));
}

// A new start replaces the model at once; a module answer of the old read still lands in the
// new model but ends nothing.
TEST_F(ConfigRead, ANewStartReplacesTheModel) {
    Make(2);
    ReadToEngine();
    std::vector<ModuleEntry> modules = {{1, {0, 1}}};
    Engine({EngineService(4), EngineModules(modules)});
    mgr->StartRead();
    Pump();
    EXPECT_FALSE(Model([](CConfigurationInfo* m) { return m->HasServices(); }));
    calls.Take();
    Module({0, 1}, 4);
    EXPECT_EQ(registry.told, 0);
    EXPECT_EQ(mgr->ModulesAwaited(), 0);
}

// Answers that are not a result (another wParam, no record) are ignored.
TEST_F(ConfigRead, AnswersWithoutAResultAreIgnored) {
    Make(2);
    ReadToEngine();
    calls.Take();
    std::vector<ModuleEntry> modules = {{1, {0, 1}}};
    MarkServiceUnion items[] = {EngineService(4), EngineModules(modules)};
    MarkServiceAVPSeq seq{2, items};
    Send(WM_TRELLAN_CFG_ENGINE_VALUES, 0, &seq);
    Send(WM_TRELLAN_CFG_ENGINE_VALUES, 99, nullptr);
    Send(WM_TRELLAN_CFG_MODULE_VALUES, 99, nullptr);
    Pump();
    EXPECT_TRUE(calls.Take().empty());
}

// The file-transfer load: the oldest requester is told on its own window, a symbolic link in
// the runtime directory or the working directory is left alone, and no file remains.
TEST_F(ConfigRead, FileTransferLoad) {
    Make(2);
    const std::string run = home_ + "/run";
    const std::string target = home_ + "/target";
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, run + "/nvm_ftp.bin");
    const std::string cwdLink = std::filesystem::current_path() / "nvm_ftp.bin";
    const bool madeCwdLink = !std::filesystem::exists(std::filesystem::symlink_status(cwdLink)) &&
                             ::symlink(target.c_str(), cwdLink.c_str()) == 0;
    const DWORD relay = GetCurrentThreadId();
    requesters.list = {{HWND{11}, 2000, relay, {}}, {HWND{12}, 2001, relay, {}}};
    // The post's own window and message are not used: the oldest requester is.
    Send(WM_TRELLAN_NVM_FTP_LOAD, 9999, reinterpret_cast<const void*>(99));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].thread, relay);
    EXPECT_EQ(posts[0].message, relay::WM_RELAY_NVM_FTP_READY);
    EXPECT_EQ(posts[0].wParam, 100u);
    EXPECT_TRUE(std::filesystem::is_symlink(run + "/nvm_ftp.bin"));
    std::filesystem::remove(run + "/nvm_ftp.bin");
    // A leftover file of ours is replaced, and then gone.
    std::ofstream(run + "/nvm_ftp.bin") << "old";
    Send(WM_TRELLAN_NVM_FTP_LOAD, 0, nullptr);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(run + "/nvm_ftp.bin"));
    std::string kept;
    std::getline(std::ifstream(target) >> std::ws, kept);
    EXPECT_EQ(kept, "keep");
    if (madeCwdLink) {
        EXPECT_TRUE(std::filesystem::is_symlink(cwdLink));
        std::filesystem::remove(cwdLink);
    }
    // No requester left: nothing is posted.
    Send(WM_TRELLAN_NVM_FTP_LOAD, 0, nullptr);
    EXPECT_EQ(posts.size(), 2u);
    // Each notice is header only, with its requester's window and message and value 65535.
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {{11, 2000}, {12, 2001}};
    for (int i = 0; i < 2; ++i) {
        ReplyRecord record{};
        ASSERT_TRUE(records.Fetch(::getpid(), static_cast<std::uint32_t>(posts[i].key), record));
        const auto header = ReadReplyHeader(record);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->replyWindow, expected[i].first);
        EXPECT_EQ(header->replyMessage, expected[i].second);
        EXPECT_EQ(header->value, kHeaderNvmFtpReady);
        EXPECT_TRUE(std::all_of(record.begin() + kPayloadOffset, record.end(), [](std::uint8_t b) { return b == 0; }));
    }
    // The location load has no engine here.
    EXPECT_FALSE(mgr->LoadNvmValues(0, HWND{1}, 1));
}

}  // namespace
}  // namespace trellan
