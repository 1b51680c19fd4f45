// The two NVM dialogs' logic: opening, resolving, paging, the display and the write per value
// type, the requests and registrations, the ranges and the boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <platform/Messages.h>

#include "NvmApiLogic.h"
#include "NvmReadWriteLogic.h"
#include "RecordingNvmCalls.h"

namespace trellan::test {
namespace {

using orvelxdr::ModuleEntry;

// Drives the logic of both NVM dialogs without a real window; this handle is just a value to pass
// to Open. Tests fill the view's fields as a user would, call a command, and check the request,
// registration or message box that the recording calls kept. In the other direction they build a
// notification, hand it over as a message's LPARAM or directly, and check what the view shows. The
// read/write dialog also posts show messages to itself, which the tests must replay before they
// look at its rows.
constexpr HWND kWindow = 0x4004;

// One NVM notification with one item (or none), owning its storage.
struct Notice {
    orvelxdr::DiagNVMNotifyParameters record{};
    orvelxdr::NVMItem item{};
    std::string name;
    std::vector<std::uint8_t> bytes;

    // Builds an item whose name follows from its index (5 gives "Loc5") and puts the words into
    // the arm that the type selects. The record is not ready to deliver until Get has set its
    // pointers.
    static Notice Of(std::uint32_t service, ModuleEntry entry, std::uint32_t index, std::uint32_t type,
                     std::vector<std::uint32_t> words = {}, std::vector<std::uint8_t> bytes = {}) {
        Notice n;
        n.name = "Loc" + std::to_string(index);
        n.bytes = std::move(bytes);
        // Pads with zeros, so a case may give just the words it cares about: {5} becomes {5, 0, 0,
        // 0}, and every arm below can read its words without a length check.
        words.resize(4);
        n.item.u32Value = index;
        n.item.text = n.name.data();
        n.item.enumValue = type;
        orvelxdr::NVMRangeValue& v = n.item.nvmRangeValue;
        v.valueType = type;
        switch (type) {
            // The casts keep the low 16 bits, so 0xFFFB arrives as -5.
            case 1: v.arm.arm1 = {int16_t(words[0]), int16_t(words[1]), int16_t(words[2]), int16_t(words[3])}; break;
            case 2:
                v.arm.arm2 = {uint16_t(words[0]), uint16_t(words[1]), uint16_t(words[2]), uint16_t(words[3])};
                break;
            case 7: v.arm.boolPair = {words[0], words[1]}; break;
            // The byte array arm is left to Get, because it holds a pointer into this object's
            // storage.
            case 9: break;
            // The remaining types take four raw 32-bit words; a float is therefore passed as its
            // bit pattern.
            default: v.arm.arm3 = {words[0], words[1], words[2], words[3]}; break;
        }
        n.record.serviceId = service;
        n.record.moduleEntry = entry;
        // The count is set now and the item pointer later. A test that wants an empty notification
        // sets the count to 0 before it calls Get.
        n.record.nvmItemSeq = {1, nullptr};
        return n;
    }
    // Pointers into this object, fixed once it stays where it is.
    const orvelxdr::DiagNVMNotifyParameters* Get() {
        // Of returns by value and tests assign notices to members, and a short string may keep its
        // characters inside the string object itself. The address taken in Of may thus be stale,
        // so it is taken again here.
        item.text = name.data();
        if (item.nvmRangeValue.valueType == 9)
            item.nvmRangeValue.arm.arm9 = {static_cast<std::uint32_t>(bytes.size()), bytes.data()};
        // With a count of 0 the items pointer stays null, as in a notification that carries
        // nothing.
        if (record.nvmItemSeq.count) record.nvmItemSeq.items = &item;
        return &record;
    }
};

// Each byte equals its own index, so a displayed value tells which element it came from: "024" is
// element 24. This holds up to 256 bytes, after which the values wrap.
std::vector<std::uint8_t> Bytes(int n) {
    std::vector<std::uint8_t> b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

// The members are public because the lambdas in ModifyWritesOnlyWhatWasRead reach them through a
// ReadWrite reference, which protected access would refuse inside a derived test. The logic is
// built on calls and goes on using that same object, so calls must be declared first.
class ReadWrite : public ::testing::Test {
public:
    // Opens, selects the marking service at location 5 and delivers a notification of it.
    void OpenAndRead(std::uint32_t type, std::vector<std::uint32_t> words = {}, std::vector<std::uint8_t> bytes = {}) {
        logic.Open(kWindow);
        logic.view().serviceText = "MarkService";
        logic.view().location = "5";
        // The entry {0, {0, 0}} and location 5 are what "MarkService" and "5" resolve to outside
        // manual mode. They have to agree, or a later Modify would be refused as aimed at
        // something that was not read.
        notice = Notice::Of(4, {0, {0, 0}}, 5, type, std::move(words), std::move(bytes));
        Deliver(notice);
    }
    void Deliver(Notice& n) {
        logic.OnMessage(NvmReadWriteLogic::kNotifyMessage, 0, reinterpret_cast<LPARAM>(n.Get()));
        ShowPosted();
    }
    // Runs the show posts the dialog made to itself, as its window would.
    void ShowPosted() {
        // The posts are taken out before they are run, because handling one may post another and
        // so change the list being walked. Such new posts wait for the next call.
        auto posts = std::move(calls.posts);
        calls.posts.clear();
        for (auto& [message, wParam] : posts) logic.OnMessage(message, wParam, 0);
    }

    RecordingNvmCalls calls;
    NvmReadWriteLogic logic{calls};
    Notice notice;
};

TEST_F(ReadWrite, OpeningEntersRegistersAndFillsTheCombo) {
    calls.services = std::vector<std::uint32_t>{4, 2, 3};
    calls.modules = std::vector<ModuleEntry>{{57, {1, 2}}};
    logic.Open(kWindow);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"enter 1128 {18,0,2,{5,1}}", "register 1124 3"}));
    // The names sort without regard to case: "copyservice" comes before "DiagService", where plain
    // byte order would put it last. "HCF" comes from module kind 57, the others from the service
    // numbers.
    EXPECT_EQ(logic.view().services, (std::vector<std::string>{"copyservice", "DiagService", "HCF", "MarkService"}));
    EXPECT_EQ(logic.view().labels[0], "00");
    EXPECT_EQ(logic.view().labels[9], "09");
    EXPECT_EQ(logic.view().location, "0");
    EXPECT_FALSE(logic.view().manualShown);

    struct Case {
        bool servicesFail, modulesFail;
    } cases[] = {{true, false}, {false, true}};
    // Losing either list alone is enough to switch the dialog to manual entry.
    for (const Case& c : cases) {
        RecordingNvmCalls failing;
        if (c.servicesFail) failing.services.reset();
        if (c.modulesFail) failing.modules.reset();
        NvmReadWriteLogic other(failing);
        other.Open(kWindow);
        EXPECT_TRUE(other.manualMode());
        EXPECT_TRUE(other.view().manualShown);
    }

    logic.Close();
    // Skips the two entries logged by Open. Close leaves first and then drops both registrations,
    // 1127 included, although no Modify has registered it here.
    EXPECT_EQ(std::vector<std::string>(calls.log.begin() + 2, calls.log.end()),
              (std::vector<std::string>{"exit 1128 {18,0,2,{5,1}}", "unregister 1127 1", "unregister 1124 3"}));
}

// Reads with different selections and checks the service and module entry that each request names.
// In manual mode the position is used for service 4, giving {3, 1}, and ignored for service 7. A
// module name takes the last element of its kind, so {2, 2} wins over {1, 1}, and goes to service
// 4; with no such element the request still goes out, with service 0 and a zero module id.
TEST_F(ReadWrite, Resolving) {
    struct Case {
        const char* what;
        bool manual;
        std::string text, manualId, position;
        std::vector<ModuleEntry> modules;
        bool resolved;
        std::uint32_t service;
        ModuleEntry entry;
    } cases[] = {
        {"manual, the marking service", true, "", "4", "3", {}, true, 4, {0, {3, 1}}},
        {"manual, another service", true, "", "7", "3", {}, true, 7, {0, {0, 0}}},
        {"a service name", false, "MarkService", "0", "0", {}, true, 4, {0, {0, 0}}},
        {"a module name: the later element",
         false,
         "HCF",
         "0",
         "0",
         {{57, {1, 1}}, {65, {9, 9}}, {57, {2, 2}}},
         true,
         4,
         {57, {2, 2}}},
        {"a module name without an element", false, "HCF", "0", "0", {{65, {9, 9}}}, true, 0, {57, {0, 0}}},
        {"nothing", false, "Nothing", "0", "0", {}, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingNvmCalls rc;
        rc.modules = c.modules;
        // Without a service list Open falls into manual mode, where the id and position fields
        // count instead of the combo text.
        if (c.manual) rc.services.reset();
        NvmReadWriteLogic l(rc);
        l.Open(kWindow);
        l.view().serviceText = c.text;
        l.view().manualServiceId = c.manualId;
        l.view().manualPosition = c.position;
        l.view().location = "7";
        l.Read();
        // An unresolved name must end in the box with no request recorded.
        if (!c.resolved) {
            EXPECT_EQ(rc.boxes, std::vector<std::string>{"Invalid Selection"});
            EXPECT_TRUE(rc.actions.empty());
            continue;
        }
        ASSERT_EQ(rc.actions.size(), 1u);
        const auto& a = rc.actions[0];
        EXPECT_EQ(a.reply, 1126u);
        EXPECT_EQ(a.record.serviceId2, c.service);
        EXPECT_EQ(a.record.diagRequestStatus.enumValue, 3u);
        EXPECT_EQ(a.record.diagRequestStatus.enumValue2, 2u);
        EXPECT_EQ(a.record.diagCommandUnion.code, 3u);
        const auto& cmd = a.record.diagCommandUnion.arm.diagCmd3Params;
        EXPECT_EQ(cmd.serviceId, 18u);
        EXPECT_EQ(cmd.serviceId2, c.service);
        EXPECT_EQ(cmd.moduleEntry.moduleKind, c.entry.moduleKind);
        EXPECT_EQ(cmd.moduleEntry.moduleId.u16Value, c.entry.moduleId.u16Value);
        EXPECT_EQ(cmd.moduleEntry.moduleId.u16Value2, c.entry.moduleId.u16Value2);
        // A single location is sent as a range that starts and ends at the same place, so both
        // values are 7.
        EXPECT_EQ(cmd.jobId.u32Value, 7u);
        EXPECT_EQ(cmd.jobId.u32Value2, 7u);
    }
}

// Each case spoils one field and leaves the others valid, so the limits named in the box show
// which check refused it. The numbers tried are one past a limit: 100000000, -1, 65536 and
// 4294967296. Text that is no number, such as "x", gets the same box as a number out of range.
TEST_F(ReadWrite, AFieldOutOfRangeIsRefusedBeforeAnythingIsSent) {
    struct Case {
        std::string id, position, location, box;
    } cases[] = {
        {"100000000", "0", "0", "Please enter an integer between 0 and 99999999."},
        {"-1", "0", "0", "Please enter an integer between 0 and 99999999."},
        {"4", "65536", "0", "Please enter an integer between 0 and 65535."},
        {"4", "x", "0", "Please enter an integer between 0 and 65535."},
        {"4", "3", "4294967296", "Please enter an integer between 0 and 4294967295."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " " + c.position + " " + c.location);
        RecordingNvmCalls rc;
        // Manual mode is needed here, since the id and position are not used otherwise.
        rc.services.reset();
        NvmReadWriteLogic l(rc);
        l.Open(kWindow);
        l.view().manualServiceId = c.id;
        l.view().manualPosition = c.position;
        l.view().location = c.location;
        l.Read();
        EXPECT_EQ(rc.boxes, std::vector<std::string>{c.box});
        EXPECT_TRUE(rc.actions.empty());
    }
}

// A page holds ten bytes and Next moves the offset by ten. Next stays enabled while bytes remain
// past the page: with 25 bytes, offset 10 ends at 20 and leaves five, while offset 20 reaches the
// end. Exactly ten bytes fill one page and enable neither button.
TEST_F(ReadWrite, ByteArrayPaging) {
    struct Case {
        int length;
        std::vector<std::uint32_t> pages;
        std::vector<bool> next, previous;
    } cases[] = {
        {25, {0, 10, 20}, {true, true, false}, {false, true, true}},
        {10, {0}, {false}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        RecordingNvmCalls rc;
        NvmReadWriteLogic l(rc);
        l.Open(kWindow);
        Notice n = Notice::Of(4, {}, 5, 9, {}, Bytes(c.length));
        // The show posts are not run in this loop, so the offset and the two buttons must be right
        // before the rows are redrawn.
        l.OnNotify(n.Get());
        for (size_t p = 0; p < c.pages.size(); ++p) {
            if (p) l.Next();
            EXPECT_EQ(l.pageOffset(), c.pages[p]);
            EXPECT_EQ(l.view().nextEnabled, c.next[p]);
            EXPECT_EQ(l.view().previousEnabled, c.previous[p]);
        }
    }
    // The third page of 25: rows 6 to 10 empty in both columns.
    OpenAndRead(9, {}, Bytes(25));
    logic.Next();
    // The rows change when the show post is handled, so it is run after each page turn.
    ShowPosted();
    logic.Next();
    ShowPosted();
    // Labels run on for ten rows even where the array has ended: offset 20 gives 20 to 29, while
    // the bytes stop at row 4 with element 24.
    EXPECT_EQ(logic.view().labels[0], "20");
    EXPECT_EQ(logic.view().labels[9], "29");
    EXPECT_EQ(logic.view().current[4], "024");
    EXPECT_EQ(logic.view().edits[4], "024");
    for (int i = 5; i < 10; ++i) {
        EXPECT_EQ(logic.view().current[i], "");
        EXPECT_EQ(logic.view().edits[i], "");
    }
}

// A single value goes to row 0 of both columns. Types 1, 3 and 6 show as signed, type 2 as
// unsigned, type 7 shows the first of its pair, and types 11 and 0 leave the row empty. For type 8
// the word 0x40200000 is read as float bits: exponent 128 gives a factor of 2 and the fraction
// 0.25, so 2 x 1.25 = 2.5.
TEST_F(ReadWrite, TheDisplayPerType) {
    struct Case {
        std::uint32_t type;
        std::vector<std::uint32_t> words;
        std::string shown;
    } cases[] = {
        {1, {0xFFFB}, "-5"},     {2, {65535}, "65535"}, {3, {0xFFFFFFFF}, "-1"},
        {6, {0xFFFFFFFE}, "-2"}, {7, {1, 0}, "1"},      {8, {0x40200000}, "2.5"},  // the float's bits
        {11, {5}, ""},           {0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Planted in row 3 to prove that a single value leaves the other rows as they were.
        logic.view().current[3] = "kept";
        logic.view().edits[3] = "kept too";
        OpenAndRead(c.type, c.words);
        EXPECT_EQ(logic.view().current[0], c.shown);
        EXPECT_EQ(logic.view().edits[0], c.shown);
        EXPECT_EQ(logic.view().current[3], "kept");
        EXPECT_EQ(logic.view().edits[3], "kept too");
        EXPECT_EQ(logic.view().labels[5], "05");
        EXPECT_FALSE(logic.view().nextEnabled);
    }
}

TEST_F(ReadWrite, EditsSurvivePagingAndUnseenPagesAreWrittenAsRead) {
    OpenAndRead(9, {}, Bytes(25));
    EXPECT_EQ(logic.view().edits[0], "000");
    // An edit is cut to its low eight bits: 300 - 256 = 44. In the third edit the leading blank
    // and the trailing letter are ignored, and -1 becomes 255.
    logic.view().edits[0] = "300";   // 44
    logic.view().edits[1] = "";      // keeps its byte
    logic.view().edits[2] = " -1x";  // 255
    // Turning the page must store this page's edits first, or they would be lost when the rows are
    // filled again.
    logic.Next();
    ShowPosted();
    logic.Previous();
    ShowPosted();
    EXPECT_EQ(logic.view().edits[0], "044");
    // Stored edits are kept apart from the bytes that were read, so the current column still shows
    // the old value.
    EXPECT_EQ(logic.view().current[0], "000");  // the read bytes
    logic.Modify();
    ASSERT_EQ(calls.actions.size(), 1u);
    // Modify sends the whole array, not just the changed bytes. Elements 20 to 24 were never on a
    // page and go out as they were read.
    std::vector<std::uint8_t> expected = Bytes(25);
    expected[0] = 44;
    expected[2] = 255;
    EXPECT_EQ(calls.actions[0].bytes, expected);
    const auto& arm = calls.actions[0].record.diagCommandUnion.arm.arm5;
    EXPECT_EQ(calls.actions[0].record.diagCommandUnion.code, 5u);
    EXPECT_EQ(calls.actions[0].record.diagRequestStatus.enumValue, 5u);
    EXPECT_EQ(calls.actions[0].record.diagRequestStatus.enumValue2, 1u);
    EXPECT_EQ(arm.serviceId, 18u);
    EXPECT_EQ(arm.serviceId2, 4u);
    EXPECT_EQ(arm.u32Value, 5u);
    EXPECT_EQ(arm.nvmValue.valueType, 9u);
}

// Modify turns the text into the type of the last notification. Type 2 keeps 16 bits, so 70000 -
// 65536 = 4464; type 3 sends -7 as 0xFFFFFFF9; type 6 takes the full unsigned range; type 7 turns
// any non-zero number into 1; and text without a number, as for type 12, sends 0.
TEST_F(ReadWrite, TheValueModifySendsPerType) {
    float one_and_half = 1.5f;
    std::uint32_t bits;
    // Copying the bytes gives the float's bit pattern without a conversion to an integer value.
    std::memcpy(&bits, &one_and_half, sizeof bits);
    struct Case {
        std::uint32_t type;
        std::string text;
        std::uint32_t sent;  // the arm's value as 32 bits (16-bit arms zero-extended)
    } cases[] = {
        {1, "-2", 0xFFFE}, {2, "70000", 4464}, {3, "-7", 0xFFFFFFF9u}, {6, "4000000000", 4000000000u},
        {7, "5", 1},       {7, "0", 0},        {8, "1.5", bits},       {10, "12", 12},
        {12, "x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
        // The fixture's recorder lives through all the cases, so old requests go before the count
        // of one is checked.
        calls.actions.clear();
        OpenAndRead(c.type, {1});
        logic.view().edits[0] = c.text;
        logic.Modify();
        ASSERT_EQ(calls.actions.size(), 1u);
        const orvelxdr::NVMValue& v = calls.actions[0].record.diagCommandUnion.arm.arm5.nvmValue;
        EXPECT_EQ(v.valueType, c.type);
        // The 16-bit and boolean types are read from their own members below, because the rest of
        // the 32-bit word need not be set for them.
        std::uint32_t sent = v.arm.u32Value;
        // The step through an unsigned 16-bit type stops sign extension: -2 compares as 0xFFFE,
        // not 0xFFFFFFFE.
        if (c.type == 1) sent = static_cast<std::uint16_t>(v.arm.s16Value);
        if (c.type == 2) sent = v.arm.u16Value;
        if (c.type == 7) sent = v.arm.boolValue;
        EXPECT_EQ(sent, c.sent);
    }
}

// Modify resolves the service and location in the view again and compares them with the target of
// the last notification. Each case changes one side after a good read, and the write must then be
// refused with a box and no request.
TEST_F(ReadWrite, ModifyWritesOnlyWhatWasRead) {
    struct Case {
        const char* what;
        std::function<void(ReadWrite&)> after;
    } cases[] = {
        {"another program's read replaced the target",
         [](ReadWrite& t) {
             // Static, so the record outlives the lambda that delivers it.
             static Notice other;
             other = Notice::Of(7, {}, 5, 4, {1});
             t.Deliver(other);
         }},
        {"another location typed", [](ReadWrite& t) { t.logic.view().location = "6"; }},
        {"another service chosen", [](ReadWrite& t) { t.logic.view().serviceText = "DiagService"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Assigning to the fixture's recorder empties it in place; the logic still refers to the
        // same object.
        calls = RecordingNvmCalls();
        OpenAndRead(4, {9});
        c.after(*this);
        logic.Modify();
        EXPECT_EQ(calls.boxes, std::vector<std::string>{"Invalid Selection"});
        EXPECT_TRUE(calls.actions.empty());
    }
    // Nothing read yet (type 0): refused too.
    RecordingNvmCalls rc;
    NvmReadWriteLogic l(rc);
    l.Open(kWindow);
    l.view().serviceText = "MarkService";
    // The service resolves here, but no notification has given a type or a target, so there is
    // nothing to write back.
    l.Modify();
    EXPECT_EQ(rc.boxes, std::vector<std::string>{"Invalid Selection"});
    EXPECT_TRUE(rc.actions.empty());
    // Modify registers for the write notice even when it then refuses to write.
    EXPECT_EQ(rc.log.back(), "register 1127 1");
}

TEST_F(ReadWrite, AWriteNoticeReadsAgainAndAnEmptyNoticeSaysSo) {
    OpenAndRead(4, {9});
    // The write notice carries no record; the dialog answers it with a fresh read request, code 3,
    // for the target it already has.
    logic.OnMessage(NvmReadWriteLogic::kWriteNotify, 0, 0);
    ASSERT_EQ(calls.actions.size(), 1u);
    EXPECT_EQ(calls.actions[0].record.diagCommandUnion.code, 3u);
    Notice empty = Notice::Of(4, {}, 5, 4);
    // Set before Get, so that the items pointer stays null too.
    empty.record.nvmItemSeq.count = 0;
    logic.OnNotify(empty.Get());
    EXPECT_EQ(logic.view().name, "Invalid -- length = 0");
}

// ---------------------------------------------------------------------------------------------

class Api : public ::testing::Test {
protected:
    // The list box puts "None" ahead of these entries, so selection 1 is the kind 57 module,
    // selection 2 the kind 5 one, and selection 0 the print engine.
    Api() { calls.model = std::vector<ModuleEntry>{{57, {2, 3}}, {5, {0, 1}}}; }
    RecordingNvmCalls calls;
    NvmApiLogic logic{calls};
};

TEST_F(Api, OpeningListsTheModulesAndEnters) {
    logic.Open(kWindow);
    EXPECT_EQ(logic.view().moduleLocations, (std::vector<std::string>{"None", "2,3", "0,1"}));
    EXPECT_EQ(calls.log, std::vector<std::string>{"enter 0 {18,0,2,{5,1}}"});
    EXPECT_FALSE(logic.view().lengthEnabled);
    logic.view().readRange = true;
    // Setting the view's field alone does nothing; the length box follows when the toggle handler
    // runs.
    logic.ReadRangeToggled();
    EXPECT_TRUE(logic.view().lengthEnabled);
    // Both notifications are unregistered whether or not a read has registered them.
    logic.Close();
    EXPECT_EQ(calls.log, (std::vector<std::string>{"enter 0 {18,0,2,{5,1}}", "exit 0 {18,0,2,{5,1}}",
                                                   "unregister 1125 3", "unregister 1126 2"}));
    RecordingNvmCalls absent;
    NvmApiLogic other(absent);
    other.Open(kWindow);
    EXPECT_EQ(other.view().moduleLocations, std::vector<std::string>{"None"});
}

TEST_F(Api, ModuleNames) {
    const std::pair<std::uint32_t, const char*> names[] = {{1, "F1IOT"},
                                                           {5, "F2IOT"},
                                                           {10, "F3IOT"},
                                                           {20, "QMElectronics"},
                                                           {22, "MFElectronics"},
                                                           {24, "PrinterElectronics"},
                                                           {30, "IIT"},
                                                           {40, "UIHP"},
                                                           {45, "UISP"},
                                                           {50, "GUI"},
                                                           {55, "SMH"},
                                                           {57, "HCF"},
                                                           {58, "HCF"},
                                                           {60, "PFP"},
                                                           {62, "EnvelopeFeeder"},
                                                           {65, "OCT"},
                                                           {70, "BasicDiskFinisher"},
                                                           {75, "HighCapacityFinisher"},
                                                           {80, "Mailbox20Bin"},
                                                           {0, "Unknown Module"},
                                                           {2, "Unknown Module"},
                                                           {81, "Unknown Module"}};
    // The table includes kinds next to known ones, such as 2 and 81, to show that a number without
    // a name of its own does not borrow its neighbour's. Kinds 57 and 58 share one name.
    for (auto& [kind, name] : names) EXPECT_EQ(NvmApiLogic::ModuleKindText(kind), name) << kind;
    logic.Open(kWindow);
    // Selection 0 is a case of its own: it shows "PrintEngine", although kind 0 as such reads
    // "Unknown Module".
    logic.view().selection = 0;
    logic.SelectionChanged();
    EXPECT_EQ(logic.view().module, "PrintEngine");
    logic.view().selection = 1;
    logic.SelectionChanged();
    EXPECT_EQ(logic.view().module, "HCF");
    // With no selection the handler leaves the last name standing.
    logic.view().selection = -1;
    logic.SelectionChanged();
    EXPECT_EQ(logic.view().module, "HCF");
}

// Checks the request for each choice of module and range. From index 10 and length 5 the print
// engine's range ends at 14 and a module's at 15, and the reply number differs as well, so the two
// paths cannot share one formula. A single location ignores the length and ends where it starts,
// at 10.
TEST_F(Api, Requests) {
    struct Case {
        const char* what;
        int selection;
        bool range;
        std::string registered;
        std::uint32_t code, status1, status2, start, end;
        UINT reply;
        ModuleEntry entry;
    } cases[] = {
        {"a range of the print engine", 0, true, "register 1126 2", 4, 4, 2, 10, 14, 1124, {0, {0, 0}}},
        {"a range of a module", 1, true, "register 1126 2", 4, 4, 2, 10, 15, 1232, {57, {2, 3}}},
        {"one location", 2, false, "register 1125 3", 3, 3, 2, 10, 10, 1124, {5, {0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingNvmCalls rc;
        rc.model = calls.model;
        NvmApiLogic l(rc);
        l.Open(kWindow);
        l.view().selection = c.selection;
        l.view().readRange = c.range;
        l.view().index = "10";
        l.view().length = "5";
        l.ReadLocation();
        ASSERT_EQ(rc.actions.size(), 1u);
        // Entry 0 is the enter logged by Open, so the registration is the first thing ReadLocation
        // logs.
        EXPECT_EQ(rc.log[1], c.registered);
        const auto& a = rc.actions[0];
        EXPECT_EQ(a.reply, c.reply);
        EXPECT_EQ(a.record.serviceId2, 4u);
        EXPECT_EQ(a.record.diagRequestStatus.enumValue, c.status1);
        EXPECT_EQ(a.record.diagRequestStatus.enumValue2, c.status2);
        EXPECT_EQ(a.record.diagCommandUnion.code, c.code);
        // The commands with code 3 and code 4 are both read through this one member.
        const auto& cmd = a.record.diagCommandUnion.arm.diagCmd3Params;
        EXPECT_EQ(cmd.serviceId, 18u);
        EXPECT_EQ(cmd.serviceId2, 4u);
        EXPECT_EQ(cmd.moduleEntry.moduleKind, c.entry.moduleKind);
        EXPECT_EQ(cmd.moduleEntry.moduleId.u16Value, c.entry.moduleId.u16Value);
        EXPECT_EQ(cmd.moduleEntry.moduleId.u16Value2, c.entry.moduleId.u16Value2);
        EXPECT_EQ(cmd.jobId.u32Value, c.start);
        EXPECT_EQ(cmd.jobId.u32Value2, c.end);
    }
    // No selection: nothing, for both commands.
    logic.Open(kWindow);
    logic.ReadLocation();
    logic.ModifyLocation();
    EXPECT_TRUE(calls.actions.empty());
    // The one entry is the enter from Open: without a selection neither command registers
    // anything.
    EXPECT_EQ(calls.log.size(), 1u);

    logic.view().selection = 1;
    logic.view().index = "12";
    // Nothing has been read at this point, yet Modify sends the value with type 5, and "-3" goes
    // out as the 32-bit pattern 0xFFFFFFFD.
    logic.view().current = "-3";
    logic.ModifyLocation();
    ASSERT_EQ(calls.actions.size(), 1u);
    const auto& m = calls.actions[0];
    EXPECT_EQ(m.reply, 1124u);
    EXPECT_EQ(m.record.diagRequestStatus.enumValue, 5u);
    EXPECT_EQ(m.record.diagRequestStatus.enumValue2, 1u);
    EXPECT_EQ(m.record.diagCommandUnion.code, 5u);
    const auto& arm = m.record.diagCommandUnion.arm.arm5;
    EXPECT_EQ(arm.serviceId2, 4u);
    EXPECT_EQ(arm.moduleEntry.moduleKind, 57u);
    EXPECT_EQ(arm.u32Value, 12u);
    EXPECT_EQ(arm.nvmValue.valueType, 5u);
    EXPECT_EQ(arm.nvmValue.arm.u32Value, 0xFFFFFFFDu);
}

// A single read takes away the values of the location read before, so that a Modify cannot
// send them as this one's; no value by its time-out says "NVM Operation Failed" once; a value
// that comes in time is shown, and its time-out then says nothing.
TEST_F(Api, ASingleReadClearsTheValuesShownAndSaysWhenNoneComes) {
    logic.Open(kWindow);
    logic.view().selection = 0;
    // Fills all five fields from location 10, so that the clearing by the next read can be seen.
    Notice before = Notice::Of(4, {}, 10, 5, {50, 1, 0, 99});
    logic.OnNotify(before.Get());
    ASSERT_EQ(logic.view().current, "50");
    logic.view().index = "3";
    logic.ReadLocation();
    EXPECT_EQ((std::vector<std::string>{logic.view().name, logic.view().current, logic.view().nominal,
                                        logic.view().minimum, logic.view().maximum}),
              (std::vector<std::string>(5, "")))
        << "the values of location 10 still shown for location 3";
    EXPECT_TRUE(calls.boxes.empty());
    // The timer message is sent twice to show that the first one ends the wait and the second adds
    // no box.
    for (int n = 0; n < 2; ++n) logic.OnMessage(WM_TIMER, NvmApiLogic::kReadTimerId, 0);
    EXPECT_EQ(calls.boxes, std::vector<std::string>{"NVM Operation Failed"})
        << "no word of the read that got no answer";
    calls.boxes.clear();
    logic.ReadLocation();
    Notice answer = Notice::Of(4, {}, 3, 5, {7, 1, 0, 99});
    logic.OnNotify(answer.Get());
    // The answer has already ended the wait, so a timer message that arrives late must stay
    // silent.
    logic.OnMessage(WM_TIMER, NvmApiLogic::kReadTimerId, 0);
    EXPECT_EQ(logic.view().current, "7");
    EXPECT_TRUE(calls.boxes.empty());
}

// The first status word decides: 1 means success and shows nothing, while 0 and 2 both bring the
// box.
TEST_F(Api, TheStatusBox) {
    struct Case {
        std::uint32_t status[2];
        size_t boxes;
    } cases[] = {{{1, 0}, 0}, {{2, 0}, 1}, {{0, 0}, 1}};
    for (const Case& c : cases) {
        RecordingNvmCalls rc;
        NvmApiLogic l(rc);
        l.Open(kWindow);
        l.OnMessage(NvmApiLogic::kActionReply, 99, reinterpret_cast<LPARAM>(c.status));
        EXPECT_EQ(rc.boxes.size(), c.boxes) << c.status[0];
        if (c.boxes) {
            EXPECT_EQ(rc.boxes[0], "NVM Operation Failed");
        }
    }
}

// The words come in the order current, nominal, minimum, maximum. This dialog shows every number
// as signed, unlike the other one: type 2 shows 40000 as 40000 - 65536 = -25536, and type 8 shows
// the float's bits as an integer, 1073741824 for 2.0. Type 7 has two values, so minimum and
// maximum read "0". Types 9 and 0 have no number to show and give dashes.
TEST_F(Api, TheRangeShownPerType) {
    float f = 2.0f;
    std::uint32_t fbits;
    std::memcpy(&fbits, &f, sizeof fbits);
    struct Case {
        std::uint32_t type;
        std::vector<std::uint32_t> words;
        std::vector<std::string> shown;  // current, nominal, min, max
    } cases[] = {
        {1, {0xFFFF, 2, 3, 4}, {"-1", "2", "3", "4"}},
        {2, {0xFFFE, 2, 3, 40000}, {"-2", "2", "3", "-25536"}},
        {4, {0xFFFFFFFF, 7, 8, 9}, {"-1", "7", "8", "9"}},
        {8, {fbits, 0, 0, 0}, {std::to_string(static_cast<std::int32_t>(fbits)), "0", "0", "0"}},
        {12, {1, 2, 3, 4}, {"1", "2", "3", "4"}},
        {7, {1, 0}, {"1", "0", "0", "0"}},
        {9, {}, {"-", "-", "-", "-"}},
        {0, {}, {"-", "-", "-", "-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Notice n = Notice::Of(4, {}, 10, c.type, c.words, {1, 2});
        logic.OnMessage(NvmApiLogic::kNotifyMessage, 99, reinterpret_cast<LPARAM>(n.Get()));
        EXPECT_EQ(logic.view().name, "Loc10");
        EXPECT_EQ((std::vector<std::string>{logic.view().current, logic.view().nominal, logic.view().minimum,
                                            logic.view().maximum}),
                  c.shown);
    }
    // Without items nothing changes.
    Notice empty = Notice::Of(4, {}, 11, 4, {5});
    // The notice names location 11, so a name still reading "Loc10" proves that the item was not
    // looked at.
    empty.record.nvmItemSeq.count = 0;
    logic.OnNotify(empty.Get());
    EXPECT_EQ(logic.view().name, "Loc10");
}

// The short form carries a bare value with no name or limits, so a fixed text takes the place of
// the name and the other three fields become dashes instead of keeping older values.
TEST_F(Api, TheShortNotification) {
    struct Case {
        std::uint32_t type;
        std::uint32_t value;
        std::string shown;
    } cases[] = {{1, 0xFFFF, "-1"}, {2, 7, "7"}, {4, 0xFFFFFFFF, "-1"}, {7, 1, "1"}, {9, 0, "-"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        orvelxdr::NVMValue value{};
        value.valueType = c.type;
        // The member written must match the type, since the dialog picks the member to read by
        // valueType. Type 9 sets none and shows a dash.
        if (c.type == 1)
            value.arm.s16Value = static_cast<std::int16_t>(c.value);
        else if (c.type == 2)
            value.arm.u16Value = static_cast<std::uint16_t>(c.value);
        else if (c.type == 7)
            value.arm.boolValue = c.value;
        else if (c.type != 9)
            value.arm.u32Value = c.value;
        orvelxdr::DiagNVMShortNotifyParameters record{};
        // Points at a local, which is enough because OnMessage is called directly and the results
        // are read in the same pass.
        record.nvmValueSeq = {1, &value};
        logic.OnMessage(NvmApiLogic::kShortNotify, 99, reinterpret_cast<LPARAM>(&record));
        EXPECT_EQ(logic.view().name, "No Name in Current Sequence");
        EXPECT_EQ(logic.view().current, c.shown);
        EXPECT_EQ(logic.view().minimum, "-");
        EXPECT_EQ(logic.view().maximum, "-");
        EXPECT_EQ(logic.view().nominal, "-");
    }
    logic.view().name = "before";
    // Zero-initialised, so its count is 0 and the name set above must survive.
    orvelxdr::DiagNVMShortNotifyParameters none{};
    logic.OnShortNotify(&none);
    EXPECT_EQ(logic.view().name, "before");
}

TEST_F(Api, DisplayListStaysEmpty) {
    logic.Open(kWindow);
    // An old entry is planted to show that the call empties the list as well as adding nothing to
    // it.
    logic.view().list = {"old"};
    logic.DisplayList(200);
    EXPECT_TRUE(logic.view().list.empty());
    EXPECT_EQ(logic.view().listExtent, 220);
    EXPECT_EQ(calls.log.back(), "GetNVMListReference");
}

}  // namespace
}  // namespace trellan::test
