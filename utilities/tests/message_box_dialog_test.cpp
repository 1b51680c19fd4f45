/*
 * Runs the custom message box as a real modal dialog. An action is queued first, then the blocking
 * call starts the event loop, and the action checks the controls and clicks or closes the box,
 * which ends the loop with the result to compare. Queuing after the blocking call would be too
 * late.
 */
#include "message_box_dialog.h"

#include "qt_app.h"

#include <QPushButton>
#include <QTest>

namespace {

using namespace ambrel::ui;

class MessageBoxDialogTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is created.
    void SetUp() override { tkvtest::EnsureApp(); }
};

// Controls carry their id in decimal as object name. findChild returns null when no child has that
// name, so pass only ids that the box creates.
QPushButton* Button(QDialog& d, int id) { return d.findChild<QPushButton*>(QString::number(id)); }

struct ClickCase {
    uint32_t style;
    int click;
    int32_t result;
};

TEST_F(MessageBoxDialogTest, EachButtonEndsTheBoxWithItsResult) {
    const ClickCase cases[] = {{0x00, kIdOk, kResultOk},         {0x01, kIdCancel, kResultCancel},
                               {0x02, kIdAbort, kResultAbort},   {0x02, kIdRetry, kResultRetry},
                               {0x02, kIdIgnore, kResultIgnore}, {0x04, kIdYes, kResultYes},
                               {0x104, kIdNo, kResultNo}};
    for (const auto& c : cases) {
        CCustomMessageBox box(nullptr, "Proceed with the test?", "Vantage TVK Message Box", c.style);
        tkvtest::WhenShown(box, [&] {
            EXPECT_EQ(box.windowTitle(), "Vantage TVK Message Box");
            EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
            // For style 0x104 the layout holds Yes and No with No as default, so isDefault has to
            // be true for No alone.
            for (const PlacedButton& placed : box.layout().buttons) {
                QPushButton* b = Button(box, placed.id);
                EXPECT_TRUE(b->isVisible());
                EXPECT_EQ(b->isDefault(), placed.id == box.layout().defaultButton);
            }
            QTest::mouseClick(Button(box, c.click), Qt::LeftButton);
        });
        EXPECT_EQ(box.exec(), c.result) << c.style;
    }
}

TEST_F(MessageBoxDialogTest, ShowsOnlyTheStylesControls) {
    CCustomMessageBox box(nullptr, "Text", "Caption", 0x134);  // Yes/No, exclamation, No default
    tkvtest::WhenShown(box, [&] {
        EXPECT_TRUE(Button(box, kIdYes)->isVisible());
        EXPECT_TRUE(Button(box, kIdNo)->isVisible());
        EXPECT_TRUE(Button(box, kIdNo)->isDefault());
        // Controls the style does not use still exist as hidden children, which is why they can be
        // found and asked for their visibility.
        for (int hidden : {kIdOk, kIdCancel, kIdAbort, kIdRetry, kIdIgnore, kIdQuestion, kIdStop, kIdInformation})
            EXPECT_FALSE(Button(box, hidden)->isVisible()) << hidden;
        EXPECT_TRUE(Button(box, kIdExclamation)->isVisible());
        EXPECT_TRUE(Button(box, kIdLogo)->isVisible());
        EXPECT_EQ(Button(box, kIdNo)->text(), "&No");
        QTest::mouseClick(Button(box, kIdYes), Qt::LeftButton);
    });
    EXPECT_EQ(box.exec(), kResultYes);
}

TEST_F(MessageBoxDialogTest, ClosingCountsAsCancel) {
    QDialog* shown = nullptr;
    // RunCustomMessageBox builds its own box; close whichever modal dialog appears.
    QTimer::singleShot(0, [&] {
        shown = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (shown) {
            // Style 0x07 places no button, so the box is ended by closing its window.
            for (int id : {kIdOk, kIdYes, kIdNo, kIdCancel, kIdAbort, kIdRetry, kIdIgnore})
                EXPECT_FALSE(Button(*shown, id)->isVisible());
            shown->close();
        }
    });
    // WhenShown needs the dialog in hand, so this watchdog looks up the active modal dialog when
    // it fires.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->done(-1);
    });
    watchdog.start(30000);
    EXPECT_EQ(RunCustomMessageBox(nullptr, "No buttons at all", "Caption", 0x07), kResultCancel);
    // Null would mean that the timer met no modal dialog and that the checks inside it did not
    // run.
    EXPECT_NE(shown, nullptr);
}

}  // namespace
