// The configuration queries and control calls through the real exports and transport, against
// the manager's own query and control routines served in this process over a model the test
// builds: every query's answer with the model, its failure value without one and with no
// manager; the per-thread result holders; every control call's effect on the manager's side.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConfigurationInfo.h"
#include "ConfigurationRoutines.h"
#include "Helpers.h"
#include "OrvelXdr.hpp"
#include "Selvane32.h"
#include "TestLibrary.h"

namespace {

namespace x = orvelxdr;

// One tray record per tray number 1 and per medium size {8, 11}: attribute 126 (a u8) says which.
class Trays final : public trellan::TrayLookups {
public:
    // Matches on the tray number alone and ignores the module id. A miss returns false with out
    // untouched, which the query tests see as a null pointer.
    bool ByTrayId(const x::TrayId& id, x::MarkTrayAVPSeq& out) override {
        if (id.u16Value != 1) return false;
        Fill(out, 1);
        return true;
    }
    // Both dimensions must match, so {8, 12} finds nothing. The value 3 differs from ByTrayId's 1,
    // so an answer shows which lookup produced it.
    bool ByMediumSize(const x::MediumSize& size, x::MarkTrayAVPSeq& out) override {
        if (size.u16Value != 8 || size.u16Value2 != 11) return false;
        Fill(out, 3);
        return true;
    }

private:
    // The item comes from the codec's allocator because it has to outlive this call; a local array
    // would not.
    static void Fill(x::MarkTrayAVPSeq& out, std::uint8_t which) {
        x::MarkTrayUnion* items = x::XdrAllocSeq(out, 1);
        items[0].attributeId = 126;
        items[0].arm.u8Value = which;
    }
};

// Records each effect as a line.
class Target final : public trellan::ControlTarget {
public:
    std::int32_t ConnectionType() override { return connectionType; }
    std::int32_t OpenSessionStatus() override { return sessionStatus; }
    // The sub-operation is part of the line, so dialling a new number (2) and redialling the
    // stored one (3) can be told apart.
    void Reconnect(std::uint16_t sub, const std::string& text) override {
        Add("Reconnect " + std::to_string(sub) + " " + text);
    }
    // The three texts are appended as C strings, so a command served here must carry non-null
    // ones.
    void FtpCommand(const x::FtpCommand& c) override {
        Add("Ftp " + std::to_string(c.boolValue) + " " + c.text + " " + c.text2 + " " + c.text3 + " " +
            std::to_string(c.boolValue2));
    }
    void PostUiCommand(WPARAM command) override { Add("UiCommand " + std::to_string(command)); }
    void PostRestartCommunications() override { Add("RestartCommunications"); }
    void DropOldestDiagRequest() override { Add("DropOldestDiagRequest"); }
    void RetryV1() override { Add("RetryV1"); }
    void SetDatalinkPing(bool on) override { Add(std::string("DatalinkPing ") + (on ? "1" : "0")); }
    void SetSerialPort(bool open) override { Add(std::string("SerialPort ") + (open ? "1" : "0")); }
    void ResyncUIClient() override { Add("ResyncUIClient"); }
    void AccessRuntime() override { Add("AccessRuntime"); }

    // Hands over the lines and leaves the list empty in one locked step, so effects seen once are
    // not counted again for the next control call.
    std::vector<std::string> Take() {
        std::lock_guard g(lock_);
        return std::exchange(effects_, {});
    }
    // These starting values are what the control table expects for 32/0 and 32/15. They are atomic
    // because a test changes them while the server is running.
    std::atomic<std::int32_t> connectionType{2};
    std::atomic<std::int32_t> sessionStatus{3};

private:
    void Add(std::string line) {
        std::lock_guard g(lock_);
        effects_.push_back(std::move(line));
    }
    std::mutex lock_;
    std::vector<std::string> effects_;
};

// A model as a read of a machine with platforms 0 and 1, services 16, 21, 20 and 4, and two
// modules of the marking service.
void BuildModel(trellan::MachineModel& model, std::uint32_t versionKind = 0) {
    // Comes before With so that the lambda fills a fresh model; one test builds the model a second
    // time after clearing it.
    model.Replace();
    model.With([&](trellan::CConfigurationInfo* m) {
        m->AddPlatform(0);
        m->AddPlatform(1);
        // The order matters: the 31/9 answer is expected as {16,21,20,4}, neither sorted nor
        // grouped. The four entries are also the count that 31/7 reports.
        for (std::uint32_t s : {16u, 21u, 20u, 4u}) m->AddService(s);
        // Each entry is a module kind and its id, so the 31/3 answer prints as {1:0.1,57:2.3}. The
        // AddModule calls below repeat the same kinds and ids and must be kept in step by hand.
        const x::ModuleEntry seq[] = {{1, {0, 1}}, {57, {2, 3}}};
        m->SetModuleSeq(4, seq, 2);
        x::MarkSAKOSettingsUnion setting{};
        setting.attributeId = 61;
        setting.arm.enumValue = 5;
        m->SetSettingsSeq(4, &setting, 1);
        // Both modules are added before any of their values are set, since the setters name a
        // module by service and id. Module {2, 3} gets no values of its own; it serves the lookups
        // by kind.
        m->AddModule(4, {0, 1}, 1);
        m->AddModule(4, {2, 3}, 57);
        m->SetModuleSerialNumber(4, {0, 1}, "12345678");
        // The counts differ from one another where they can be confused, such as 4 trays against 1
        // bin. No component count is set, which is why 31/18 expects 0.
        m->SetModuleTrayCount(4, {0, 1}, 4);
        m->SetModuleBinCount(4, {0, 1}, 1);
        m->SetModuleCruCount(4, {0, 1}, 2);
        m->SetModuleNvmIndexCount(4, {0, 1}, 300);  // above 8 bits
        m->SetModuleTagCount(4, {0, 1}, 2);
        // The sequence length is passed here and the tag count is set separately above; both are
        // 2, and 31/16 and 31/17 check them one by one.
        const std::uint16_t tags[] = {20, 21};
        m->SetModuleTagSequence(4, {0, 1}, tags, 2);
        m->productConfiguration = 7;
        // Configuration 1 also decides 31/24 and 31/25: platform 2 is reported as configured
        // although the model adds just platforms 0 and 1.
        m->systemConfiguration = 1;
        m->marketRegion = 3;
        m->systemSerialNumber = "S-0042";
        m->iot55ppm = 1;
        x::PlatformVersionStruct version{};
        version.rec = {1, 2, 3, 4};
        version.platformVersionUnion.kind = versionKind;
        // Declared outside the branch because version points at it until SetPlatformVersion has
        // been called below.
        x::VersionAttUnion attribute{};
        // Kind 1 selects the attribute sequence, which carries a pointer and so lets a test look
        // for one left behind in a failed answer. The default kind 0 fills arm0, which holds plain
        // numbers.
        if (versionKind == 1) {
            attribute.attributeId = 458;
            attribute.arm.attrValue458 = {9, 8, 7};
            version.platformVersionUnion.arm.versionAVPSeq = {1, &attribute};
        } else {
            // Version prints the triple and then the first and last of the five words, so this
            // reads 5.6.7/8,12. An arm decoded short or shifted would show in the 12.
            version.platformVersionUnion.arm.arm0 = {{5, 6, 7}, 8, 9, 10, 11, 12};
        }
        // Platform 1 exists but gets no version, which gives the tests a query that fails while
        // the model is present.
        m->SetPlatformVersion(0, version);
    });
}

// Answers printed for comparison: "null" for a null pointer.
template <class T>
std::string Numbers(const void* p) {
    // A null pointer and an empty sequence print differently, null against {}, so a failed query
    // cannot pass for an empty answer.
    if (!p) return "null";
    const auto* seq = static_cast<const x::XdrSeq<T>*>(p);
    std::ostringstream o;
    o << "{";
    for (std::uint32_t i = 0; i < seq->count; ++i) o << (i ? "," : "") << seq->items[i];
    return o.str() + "}";
}
// The exports return untyped pointers, so the element width is chosen here: platform and service
// ids are 32 bits wide, tags 16. The wrong width would step through the items at the wrong stride.
std::string Ids(const void* p) { return Numbers<std::uint32_t>(p); }
std::string Tags(const void* p) { return Numbers<std::uint16_t>(p); }
// Prints kind:id for each module, the id as its two halves: {57, {2, 3}} becomes 57:2.3.
std::string Modules(const void* p) {
    if (!p) return "null";
    const auto* seq = static_cast<const x::ModuleSeq*>(p);
    std::ostringstream o;
    o << "{";
    for (std::uint32_t i = 0; i < seq->count; ++i)
        o << (i ? "," : "") << seq->items[i].moduleKind << ":" << seq->items[i].moduleId.u16Value << "."
          << seq->items[i].moduleId.u16Value2;
    return o.str() + "}";
}
// An attribute sequence whose first element is an enumeration or a u8 (settings 61, trays 126).
template <class Seq>
std::string Attributes(const void* p) {
    if (!p) return "null";
    const auto* seq = static_cast<const Seq*>(p);
    std::ostringstream o;
    o << "{";
    for (std::uint32_t i = 0; i < seq->count; ++i) {
        const auto& item = seq->items[i];
        // The attribute id tells which arm is valid: 126 is read as a u8, anything else as an
        // enumeration. A new attribute with another arm needs its own case here. The conversion to
        // unsigned makes the u8 print as a number, not a character.
        o << (i ? "," : "") << item.attributeId << ":"
          << (item.attributeId == 126 ? unsigned{item.arm.u8Value} : unsigned{item.arm.enumValue});
    }
    return o.str() + "}";
}
// The quotes keep an empty text apart from a null one. 31/12 depends on it: an unknown module
// answers an empty text, a failed call null.
std::string Text(const char* text) { return text ? std::string("\"") + text + "\"" : "null"; }
std::string Version(const SelvanePlatformVersionStruct& v) {
    std::ostringstream o;
    o << unsigned{v.rec.u8Value} << "." << v.rec.u16Value << "." << unsigned{v.rec.u8Value2} << "." << v.rec.u16Value2
      << "/" << v.platformVersionUnion.kind << "/";
    // Binding the reference reads nothing; the fields of arm0 are read in the else branch, where
    // the kind is not 1.
    const auto& a = v.platformVersionUnion.arm.arm0;
    if (v.platformVersionUnion.kind == 1)
        o << v.platformVersionUnion.arm.versionAVPSeq.count << " items"
          << (v.platformVersionUnion.arm.versionAVPSeq.items ? "" : " (none)");
    else
        o << a.naturalTriple.u16Value << "." << a.naturalTriple.u16Value2 << "." << a.naturalTriple.u16Value3 << "/"
          << a.u32Value << "," << a.u32Value5;
    return o.str();
}

constexpr SelvaneServiceModuleId kEngine{4, {0, 1}};
// The service is known and the id is not, so these cases reach the module lookup and fail there,
// not at the service.
constexpr SelvaneServiceModuleId kUnknownModule{4, {7, 7}};

class ConfigQueriesTest : public ::testing::Test {
protected:
    // The manager side starts first, so that it is already there when the library starts. TearDown
    // goes the other way round, and the library is gone before its server stops.
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(library.Start());
    }
    void TearDown() override {
        library.Reset();
        server.Stop();
    }
    // TearDown stops the server again after a test has used this, so Stop has to accept a second
    // call.
    void StopServer() { server.Stop(); }

    // Member order matters. The watchdog is built first and destroyed last, so it spans the other
    // members' lifetimes. The routines hold the model, trays and target and must come after them,
    // and the server comes after the routines it serves.
    testing_platform::Watchdog watchdog{std::chrono::seconds(90)};
    trellan::MachineModel model;
    Trays trays;
    Target target;
    trellan::ConfigurationRoutines routines{model, trays, target};
    selvane_test::ServedRoutines server{routines};
    selvane_test::InstalledLibrary library;
};

// Every call yields a string, so numbers, texts, sequences and records fit one table and a
// mismatch prints readably.
struct QueryCase {
    const char* what;
    std::function<std::string()> call;
    std::string answer;   // with the model
    std::string failure;  // without a model, and with no manager
};

std::vector<QueryCase> QueryCases() {
    // The closures below capture these by value, since the table is returned and run after this
    // function has ended. Kind 57 is the kind of module {2, 3}; no module has kind 99.
    const x::ModuleQuery engineKind{57, 0}, noKind{99, 0};
    auto moduleId = [](const x::ModuleQuery& q) {
        const auto* id = static_cast<const x::ModuleId*>(SELVANECfgGetModuleId(&q));
        return id ? std::to_string(id->u16Value) + "." + std::to_string(id->u16Value2) : std::string("null");
    };
    // to_string promotes an 8-bit result to int, so it comes out as a number.
    auto n = [](auto v) { return std::to_string(v); };
    // Each label starts with the procedure and sub-operation. Where the expected answer equals the
    // failure value, as with the trays of an unknown module, the case does not tell the two apart;
    // the neighbouring case with a real value shows that the query works.
    return {
        {"31/0 product configuration", [=] { return n(SELVANECfgGetProductCfg()); }, "7", "0"},
        {"31/1 module id of a kind", [=] { return moduleId(engineKind); }, "2.3", "null"},
        {"31/1 no module of the kind", [=] { return moduleId(noKind); }, "0.0", "null"},
        {"31/2 trays, in 8 bits", [=] { return n(DIAGCfgGetModuleNumberOfTrays(kEngine)); }, "4", "0"},
        {"31/2 trays of an unknown module", [=] { return n(DIAGCfgGetModuleNumberOfTrays(kUnknownModule)); }, "0", "0"},
        {"31/3 module sequence", [] { return Modules(SELVANECfgGetServiceModuleSeq(4)); }, "{1:0.1,57:2.3}", "null"},
        {"31/3 an unknown service", [] { return Modules(SELVANECfgGetServiceModuleSeq(99)); }, "null", "null"},
        {"31/4 system configuration", [=] { return n(SELVANECfgGetSystemCfg()); }, "1", "0"},
        {"31/5 a module in the configuration",
         [=] {
             return n(IsModuleInCurrentConfig({4, 57}));
         },
         "1", "0"},
        {"31/5 one that is not",
         [=] {
             // The service exists but has no module of kind 80. The case above differs from it in
             // the kind alone.
             return n(IsModuleInCurrentConfig({4, 80}));
         },
         "0", "0"},
        {"31/6 market region", [=] { return n(SELVANECfgGetMarketRgn()); }, "3", "0"},
        {"31/7 number of services", [=] { return n(SELVANECfgGetNumberOfServices()); }, "4", "0"},
        {"31/8 platform ids", [] { return Ids(SELVANECfgGetPlatformIdList()); }, "{0,1}", "null"},
        {"31/9 service ids", [] { return Ids(SELVANECfgGetServiceListSeq()); }, "{16,21,20,4}", "null"},
        {"31/10 modules of a service", [=] { return n(DIAGCfgGetServiceNumberOfModules(4)); }, "2", "0"},
        {"31/10 of an unknown service", [=] { return n(DIAGCfgGetServiceNumberOfModules(99)); }, "0", "0"},
        {"31/11 module kind",
         [=] {
             return n(DIAGCfgGetModuleType({4, {2, 3}}));
         },
         "57", "0"},
        {"31/12 module serial number", [] { return Text(DIAGCfgGetModuleSerialNumber(kEngine)); }, "\"12345678\"",
         "null"},
        {"31/12 of an unknown module", [] { return Text(DIAGCfgGetModuleSerialNumber(kUnknownModule)); }, "\"\"",
         "null"},
        {"31/13 system serial number", [] { return Text(DIAGCfgGetSystemSerialNumber()); }, "\"S-0042\"", "null"},
        {"31/14 bins", [=] { return n(DIAGCfgGetModuleNumberOfBins(kEngine)); }, "1", "0"},
        {"31/15 NVM indexes, in 16 bits", [=] { return n(DIAGCfgGetModuleNumberOfNVMIndexes(kEngine)); }, "300", "0"},
        {"31/16 tags", [=] { return n(DIAGCfgGetModuleNumberOfTags(kEngine)); }, "2", "0"},
        {"31/17 tag sequence", [] { return Tags(DIAGCfgGetModuleTagSequence(kEngine)); }, "{20,21}", "null"},
        {"31/17 of an unknown module", [] { return Tags(DIAGCfgGetModuleTagSequence(kUnknownModule)); }, "null",
         "null"},
        {"31/18 components", [=] { return n(DIAGCfgGetModuleNumberOfComponents(kEngine)); }, "0", "0"},
        {"31/19 CRUs", [=] { return n(DIAGCfgGetModuleNumberOfCRUs(kEngine)); }, "2", "0"},
        {"31/20 a tray by its id",
         [] {
             // The argument is a module id followed by a tray number; the lookup served here
             // decides on the number, 1 here and 2 in the next case.
             return Attributes<x::MarkTrayAVPSeq>(DIAGCfgGetTraySeq({{0, 1}, 1}));
         },
         "{126:1}", "null"},
        {"31/20 no such tray",
         [] {
             return Attributes<x::MarkTrayAVPSeq>(DIAGCfgGetTraySeq({{0, 1}, 2}));
         },
         "null", "null"},
        {"31/21 a tray by medium size",
         [] {
             return Attributes<x::MarkTrayAVPSeq>(DIAGCfgGetMatchingTraySeq({8, 11}));
         },
         "{126:3}", "null"},
        {"31/21 no tray of that size",
         [] {
             return Attributes<x::MarkTrayAVPSeq>(DIAGCfgGetMatchingTraySeq({8, 12}));
         },
         "null", "null"},
        {"31/22 key-operator settings", [] { return Attributes<x::MarkSAKOSettingsAVPSeq>(DIAGCfgGetSAKOSettings(4)); },
         "{61:5}", "null"},
        {"31/22 of an unknown service",
         [] { return Attributes<x::MarkSAKOSettingsAVPSeq>(DIAGCfgGetSAKOSettings(99)); }, "null", "null"},
        {"31/23 55 ppm engine", [=] { return n(IsIot55ppmConfigured()); }, "1", "0"},
        {"31/24 platform 2 in configuration 1", [=] { return n(IsPlatformInConfig(2)); }, "1", "0"},
        {"31/24 platform 3 never", [=] { return n(IsPlatformInConfig(3)); }, "0", "0"},
        {"31/25 scanner in configuration 1", [=] { return n(IsScannerInConfig()); }, "1", "0"},
        {"31/26 platform 0's version", [] { return Version(DIAGCfgGetSwVersion(0)); }, "1.2.3.4/0/5.6.7/8,12",
         "0.0.0.0/0/0.0.0/0,0"},
        {"31/26 platform 1 has none", [] { return Version(DIAGCfgGetSwVersion(1)); }, "0.0.0.0/0/0.0.0/0,0",
         "0.0.0.0/0/0.0.0/0,0"},
    };
}

// Runs the whole table three times: with a model, without one, and with no manager. The second and
// third runs share one failure column, because a caller cannot tell the two causes apart.
TEST_F(ConfigQueriesTest, EveryQueryAnswersFromTheModelAndFailsWithoutOneOrWithoutAManager) {
    const std::vector<QueryCase> cases = QueryCases();
    BuildModel(model);
    for (const QueryCase& c : cases) EXPECT_EQ(c.call(), c.answer) << c.what;
    model.Clear();
    for (const QueryCase& c : cases) EXPECT_EQ(c.call(), c.failure) << c.what << ", no model";
    // The model is put back before the server stops, so the failures that follow can only come
    // from the missing manager.
    BuildModel(model);
    StopServer();
    for (const QueryCase& c : cases) EXPECT_EQ(c.call(), c.failure) << c.what << ", no manager";
}

TEST_F(ConfigQueriesTest, TheTwoTrayQueriesShareOneHolderAndOtherHoldersStayApart) {
    BuildModel(model);
    const void* byId = DIAGCfgGetTraySeq({{0, 1}, 1});
    ASSERT_NE(byId, nullptr);
    // Asked between the two tray queries, so its answer must survive the second one.
    const void* services = SELVANECfgGetServiceListSeq();
    const void* bySize = DIAGCfgGetMatchingTraySeq({8, 11});
    // One holder: the second answer is where the first was, which it replaced.
    EXPECT_EQ(bySize, byId);
    // Reads through the first pointer on purpose: it now shows the second query's tray, 3 in place
    // of 1.
    EXPECT_EQ(Attributes<x::MarkTrayAVPSeq>(byId), "{126:3}");
    // Another holder's answer is untouched.
    EXPECT_NE(services, byId);
    EXPECT_EQ(Ids(services), "{16,21,20,4}");
    // The serial numbers share one too: each call's text replaces the one before (LSan holds
    // the test to the release), and each reads right.
    EXPECT_EQ(Text(DIAGCfgGetModuleSerialNumber(kEngine)), "\"12345678\"");
    // Switches between the two exports and back, so the shared holder is refilled from both
    // directions.
    EXPECT_EQ(Text(DIAGCfgGetSystemSerialNumber()), "\"S-0042\"");
    EXPECT_EQ(Text(DIAGCfgGetModuleSerialNumber(kEngine)), "\"12345678\"");
}

TEST_F(ConfigQueriesTest, AFalseAnswerReleasesTheHolderAndTheNextCallReleasesNothing) {
    BuildModel(model);
    ASSERT_EQ(Modules(SELVANECfgGetServiceModuleSeq(4)), "{1:0.1,57:2.3}");
    // The first failure releases the module sequence; the second, for service 98, starts from a
    // holder already empty, where releasing the same data twice would show. The good query after
    // them proves that the holder can be filled again.
    EXPECT_EQ(SELVANECfgGetServiceModuleSeq(99), nullptr);
    EXPECT_EQ(SELVANECfgGetServiceModuleSeq(98), nullptr);
    EXPECT_EQ(Modules(SELVANECfgGetServiceModuleSeq(4)), "{1:0.1,57:2.3}");
    // The same with the serial-number holder and no model.
    ASSERT_NE(DIAGCfgGetSystemSerialNumber(), nullptr);
    // The holder still owns the system serial number at this point. The module query releases it
    // and fails, and the system query then finds the holder empty.
    model.Clear();
    EXPECT_EQ(DIAGCfgGetModuleSerialNumber(kEngine), nullptr);
    EXPECT_EQ(DIAGCfgGetSystemSerialNumber(), nullptr);
}

// The version is returned by value, sharing what the holder owns; a failed call returns a
// zeroed record, never one that points into the holder it released.
TEST_F(ConfigQueriesTest, AFailedVersionQueryReturnsAZeroedRecord) {
    // Kind 1 is needed here, since its arm holds a pointer that a failed answer could wrongly
    // carry over.
    BuildModel(model, 1);
    const SelvanePlatformVersionStruct held = DIAGCfgGetSwVersion(0);
    EXPECT_EQ(Version(held), "1.2.3.4/1/1 items");
    // These items belong to the holder, so they are read before the next version query, which
    // releases them even though it fails. After that, held must not be followed.
    const auto* items = static_cast<const x::VersionAttUnion*>(held.platformVersionUnion.arm.versionAVPSeq.items);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items[0].attributeId, 458u);
    const SelvanePlatformVersionStruct failed = DIAGCfgGetSwVersion(1);
    EXPECT_EQ(Version(failed), "0.0.0.0/0/0.0.0/0,0");
    EXPECT_EQ(failed.platformVersionUnion.arm.versionAVPSeq.items, nullptr);
}

TEST_F(ConfigQueriesTest, TwoThreadsQueryingAtOnceEachKeepTheirOwnAnswers) {
    BuildModel(model);
    constexpr int kRounds = 150;
    std::atomic<int> wrong{0};
    // Holds the address of each thread's latest module sequence. After the threads have ended the
    // addresses are compared but not followed, because the data went with the threads.
    std::atomic<const void*> holders[2] = {nullptr, nullptr};
    auto run = [&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            const void* seq = SELVANECfgGetServiceModuleSeq(4);
            const void* ids = SELVANECfgGetPlatformIdList();
            const char* serial = DIAGCfgGetModuleSerialNumber(kEngine);
            // Compared after all three queries, so an answer disturbed by a later query on the
            // same thread, or by the other thread, counts as wrong. The counter is atomic as both
            // threads add to it.
            if (Modules(seq) != "{1:0.1,57:2.3}" || Ids(ids) != "{0,1}" || Text(serial) != "\"12345678\"") ++wrong;
            holders[t] = seq;
        }
        // Left holding data: released when the thread ends.
    };
    // Each thread writes its own slot of holders, chosen by the 0 or 1 passed here.
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_NE(holders[0].load(), holders[1].load()) << "the threads shared a holder";
}

// The result is 64 bits wide so that signed flags and unsigned answers compare without a change of
// value.
struct ControlCase {
    const char* what;
    std::function<std::int64_t()> call;
    std::int64_t result;
    std::vector<std::string> effects;
};

TEST_F(ConfigQueriesTest, EveryControlCallHasItsEffect) {
    // Writable arrays, because the command's text fields are not const. The transfer case captures
    // ftp by reference and runs again after the server has stopped, so all of these must live to
    // the end of the test.
    char get[] = "get", local[] = "/tmp/a", remote[] = "b";
    x::FtpCommand ftp{1, get, local, remote, 0};
    // The number 555;ATH is refused: the call answers FALSE and the empty effect list shows that
    // no reconnect was started. The dialogs share one effect and are told apart by the command
    // number, such as 5 for closing the Job Queue and 4 for showing it.
    const ControlCase cases[] = {
        {"32/0 connection type", [] { return SELVANEGetConnectionType(); }, 2, {}},
        {"32/1 retry", [] { return SELVANEPeRetry(); }, TRUE, {"RetryV1"}},
        {"32/2 dial a new number",
         [] { return SELVANEHangUpAndDial(1, "9,5551234"); },
         TRUE,
         {"Reconnect 2 9,5551234"}},
        {"32/3 redial the stored one", [] { return SELVANEHangUpAndDial(0, ""); }, TRUE, {"Reconnect 3 "}},
        {"32/2 a number that cannot be dialled", [] { return SELVANEHangUpAndDial(1, "555;ATH"); }, FALSE, {}},
        {"32/4 drop the oldest Diag request", [] { return DiagSvcPopClientList(); }, TRUE, {"DropOldestDiagRequest"}},
        {"32/5 close the Job Queue dialog", [] { return CloseJobQueueDialog(); }, TRUE, {"UiCommand 5"}},
        {"32/6 the Status dialog", [] { return ShowSystemStatusDialog(); }, TRUE, {"UiCommand 0"}},
        {"32/7 a file transfer", [&] { return SELVANERunFtpCommand(&ftp); }, TRUE, {"Ftp 1 get /tmp/a b 0"}},
        {"32/8 datalink ping on", [] { return SELVANEEnableComm(1); }, TRUE, {"DatalinkPing 1"}},
        {"32/8 and off", [] { return SELVANEEnableComm(0); }, TRUE, {"DatalinkPing 0"}},
        {"32/9 serial port off", [] { return SELVANESetSerialPort(0); }, TRUE, {"SerialPort 0"}},
        {"32/10 resynchronise the UI client", [] { return SELVANEReSyncUI(); }, TRUE, {"ResyncUIClient"}},
        {"32/11 runtime reports", [] { return SELVANEAccessRuntime(); }, TRUE, {"AccessRuntime"}},
        {"32/12 the Paper Tray dialog", [] { return ShowTrayCfgDialog(); }, TRUE, {"UiCommand 3"}},
        {"32/13 the Job Queue dialog", [] { return ShowJobQueueDialog(); }, TRUE, {"UiCommand 4"}},
        {"32/14 restart communications", [] { return SELVANEReInitCommunications(); }, TRUE, {"RestartCommunications"}},
        {"32/15 session status before a session", [] { return SELVANEGetSessionStatus(); }, 3, {}},
    };
    for (const ControlCase& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.what;
        // Taken after every call, also where no effect is expected, so an unexpected line is
        // blamed on the case that caused it.
        EXPECT_EQ(target.Take(), c.effects) << c.what;
    }
    // The answers follow the manager's state; the controls need no model.
    target.connectionType = 0;
    // The starting status 3 equals the failure value, so the table alone could not tell a real
    // answer from a failed call. A 0 can only have come from the target.
    target.sessionStatus = 0;
    EXPECT_EQ(SELVANEGetConnectionType(), 0u);
    EXPECT_EQ(SELVANEGetSessionStatus(), 0u);
    // With no manager: FALSE, and 3 for the two answers.
    StopServer();
    for (const ControlCase& c : cases) {
        // Uses the table's results to tell the two kinds of call apart: 2 and 3 are above TRUE and
        // mark the value queries, which now give 3. The flag calls, whether TRUE or FALSE before,
        // give FALSE.
        EXPECT_EQ(c.call(), c.result > TRUE ? 3 : FALSE) << c.what << ", no manager";
        // With the server stopped, no effect may reach the target.
        EXPECT_TRUE(target.Take().empty());
    }
}

}  // namespace
