/*
 * Tests the site list dialog's logic and its entry dialog's logic without showing either. The
 * fixture plays the user: hooks take entered sites from a queue and file choices from members,
 * while message boxes and traces are recorded. A test usually writes a list file, calls Open,
 * queues answers, runs commands and checks the entries, selection and shown phone. Exit is where
 * changes reach the disk.
 */
#include <algorithm>
#include <deque>
#include <optional>

#include <gtest/gtest.h>

#include "RemoteSitesFile.h"
#include "RemoteSitesLogic.h"
#include "TestEnv.h"

namespace corbel::ui {
namespace {

class RemoteSites : public test::SuiteFixture {
protected:
    // The base step comes first because it creates the setup file that Set then writes to. The
    // directory keeps its trailing slash, since defaultFile() appends the name directly.
    void SetUp() override {
        SuiteFixture::SetUp();
        dir_ = home() + "/sites/";
        mkdir(dir_.c_str(), 0755);
        Set("PATHSET", "support", dir_);
    }
    RemoteSitesLogic Make() {
        // The hooks capture the fixture, not copies of its members, so answers set after Make()
        // still count. The logic must not outlive the fixture.
        RemoteSitesLogic::Hooks hooks;
        hooks.runEntry = [this](const RemoteSite& initial) -> std::optional<RemoteSite> {
            // Recorded before the queue is checked, so a test can tell that the dialog was asked
            // for even when no answer was waiting.
            initials_.push_back(initial);
            if (entered_.empty()) return std::nullopt;
            RemoteSite s = entered_.front();
            entered_.pop_front();
            return s;
        };
        hooks.openFile = [this] { return openPath_; };
        hooks.saveFile = [this] { return savePath_; };
        hooks.trace = [this](const std::string& line) { traces_.push_back(line); };
        return RemoteSitesLogic(hooks);
    }
    std::string defaultFile() const { return dir_ + "DEFAULT.LST"; }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& b : boxes_.Boxes()) t.push_back(b.text);
        return t;
    }

    std::string dir_;
    std::deque<RemoteSite> entered_;
    std::vector<RemoteSite> initials_;
    std::optional<std::string> openPath_, savePath_;
    std::vector<std::string> traces_;
};

TEST_F(RemoteSites, OpeningLoadsTheDefaultFileSortedAndTakesTheFirst) {
    // Written out of order: zeta goes from first to last, and Alpha, now at index 0, supplies the
    // phone 111.
    ASSERT_TRUE(WriteRemoteSitesFile(defaultFile(), {"zeta\tZ\t333\t", "Alpha\tA\t111\t", "beta\tB\t222\t"}));
    RemoteSitesLogic logic = Make();
    logic.Open();
    EXPECT_EQ(logic.path(), defaultFile());
    EXPECT_EQ(logic.entries(), (std::vector<std::string>{"Alpha\tA\t111\t", "beta\tB\t222\t", "zeta\tZ\t333\t"}));
    EXPECT_EQ(logic.selection(), 0);
    EXPECT_EQ(logic.shownPhone(), "111");
    EXPECT_EQ(logic.taken().serial, "Alpha");
    EXPECT_EQ(logic.taken().location, "A");
    EXPECT_FALSE(logic.modified());
}

TEST_F(RemoteSites, AddChecksSerialNumbersExactly) {
    ASSERT_TRUE(WriteRemoteSitesFile(defaultFile(), {"ab12\tHere\t1\t"}));
    RemoteSitesLogic logic = Make();
    logic.Open();
    // Each Add takes one answer. The first is refused as a duplicate and Add ends there; the
    // second differs only in case and is accepted.
    entered_ = {{"ab12", "There", "2"}, {"AB12", "Elsewhere", "3"}};
    logic.Add();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Duplicate Serial Number\nPlease Re-Enter!"});
    EXPECT_EQ(logic.entries().size(), 1u);
    logic.Add();
    ASSERT_EQ(logic.entries().size(), 2u);
    // Looked up through the selection, as the new entry's index depends on the sort.
    EXPECT_EQ(logic.entries()[logic.selection()], "AB12\tElsewhere\t3\t");
    EXPECT_EQ(logic.shownPhone(), "3");
    EXPECT_TRUE(logic.modified());
    EXPECT_TRUE(initials_[0].serial.empty());
}

TEST_F(RemoteSites, AddStopsAtAThousandEntries) {
    std::vector<std::string> many;
    for (int k = 0; k < 1000; ++k) many.push_back(MakeSiteEntry("S" + std::to_string(k), "", ""));
    ASSERT_TRUE(WriteRemoteSitesFile(defaultFile(), many));
    RemoteSitesLogic logic = Make();
    logic.Open();
    // An answer is queued so that the unchanged count comes from the limit and not from an empty
    // queue.
    entered_ = {{"new", "", ""}};
    logic.Add();
    EXPECT_EQ(Texts(),
              std::vector<std::string>{"Reached maximum allowed\nof 1000 entries per file.\nSave under a new file !"});
    EXPECT_TRUE(initials_.empty()) << "no entry dialog at the limit";
    EXPECT_EQ(logic.entries().size(), 1000u);
}

TEST_F(RemoteSites, EditKeepsTheSerialAndReSorts) {
    ASSERT_TRUE(WriteRemoteSitesFile(defaultFile(), {"A\tfirst\t1\t", "B\tsecond\t2\t"}));
    RemoteSitesLogic logic = Make();
    logic.Open();
    // Edit stores whatever serial the hook returns, here Z in place of A. The entry then sorts
    // behind B, and the selection follows it from index 0 to 1.
    entered_ = {{"Z", "moved", "9"}};
    logic.Edit();
    ASSERT_EQ(initials_.size(), 1u);
    EXPECT_EQ(initials_[0].serial, "A");
    EXPECT_EQ(initials_[0].location, "first");
    EXPECT_EQ(logic.entries(), (std::vector<std::string>{"B\tsecond\t2\t", "Z\tmoved\t9\t"}));
    EXPECT_EQ(logic.selection(), 1);
    EXPECT_EQ(logic.shownPhone(), "9");
}

TEST_F(RemoteSites, DeletingTheFirstLeavesNoSelectionAndTheOldPhone) {
    ASSERT_TRUE(WriteRemoteSitesFile(defaultFile(), {"A\t\t111\t", "B\t\t222\t", "C\t\t333\t"}));
    RemoteSitesLogic logic = Make();
    logic.Open();
    // Deletion moves the selection down by one. From index 0 that gives -1, and the phone stays as
    // it was; deleting C at index 1 below selects B and shows 222.
    logic.Delete();
    EXPECT_EQ(logic.selection(), -1);
    EXPECT_EQ(logic.shownPhone(), "111");
    logic.Select(1);
    logic.Delete();
    EXPECT_EQ(logic.selection(), 0);
    EXPECT_EQ(logic.shownPhone(), "222");
    EXPECT_EQ(logic.entries(), std::vector<std::string>{"B\t\t222\t"});
}

TEST_F(RemoteSites, SavingFollowsTheFileAndTheAnswer) {
    struct Case {
        const char* what;
        bool exists;
        bool readOnly;
        // Zero means that no answer is queued, because no question is expected.
        int answer;  // to "Save before Exit ? "
        bool asked;
        bool saved;
    } cases[] = {
        {"new file", false, false, 0, false, true},
        {"plain file, Yes", true, false, IDYES, true, true},
        {"plain file, No", true, false, IDNO, true, false},
        {"read-only file", true, true, 0, false, false},
    };
    for (const Case& c : cases) {
        if (c.readOnly && geteuid() == 0) continue;  // root writes anyway
        // A recorder for each case keeps its boxes and queued answer apart from the others.
        platform::RecordingMessageBoxes boxes;
        const std::string path = dir_ + "DEFAULT.LST";
        unlink(path.c_str());
        if (c.exists) {
            ASSERT_TRUE(WriteRemoteSitesFile(path, {"old\t\t\t"}));
        }
        // Must follow the write above, which would fail on a read-only file.
        if (c.readOnly) chmod(path.c_str(), 0444);
        if (c.answer) boxes.Answer(c.answer);
        RemoteSitesLogic logic = Make();
        logic.Open();
        entered_ = {{"new", "loc", "555"}};
        logic.Add();
        logic.Exit();
        const auto shown = boxes.Boxes();
        EXPECT_EQ(!shown.empty(), c.asked) << c.what;
        if (!shown.empty()) {
            EXPECT_EQ(shown[0].text, "Save before Exit ? ");
            EXPECT_EQ(shown[0].caption, "Writing Data");
            // The mask drops the icon and default button bits, leaving just the set of buttons.
            EXPECT_EQ(shown[0].type & MB_TYPEMASK, MB_YESNO);
        }
        // The outcome is judged by what is on disk, since a refused save shows no box in the
        // read-only case.
        const auto stored = ReadRemoteSitesFile(path, {});
        const bool hasNew = std::find(stored.begin(), stored.end(), "new\tloc\t555\t") != stored.end();
        EXPECT_EQ(hasNew, c.saved) << c.what;
        chmod(path.c_str(), 0644);
    }
}

TEST_F(RemoteSites, UnchangedListIsNotWrittenAndAnEmptyPathAsksForOne) {
    RemoteSitesLogic logic = Make();
    // With an empty path, Exit has nowhere to save the added entry and takes the name from the
    // saveFile hook.
    logic.Load("");
    entered_ = {{"n", "", ""}};
    logic.Add();
    savePath_ = dir_ + "chosen.lst";
    logic.Exit();
    EXPECT_EQ(ReadRemoteSitesFile(dir_ + "chosen.lst", {}), std::vector<std::string>{"n\t\t\t"});

    // Without a change, Exit does not even create the missing default file.
    RemoteSitesLogic untouched = Make();
    untouched.Open();
    untouched.Exit();
    EXPECT_FALSE(tkvtest::TempSuite::Exists(defaultFile()));
}

TEST_F(RemoteSites, BrowseLoadsTheChosenFileAndADamagedOneIsEmpty) {
    const std::string other = dir_ + "other.lst";
    ASSERT_TRUE(WriteRemoteSitesFile(other, {"X\tfar\t42\t"}));
    RemoteSitesLogic logic = Make();
    logic.Open();
    openPath_ = other;
    logic.Browse();
    EXPECT_EQ(logic.path(), other);
    EXPECT_EQ(logic.shownPhone(), "42");

    // Announces two entries, the first three bytes long, but only two bytes follow. The literal is
    // split because "ab" would otherwise be read as part of the hex escape.
    tkvtest::TempSuite::Write(other, std::string("\x50\x29\x3B\x0E\x02\x00\x03"
                                                 "ab",
                                                 9));
    // The same path is read again, and the damaged content replaces the entry loaded before.
    logic.Browse();
    EXPECT_TRUE(logic.entries().empty());
    EXPECT_EQ(logic.selection(), -1);
    EXPECT_EQ(traces_.size(), 1u);
    EXPECT_TRUE(boxes_.Boxes().empty()) << "a damaged file shows no message";
}

TEST_F(RemoteSites, EntryRefusesAnEmptySerialAndOverlongFields) {
    // The limits are 11, 30 and 50 characters, tested one above and exactly at each. The last
    // serial is eleven accented letters, 22 bytes in UTF-8, so characters are counted.
    struct Case {
        RemoteSite entered;
        bool closes;
        const char* message;
    } cases[] = {
        {{"", "loc", "1"}, false, "Must Enter a Serial Number\nor\nClick On Cancel"},
        {{"123456789012", "", ""}, false, "Please enter no more than 11 characters."},
        {{"s", std::string(31, 'l'), ""}, false, "Please enter no more than 30 characters."},
        {{"s", "", std::string(51, '9')}, false, "Please enter no more than 50 characters."},
        {{"12345678901", std::string(30, 'l'), std::string(50, '9')}, true, nullptr},
        {{"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "", ""}, true, nullptr},
    };
    for (const Case& c : cases) {
        platform::RecordingMessageBoxes boxes;
        RemoteEntryLogic logic;
        EXPECT_FALSE(logic.serialReadOnly());
        EXPECT_EQ(logic.Ok(c.entered), c.closes) << c.entered.serial;
        const auto shown = boxes.Boxes();
        if (c.message) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, c.message);
        } else {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(logic.site().serial, c.entered.serial);
        }
    }
    // A serial given at construction is locked; the default-built logic above leaves it editable.
    EXPECT_TRUE(RemoteEntryLogic({"S1", "", ""}).serialReadOnly());
}

}  // namespace
}  // namespace corbel::ui
