// The Warning, Timed Message, Reading Configuration, Paper Tray Configuration and Modify
// Attributes - Tray widgets offscreen, found by object name, their platform windows served by
// the Qt bridge on the virtual clock.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <platform/MessageBox.h>
#include <platform/qt/QtBridge.h>

#include "ListControls.h"
#include "MessageDialogs.h"
#include "Screenshots.h"
#include "TrayDialogs.h"
#include "TrayTestEnv.h"
#include "QtTestEnv.h"
#include "UiTestEnv.h"
#include "qt_app.h"

namespace trellan {
namespace {

namespace x = orvelxdr;
using Calls = std::vector<std::string>;

using test::Child;
using Host = test::RecordingWarningHost;

// The dialogs' timers run on this clock, which starts at 1000 and moves when a test calls Advance,
// so waits of ten seconds or an hour cost no real time. scoped_ is declared after clock_ and so is
// destroyed first, while the clock it refers to still exists.
class OperatorWidgets : public test::QtSuiteFixture {
protected:
    platform::VirtualClock clock_{1000};
    platform::ScopedClock scoped_{clock_};
};

TEST_F(OperatorWidgets, WarningYesWaitsTenSecondsThenCloses) {
    Host host;
    CWarningDlg dialog(host);
    EXPECT_EQ(dialog.windowTitle(), "Warning");
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    // Set at the end of the callback and checked after RunModal, so the test cannot pass with the
    // checks skipped or cut short by a failed ASSERT.
    bool checked = false;
    tkvtest::WhenShown(dialog, [&] {
        EXPECT_NE(FindWindow(nullptr, "Warning"), 0u);
        auto* yes = Child<QPushButton>(dialog, 1045);
        auto* no = Child<QPushButton>(dialog, 1046);
        auto* queue = Child<QPushButton>(dialog, 1080);
        auto* message = Child<QLineEdit>(dialog, 1076);
        ASSERT_TRUE(yes && no && queue && message);
        EXPECT_EQ(yes->text(), "&Yes");
        EXPECT_EQ(no->text(), "&No");
        EXPECT_TRUE(no->isDefault());
        EXPECT_EQ(queue->text(), "&Queue");
        EXPECT_FALSE(message->isVisible());
        EXPECT_TRUE(message->isReadOnly());
        test::SaveScreenshot(dialog, "124-warning");
        // Queue is pressed before Yes because the expected call list is ordered, with
        // ShowJobQueueDialog at its head.
        queue->click();
        yes->click();
        EXPECT_TRUE(message->isVisible());
        EXPECT_EQ(message->text(), "Please Wait ...");
        EXPECT_FALSE(yes->isEnabled());
        EXPECT_FALSE(no->isEnabled());
        test::SaveScreenshot(dialog, "124-warning-after-yes");
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible()) << "Escape is No, and No is disabled";
        // Yes has disabled both buttons and Escape does nothing, so it is the passing of these ten
        // seconds that closes the dialog and lets RunModal return.
        clock_.Advance(10000);
        checked = true;
    });
    dialog.RunModal();
    EXPECT_TRUE(checked);
    EXPECT_EQ(host.calls, (Calls{"ShowJobQueueDialog", "ChangeSystemMode 4", "CloseJobQueueDialog"}));
    EXPECT_EQ(FindWindow(nullptr, "Warning"), 0u);
}

TEST_F(OperatorWidgets, WarningNoClosesAtOnce) {
    Host host;
    CWarningDlg dialog(host);
    // The button alone ends the modal run, with no call to done and no move of the clock. The one
    // recorded call shows that closing the job queue belongs to No as well, while the mode change
    // belongs to Yes.
    tkvtest::WhenShown(dialog, [&] { Child<QPushButton>(dialog, 1046)->click(); });
    dialog.RunModal();
    EXPECT_EQ(host.calls, (Calls{"CloseJobQueueDialog"}));
}

TEST_F(OperatorWidgets, TimedMessagesCloseByTimeOrOkAndLeaveNothingBehind) {
    // Show returns while the message is still up, and the dialog later deletes itself. QPointer
    // turns null at that moment, so the test can watch for the deletion where a raw pointer would
    // dangle.
    QPointer<CTimedMessageDlg> first = CTimedMessageDlg::Show(
        TimedMessageLogic("Ess Communications Re-Established!", "Ess Communications Re-Established!", 5000));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "Ess Communications Re-Established!");
    EXPECT_EQ(Child<QLabel>(*first, 1091)->text(), "Ess Communications Re-Established!");
    ASSERT_NE(Child<QLabel>(*first, 1092), nullptr);
    EXPECT_EQ(Child<QPushButton>(*first, 1)->text(), "OK");
    EXPECT_NE(FindWindow(nullptr, "Ess Communications Re-Established!"), 0u);
    test::SaveScreenshot(*first, "132-timed-message");
    clock_.Advance(5000);
    // The deletion need not have happened by the time Advance returns, so the test waits for it
    // before it checks that the caption can no longer be found.
    EXPECT_TRUE(Until([&] { return first.isNull(); }));
    EXPECT_EQ(FindWindow(nullptr, "Ess Communications Re-Established!"), 0u);

    QPointer<CTimedMessageDlg> stays = CTimedMessageDlg::Show(TimedMessageLogic::FromIds(0, 24, 0));
    EXPECT_EQ(stays->windowTitle(), "Timed Message Dlg");
    clock_.Advance(3600000);
    // Pending events are run first, so that a close or deletion already under way would show up in
    // the next check.
    QApplication::processEvents();
    ASSERT_FALSE(stays.isNull()) << "time 0 stays";
    Child<QPushButton>(*stays, 1)->click();
    EXPECT_TRUE(Until([&] { return stays.isNull(); })) << "OK destroys it";
    EXPECT_EQ(FindWindow(nullptr, "Timed Message Dlg"), 0u);
}

TEST_F(OperatorWidgets, ReadingConfigurationShowsLinesAndKeepsAutoClose) {
    CReadingConfigDlg dialog;
    // This line is dropped, not kept for later: the label checked below holds just the two lines
    // added while the window is open.
    dialog.AppendLine("written before the window exists");
    EXPECT_FALSE(dialog.IsOpen());
    tkvtest::WhenShown(dialog, [&] {
        EXPECT_TRUE(dialog.IsOpen());
        EXPECT_EQ(Child<QLabel>(dialog, 1000)->text(), "Please Wait ...Reading Configuration");
        dialog.AppendLine("System Serial Number: 1234");
        dialog.AppendLine("Modules read");
        EXPECT_EQ(Child<QLabel>(dialog, 1007)->text(), "System Serial Number: 1234\nModules read");
        auto* box = Child<QCheckBox>(dialog, 1070);
        EXPECT_EQ(box->text(), "Auto Close");
        EXPECT_FALSE(box->isChecked());
        // The tick is given during this read and stored when OK closes the dialog. RequestClose
        // goes by the setting as it stood at opening, so this first run stays open until the
        // button is clicked.
        box->click();
        dialog.RequestClose();  // the read ends: the tick given during it does not close
        QApplication::processEvents();
        EXPECT_TRUE(dialog.isVisible());
        Child<QPushButton>(dialog, 1)->click();
    });
    dialog.Open();
    EXPECT_FALSE(dialog.IsOpen());
    EXPECT_EQ(Get("OSTRAND", "AutoCloseCfg"), "TRUE");
    dialog.AppendLine("after the window went");  // nothing, and no widget is touched
    // The same object is opened a second time. It now starts from the stored TRUE, so the box is
    // already ticked and RequestClose alone ends the run without a click on OK.
    tkvtest::WhenShown(dialog, [&] {
        EXPECT_TRUE(Child<QCheckBox>(dialog, 1070)->isChecked());
        dialog.RequestClose();
    });
    dialog.Open();
    EXPECT_FALSE(dialog.IsOpen()) << "the next read closes it at its end";
}

// Escape against each dialog's own way out: on the Warning dialog it is No, a timed message goes
// as by OK (no hidden leftover for the caption search), and the Reading Configuration dialog
// ends without taking the tick.
TEST_F(OperatorWidgets, EscapeIsNoOnTheWarningAndLeavesNothingOnTheOthers) {
    Host host;
    CWarningDlg warning(host);
    tkvtest::WhenShown(warning, [&] { QTest::keyClick(&warning, Qt::Key_Escape); });
    warning.RunModal();
    EXPECT_EQ(host.calls, (Calls{"CloseJobQueueDialog"})) << "as No: no change of mode";

    QPointer<CTimedMessageDlg> timed = CTimedMessageDlg::Show(TimedMessageLogic::FromIds(0, 24, 0));
    ASSERT_NE(FindWindow(nullptr, "Timed Message Dlg"), 0u);
    // The key goes straight to the dialog, which is not modal, so no WhenShown callback is needed
    // here.
    QTest::keyClick(timed.data(), Qt::Key_Escape);
    EXPECT_TRUE(Until([&] { return timed.isNull(); })) << "deleted, as OK deletes it";
    EXPECT_EQ(FindWindow(nullptr, "Timed Message Dlg"), 0u);

    CReadingConfigDlg reading;
    tkvtest::WhenShown(reading, [&] {
        // The box is ticked and then left by Escape. The stored value is still FALSE afterwards,
        // because it is OK that saves the tick.
        Child<QCheckBox>(reading, 1070)->click();
        QTest::keyClick(&reading, Qt::Key_Escape);
    });
    reading.Open();
    EXPECT_FALSE(reading.IsOpen());
    EXPECT_EQ(Get("OSTRAND", "AutoCloseCfg"), "FALSE") << "the value read at opening";
}

// The tray dialog over recording calls: one Stand Alone module of four trays.
class TrayWidgets : public OperatorWidgets {
protected:
    // The base SetUp runs first, then the tables are filled before a test builds its dialog from
    // calls_ and syscfg_.Lookup().
    void SetUp() override {
        OperatorWidgets::SetUp();
        calls_.modules = {{1, {0, 1}}};
        // The key has 1 in its upper 16 bits and 0 in its lower ones, the same two numbers as the
        // location {0, 1} of the module above. The value is the count of trays, 4, which AnswerAll
        // goes on to answer one by one.
        calls_.trays[1u << 16] = 4;
        syscfg_.sections[kSectionTrayType] = {{2, "Paper tray"}};
        // Each table maps a number to its text. The third row's first cell, for instance, reads
        // Paper tray, the text of entry 2 here.
        syscfg_.sections[kSectionMediumColor] = {{1, "Green"}, {2, "Pink"}, {3, "Yellow"}, {4, "Goldenrod"}};
        syscfg_.sections[kSectionMediumType] = {{1, "Bond"}, {2, "Recycled"}, {3, "Film"}, {4, "Labels"}};
        syscfg_.sections[kSectionTrayAssignments] = {{0, "Set by the engineer"}, {1, "Sensed"}};
    }
    // Plays the part of the machine: it waits for the dialog to ask, then sends one answer for
    // each of the trays 1 to 4. It has to be called once for every read, and since Take empties
    // the record, the calls made up to that point are gone afterwards.
    void AnswerAll(CTrayConfigDlg& dialog) {
        // Until the read has asked for the trays.
        ASSERT_TRUE(Until([&] {
            const Calls c = calls_.Take();
            return std::find(c.begin(), c.end(), "ModuleSeq 4") != c.end();
        }));
        for (std::uint16_t t = 1; t <= 4; ++t) {
            // Both a and seq are locals that live past the SendMessage, which passes only the
            // address of seq.
            test::TrayAnswer a = test::TrayAnswer::StandAlone({0, 1}, t);
            x::MarkTrayAVPSeq seq = a.seq();
            SendMessage(dialog.Handle(), TrayConfigLogic::kTrayAnswer, 0, reinterpret_cast<LPARAM>(&seq));
        }
    }
    test::RecordingTrayCalls calls_;
    test::TableSysCfg syscfg_;
};

TEST_F(TrayWidgets, RowsShowTheTraysAndEscapeOnlyHides) {
    CTrayConfigDlg dialog(calls_, syscfg_.Lookup());
    EXPECT_EQ(dialog.windowTitle(), "Paper Tray Configuration");
    const std::pair<int, const char*> headers[] = {{1046, "Module"}, {1045, "Id"},    {1080, "Length"}, {1081, "Width"},
                                                   {1082, "Weight"}, {1083, "Color"}, {1084, "Type"}};
    for (const auto& [id, text] : headers) EXPECT_EQ(Child<QPushButton>(dialog, id)->text(), text) << id;
    // The first call creates the window without showing it and starts a read. The window already
    // has a handle, so the answers can reach it while it is hidden.
    dialog.CreateHiddenOrRead();
    EXPECT_FALSE(dialog.isVisible()) << "created hidden";
    AnswerAll(dialog);
    CCustomListBox* list = dialog.list();
    ASSERT_EQ(list->rowCount(), 4);
    // Rows count from 0, so Row(2) is tray 3.
    EXPECT_EQ(list->Row(2)->Cell(0)->Text(), "Paper tray");
    EXPECT_EQ(list->Row(2)->Cell(4)->Text(), "78");
    // A COLORREF keeps red in its lowest byte, then green, then blue: 0x00FFFF is red FF, green
    // FF, blue 00, which is yellow. The pixel check below names the same colour as QColor(0xFF,
    // 0xFF, 0x00).
    EXPECT_EQ(list->Row(2)->Cell(5)->fill(), 0x00FFFFu);
    // The type column holds a picture instead of text. The cast gives null for a cell of another
    // kind, so it checks the kind before the bitmap id is read.
    const auto* typeCell = dynamic_cast<const CBitmapCell*>(list->Row(3)->Cell(6));
    ASSERT_NE(typeCell, nullptr);
    EXPECT_EQ(typeCell->bitmapId(), 117);

    dialog.Show(true);
    // Showing the dialog starts another read, so the trays are answered again before the rows are
    // counted.
    AnswerAll(dialog);
    ASSERT_TRUE(Until([&] { return dialog.isVisible() && list->rowCount() == 4; }));
    QApplication::processEvents();
    // The colour cell of tray 3 is filled yellow (COLORREF 0x00FFFF), inside its rectangle.
    const QImage picture = list->viewport()->grab().toImage();
    // The item's rectangle is in viewport coordinates, which is why the picture is grabbed from
    // the viewport and not from the whole list.
    const QRect item = list->visualItemRect(list->item(2));
    int colourLeft = 0;
    // The widths of columns 0 to 4 add up to the left edge of column 5, the colour. The sample is
    // then taken 4 pixels further right and 2 down, to be clear of the cell's edge.
    for (int c = 0; c < 5; ++c) colourLeft += static_cast<int>(list->columnWidths()[c]);
    EXPECT_EQ(picture.pixelColor(item.left() + colourLeft + 4, item.top() + 2), QColor(0xFF, 0xFF, 0x00));
    test::SaveScreenshot(dialog, "126-paper-trays");
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.WindowExists()) << "Escape hides; the records stay";
    // Escape has hidden the dialog, so it is shown again to try the close box on its own.
    dialog.show();
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.WindowExists()) << "the close box hides";
    x::MarkTrayAVPSeq out{};
    // A true result means the tray is still known after both ways of hiding. The caller owns what
    // the call puts into out and releases it with XdrFreeRecord.
    EXPECT_TRUE(dialog.ByTrayId({{0, 1}, 3}, out));
    x::XdrFreeRecord(x::XdrMarkTrayAVPSeq, &out);
    // Earlier calls are thrown away so that the exact comparison below sees just what CloseRequest
    // causes.
    calls_.Take();
    // Unlike Escape and the close box, this destroys the window and gives back both registrations.
    dialog.CloseRequest();
    EXPECT_FALSE(dialog.WindowExists());
    EXPECT_EQ(calls_.Take(), (Calls{"UnregAttChng 1126 4 6 101", "UnregSrvEvent 1125 4"}));
}

TEST_F(TrayWidgets, ModifyOpensOnTheTrayAndSendsTheEngineersEdit) {
    // The file is in place before the dialog is built. Letter, the first of its two names, is what
    // the size box shows further down.
    tkvtest::TempSuite::Write(suite_.home() + "/papersz.xlt",
                              "[PaperTypes]\nTotalItems=2\n0=Letter\n1=Legal\n"
                              "[PaperConversions]\nLetter=216x279\nLegal=216x356\n");
    CTrayConfigDlg dialog(calls_, syscfg_.Lookup());
    dialog.CreateHiddenOrRead();
    AnswerAll(dialog);
    // Empties the record of the read, so the next Take, after Apply, returns the one call that
    // Apply makes.
    calls_.Take();
    {
        // A double-click that leaves no row selected opens nothing, whatever row is current.
        bool opened = false;
        QObject scope;  // the check goes with this block
        // If Modify did open, its modal loop would block the emit below. This timer would then
        // fire inside that loop, note the fact and close the window, so the test fails instead of
        // hanging.
        QTimer::singleShot(0, &scope, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = true;
                modal->close();
            }
        });
        dialog.list()->clearSelection();
        // NoUpdate moves the current row without selecting it, which gives the state under test: a
        // current row and an empty selection.
        dialog.list()->setCurrentRow(2, QItemSelectionModel::NoUpdate);
        emit dialog.list()->itemDoubleClicked(dialog.list()->item(2));
        QApplication::processEvents();
        EXPECT_FALSE(opened) << "Modify opened on a row nobody selected";
    }
    // Without the NoUpdate flag the same call selects the row as well, so Modify now has a tray to
    // open on: row 2, which is tray 3.
    dialog.list()->setCurrentRow(2);
    bool ran = false;
    // Modify blocks in its own modal loop, so the steps are queued first and run once that loop is
    // going. ran, checked at the end, shows that they were carried through.
    QTimer::singleShot(0, [&] {
        auto* modify = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(modify, nullptr);
        EXPECT_EQ(modify->objectName(), "131");
        EXPECT_EQ(modify->windowTitle(), "Modify Attributes - Tray");
        auto* apply = Child<QPushButton>(*modify, 1009);
        auto* size = Child<QComboBox>(*modify, 1086);
        auto* length = Child<QLineEdit>(*modify, 1096);
        auto* weight = Child<QLineEdit>(*modify, 1008);
        auto* type = Child<QComboBox>(*modify, 1094);
        ASSERT_TRUE(apply && size && length && weight && type && Child<QComboBox>(*modify, 1097) &&
                    Child<QComboBox>(*modify, 1093) && Child<QLineEdit>(*modify, 1007) &&
                    Child<QLineEdit>(*modify, 1010));
        EXPECT_FALSE(apply->isEnabled());
        EXPECT_EQ(size->currentText(), "Letter");
        EXPECT_FALSE(size->isEnabled());
        EXPECT_TRUE(length->isReadOnly());
        EXPECT_EQ(length->palette().color(QPalette::Base), modify->palette().color(QPalette::Window))
            << "a read-only field has the dialog's face, not an edit's white";
        EXPECT_NE(weight->palette().color(QPalette::Base), modify->palette().color(QPalette::Window));
        EXPECT_EQ(weight->text(), "78");
        EXPECT_EQ(type->currentIndex(), -1) << "medium type 3 is not offered";
        test::SaveScreenshot(*modify, "131-modify-tray");
        // The old text is selected so that typing replaces it. Otherwise the keys would be added
        // to the 78 already there.
        weight->selectAll();
        QTest::keyClicks(weight, "90");
        EXPECT_TRUE(apply->isEnabled());
        EXPECT_FALSE(length->isReadOnly()) << "assignment 0: the size is the engineer's";
        EXPECT_EQ(length->palette().color(QPalette::Base), weight->palette().color(QPalette::Base));
        apply->click();
        // The request names tray 3 at {0,1} and carries a single attribute, the weight that was
        // typed. Fields that were not edited are not sent.
        EXPECT_EQ(calls_.Take(), Calls{"TraySOA 1124 {0,1,3} 126=90"});
        // A status of 0 is the good answer. Once it arrives there is nothing left to send, so
        // Apply is disabled again until another edit.
        x::SOAStatus ok{0, {}};
        SendMessage(FindWindow(nullptr, "Modify Attributes - Tray"), ModifyTrayLogic::kModifyAnswer, 0,
                    reinterpret_cast<LPARAM>(&ok));
        EXPECT_FALSE(apply->isEnabled());
        ran = true;
        // Ends the modal loop, so that the call to Modify below returns.
        modify->accept();
    });
    dialog.Modify();
    EXPECT_TRUE(ran);
    // The call made by Apply was already taken inside the callback, so whatever is recorded now
    // comes from the new read.
    ASSERT_TRUE(Until([&] { return !calls_.Take().empty(); })) << "the tray dialog reads again after Modify";
    dialog.CloseRequest();
}

}  // namespace
}  // namespace trellan
