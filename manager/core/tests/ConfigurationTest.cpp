// The machine configuration model as tables (system configurations, look-ups, syscfg.xlt) and
// the configuration query and control rows against a model built here, through the routines
// the server calls: answer in the array, result, FALSE without a model, effects recorded.
#include <filesystem>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ConfigurationRoutines.h"

namespace trellan {
namespace {

namespace x = orvelxdr;

ModuleId Id(std::uint16_t a, std::uint16_t b) { return ModuleId{a, b}; }

TEST(ConfigurationModel, SystemConfigurationsAsOneTable) {
    struct Row {
        std::uint32_t cfg;
        bool p1, p2, scanner;
    };
    // Platform 0 is expected in every configuration and platform 3 in none, so the rows carry only
    // what varies: platforms 1 and 2 and the scanner. Configurations 7 and 8 expect none of the
    // three.
    const Row rows[] = {{0, false, true, true},  {1, true, true, true},    {2, true, true, false},
                        {3, false, false, true}, {4, false, false, true},  {5, true, false, false},
                        {6, true, false, true},  {7, false, false, false}, {8, false, false, false}};
    for (const Row& r : rows) {
        CConfigurationInfo m;
        m.systemConfiguration = r.cfg;
        EXPECT_TRUE(m.PlatformInConfiguration(0)) << r.cfg;
        EXPECT_EQ(m.PlatformInConfiguration(1), r.p1) << r.cfg;
        EXPECT_EQ(m.PlatformInConfiguration(2), r.p2) << r.cfg;
        EXPECT_FALSE(m.PlatformInConfiguration(3)) << r.cfg;
        EXPECT_EQ(m.ScannerInConfiguration(), r.scanner) << r.cfg;
    }
}

TEST(ConfigurationModel, NoListsBeforeARead) {
    CConfigurationInfo m;
    EXPECT_EQ(m.ServiceCount(), 0u);
    EXPECT_EQ(m.ModuleCount(4), 0u);
    EXPECT_EQ(m.PlatformIdList(), nullptr);
    EXPECT_EQ(m.ServiceIdList(), nullptr);
    EXPECT_EQ(m.FindService(4), nullptr);
    EXPECT_EQ(m.AddModule(4, Id(0, 1), 1), 0);  // no service list yet
    EXPECT_FALSE(m.HasModules());
    // A list asked for too early is not kept: the platforms added later are answered.
    m.AddPlatform(0);
    m.AddPlatform(1);
    // ASSERT rather than EXPECT, because the next line dereferences the list.
    ASSERT_NE(m.PlatformIdList(), nullptr);
    EXPECT_EQ(*m.PlatformIdList(), (std::vector<std::uint32_t>{0, 1}));
}

TEST(ConfigurationModel, FirstMatchAndMarkingModuleIds) {
    CConfigurationInfo m;
    m.AddService(4);
    m.AddService(4);  // never found
    // The first number of an entry is what MarkingModuleId looks for. 1 stands in two entries, so
    // the flag shows: false gives the first, (0, 1), and true the later one, (0, 3). 55 stands in
    // one entry and gives (0, 2) with the flag set.
    const ModuleEntry seq[] = {{1, Id(0, 1)}, {55, Id(0, 2)}, {1, Id(0, 3)}};
    EXPECT_EQ(m.SetModuleSeq(4, seq, 3), 1);
    EXPECT_EQ(m.ModuleCount(4), 3u);
    EXPECT_TRUE(SameModule(m.MarkingModuleId(1, false), Id(0, 1)));
    EXPECT_TRUE(SameModule(m.MarkingModuleId(1, true), Id(0, 3)));
    EXPECT_TRUE(SameModule(m.MarkingModuleId(55, true), Id(0, 2)));
    // A number that is in no entry answers the id (0, 0).
    EXPECT_TRUE(SameModule(m.MarkingModuleId(7, false), Id(0, 0)));

    // The module records that FindModule answers are added apart from the sequence set above.
    ASSERT_EQ(m.AddModule(4, Id(0, 1), 1), 1);
    ASSERT_EQ(m.AddModule(4, Id(0, 1), 5), 1);  // a second record of that key is never found
    EXPECT_EQ(m.FindModule(4, Id(0, 1))->moduleKind, 1u);
    EXPECT_EQ(m.SetModuleSerialNumber(4, Id(0, 1), "12345678"), 1);
    EXPECT_EQ(m.SetModuleSerialNumber(4, Id(0, 1), ""), 1);  // keeps the old one
    EXPECT_EQ(*m.FindModule(4, Id(0, 1))->serialNumber, "12345678");
    // No record was added under (1, 1), so there is nothing to set and the result is 0.
    EXPECT_EQ(m.SetModuleSerialNumber(4, Id(1, 1), "x"), 0);
    // A null tag list is refused with 0 although the module is there.
    EXPECT_EQ(m.SetModuleTagSequence(4, Id(0, 1), nullptr, 0), 0);
    const std::uint16_t tags[] = {20, 21};
    EXPECT_EQ(m.SetModuleTagSequence(4, Id(0, 1), tags, 2), 1);
    // 5 belongs only to the second record of (0, 1), so this look-up goes by kind and reaches a
    // record that FindModule never answers.
    EXPECT_TRUE(m.ModuleInConfiguration(4, 5));
    EXPECT_FALSE(m.ModuleInConfiguration(3, 1));
    x::PlatformVersionStruct v{};
    // Only platform 0 takes a version here: 4 is refused with 0, and platform 1 has none to
    // answer. No AddPlatform is needed first.
    EXPECT_EQ(m.SetPlatformVersion(4, v), 0);
    EXPECT_EQ(m.SetPlatformVersion(0, v), 1);
    EXPECT_NE(m.PlatformVersion(0), nullptr);
    EXPECT_EQ(m.PlatformVersion(1), nullptr);
}

TEST(ConfigurationModel, SysCfgTextFromTheFile) {
    // mkdtemp replaces the six X characters in place, so the path is a mutable string, and after
    // the call dir holds the real name.
    std::string dir = (std::filesystem::temp_directory_path() / "syscfgXXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string file = dir + "/syscfg.xlt";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before it is read.
    std::ofstream(file) << "[SystemConfiguration]\n2=Copier and printer\n";
    EXPECT_EQ(SysCfgTextIn(file, "SystemConfiguration", 2), "Copier and printer");
    EXPECT_EQ(SysCfgTextIn(file, "SystemConfiguration", 7), "Unknown");
    EXPECT_EQ(SysCfgTextIn(file + ".absent", "SystemConfiguration", 2), "Unknown");
    std::remove(file.c_str());
    // rmdir removes only an empty directory, so the file has to go first.
    rmdir(dir.c_str());
}

// Turns each effect into a line of text, so that a test can compare which effects came, with what
// arguments and in what order. The fixed answers 1 and 3 are the units that ControlRows expects
// for subs 0 and 15.
struct RecordingTarget final : ControlTarget {
    std::vector<std::string> calls;
    std::int32_t ConnectionType() override { return 1; }
    std::int32_t OpenSessionStatus() override { return 3; }
    void Reconnect(std::uint16_t sub, const std::string& t) override {
        calls.push_back("reconnect " + std::to_string(sub) + " " + t);
    }
    // A std::string cannot be built from a null pointer, so a command without text is recorded as
    // an empty one.
    void FtpCommand(const x::FtpCommand& c) override { calls.push_back(std::string("ftp ") + (c.text ? c.text : "")); }
    void PostUiCommand(WPARAM c) override { calls.push_back("ui " + std::to_string(c)); }
    void PostRestartCommunications() override { calls.push_back("startup 3"); }
    void DropOldestDiagRequest() override { calls.push_back("drop diag"); }
    void RetryV1() override { calls.push_back("RetryV1"); }
    void SetDatalinkPing(bool on) override { calls.push_back("ping " + std::to_string(on)); }
    void SetSerialPort(bool open) override { calls.push_back("serial " + std::to_string(open)); }
    void ResyncUIClient() override { calls.push_back("ResyncUIClient"); }
    void AccessRuntime() override { calls.push_back("AccessRuntime"); }
};

struct ConfigurationRoutinesTest : ::testing::Test {
    MachineModel model;
    NoTrays trays;
    RecordingTarget target;
    // Built from the three members above, which must stay declared before it: members are
    // initialised in the order of their declaration.
    ConfigurationRoutines routines{model, trays, target};
    platform::rpc::Caller caller{};

    void SetUp() override {
        // Starts each test from a new model. Its numbers are what the expected units of QueryRows
        // are drawn from, so a change here changes those rows too.
        model.Replace();
        model.With([](CConfigurationInfo* m) {
            m->productConfiguration = 7;
            m->systemConfiguration = 2;
            m->systemSerialNumber = "SYS1";
            m->iot55ppm = 1;
            m->AddPlatform(0);
            m->AddPlatform(1);
            // The services are deliberately out of numerical order: sub 9 must answer them as they
            // were added.
            for (std::uint32_t s : {16u, 21u, 20u, 4u}) m->AddService(s);
            const ModuleEntry seq[] = {{1, Id(0, 1)}};
            m->SetModuleSeq(4, seq, 1);
            m->AddModule(4, Id(0, 1), 1);
            m->SetModuleTrayCount(4, Id(0, 1), 4);
            m->SetModuleBinCount(4, Id(0, 1), 1);
            m->SetModuleCruCount(4, Id(0, 1), 2);
            m->SetModuleNvmIndexCount(4, Id(0, 1), 3);
            m->SetModuleSerialNumber(4, Id(0, 1), "12345678");
            return 0;
        });
    }
    // Makes the array as a client would send it: the routines read their argument from the same
    // array they answer in. It starts zeroed, so the units behind the argument are 0.
    template <class R>
    static ReplyRecord With(XdrCoder coder, R arg) {
        ReplyRecord r{};
        x::XdrEncodeChecked(coder, &arg, r.data());
        return r;
    }
    // An XDR unit is four bytes, so unit i starts at byte 4 * i: unit 2 at byte 8.
    static std::uint32_t Unit(const ReplyRecord& r, std::size_t i = 0) { return x::detail::Get(r.data() + 4 * i); }
};

TEST_F(ConfigurationRoutinesTest, QueryRows) {
    const x::ServiceModuleId known{4, Id(0, 1)}, unknown{4, Id(9, 9)};
    struct Row {
        std::uint16_t sub;
        ReplyRecord in;
        bool result;
        std::vector<std::uint32_t> units;
    };
    // units holds the leading units to compare; those after them are not checked. Lists start with
    // their length: sub 9 gives 4, then the services 16, 21, 20, 4, and sub 3 gives 1, then kind 1
    // and id (0, 1). Sub 2 expects 4 for the known module, which is also the service id that came
    // in, so it is the unknown one, turning 4 into 0, that shows the answer being written. FALSE
    // does not always leave the array alone: sub 5 puts 0 over the 4, while subs 17, 24 and 26
    // keep their input.
    const Row rows[] = {
        {0, {}, true, {7}},
        {1, With(x::XdrModuleQuery, x::ModuleQuery{1, 0}), true, {0, 1}},
        {2, With(x::XdrServiceModuleId, known), true, {4}},
        {2, With(x::XdrServiceModuleId, unknown), true, {0}},
        {3, With(x::XdrServiceId, 4u), true, {1, 1, 0, 1}},
        {4, {}, true, {2}},
        {5, With(x::XdrServiceModuleEnum, x::ServiceModuleEnum{4, 1}), true, {1}},
        {5, With(x::XdrServiceModuleEnum, x::ServiceModuleEnum{4, 5}), false, {0}},
        {7, {}, true, {4}},
        {8, {}, true, {2, 0, 1}},
        {9, {}, true, {4, 16, 21, 20, 4}},
        {10, With(x::XdrServiceId, 4u), true, {1}},
        {11, With(x::XdrServiceModuleId, known), true, {1}},
        {14, With(x::XdrServiceModuleId, known), true, {1}},
        {15, With(x::XdrServiceModuleId, known), true, {3}},
        {19, With(x::XdrServiceModuleId, known), true, {2}},
        {24, With(x::XdrPlatformId, 1u), true, {1}},  // the array as it came
        {24, With(x::XdrPlatformId, 3u), false, {3}},
        {25, {}, false, {0}},
        {26, With(x::XdrPlatformId, 1u), false, {1}},
        {26, With(x::XdrPlatformId, 0u), false, {0}},  // no version kept
        {17, With(x::XdrServiceModuleId, unknown), false, {4}},
        {20, {}, false, {0}},
        {21, {}, false, {0}},
        {99, With(x::XdrServiceId, 5u), true, {5}},
    };
    for (const Row& r : rows) {
        // A copy, because the answer overwrites the argument and the rows are const.
        ReplyRecord record = r.in;
        EXPECT_EQ(routines.QueryConfiguration(caller, record, r.sub), r.result) << r.sub;
        for (std::size_t i = 0; i < r.units.size(); ++i)
            EXPECT_EQ(Unit(record, i), r.units[i]) << r.sub << " unit " << i;
    }
    ReplyRecord flag{};
    EXPECT_TRUE(routines.QueryConfiguration(caller, flag, 23));
    // Sub 23 is compared as a whole array: TRUE, with every byte still 0.
    EXPECT_EQ(flag, ReplyRecord{});
}

TEST_F(ConfigurationRoutinesTest, SerialNumbersAndNoModel) {
    ReplyRecord r = With(x::XdrServiceModuleId, x::ServiceModuleId{4, Id(0, 1)});
    EXPECT_TRUE(routines.QueryConfiguration(caller, r, 12));
    // A text is answered as its length in unit 0, here 8, and its characters from byte 4 on.
    EXPECT_EQ(Unit(r), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 4), 8), "12345678");
    // 300 characters: at most 260 copied, which SerialNumber cannot hold; the result stays TRUE
    // and nothing is written past the array.
    model.With([](CConfigurationInfo* m) {
        m->systemSerialNumber.assign(300, '9');
        return 0;
    });
    ReplyRecord longOne{};
    EXPECT_TRUE(routines.QueryConfiguration(caller, longOne, 13));

    model.Clear();
    // 99 is TRUE in QueryRows, where there is a model; FALSE here shows that a missing model
    // decides the result even for a sub that has no answer of its own.
    for (std::uint16_t sub : {0, 8, 13, 23, 99}) {
        ReplyRecord none{};
        EXPECT_FALSE(routines.QueryConfiguration(caller, none, sub)) << sub;
        EXPECT_EQ(none, ReplyRecord{}) << sub;
    }
}

// Platform 0's version is kept as a deep copy: the caller's record (kind 1 points to a sequence)
// is released before the query, which answers the copy; other platforms are FALSE.
TEST_F(ConfigurationRoutinesTest, PlatformVersionIsAnOwnedCopy) {
    x::PlatformVersionStruct v{};
    v.rec = {1, 2, 3, 4};
    v.platformVersionUnion.kind = 1;
    // Kind 1 selects the arm that points to a sequence, here of one item; that allocation is what
    // a plain copy of the struct would share with v.
    x::VersionAttUnion* item = x::XdrAllocSeq(v.platformVersionUnion.arm.versionAVPSeq, 1);
    item->attributeId = 459;
    item->arm.naturalTriple = {5, 6, 7};
    model.With([&](CConfigurationInfo* m) { return m->SetPlatformVersion(0, v); });
    x::XdrFreeRecord(x::XdrPlatformVersionStruct, &v);

    ReplyRecord r = With(x::XdrPlatformId, 0u);
    ASSERT_TRUE(routines.QueryConfiguration(caller, r, 26));
    // In wire order: the four numbers of rec, kind 1, sequence length 1, then the item with its
    // attribute 459 and the triple 5, 6, 7.
    const std::vector<std::uint32_t> expected = {1, 2, 3, 4, 1, 1, 459, 5, 6, 7};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Unit(r, i), expected[i]) << i;
    // Platform 1 is in the model but was given no version, so its id stays in unit 0.
    ReplyRecord other = With(x::XdrPlatformId, 1u);
    EXPECT_FALSE(routines.QueryConfiguration(caller, other, 26));
    EXPECT_EQ(Unit(other), 1u);
}

TEST_F(ConfigurationRoutinesTest, PlatformListIsNotCachedBeforeThePlatformsCome) {
    // Drops the platforms that SetUp added, so that the first query finds none.
    model.Replace();
    ReplyRecord r{};
    EXPECT_FALSE(routines.QueryConfiguration(caller, r, 8));
    model.With([](CConfigurationInfo* m) {
        m->AddPlatform(0);
        m->AddPlatform(1);
        return 0;
    });
    EXPECT_TRUE(routines.QueryConfiguration(caller, r, 8));
    EXPECT_EQ(Unit(r, 0), 2u);
    // Unit 0 is the length and the ids follow, so unit 2 is the second platform, 1.
    EXPECT_EQ(Unit(r, 2), 1u);
}

TEST_F(ConfigurationRoutinesTest, ControlRows) {
    struct Row {
        std::uint16_t sub;
        ReplyRecord in;
        bool result;
        std::vector<std::string> calls;
        std::vector<std::uint32_t> units;
    };
    // Arrays rather than literals: With takes its argument by value, so an array becomes the char*
    // whose address the text coder is given.
    char number[] = "0113 496";
    char bad[] = "555;ATH";
    char empty[] = "";
    // The refused number makes no call and leaves its argument in place: unit 0 is still 7, the
    // length of "555;ATH". An empty number is accepted and reconnects with an empty text, hence
    // the space at the end of that line. The number after "ui" is not the sub: 6 posts 0, 12 posts
    // 3 and 13 posts 4. Sub 77 is TRUE without any effect.
    const Row rows[] = {
        {0, {}, true, {}, {1}},
        {1, {}, true, {"RetryV1"}, {}},
        {2, With(x::XdrTkvRedialNumber, number), true, {"reconnect 2 0113 496"}, {}},
        {3, With(x::XdrTkvRedialNumber, empty), true, {"reconnect 3 "}, {}},
        {2, With(x::XdrTkvRedialNumber, bad), false, {}, {7}},
        {4, {}, true, {"drop diag"}, {}},
        {5, {}, true, {"ui 5"}, {}},
        {6, {}, true, {"ui 0"}, {}},
        {8, With(x::XdrBoolean, 1u), true, {"ping 1"}, {}},
        {9, With(x::XdrBoolean, 0u), true, {"serial 0"}, {}},
        {10, {}, true, {"ResyncUIClient"}, {}},
        {11, {}, true, {"AccessRuntime"}, {}},
        {12, {}, true, {"ui 3"}, {}},
        {13, {}, true, {"ui 4"}, {}},
        {14, {}, true, {"startup 3"}, {}},
        {15, {}, true, {}, {3}},
        {77, {}, true, {}, {}},
    };
    for (const Row& r : rows) {
        // The target is shared by all rows, so the calls of the row before must go first.
        target.calls.clear();
        ReplyRecord record = r.in;
        EXPECT_EQ(routines.Control(caller, record, r.sub), r.result) << r.sub;
        EXPECT_EQ(target.calls, r.calls) << r.sub;
        for (std::size_t i = 0; i < r.units.size(); ++i) EXPECT_EQ(Unit(record, i), r.units[i]) << r.sub;
    }
}

TEST_F(ConfigurationRoutinesTest, FileTransferAnswersTrueAndBadArgumentsDoNothing) {
    char a[] = "get", b[] = "x", c[] = "y";
    ReplyRecord r = With(x::XdrFtpCommand, x::FtpCommand{1, a, b, c, 0});
    EXPECT_TRUE(routines.Control(caller, r, 7));
    EXPECT_EQ(Unit(r), 1u);
    // The target records only the text of the command, so "x" and "y" are not checked here.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"ftp get"}));

    // A redial text longer than TkvRedialNumber allows does not decode.
    target.calls.clear();
    ReplyRecord tooLong{};
    // Writes the length unit by hand, 36 with only zeros behind it, instead of going through the
    // encoder.
    x::detail::Put(tooLong.data(), 36);
    // Kept to show that a refused argument leaves the whole array as it came, not just its first
    // unit.
    const ReplyRecord before = tooLong;
    EXPECT_FALSE(routines.Control(caller, tooLong, 2));
    EXPECT_TRUE(target.calls.empty());
    EXPECT_EQ(tooLong, before);
}

}  // namespace
}  // namespace trellan
