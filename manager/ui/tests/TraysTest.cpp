// The paper size file, the tray records and their look-ups, the tray read over module
// sequences and the Modify dialog's change lists, on recording calls and the virtual clock.
#include <gtest/gtest.h>

#include <platform/MessageBox.h>

#include "DialogRecords.h"
#include "ModifyTrayLogic.h"
#include "PaperSizes.h"
#include "TrayConfigLogic.h"
#include "TrayTestEnv.h"
#include "UiTestEnv.h"

namespace trellan {
namespace {

namespace x = orvelxdr;
using Calls = std::vector<std::string>;

// Checks the tray dialogs from their input files up to the requests they send. The first tests
// feed paper files, texts and single answers to the parsing and look-up code. TrayRead then drives
// a whole read: the logic asks for the modules and their trays, the test sends the answers in
// place of the client, and the end shows as registrations and a posted message. ModifyTray
// finishes such a read of four trays and opens the Modify dialog on one of its rows. Recorded
// calls pile up until Take, so a test clears those it does not compare.
class PaperSizes : public test::SuiteFixture {
protected:
    std::string Write(const std::string& content) {
        const std::string file = suite_.home() + "/papersz.xlt";
        tkvtest::TempSuite::Write(file, content);
        return file;
    }
};

TEST_F(PaperSizes, LoadsNamesAndSizesFromTheCsvFolder) {
    Write(
        "[PaperTypes]\nTotalItems=3\n0=Letter\n1=A4\n2=Odd\n"
        "[PaperConversions]\nLetter=216x279\nA4=210x297\nOdd=junk\n");
    CPaperSizeArray papers;
    ASSERT_TRUE(papers.Load());  // the default name: papersz.xlt in csvPath, the suite folder
    ASSERT_EQ(papers.Count(), 3);
    EXPECT_EQ(papers.At(0)->name, "Letter");
    EXPECT_EQ(papers.At(0)->first, 216u);
    EXPECT_EQ(papers.At(0)->second, 279u);
    // The order of the sides counts: 210 by 297 is A4, while the same numbers swapped match no
    // paper.
    EXPECT_EQ(papers.FindBySize(210, 297), 1);
    EXPECT_EQ(papers.FindBySize(297, 210), -1);
    EXPECT_EQ(papers.FindByName("A4"), 1);
    EXPECT_EQ(papers.FindByName("a4"), -1);
    // "junk" holds no size, yet the paper stays in the list with 0 for its sides.
    EXPECT_EQ(papers.At(2)->first, 0u);
    EXPECT_EQ(papers.At(3), nullptr) << "an index at the count is none";
    EXPECT_EQ(papers.At(-1), nullptr);
    EXPECT_EQ(CPaperSizeArray::FormatSize(216, 279), "216 x 279");
}

TEST_F(PaperSizes, DamagedFilesGiveFewerPapersNeverAHang) {
    // TotalItems alone decides how many papers there are: zero, negative or not a number fails the
    // load, and a huge count is cut to kMaxPapers, which keeps the loop over the names short.
    const struct {
        const char* content;  // nullptr: no file
        bool loaded;
        int count;
    } rows[] = {
        {nullptr, false, 0},
        {"[PaperTypes]\nTotalItems=0\n0=Letter\n", false, 0},
        {"[PaperTypes]\nTotalItems=-4\n", false, 0},
        {"[PaperTypes]\nTotalItems=junk\n", false, 0},
        {"[PaperTypes]\nTotalItems=2\n0=Letter\n", true, 2},  // the missing name reads "Unknown"
        {"[PaperTypes]\nTotalItems=2147483647\n", true, CPaperSizeArray::kMaxPapers},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.content ? row.content : "no file");
        std::string file = suite_.home() + "/papersz.xlt";
        if (row.content)
            Write(row.content);
        else
            unlink(file.c_str());
        CPaperSizeArray papers;
        EXPECT_EQ(papers.Load(file), row.loaded);
        EXPECT_EQ(papers.Count(), row.count);
    }
    CPaperSizeArray papers;
    // Loads the short list again by the default name, this time to look at the entry whose name is
    // missing.
    Write("[PaperTypes]\nTotalItems=2\n0=Letter\n");
    papers.Load();
    EXPECT_EQ(papers.At(1)->name, "Unknown");
    EXPECT_EQ(papers.At(1)->first, 0u) << "UnknownSize has no number before its x";
}

// The text is split at its first x and each side is read from its first character. No leading
// digit, no x at all, or a number above 4294967295 gives 0 instead of a wrapped value. In "210 x
// 297" the second side starts with a blank and reads 0, so FormatSize's text cannot be read back
// this way.
TEST(PaperSize, ConversionsTakeTheLeadingDigitsOfEachSide) {
    const struct {
        const char* text;
        std::uint32_t first, second;
    } rows[] = {
        {"216x279", 216, 279},
        {"216x279mm", 216, 279},
        {"x279", 0, 279},
        {"216x", 216, 0},
        {"216", 0, 0},
        {"", 0, 0},
        {"a5x6", 0, 6},
        {"5xx6", 5, 0},
        {"4294967295x1", 4294967295u, 1},
        {"4294967296x7", 0, 7},
        {"99999999999999999999x3", 0, 3},
        {"210 x 297", 210, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto [first, second] = CPaperSizeArray::ParseSize(row.text);
        EXPECT_EQ(first, row.first);
        EXPECT_EQ(second, row.second);
    }
}

test::TableSysCfg SampleSysCfg() {
    test::TableSysCfg s;
    s.sections[kSectionTrayType] = {{0, "Main tray"}, {1, "Second tray"}, {2, "Feeder tray"}};
    s.sections[kSectionMediumColor] = {{0, "No colour"}, {1, "Green"}, {2, "Pink"}, {3, "Yellow"}, {4, "Gold"}};
    s.sections[kSectionMediumType] = {{0, "Plain"}, {1, "Bond"}, {2, "Card"}, {3, "Film"}, {4, "Labels"}, {5, "Tab"}};
    // Key 3 is absent and reads "Unknown", so finding the text at key 4 tells a search that goes
    // on from one that stops.
    s.sections[kSectionTrayAssignments] = {{0, "Any size"}, {1, "Fixed size"}, {2, "Locked"}, {4, "Beyond a gap"}};
    return s;
}

// A text that is not found gives 18 for a medium type, 16 for a colour and 0 for an assignment.
// The last is also the id of "Any size", so the result alone does not tell the two apart.
TEST(TrayLookups, TextsToIdsStopOrGoOnAsEachSectionDoes) {
    // Must stay alive as long as look, which points into it.
    const test::TableSysCfg s = SampleSysCfg();
    const SysCfgLookup look = s.Lookup();
    EXPECT_EQ(MediumTypeIdOf("Tab", look), 5u);
    EXPECT_EQ(MediumTypeIdOf("Plain", look), 0u);
    EXPECT_EQ(MediumTypeIdOf("Vellum", look), 18u);
    EXPECT_EQ(MediumTypeIdOf("Unknown", look), 18u) << "key 6 is Unknown: the search ends there";
    EXPECT_EQ(MediumColorIdOf("Gold", look), 4u);
    EXPECT_EQ(MediumColorIdOf("Blue", look), 16u);
    EXPECT_EQ(TrayAssignmentIdOf("Locked", look), 2u);
    EXPECT_EQ(TrayAssignmentIdOf("Beyond a gap", look), 4u) << "an Unknown key does not end this search";
    EXPECT_EQ(TrayAssignmentIdOf("Nowhere", look), 0u);
}

// Kinds 55, 57 and 58 go by tray number: tray 1 is type 0, tray 2 is type 1, whatever attribute
// 288 says, and tray 3 takes the attribute, or 0 without it. Kinds 1 and 5 are type 2 in each row,
// even with the attribute sent.
TEST(TrayRecord, TrayTypeByModuleKindAndTrayNumber) {
    const test::TableSysCfg s = SampleSysCfg();
    const struct {
        std::uint32_t kind;
        std::uint16_t tray;
        int attr288;  // -1: not sent
        std::uint32_t type;
    } rows[] = {
        {57, 1, -1, 0}, {57, 2, -1, 1}, {57, 3, 7, 7}, {57, 3, -1, 0}, {55, 2, 9, 1},
        {58, 1, 9, 0},  {1, 1, -1, 2},  {5, 2, 0, 2},  {1, 4, 1, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.kind) + " tray " + std::to_string(row.tray));
        test::TrayAnswer a = test::TrayAnswer::StandAlone({0, 1}, row.tray);
        // Added before seq() is taken, since growing the entries may move them. The marker is -1
        // because 0 is itself a value that can be sent.
        if (row.attr288 >= 0) a.Add(kAttrTrayType).arm.enumValue = static_cast<std::uint32_t>(row.attr288);
        const CTrayInfo t = TrayFromAnswer(a.seq(), row.kind, "Marker", s.Lookup());
        EXPECT_EQ(t.trayType, row.type);
    }
    test::TrayAnswer a = test::TrayAnswer::StandAlone({3, 4}, 2);
    const CTrayInfo t = TrayFromAnswer(a.seq(), 57, "Feeder", s.Lookup());
    EXPECT_EQ(t.trayTypeText, "Second tray");
    EXPECT_EQ(t.lengthText, "279");
    EXPECT_EQ(t.widthText, "216");
    EXPECT_EQ(t.weightText, "77");
    EXPECT_EQ(t.colorText, "Pink");
    EXPECT_EQ(t.mediumTypeText, "Card");
    EXPECT_EQ(t.trayAssignmentText, "Any size") << "no 119: id 0";
    // The module id packed as in Key: 3 + 4 * 65536 = 262147.
    EXPECT_EQ(t.moduleWord, 3u | (4u << 16));
}

// The tray dialog's logic on a real window, a recording client and the virtual clock.
class TrayRead : public test::SuiteFixture {
protected:
    // The target is set before Start because a read without tray modules ends during Start, and
    // its message would otherwise be missed.
    TrayRead() { logic_.SetCompletionTarget(target_.handle(), kDone); }
    // The order of these calls is the order in which the read walks the modules.
    void Module(std::uint32_t kind, x::ModuleId id, std::int32_t trays) {
        calls_.modules.push_back({kind, id});
        calls_.trays[test::RecordingTrayCalls::Key(id)] = trays;
    }
    // Creates the dialog's window state and runs its first read's requests.
    void Start() {
        logic_.Created(window_.handle());
        test::Pump();
    }
    // Sent and not posted: the handler is finished before SendMessage returns, so the answer may
    // live on this stack. The Pump then delivers what the handler posted, such as the completion.
    void Answer(x::ModuleId m, std::uint16_t tray) {
        test::TrayAnswer a = test::TrayAnswer::StandAlone(m, tray);
        x::MarkTrayAVPSeq seq = a.seq();
        SendMessage(window_.handle(), TrayConfigLogic::kTrayAnswer, 0, reinterpret_cast<LPARAM>(&seq));
        test::Pump();
    }
    // Moving the clock runs nothing by itself; the timers now due are handled in the Pump.
    void Advance(std::uint64_t ms) {
        clock_.Advance(ms);
        test::Pump();
    }
    int Completions() const {
        int n = 0;
        for (const auto& m : target_.received) n += m.message == kDone;
        return n;
    }
    // The request expected for one tray: the answer's message number, the tray, then the
    // attributes in the order the read lists them.
    static std::string Loa(std::uint16_t a, std::uint16_t b, int tray) {
        return "TrayLOA 1124 {" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(tray) +
               "} 110 125 61 126 63 119 102";
    }

    static constexpr UINT kDone = 1254;
    platform::VirtualClock clock_{1000};
    platform::ScopedClock scoped_{clock_};
    test::RecordingTrayCalls calls_;
    // Declared before logic_, whose look-up points into it, so it is also destroyed after it.
    test::TableSysCfg syscfg_ = SampleSysCfg();
    TrayTable table_;
    test::TargetWindow target_;
    // Keeps using the recorder and the table, hence their place above it.
    TrayConfigLogic logic_{calls_, table_, syscfg_.Lookup()};
    // Comes last because its handler calls logic_: the window is gone before the logic is
    // destroyed.
    testing_platform::FnWindow window_{
        [this](UINT m, WPARAM w, LPARAM l) -> LRESULT { return logic_.OnMessage(m, w, l) ? 1 : 0; }};
};

// All trays of a module are asked for together, but the next module waits until the current one is
// complete.
TEST_F(TrayRead, WalksTheTrayModulesOneAtATimeAndPostsTheEnd) {
    Module(1, {0, 1}, 2);
    Module(7, {0, 2}, 4);   // not a tray module
    Module(57, {0, 3}, 0);  // no trays: passed over
    Module(5, {0, 4}, 1);
    Start();
    const Calls unregister{"UnregAttChng 1126 4 6 101", "UnregSrvEvent 1125 4"};
    EXPECT_EQ(calls_.Take(), (Calls{"ModuleSeq 4", Loa(0, 1, 1), Loa(0, 1, 2)}))
        << "nothing is withdrawn before the first registration";
    // Trays of one module may answer in any order, and the rows keep the order of arrival: tray 2
    // becomes row 0, with weight 77 and colour 2, Pink.
    Answer({0, 1}, 2);
    EXPECT_EQ(calls_.Take(), Calls{});
    Answer({0, 1}, 1);
    // Tray 1 was the last one missing, so the read moves on, past the kind that has no trays and
    // the module with a count of 0.
    EXPECT_EQ(calls_.Take(), Calls{Loa(0, 4, 1)});
    EXPECT_EQ(Completions(), 0);
    Answer({0, 4}, 1);
    // Change notices are registered for only now, when the last module is complete.
    EXPECT_EQ(calls_.Take(), (Calls{"RegAttChng 1126 4 6 101", "RegSrvEvent 1125 4"}));
    EXPECT_EQ(Completions(), 1);
    EXPECT_EQ(target_.received[0], (test::TargetWindow::Message{kDone, 0, 0}));
    EXPECT_TRUE(logic_.readDone());

    ASSERT_EQ(logic_.rows().size(), 3u);
    const auto& row = logic_.rows()[0].cells;
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[0].text, "Feeder tray") << "kind 1: tray type 2";
    EXPECT_EQ(row[1].text, "2");
    EXPECT_EQ(row[2].text, "279");
    EXPECT_EQ(row[3].text, "216");
    EXPECT_EQ(row[4].text, "77");
    EXPECT_EQ(row[5].text, "Pink");
    EXPECT_EQ(row[5].fill, 0xA7A7D3u);
    EXPECT_EQ(row[5].bitmap, 0);
    EXPECT_EQ(row[6].text, "Card");
    EXPECT_EQ(row[6].bitmap, 118);
    EXPECT_EQ(row[6].fill, 0xC0C0C0u);

    // A tray's attribute changed: the whole read again, registrations withdrawn first. The notice
    // as the relay hands it over, through the real coder.
    const auto changed = [&](std::uint32_t kind) {
        x::MarkServiceObjectUnion object{};
        object.kind = kind;
        if (kind == 0) {  // tray 2's assignment
            object.arm.markTrayObjectValue.trayId = {{0, 1}, 2};
            object.arm.markTrayObjectValue.markTrayObjectUnion.attributeId = 119;
        }
        // Must live until SendMessage returns, as the message carries a pointer to it. A failed
        // ASSERT leaves only this lambda, not the test.
        test::Coded<x::MarkServiceObjectUnion> coded(x::XdrMarkServiceObjectUnion, object);
        ASSERT_TRUE(coded.ok());
        SendMessage(window_.handle(), TrayConfigLogic::kAttributeChanged, 0, coded.l());
    };
    changed(2);
    EXPECT_EQ(calls_.Take(), Calls{}) << "an output, not a tray";
    // No Pump follows, so the withdrawal and the new requests are made inside the message itself.
    changed(0);
    Calls again = unregister;
    again.insert(again.end(), {"ModuleSeq 4", Loa(0, 1, 1), Loa(0, 1, 2)});
    EXPECT_EQ(calls_.Take(), again);
    // The old rows go as soon as the new read starts, not when its answers come.
    EXPECT_TRUE(logic_.rows().empty());
}

// With nothing to wait for, the registrations and the completion come straight after the module
// query.
TEST_F(TrayRead, NoTrayModulesEndsAtOnce) {
    Module(7, {0, 2}, 4);
    Module(57, {0, 3}, 0);
    Start();
    EXPECT_EQ(calls_.Take(), (Calls{"ModuleSeq 4", "RegAttChng 1126 4 6 101", "RegSrvEvent 1125 4"}));
    EXPECT_EQ(Completions(), 1);
    test::Pump();
    EXPECT_TRUE(logic_.rows().empty());
    EXPECT_FALSE(logic_.RecordForModify(-1)) << "a double-click on an empty list opens nothing";
}

// Of 22 trays, the first 20 are kept: 11 of the first module and trays 1 to 9 of the second. The
// last two answers are still awaited, so the read ends properly instead of running into its time
// limit.
TEST_F(TrayRead, MoreThanTwentyTraysKeepTwentyAndStillEnd) {
    Module(57, {0, 1}, 11);
    Module(1, {0, 2}, 11);
    Start();
    for (std::uint16_t t = 1; t <= 11; ++t) Answer({0, 1}, t);
    for (std::uint16_t t = 1; t <= 11; ++t) Answer({0, 2}, t);
    EXPECT_EQ(logic_.rows().size(), 20u);
    EXPECT_EQ(logic_.traysRead(), 20);
    EXPECT_EQ(Completions(), 1);
    EXPECT_EQ(logic_.rows()[0].cells[0].text, "Main tray");
    EXPECT_EQ(logic_.rows()[1].cells[0].text, "Second tray");
    x::MarkTrayAVPSeq out{};
    EXPECT_FALSE(table_.ByTrayId({{0, 2}, 10}, out)) << "the 21st tray is not stored";
    EXPECT_TRUE(table_.ByTrayId({{0, 2}, 9}, out));
    // A successful look-up hands over a record that the test has to free.
    x::XdrFreeRecord(x::XdrMarkTrayAVPSeq, &out);
}

// The 15 seconds run from the latest answer, not from the request: trays 2 and 3 answer at 10
// seconds, so the module is given up at 25. The read then goes on with the next module.
TEST_F(TrayRead, AnswersThatNeverComeAreGivenUpAfterFifteenSeconds) {
    Module(1, {0, 1}, 4);
    Module(5, {0, 2}, 1);
    Start();
    calls_.Take();
    Answer({0, 1}, 1);
    Advance(10000);
    Answer({0, 1}, 2);  // restarts the wait
    Answer({0, 1}, 3);
    Advance(14999);
    EXPECT_EQ(calls_.Take(), Calls{}) << "still waiting for tray 4";
    Advance(1);
    EXPECT_EQ(calls_.Take(), Calls{Loa(0, 2, 1)});
    Answer({0, 1}, 4);  // late, from the module given up
    EXPECT_EQ(Completions(), 0) << "an answer for another module is not the one awaited";
    Answer({0, 2}, 1);
    EXPECT_EQ(Completions(), 1);
    Answer({0, 2}, 1);
    EXPECT_EQ(Completions(), 1) << "an answer while none is expected is dropped";
    // Trays 1 to 3 of the first module and the one of the second; the late answer for tray 4 added
    // no row.
    EXPECT_EQ(logic_.rows().size(), 4u);
    EXPECT_EQ(logic_.traysMissing(), 1) << "the read given up is shown as whole";
    // No timer is left over from the finished read to end it a second time.
    Advance(60000);
    EXPECT_EQ(Completions(), 1);
    // A read of every tray shows no tray missing.
    PostMessage(window_.handle(), TrayConfigLogic::kRefresh, 0, 0);
    test::Pump();
    calls_.Take();
    for (std::uint16_t t = 1; t <= 4; ++t) Answer({0, 1}, t);
    Answer({0, 2}, 1);
    EXPECT_EQ(Completions(), 2);
    // The count of missing trays belongs to one read and does not carry over from the last.
    EXPECT_EQ(logic_.traysMissing(), 0);
}

TEST_F(TrayRead, ARereadEmptiesTheTraysItNoLongerFinds) {
    Module(1, {0, 1}, 4);
    Start();
    for (std::uint16_t t = 1; t <= 4; ++t) Answer({0, 1}, t);
    x::MarkTrayAVPSeq out{};
    ASSERT_TRUE(table_.ByTrayId({{0, 1}, 3}, out));
    // Weight 78 is 3 + 75, which proves that the record found is tray 3's own.
    bool weight78 = false;
    for (std::uint32_t i = 0; i < out.count; ++i)
        weight78 |= out.items[i].attributeId == kAttrWeight && out.items[i].arm.u8Value == 78;
    EXPECT_TRUE(weight78);
    x::XdrFreeRecord(x::XdrMarkTrayAVPSeq, &out);

    // The key of module {0, 1}: from now on it has two trays instead of four.
    calls_.trays[1u << 16] = 2;
    PostMessage(window_.handle(), TrayConfigLogic::kRefresh, 0, 0);
    test::Pump();
    Answer({0, 1}, 1);
    // Records are cleared at the end of the read, so a query made while it runs still gets the
    // earlier values.
    ASSERT_TRUE(table_.ByTrayId({{0, 1}, 3}, out)) << "kept while the read runs";
    x::XdrFreeRecord(x::XdrMarkTrayAVPSeq, &out);
    Answer({0, 1}, 2);
    EXPECT_EQ(Completions(), 2);
    EXPECT_FALSE(table_.ByTrayId({{0, 1}, 3}, out));
    EXPECT_FALSE(table_.ByTrayId({{0, 0}, 0}, out)) << "an empty record matches nothing";
    // A cleared record must be skipped here as well, or a query for size 0 by 0 would find it.
    EXPECT_FALSE(table_.ByMediumSize({0, 0}, out));
}

// Both trays hold 216 by 279, so only their type can decide: tray 1 is passed over and tray 2 is
// the answer.
TEST_F(TrayRead, MediumSizeQueriesSkipTrayTypeZero) {
    Module(57, {0, 1}, 2);
    Start();
    Answer({0, 1}, 1);  // tray type 0
    Answer({0, 1}, 2);  // tray type 1
    x::MarkTrayAVPSeq out{};
    ASSERT_TRUE(table_.ByMediumSize({216, 279}, out));
    // Starts as all zeros, so a record without a tray id fails the check below.
    x::TrayId found{};
    for (std::uint32_t i = 0; i < out.count; ++i)
        if (out.items[i].attributeId == kAttrTrayId) found = out.items[i].arm.trayId;
    EXPECT_EQ(found.u16Value, 2);
    x::XdrFreeRecord(x::XdrMarkTrayAVPSeq, &out);
    EXPECT_FALSE(table_.ByMediumSize({279, 216}, out));
}

// The answer for tray 1 counts for nothing after the refresh, and all three trays must answer
// again. The abandoned read posts no completion, and as it never reached its registrations, none
// are withdrawn.
TEST_F(TrayRead, ARefreshDuringAReadStartsOver) {
    Module(1, {0, 1}, 3);
    Start();
    Answer({0, 1}, 1);
    PostMessage(window_.handle(), TrayConfigLogic::kRefresh, 0, 0);
    test::Pump();
    EXPECT_EQ(calls_.Take(), (Calls{"ModuleSeq 4", Loa(0, 1, 1), Loa(0, 1, 2), Loa(0, 1, 3), "ModuleSeq 4",
                                    Loa(0, 1, 1), Loa(0, 1, 2), Loa(0, 1, 3)}));
    EXPECT_TRUE(logic_.rows().empty());
    for (std::uint16_t t = 1; t <= 3; ++t) Answer({0, 1}, t);
    EXPECT_EQ(logic_.rows().size(), 3u);
    EXPECT_EQ(Completions(), 1);
}

// The Modify dialog over tray 3 of a Stand Alone module: medium type 3 is not among the type
// combo's items.
class ModifyTray : public TrayRead {
protected:
    // The paper file has to be in place before a dialog is opened on it. The read's own requests
    // are taken away at the end, so the tests see only what the dialog sends.
    void SetUp() override {
        tkvtest::TempSuite::Write(suite_.home() + "/papersz.xlt",
                                  "[PaperTypes]\nTotalItems=2\n0=Letter\n1=Ledger\n"
                                  "[PaperConversions]\nLetter=216x279\nLedger=279x432\n");
        Module(1, {0, 1}, 4);
        Start();
        for (std::uint16_t t = 1; t <= 4; ++t) Answer({0, 1}, t);
        calls_.Take();
    }
    // Rows count from 0, so row 2 is tray 3, and the row must exist because the record is
    // dereferenced unchecked. Each call starts from the values of the read, untouched by what an
    // earlier dialog applied.
    ModifyTrayLogic Open(int row) {
        ModifyTrayLogic m(calls_, syscfg_.Lookup(), *logic_.RecordForModify(row));
        m.Open(modifyWindow_.handle());
        return m;
    }
    testing_platform::FnWindow modifyWindow_{[](UINT, WPARAM, LPARAM) -> LRESULT { return 0; }};
    // Records the message boxes, so a refusal can be counted without anyone closing it.
    platform::RecordingMessageBoxes boxes_;
};

TEST_F(ModifyTray, OpensWithTheTraysValuesAndApplyDisabled) {
    ModifyTrayLogic m = Open(2);
    const auto& v = m.view();
    EXPECT_FALSE(v.applyEnabled);
    EXPECT_EQ(v.size.items, (std::vector<std::string>{"Letter", "Ledger", "Other"}));
    EXPECT_EQ(v.size.selection, 0) << "216 x 279";
    EXPECT_FALSE(v.size.enabled);
    EXPECT_TRUE(v.sizeEditsReadOnly);
    EXPECT_EQ(v.color.items.size(), 35u);
    EXPECT_EQ(v.color.selection, 3);
    EXPECT_EQ(v.mediumType.items.size(), 36u);
    // From here on the position in the list is one less than the key: picking item 4 sends type 5.
    EXPECT_EQ(v.mediumType.items[3], "Labels") << "key 3 is left out";
    EXPECT_EQ(v.mediumType.selection, -1) << "Film is not offered";
    EXPECT_EQ(v.assignment.items, (std::vector<std::string>{"Any size", "Fixed size"})) << "system configuration 1";
    EXPECT_EQ(v.length, "279");
    EXPECT_EQ(v.width, "216");
    EXPECT_EQ(v.weight, "78");
    // The answer held no priority, which shows as 0.
    EXPECT_EQ(v.priority, "0");
    // Affects only dialogs opened from here on; the third assignment offered is key 2, "Locked".
    calls_.systemCfg = 0;
    EXPECT_EQ(Open(0).view().assignment.items.size(), 3u);
}

// The order sent is fixed, 61, 63, 119, 125, 126, 102, however the edits were made: priority is
// edited before colour but sent after it. Values are compared with those at opening, so typing 78
// over 78 sends nothing. A size goes as a pair: a new length of 300 sends 216x300, with the old
// width.
TEST_F(ModifyTray, ApplySendsOnlyWhatChangedInOrder) {
    const struct {
        const char* name;
        std::function<void(ModifyTrayLogic&)> change;
        const char* sent;  // nullptr: nothing
    } rows[] = {
        {"weight", [](ModifyTrayLogic& m) { m.EditWeight("90"); }, "TraySOA 1124 {0,1,3} 126=90"},
        {"nothing", [](ModifyTrayLogic& m) { m.EditWeight("78"); }, nullptr},
        {"type", [](ModifyTrayLogic& m) { m.PickMediumType(4); }, "TraySOA 1124 {0,1,3} 63=5"},
        {"colour, priority",
         [](ModifyTrayLogic& m) {
             m.EditPriority("7");
             m.PickColor(1);
         },
         "TraySOA 1124 {0,1,3} 61=1 102=7"},
        {"paper", [](ModifyTrayLogic& m) { m.PickSize(1); }, "TraySOA 1124 {0,1,3} 125=279x432"},
        {"other paper", [](ModifyTrayLogic& m) { m.PickSize(2); }, "TraySOA 1124 {0,1,3} 125=0x0"},
        {"length", [](ModifyTrayLogic& m) { m.EditLength("300"); }, "TraySOA 1124 {0,1,3} 125=216x300"},
        {"all",
         [](ModifyTrayLogic& m) {
             m.PickAssignment(1);
             m.PickMediumType(0);
             m.PickColor(4);
             m.EditWidth("100");
             m.EditWeight("255");
             m.EditPriority("1");
         },
         "TraySOA 1124 {0,1,3} 61=4 63=0 119=1 125=100x279 126=255 102=1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModifyTrayLogic m = Open(2);
        row.change(m);
        // An edit enables Apply even when it leaves the value as it was; the comparison is made
        // only in Apply.
        EXPECT_TRUE(m.view().applyEnabled);
        m.Apply();
        EXPECT_EQ(calls_.Take(), row.sent ? Calls{row.sent} : Calls{});
        EXPECT_FALSE(m.view().applyEnabled);
    }
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(ModifyTray, SizeControlsFollowTheTrayAssignment) {
    ModifyTrayLogic m = Open(0);
    // The size controls open locked even with assignment 0. A first edit, here of the weight, sets
    // them by the assignment.
    m.EditWeight("80");
    EXPECT_FALSE(m.view().sizeEditsReadOnly) << "assignment 0";
    EXPECT_TRUE(m.view().size.enabled);
    m.EditLength("250");
    EXPECT_EQ(m.view().size.selection, 2) << "an edited size is Other";
    // Choosing a paper fills both edits, and that must not count as an edit by hand, which would
    // turn the selection to Other.
    m.PickSize(0);
    EXPECT_EQ(m.view().length, "279");
    EXPECT_EQ(m.view().width, "216");
    EXPECT_EQ(m.view().size.selection, 0) << "a chosen paper stays selected";
    m.PickAssignment(1);
    EXPECT_TRUE(m.view().sizeEditsReadOnly);
    EXPECT_FALSE(m.view().size.enabled);
}

// Weight and priority have to fit 8 bits and each side of a size 16 bits. The whole text must be a
// number: "7a" is refused here, while a paper size would take its leading digits.
TEST_F(ModifyTray, ValuesTheAttributesCannotCarryAreRefused) {
    const struct {
        const char* name;
        std::function<void(ModifyTrayLogic&)> change;
    } rows[] = {
        {"weight 300", [](ModifyTrayLogic& m) { m.EditWeight("300"); }},
        {"priority 256", [](ModifyTrayLogic& m) { m.EditPriority("256"); }},
        {"length 65536", [](ModifyTrayLogic& m) { m.EditLength("65536"); }},
        {"width -1", [](ModifyTrayLogic& m) { m.EditWidth("-1"); }},
        {"weight empty", [](ModifyTrayLogic& m) { m.EditWeight(""); }},
        {"weight 7a", [](ModifyTrayLogic& m) { m.EditWeight("7a"); }},
        {"length huge", [](ModifyTrayLogic& m) { m.EditLength("99999999999999999999"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModifyTrayLogic m = Open(2);
        row.change(m);
        m.Apply();
        EXPECT_EQ(calls_.Take(), Calls{});
    }
    // One box for each refused value, neither none nor two.
    EXPECT_EQ(boxes_.Boxes().size(), std::size(rows));
    // The largest values that still fit, 255 and 65535, go through.
    ModifyTrayLogic m = Open(2);
    m.EditWeight("255");
    m.EditLength("65535");
    m.Apply();
    EXPECT_EQ(calls_.Take(), Calls{"TraySOA 1124 {0,1,3} 125=216x65535 126=255"});
}

// Sending a change does not make it the new starting value; only an answer with status 0 does.
TEST_F(ModifyTray, AFailedModifyKeepsTheStartingValues) {
    ModifyTrayLogic m = Open(2);
    m.EditWeight("90");
    m.Apply();
    x::SOAStatus failed{1, {}};
    m.OnMessage(ModifyTrayLogic::kModifyAnswer, 0, reinterpret_cast<LPARAM>(&failed));
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, "Modify Failed");
    // The weight still differs from the starting 78, so the same request goes out again.
    m.Apply();
    EXPECT_EQ(calls_.Take(), (Calls{"TraySOA 1124 {0,1,3} 126=90", "TraySOA 1124 {0,1,3} 126=90"}));
    x::SOAStatus ok{0, {}};
    m.OnMessage(ModifyTrayLogic::kModifyAnswer, 0, reinterpret_cast<LPARAM>(&ok));
    m.Apply();
    EXPECT_EQ(calls_.Take(), Calls{}) << "90 is now the starting weight";
    EXPECT_EQ(boxes_.Boxes().size(), 1u);
}

}  // namespace
}  // namespace trellan
