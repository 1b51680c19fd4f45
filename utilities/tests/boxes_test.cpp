// Every box the library shows, recorded through the platform's handler.
#include "ambrel_fixture.h"
#include "launch.h"
#include "platform/MessageBox.h"
#include "platform/registry.h"
#include "qt_app.h"

namespace {

using platform::RecordingMessageBoxes;
using tkvtest::AmbrelTest;
using tkvtest::TempSuite;

// The leading space is what separates the product name from the rest: with "Vantage" loaded the
// caption reads "Vantage TVK Message Box".
const std::string kSuiteCaption = " TVK Message Box";  // no session: no product name

class BoxesTest : public AmbrelTest {
protected:
    // Constructed after the fixture's quietBoxes_; the tests read the boxes from this recorder.
    RecordingMessageBoxes boxes_;
};

TEST_F(BoxesTest, ReadErrorShowsTheTableTextAndALaterLoadRetries) {
    WriteTables();
    // The file has to go first, because mkdir fails while the name is taken.
    unlink(Home("FLTCODE.CSV").c_str());
    mkdir(Home("FLTCODE.CSV").c_str(), 0755);  // opens, then every read fails
    InitAmbrelDLL();
    auto& app = ambrel::CAmbrelApp::Instance();
    EXPECT_FALSE(app.Holder(ambrel::CAmbrelApp::kFault).IsLoaded());
    // A read error does not stop the tables after it.
    EXPECT_TRUE(app.Holder(ambrel::CAmbrelApp::kModule).IsLoaded());
    auto shown = boxes_.Boxes();
    // ASSERT ends the test here when no box came, so shown[0] below is not read from an empty
    // list.
    ASSERT_GE(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Problem opening Fault Codes .csv files");
    EXPECT_EQ(shown[0].caption, kSuiteCaption);
    EXPECT_EQ(shown[0].type, 48u);

    // Put a readable file back. The failed table was left unloaded, so the second InitAmbrelDLL
    // tries it again.
    rmdir(Home("FLTCODE.CSV").c_str());
    WriteHome("FLTCODE.CSV", "12,3,4,Tray jam\n");
    InitAmbrelDLL();
    EXPECT_TRUE(app.Holder(ambrel::CAmbrelApp::kFault).IsLoaded());
    char buf[AMBREL_TEXT_SIZE];
    FindFltIdString(12, 3, 4, buf);
    EXPECT_STREQ(buf, "Tray jam");
}

// A new installation starts from data/: the default setup file and the sample
// tables load without a single box.
TEST_F(BoxesTest, NewSuiteDirectoryStartsFromTheDefaults) {
    // Set before InitAmbrelDLL, which needs it to find the defaults. WriteTables is not called, so
    // the test supplies no tables of its own.
    setenv("TKV_DATA_DIR", TKV_SOURCE_DATA_DIR, 1);
    InitAmbrelDLL();
    EXPECT_TRUE(boxes_.Boxes().empty());
    auto& app = ambrel::CAmbrelApp::Instance();
    for (auto table : {ambrel::CAmbrelApp::kFault, ambrel::CAmbrelApp::kStatus, ambrel::CAmbrelApp::kService,
                       ambrel::CAmbrelApp::kModule}) {
        EXPECT_TRUE(app.Holder(table).IsLoaded()) << table;
        EXPECT_GT(app.Holder(table).RowCount(), 2) << table;
    }
    // The fallback passed to each profile call differs from the expected value, here -1 against 2,
    // so a setting missing from the file would fail the check.
    EXPECT_EQ(GetTkvProfileInt("TKVCORE", "ConnectionType", -1), 2);
    EXPECT_EQ(GetTkvProfileInt("TKVCORE", "CancelCommDlg", 0), 1);
    EXPECT_EQ(GetTkvProfileInt("OSTRAND", "KeepMin", 1), 0);
    char buf[AMBREL_TEXT_SIZE];
    GetTkvProfileString("OSTRAND", "Window", "MIN", buf, sizeof buf);
    EXPECT_STREQ(buf, "NORMAL");
    GetTkvProfileString("PATHSET", "csvPath", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "c:\\");
    FindFltIdString(12, 3, 4, buf);
    EXPECT_STREQ(buf, "Tray 4 misfeed");
    EXPECT_EQ(GetServiceIdFromString("ServicePC"), 18);
}

// A missing file behaves differently from the read error tested above: it ends the load at that
// table. The fault table comes before the status table and is kept; the service and module tables
// come after it and stay unloaded.
TEST_F(BoxesTest, MissingTableStopsTheLoadWithOneBox) {
    WriteTables();
    unlink(Home("STATUS.CSV").c_str());
    InitAmbrelDLL();
    auto& app = ambrel::CAmbrelApp::Instance();
    EXPECT_TRUE(app.Holder(ambrel::CAmbrelApp::kFault).IsLoaded());
    EXPECT_FALSE(app.Holder(ambrel::CAmbrelApp::kStatus).IsLoaded());
    EXPECT_FALSE(app.Holder(ambrel::CAmbrelApp::kService).IsLoaded());  // not attempted
    EXPECT_FALSE(app.Holder(ambrel::CAmbrelApp::kModule).IsLoaded());
    auto shown = boxes_.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Unable to initialize the TKV Ambrel library.  Error in csv file path?");
    EXPECT_EQ(shown[0].caption, ambrel::kStandardCaption);
    EXPECT_EQ(shown[0].type, 0u);

    // With the file back, the next call completes the load. The box count stays at one, so the
    // retry reported nothing new.
    WriteHome("STATUS.CSV", "1,2,3,Door open\n");
    InitAmbrelDLL();
    EXPECT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_TRUE(app.Holder(ambrel::CAmbrelApp::kStatus).IsLoaded());
    EXPECT_TRUE(app.Holder(ambrel::CAmbrelApp::kModule).IsLoaded());
    // Five is the number of lines WriteTables puts into FLTCODE.CSV, counting the one with an
    // empty text.
    EXPECT_EQ(app.Holder(ambrel::CAmbrelApp::kFault).RowCount(), 5);  // loaded once, kept
}

TEST_F(BoxesTest, SessionValuesThatCannotBeReadEachShowABox) {
    WriteTables();
    // Storing one value also creates the key. Without the key the read would return early and show
    // no box at all.
    ASSERT_TRUE(platform::RegistrySetValue(platform::kCurrentUser,
                                           "Software\\QUILLON TVK Applications\\Brimley32\\SessionData", "Product",
                                           platform::kRegSz, "Vantage"));
    InitAmbrelDLL();
    auto shown = boxes_.Boxes();
    // The record has 15 fields and Product is the one present, which leaves 14 failed reads.
    EXPECT_EQ(shown.size(), 14u);
    for (const auto& b : shown) {
        EXPECT_EQ(b.caption, "Read Session Data Error");
        // Error 2 is the Windows code for something not found, here the absent value.
        EXPECT_EQ(b.text, platform::SystemErrorText(2));
        EXPECT_EQ(b.type, 0x40u);
    }
    // Id is among the absent values, so the field stays empty and no session is seen.
    EXPECT_EQ(IsSession(), 0);
    // The product name now heads the suite box's caption.
    QuillonMessageBox1("Hello", 0);
    EXPECT_EQ(boxes_.Boxes().back().caption, "Vantage TVK Message Box");
}

TEST_F(BoxesTest, TrailWithoutAFileNameShowsItsBox) {
    SetLoggerWithDirectory(1, suite_.home().c_str(), "");
    EXPECT_EQ(GetLoggerStatus(), 0);
    auto shown = boxes_.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Unable to create file - no file name.");
    EXPECT_EQ(shown[0].type, 0x10u);
    // The refused call does not block a later one: the same folder with a name switches the trail
    // on.
    SetLoggerWithDirectory(1, suite_.home().c_str(), "mine");
    EXPECT_EQ(GetLoggerStatus(), 1);
    // Zero is kTrailOk. The entry goes to "mine.txt" because the extension is added to the given
    // name.
    EXPECT_EQ(AddSessionTrailEntry("a", "b", "c"), 0);
    EXPECT_TRUE(TempSuite::Exists(Home("mine.txt")));
}

TEST_F(BoxesTest, SuiteBoxAnswers) {
    // The prepared answer serves one box. The second call below gets 7 again, but from its default
    // button.
    boxes_.Answer(7);
    EXPECT_EQ(QuillonMessageBox(0, "Continue?", 0x104), 7);
    EXPECT_EQ(QuillonMessageBox(0, "Continue?", 0x104), 7);  // the default button, No
    EXPECT_EQ(QuillonMessageBox1("No buttons", 0x06), 2);    // only closing: Cancel
    auto shown = boxes_.Boxes();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Continue?");
    EXPECT_EQ(shown[0].caption, kSuiteCaption);
    // The style arrives at the platform unchanged, button and default bits included.
    EXPECT_EQ(shown[0].type, 0x104u);
}

// Offscreen, even with a Qt application, the box is recorded and the password
// dialog answers as cancelled at once.
TEST_F(BoxesTest, HeadlessDialogsNeverBlock) {
    tkvtest::EnsureApp();
    EXPECT_EQ(QuillonMessageBox(0, "Offscreen", 0x01), 1);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    // Both password calls give 2 from the check in RunPassword, before a dialog is built, so the
    // password and the numbers play no part.
    EXPECT_EQ(ShowPasswordDialog(0, 0, 0, "Secret"), 2);
    EXPECT_EQ(ShowPasswordDialogEx(0, 0, 0, 1, 2, 3, "x"), 2);
}

TEST_F(BoxesTest, LauncherShowsFailuresWhenAsked) {
    std::string missing = Home("missing-program");
    EXPECT_EQ(QuillonWinExec(missing.c_str(), 1, 1), 2u);
    auto shown = boxes_.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    // Result 2 selects string 61602 + 2 = 61604.
    EXPECT_EQ(shown[0].text, "Executable file not found");
    EXPECT_EQ(shown[0].type, 16u);
    EXPECT_EQ(QuillonWinExec(missing.c_str(), 1, 0), 2u);  // without the flag: no box
    // A started program gives a result above 31, which has no text, so the count below is still
    // one although errors were to be shown.
    EXPECT_GT(QuillonWinExec("/bin/true", 1, 1), 31u);
    EXPECT_EQ(boxes_.Boxes().size(), 1u);
}

// Takes the edges of the mapping: 12 and 31 bound the general system error, 16 and 19 are the
// exceptions inside that range, and 33 lies beyond the failures.
TEST_F(BoxesTest, LauncherResultsAndTheirTexts) {
    struct {
        uint32_t result;
        const char* text;  // nullptr: no box
    } cases[] = {{19, "File must be decompressed before it can be loaded."},
                 {12, "A system or incompatible version error has occurred."},
                 {31, "A system or incompatible version error has occurred."},
                 {16, nullptr},
                 {0, "System error: cannot execute program"},
                 {33, nullptr}};
    for (const auto& c : cases) {
        // Boxes pile up over the cases, so each case is measured against the count before it.
        size_t before = boxes_.Boxes().size();
        // The lambda takes the launcher's place and returns the wanted result, so no program is
        // started.
        uint32_t got = ambrel::WinExecReporting([&](const char*, uint32_t) { return c.result; }, "x", 1, true);
        EXPECT_EQ(got, c.result);
        auto shown = boxes_.Boxes();
        if (c.text) {
            ASSERT_EQ(shown.size(), before + 1) << c.result;
            EXPECT_EQ(shown.back().text, c.text);
        } else {
            EXPECT_EQ(shown.size(), before) << c.result;
        }
    }
}

}  // namespace
