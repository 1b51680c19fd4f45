// The real dialogs, offscreen, driven through their controls by object name.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <platform/Clock.h>
#include <platform/Messages.h>
#include <platform/qt/QtBridge.h>

#include "ConnectionSelectDlg.h"
#include "CorbelFrameWnd.h"
#include "ModemDlgs.h"
#include "RemoteSitesDlg.h"
#include "RemoteSitesFile.h"
#include "QtCorbelDialogs.h"
#include "TestEnv.h"

#include <fstream>
#include <iterator>
#include <thread>

namespace corbel::ui {
namespace {

using test::Child;

// These tests operate the dialogs as a user would, by clicks and keys, and then check the outcome
// in three places: the run call's result, the stored settings or files, and the message boxes
// recorded in boxes_. Settings and files are prepared before a dialog is built, and the steps
// given to WhenShown run while its run call blocks. Where time matters, a virtual clock is moved
// by hand and Qt's loop is served after each move, so no test waits for real seconds.
class Dialogs : public test::SuiteFixture {
protected:
    void SetUp() override {
        SuiteFixture::SetUp();
        test::EnsureApp();
        platform::qt::InstallQtBridge();
    }
    // Clicks a button by its numeric id, which is also its object name. The click returns only
    // after the button's handlers have run, including any nested dialog they open. The assertion
    // leaves this helper only, so after a missing button the calling test goes on with the failure
    // recorded.
    static void Click(QWidget& dialog, int id) {
        auto* b = Child<QAbstractButton>(dialog, id);
        ASSERT_NE(b, nullptr) << id;
        b->click();
    }
};

TEST_F(Dialogs, ConnectionSelectionMovesAClashingPortThenStores) {
    Set("TKVCORE", "ConnectionType", "-1");
    // Ports are stored counting from zero: 1 stands for Comm2.
    Set("TKVCORE", "LocalPort", "1");
    CConnectionSelectDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "              Connection Selection");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    int result = -1;
    test::WhenShown(dialog, [&] {
        EXPECT_TRUE(dialog.findChild<QWidget*>("portGroups")->isVisible()) << "full height for -1";
        EXPECT_EQ(Child<QRadioButton>(dialog, 116)->text(), "Comm&1");
        EXPECT_EQ(Child<QRadioButton>(dialog, 121)->text(), "Comm&2");
        Click(dialog, 1080);  // Remote
        EXPECT_EQ(Child<QPushButton>(dialog, 1066)->text(), "REMOTE");
        EXPECT_EQ(Child<QPushButton>(dialog, 1066)->property("picture").toString(), "REMOTEU");
        Click(dialog, 1079);  // Local
        Click(dialog, 121);   // remote on Comm2, as the local port
        // Local and remote are now both on Comm2. The first OK moves the remote port to Comm3 and
        // keeps the dialog open, so that the engineer sees the change; the second OK accepts it.
        Click(dialog, 1);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(Child<QRadioButton>(dialog, 122)->isChecked()) << "the remote port moved to Comm3";
        Click(dialog, 1);
    });
    result = dialog.Run();
    EXPECT_EQ(result, 0);
    // Index 1 is Comm2 for the local line, and the stored remote port 2 is Comm3. The result 0 and
    // the stored type 0 both mean Local.
    EXPECT_EQ(dialog.logic().chosenComIndex(), 1);
    EXPECT_EQ(Get("TKVCORE", "LocalPort"), "1");
    EXPECT_EQ(Get("TKVCORE", "RemotePort"), "2");
    EXPECT_EQ(Get("TKVCORE", "ConnectionType"), "0");
}

TEST_F(Dialogs, ConnectionSelectionEscapeIsStandAloneAndHalfHeightUntilSetup) {
    Set("TKVCORE", "ConnectionType", "1");
    CConnectionSelectDlg dialog;
    test::WhenShown(dialog, [&] {
        QWidget* ports = dialog.findChild<QWidget*>("portGroups");
        EXPECT_FALSE(ports->isVisible());
        // Taken before the setup button is clicked, as the measure for the larger size asked for
        // afterwards.
        const int half = dialog.height();
        Click(dialog, 1008);
        // Lets the layout take in the newly shown port groups before their effect is checked.
        QApplication::processEvents();
        EXPECT_TRUE(ports->isVisible());
        EXPECT_GT(dialog.sizeHint().height(), half);
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.Run(), 2);
    EXPECT_EQ(Get("TKVCORE", "ConnectionType"), "1");
    EXPECT_EQ(Get("TKVCORE", "LocalPort"), "<none>");
}

TEST_F(Dialogs, RemoteSitesAddsThroughRemoteEntryAndSavesOnExit) {
    const std::string dir = home() + "/";
    Set("PATHSET", "support", dir);
    ASSERT_TRUE(WriteRemoteSitesFile(dir + "DEFAULT.LST", {"M2\tYork\t01904\t"}));
    boxes_.Answer(IDYES);  // "Save before Exit ? "
    CRemoteSitesDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Remote Sites");
    std::optional<RemoteSite> taken;
    test::WhenShown(dialog, [&] {
        auto* list = Child<QListWidget>(dialog, 1011);
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(Child<QLineEdit>(dialog, 1005)->text(), "01904");
        EXPECT_EQ(Child<QLineEdit>(dialog, 1012)->text().toStdString(), dir + "DEFAULT.LST");
        // "&Add" opens the real Remote Entry dialog.
        QTimer::singleShot(0, [&] {
            // Runs inside the nested dialog's loop, set up before the click on Add because that
            // click blocks until Remote Entry closes.
            auto* entry = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->windowTitle(), "Remote Entry Dialog");
            // Ids are unique only within one dialog: 1012 is the serial number here but the file's
            // path in Remote Sites, so the lookups must name the right parent.
            EXPECT_EQ(Child<QLineEdit>(*entry, 1012)->maxLength(), 11);
            EXPECT_EQ(Child<QLineEdit>(*entry, 1016)->maxLength(), 30);
            EXPECT_EQ(Child<QLineEdit>(*entry, 1017)->maxLength(), 50);
            QTest::keyClicks(Child<QLineEdit>(*entry, 1016), "Leeds");
            Click(*entry, 1);  // no serial number yet: the message, and the dialog stays
            EXPECT_TRUE(entry->isVisible());
            QTest::keyClicks(Child<QLineEdit>(*entry, 1012), "A7");
            QTest::keyClicks(Child<QLineEdit>(*entry, 1017), "0113");
            // With a serial number given, the same button now accepts the entry and ends the
            // nested loop.
            Click(*entry, 1);
        });
        Click(dialog, 1091);
        // Add has returned, so the nested dialog is closed and its entry is already in the list.
        ASSERT_EQ(list->count(), 2);
        // The new entry stands above M2 and becomes the current row, and the phone field follows
        // it. That is also why OK hands back A7 below.
        EXPECT_EQ(list->item(0)->text(), "A7\tLeeds\t0113\t");
        EXPECT_EQ(list->currentRow(), 0);
        EXPECT_EQ(Child<QLineEdit>(dialog, 1005)->text(), "0113");
        Click(dialog, 1);
    });
    taken = dialog.Run();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->serial, "A7");
    EXPECT_EQ(taken->location, "Leeds");
    const auto shown = boxes_.Boxes();
    // Two boxes in this order: the refusal of the entry without a serial number, then the question
    // on leaving.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Must Enter a Serial Number\nor\nClick On Cancel");
    EXPECT_EQ(shown[1].text, "Save before Exit ? ");
    // The answer Yes wrote the list back in the order shown, the new entry first.
    EXPECT_EQ(ReadRemoteSitesFile(dir + "DEFAULT.LST", {}),
              (std::vector<std::string>{"A7\tLeeds\t0113\t", "M2\tYork\t01904\t"}));
}

// The entry chosen with the keyboard is the one the dialog acts on and hands back, as a clicked
// one is: after "&Delete" (no selection) Home picks the first entry, Down the next one.
TEST_F(Dialogs, RemoteSitesTakesTheEntryChosenWithTheKeyboard) {
    const std::string dir = home() + "/";
    Set("PATHSET", "support", dir);
    ASSERT_TRUE(
        WriteRemoteSitesFile(dir + "DEFAULT.LST", {"A1\tLeeds\t0113\t", "B2\tYork\t01904\t", "C3\tHull\t01482\t"}));
    boxes_.Answer(IDNO);  // "Save before Exit ? "
    CRemoteSitesDlg dialog;
    test::WhenShown(dialog, [&] {
        auto* list = Child<QListWidget>(dialog, 1011);
        auto* phone = Child<QLineEdit>(dialog, 1005);
        ASSERT_EQ(list->count(), 3);
        // The first entry is selected when the dialog opens, so Down goes to York in row 1.
        QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(phone->text(), "01904");
        EXPECT_EQ(dialog.logic().selection(), 1);
        Click(dialog, 1047);  // "&Delete" of York
        EXPECT_EQ(dialog.logic().selection(), 0) << "the entry before it";
        Click(dialog, 1047);  // "&Delete" of Leeds, the first: no selection
        // One entry is left, yet nothing is selected: deleting row 0 has no entry before it to
        // fall back on, and the dialog does not pick the next one by itself.
        EXPECT_EQ(dialog.logic().selection(), -1);
        ASSERT_EQ(list->count(), 1);
        // The clicks on Delete were not aimed at the list, so it is given the focus before the key
        // is sent.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Home);
        // Row 0 is Hull by now, as both entries above it are gone; hence C3 is the site handed
        // back.
        EXPECT_EQ(dialog.logic().selection(), 0);
        EXPECT_EQ(phone->text(), "01482");
        Click(dialog, 1);
    });
    const std::optional<RemoteSite> taken = dialog.Run();
    // The answer No concerns the file only; the chosen site is still returned.
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->serial, "C3");
    EXPECT_EQ(taken->location, "Hull");
    EXPECT_EQ(taken->phone, "01482");
}

// An entry unselected by the engineer (Ctrl and a click on it) is no longer chosen: Edit opens
// nothing and Delete removes nothing, though the list still has a current row.
TEST_F(Dialogs, RemoteSitesEditAndDeleteActOnTheSelectionOnly) {
    const std::string dir = home() + "/";
    Set("PATHSET", "support", dir);
    ASSERT_TRUE(WriteRemoteSitesFile(dir + "DEFAULT.LST", {"A1\tLeeds\t0113\t", "B2\tYork\t01904\t"}));
    boxes_.Answer(IDNO);  // "Save before Exit ? "
    CRemoteSitesDlg dialog;
    test::WhenShown(dialog, [&] {
        auto* list = Child<QListWidget>(dialog, 1011);
        ASSERT_EQ(list->count(), 2);
        ASSERT_TRUE(list->item(0)->isSelected());
        const QRect first = list->visualItemRect(list->item(0));
        // Item views take mouse events on their viewport, so the click goes there. With Ctrl held
        // it switches the item's selection off, while Qt keeps the row current.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, first.center());
        ASSERT_FALSE(list->item(0)->isSelected());
        EXPECT_EQ(dialog.logic().selection(), -1);
        bool opened = false;
        // As the timer's context object it cancels a check that has not fired by the time this
        // callback ends, as the lambda refers to locals of the callback.
        QObject scope;  // the check goes with this block
        QTimer::singleShot(0, &scope, [&] {
            // The Remote Sites dialog is modal itself, so only another modal widget counts as an
            // opened entry. Closing it lets the click on Edit return, and the test fails instead
            // of hanging.
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != &dialog) {
                opened = true;
                modal->close();
            }
        });
        Click(dialog, 1092);  // "&Edit"
        // When Edit opens nothing, no nested loop has run, so the timer gets its turn here, before
        // opened is read.
        QApplication::processEvents();
        EXPECT_FALSE(opened) << "Edit opened an entry nobody selected";
        Click(dialog, 1047);  // "&Delete"
        EXPECT_EQ(list->count(), 2) << "Delete removed an entry nobody selected";
        Click(dialog, 1);
    });
    dialog.Run();
    EXPECT_EQ(ReadRemoteSitesFile(dir + "DEFAULT.LST", {}),
              (std::vector<std::string>{"A1\tLeeds\t0113\t", "B2\tYork\t01904\t"}));
}

// A line whose modem answers every command at once.
struct InstantModem : ModemLine {
    // Bytes the modem has sent and the dialog has not read yet; Write appends answers and Read
    // takes them from the front.
    std::string input;
    // Each Write call's bytes as one string, oldest first, so back() is the last command sent.
    std::vector<std::string> written;
    bool held = false, armed = false;
    void CloseDatalinkPort() override {}
    void SetLinkHeld(bool h) override { held = h; }
    bool OpenLine() override { return true; }
    // Hands over at most max bytes and keeps the rest for the next call; with nothing waiting it
    // returns 0.
    std::size_t Read(std::uint8_t* b, std::size_t max) override {
        std::size_t n = 0;
        while (n < max && !input.empty()) {
            b[n++] = static_cast<std::uint8_t>(input[0]);
            input.erase(0, 1);
        }
        return n;
    }
    bool Write(const std::uint8_t* bytes, std::size_t n) override {
        const std::string text(reinterpret_cast<const char*>(bytes), n);
        written.push_back(text);
        // rfind with position 0 tests for a prefix, so any number dialled after "ATDT" gets the
        // CONNECT line. "+++" and "ATZ\r" get no answer, and everything else gets OK.
        if (text.rfind("ATDT", 0) == 0) {
            input += "\r\nCONNECT 19200\r\n";
        } else if (text != "+++" && text != "ATZ\r") {
            input += "\r\nOK\r\n";
        }
        return true;
    }
    void ArmCarrierWatch() override { armed = true; }
    void SetPingMiss(int) override {}
    void PurgeInputAndOutput() override {}
};

TEST_F(Dialogs, RemoteConnectionDialsAGivenNumberOnTheVirtualClock) {
    platform::VirtualClock clock(1000);
    platform::ScopedClock scoped(clock);
    InstantModem modem;
    CRemoteConnectionDlg dialog(modem, "5550199");
    EXPECT_EQ(dialog.windowTitle(), "Remote Connection");
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    bool sawWaiting = false, sawEnabled = false;
    test::WhenShown(dialog, [&] {
        // Up to 400 steps of 200 ms give 80 virtual seconds; the loop ends sooner once the dialog
        // closes by itself on connecting.
        for (int step = 0; step < 400 && dialog.isVisible(); ++step) {
            clock.Advance(200);
            QApplication::processEvents();
            // The second pass serves what the first one posted, before the clock moves again.
            QApplication::processEvents();
            // Both states may hold for a few steps only, so they are gathered over all steps and
            // checked after the run.
            sawEnabled |= Child<QPushButton>(dialog, 1008)->isEnabled();
            sawWaiting |= Child<QLineEdit>(dialog, 1041)->text() == "0";
            // By this step the clock has moved 6 times 200 ms, from 1000 to 2200, and the button
            // is still disabled.
            if (step == 5) {
                EXPECT_FALSE(Child<QPushButton>(dialog, 1008)->isEnabled());
            }
        }
    });
    EXPECT_TRUE(dialog.Run());
    EXPECT_TRUE(sawEnabled);
    EXPECT_TRUE(sawWaiting);
    // A finished connection leaves the carrier watch armed and the link no longer held; the
    // cancelled run in the next test leaves it held.
    EXPECT_TRUE(modem.armed);
    EXPECT_FALSE(modem.held);
    // The dialog object outlives its run, so its controls can still be read.
    auto* log = Child<QListWidget>(dialog, 1042);
    ASSERT_GT(log->count(), 4);
    EXPECT_EQ(log->item(0)->text(), ">> +++");
    EXPECT_EQ(Child<QLineEdit>(dialog, 1006)->text(), "5550199");
    // Dial prefix, number and a carriage return, and nothing is written after it.
    EXPECT_EQ(modem.written.back(), "ATDT5550199\r");
    EXPECT_EQ(Get("MODEM", "LastNumber"), "5550199");
}

TEST_F(Dialogs, RemoteConnectionExitEndsCancelled) {
    InstantModem modem;
    CRemoteConnectionDlg dialog(modem, "");
    test::WhenShown(dialog, [&] {
        // An empty number is shown as "No Entry", so this run does not dial by itself.
        EXPECT_EQ(Child<QLineEdit>(dialog, 1006)->text(), "No Entry");
        EXPECT_EQ(Child<QLineEdit>(dialog, 1007)->text(), "Standard");
        Click(dialog, 2);
    });
    EXPECT_FALSE(dialog.Run());
    EXPECT_TRUE(modem.held);
}

// Select and Modem run a nested dialog; the Remote Connection dialog stays shown and modal
// through it and after it, still on top, until its own Exit.
TEST_F(Dialogs, RemoteConnectionStaysOpenThroughItsNestedDialogs) {
    for (int button : {1067, 1068}) {  // "&Select", "&Modem"
        SCOPED_TRACE(button);
        InstantModem modem;
        bool nestedRan = false, shownDuring = false, shownAfter = false, onTopAfter = false;
        CRemoteConnectionDlg::Hooks hooks;
        // Stands in for both nested dialogs. It notes whether the parent is visible at the moment
        // the nested one would be open.
        auto nested = [&](QWidget* parent) {
            nestedRan = true;
            shownDuring = parent->isVisible();
        };
        // An empty result means that the engineer left Remote Sites without choosing a site.
        hooks.runSites = [&](QWidget* parent) -> std::optional<RemoteSite> {
            nested(parent);
            return std::nullopt;
        };
        hooks.runModemInit = nested;
        CRemoteConnectionDlg dialog(modem, "", nullptr, hooks);
        test::WhenShown(dialog, [&] {
            Click(dialog, button);
            // Serves anything posted when the nested part ended, so that a delayed close of this
            // dialog would show up in the next check.
            QApplication::processEvents();
            shownAfter = dialog.isVisible();
            onTopAfter = dialog.windowFlags() & Qt::WindowStaysOnTopHint;
            Click(dialog, 2);
        });
        EXPECT_FALSE(dialog.Run());
        EXPECT_TRUE(nestedRan);
        EXPECT_TRUE(shownDuring);
        EXPECT_TRUE(shownAfter) << "the nested dialog's end must not end this one";
        EXPECT_TRUE(onTopAfter);
    }
}

TEST_F(Dialogs, ModemInitializationListsTypesAndSaves) {
    tkvtest::TempSuite::Write(home() + "/tvkmodms.ini", "[Standard]\n[Fast 56k]\nInitString=AT\n");
    Set("MODEM", "Modem Type", "Fast 56k");
    CModemInitDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Modem Initialization Dialog");
    test::WhenShown(dialog, [&] {
        auto* combo = Child<QComboBox>(dialog, 1004);
        ASSERT_EQ(combo->count(), 2);
        EXPECT_EQ(combo->currentText(), "Fast 56k");
        // The chosen section gives only InitString, yet the dial and hang-up fields are filled:
        // keys missing from a section get default texts.
        EXPECT_EQ(Child<QLineEdit>(dialog, 1001)->text(), "ATDT");
        EXPECT_EQ(Child<QLineEdit>(dialog, 1003)->text(), "ATH0^M");
        combo->setCurrentIndex(0);
        // Typed keys are added to what the field holds, so storing exactly "ATL0" also shows that
        // Standard, which has no InitString, left the field empty.
        QTest::keyClicks(Child<QLineEdit>(dialog, 1089), "ATL0");
        Click(dialog, 1008);
        Click(dialog, 1);
    });
    dialog.exec();
    EXPECT_EQ(Get("MODEM", "Modem Type"), "Standard");
    EXPECT_EQ(Get("MODEM", "InitString"), "ATL0");
    // The carriage return is stored in its readable form, the two characters ^ and M.
    EXPECT_EQ(Get("MODEM", "DialSuffix"), "^M");
}

// A new installation's modem type file (the default data's): "Select Modem" offers its one type,
// chosen, as the stored type names none.
TEST_F(Dialogs, ModemInitializationOffersTheDefaultDataModemType) {
    std::ifstream in(std::string(TKV_DEFAULT_DATA) + "/tvkmodms.ini");
    ASSERT_TRUE(in) << "no tvkmodms.ini in the default data";
    // The file is copied to where the dialog reads it, before the dialog is built. The empty
    // braces are the end-of-stream iterator, so the whole file is taken, line breaks included.
    tkvtest::TempSuite::Write(home() + "/tvkmodms.ini", std::string(std::istreambuf_iterator<char>(in), {}));
    CModemInitDlg dialog;
    test::WhenShown(dialog, [&] {
        auto* combo = Child<QComboBox>(dialog, 1004);
        ASSERT_EQ(combo->count(), 1);
        EXPECT_EQ(combo->itemText(0), "Standard");
        EXPECT_EQ(combo->currentText(), "Standard");
        Click(dialog, 1);
    });
    dialog.exec();
}

// Waits (bounded) on the virtual clock's side: serves Qt's loop until pred holds.
bool ServeUntil(const std::function<bool()>& pred) {
    // The condition is tested before each pass, so one that already holds costs nothing. A
    // predicate that is always false makes all 200 passes run, which the next test uses to let
    // everything pending settle.
    for (int k = 0; k < 200 && !pred(); ++k) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return pred();
}

TEST_F(Dialogs, OneCommunicationsMessageAtATimeClosingAfterItsDelay) {
    struct Case {
        const char* delay;  // RtxDialogDelay, nullptr: the default 7000
        // How long the message stays, in virtual milliseconds. A delay of 0 still leaves it up for
        // 10.
        int lifeMs;
    } cases[] = {{nullptr, 7000}, {"1500", 1500}, {"0", 10}};
    for (const Case& c : cases) {
        // The case without a value has to stay first: the later ones store a delay, and nothing
        // here removes it again.
        if (c.delay) Set("TKVCORE", "RtxDialogDelay", c.delay);
        platform::VirtualClock clock(5000);
        platform::ScopedClock scoped(clock);
        CCorbelFrameWnd frame("");
        auto dialogs = [] {
            int n = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                n += w->windowTitle() == "Communications Message" && w->isVisible();
            return n;
        };
        // Three give-ups, a quarter of the life apart, must share one message and must not restart
        // its delay.
        for (int k = 0; k < 3; ++k) {
            PostMessage(frame.handle(), kMsgRetransmitsExceeded, 0, 0);
            ServeUntil([] { return false; });
            if (c.lifeMs > 10) clock.Advance(c.lifeMs / 4);
        }
        ServeUntil([] { return false; });
        if (c.lifeMs > 10) {
            EXPECT_EQ(dialogs(), 1) << (c.delay ? c.delay : "default");
            ASSERT_NE(frame.commMessage(), nullptr);
            EXPECT_EQ(Child<QPushButton>(*frame.commMessage(), 1)->text(), "OK");
            // Goes to 1 ms before the end, counted from the first give-up. For 7000 the three
            // quarters make 5250, and 1749 more gives 6999; for 1500 it is 1125 and 374, giving
            // 1499.
            clock.Advance(c.lifeMs - 3 * (c.lifeMs / 4) - 1);
            ServeUntil([] { return false; });
            EXPECT_EQ(dialogs(), 1) << "still shown just before its delay";
        }
        // The last millisecond, or the whole 10 ms of the zero-delay case, which has not moved the
        // clock until now.
        clock.Advance(c.lifeMs > 10 ? 1 : 10);
        // Both conditions matter: the window must be gone from the screen, and the frame must have
        // let go of it, or the next give-up could not bring a new one.
        EXPECT_TRUE(ServeUntil([&] { return dialogs() == 0 && frame.commMessage() == nullptr; }))
            << (c.delay ? c.delay : "default");
        PostMessage(frame.handle(), kMsgRetransmitsExceeded, 0, 0);
        EXPECT_TRUE(ServeUntil([&] { return dialogs() == 1; })) << "the next give-up shows a new one";
        // OK closes the new message at once, without the clock moving.
        Click(*frame.commMessage(), 1);
        EXPECT_TRUE(ServeUntil([&] { return dialogs() == 0 && frame.commMessage() == nullptr; }));
    }
}

// Owns the trace window and counts how often it is made and shown, so a test can tell a window
// brought back from one made anew.
struct TraceTarget : FeaturesTarget {
    std::unique_ptr<QDialog> trace;
    int creates = 0, shows = 0;
    bool scroll = true, monitor = false;
    void SetLineMonitor(bool on) override { monitor = on; }
    void SetTraceAutoScroll(bool on) override { scroll = on; }
    bool TraceWindowExists() override { return trace != nullptr; }
    // Needs an existing window: trace is used without a test, so TraceWindowExists has to be asked
    // first.
    void ShowTraceWindow() override {
        ++shows;
        trace->show();
    }
    void CreateTraceWindow() override {
        ++creates;
        trace = std::make_unique<QDialog>();
        trace->setWindowTitle("Brannoc Tracing");
        trace->show();
    }
    // Deletes the window; calling it with none open does nothing.
    void DestroyTraceWindow() override { trace.reset(); }
    void ShowMonitorWindow() override {}
    void DestroyMonitorWindow() override {}
};

TEST_F(Dialogs, FeaturesDialogShowsTracesOnlyWithFullAccess) {
    for (const char* access : {"0", "219"}) {
        Set("TKVCORE", "FullAccess", access);
        DriverUiSettings settings;
        TraceTarget target;
        {
            // The block destroys the dialog before the last checks, while settings and target,
            // declared outside it, live on to be read.
            CFeaturesDlg dialog(settings, target);
            dialog.show();
            EXPECT_EQ(dialog.windowTitle(), "Brannoc Features");
            EXPECT_NE(FindWindow(nullptr, "Brannoc Features"), 0u);
            auto* combo = Child<QComboBox>(dialog, 1001);
            ASSERT_EQ(combo->count(), 9);
            EXPECT_EQ(combo->currentText(), "None");
            EXPECT_TRUE(Child<QRadioButton>(dialog, 1056)->isChecked());
            EXPECT_TRUE(Child<QRadioButton>(dialog, 1060)->isChecked());
            combo->setCurrentIndex(combo->findText("Display Traces"));
            Click(dialog, 1058);  // trace auto scroll off
            Click(dialog, 1059);  // line monitor on
            // Button 1008 is clicked twice with "Display Traces" chosen: with access the first
            // click makes the window and the second only shows it, hence one create and one show.
            Click(dialog, 1008);
            Click(dialog, 1008);
            const bool full = std::string(access) == "219";
            EXPECT_EQ(target.creates, full ? 1 : 0) << access;
            EXPECT_EQ(target.shows, full ? 1 : 0) << access;
            // The target starts with scroll on and monitor off. With full access both clicks above
            // reach it and turn them round; with access "0" both keep their starting values.
            EXPECT_EQ(target.scroll, !full);
            EXPECT_EQ(target.monitor, full);
            // Starts at 3 and becomes 4 when auto scroll is switched off, so without access the
            // setting stays untouched.
            EXPECT_EQ(settings.traceAutoScroll, full ? 4 : 3);
        }
        EXPECT_EQ(FindWindow(nullptr, "Brannoc Features"), 0u);
        EXPECT_EQ(target.trace, nullptr) << "closing the dialog takes its trace window along";
    }
}

}  // namespace
}  // namespace corbel::ui

namespace corbel::ui {
namespace {

// Counts by exact title and visibility, so a hidden dialog that still exists is not counted.
int VisibleTopLevels(const char* title) {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += w->windowTitle() == title && w->isVisible();
    return n;
}

TEST_F(Dialogs, DriverInterfaceShowsOneFeaturesDialogAndOneMessage) {
    QtCorbelDialogs dialogs;
    dialogs.ShowFeatures();
    dialogs.ShowFeatures();
    EXPECT_EQ(VisibleTopLevels("Brannoc Features"), 1);
    dialogs.features()->hide();
    dialogs.ShowFeatures();
    EXPECT_EQ(VisibleTopLevels("Brannoc Features"), 1) << "shown again, not made again";
    EXPECT_FALSE(dialogs.features()->logic().fullAccess());
    // Changed while the dialog exists, so the new value can only be seen if opening the dialog
    // reads it again.
    Set("TKVCORE", "FullAccess", "219");
    Click(*dialogs.features(), 1);  // "Exit" closes the window; the dialog object stays
    EXPECT_EQ(FindWindow(nullptr, "Brannoc Features"), 0u);
    dialogs.ShowFeatures();
    EXPECT_EQ(VisibleTopLevels("Brannoc Features"), 1);
    EXPECT_TRUE(dialogs.features()->logic().fullAccess()) << "opening again reads the access anew";
    dialogs.DestroyFeatures();
    EXPECT_EQ(VisibleTopLevels("Brannoc Features"), 0);
    EXPECT_EQ(FindWindow(nullptr, "Brannoc Features"), 0u);

    // Called directly and checked without serving the loop, so the message has to be up when the
    // call returns, and the second call must not add another.
    dialogs.RetransmitsExceeded();
    dialogs.RetransmitsExceeded();
    EXPECT_EQ(VisibleTopLevels("Communications Message"), 1);
    ASSERT_NE(dialogs.frame()->commMessage(), nullptr);
    Click(*dialogs.frame()->commMessage(), 1);
    EXPECT_TRUE(ServeUntil([&] { return dialogs.frame()->commMessage() == nullptr; }));
}

TEST_F(Dialogs, DriverInterfaceWithoutAGuiThreadAnswersFromTheSettings) {
    Set("TKVCORE", "ConnectionType", "1");
    Set("TKVCORE", "RemotePort", "3");
    QtCorbelDialogs dialogs;
    CorbelDialogs::Choice choice{};
    // Asked from a thread other than the one with the application, while that one waits in join
    // and serves no events. The answer must therefore come without a dialog, or both threads would
    // wait for each other.
    std::thread other([&] { choice = dialogs.SelectConnection(2); });
    other.join();
    // The stored type 1, Remote, wins over the 2 passed in, and the port is the one stored for
    // Remote, 3.
    EXPECT_EQ(choice.type, 1);
    EXPECT_EQ(choice.comIndex, 3);
    EXPECT_EQ(VisibleTopLevels("              Connection Selection"), 0);
}

}  // namespace
}  // namespace corbel::ui
