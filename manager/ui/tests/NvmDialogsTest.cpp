// The two NVM dialogs as widgets, offscreen, driven through their controls by object name; their
// platform windows are served by the Qt bridge.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <platform/MessageBox.h>
#include <platform/Messages.h>
#include <platform/qt/QtBridge.h>

#include "NvmDialogs.h"
#include "RecordingNvmCalls.h"
#include "Screenshots.h"
#include "UiTestEnv.h"
#include "qt_app.h"

namespace trellan {
namespace {

// Controls carry their decimal id as object name, so the id is turned into a string and looked up
// at any depth below the widget. The result is null when no child has that name or when the child
// is not a T.
template <typename T>
T* Child(QWidget& w, int id) {
    return w.findChild<T*>(QString::number(id));
}

// Googletest builds a new fixture object for each test, so the call log and the recorded boxes
// start fresh and a test can compare exact counts, such as one box in total.
class NvmWidgets : public test::SuiteFixture {
protected:
    // The application has to exist before a test constructs a widget, and the bridge before a
    // dialog runs, because the tests reach the dialogs through FindWindow and SendMessage.
    void SetUp() override {
        tkvtest::EnsureApp();
        platform::qt::InstallQtBridge();
        recording.platformBoxes = true;
        recording.platformPosts = true;
    }
    // Handling one event can post another, so the queue is run five times. The 10 is a limit in
    // milliseconds for each pass, which ends sooner when nothing is left to handle.
    static void Settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    test::RecordingNvmCalls recording;
    platform::RecordingMessageBoxes boxes;
};

TEST_F(NvmWidgets, ReadWriteShowsTheManualControlsOnlyInManualMode) {
    struct Case {
        bool fail;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        // Each case gets its own recorder in place of the fixture's, so the services removed for
        // one case cannot carry over to the other.
        test::RecordingNvmCalls r;
        if (c.fail) r.services.reset();
        CNvmReadWriteDlg dialog(r);
        EXPECT_EQ(dialog.windowTitle(), "Nvm Read-Write");
        // RunModal blocks until the dialog ends, so the checks are handed over beforehand and run
        // while it is on screen. The call to done is what lets RunModal return.
        tkvtest::WhenShown(dialog, [&] {
            for (int id : NvmReadWriteLogic::kManualIds) {
                ASSERT_NE(Child<QWidget>(dialog, id), nullptr) << id;
                // The manual controls show exactly when the service list is absent: fail = true
                // resets it and expects them visible, fail = false keeps it and expects them
                // hidden.
                EXPECT_EQ(Child<QWidget>(dialog, id)->isVisible(), c.fail) << id;
            }
            dialog.done(IDOK);
        });
        dialog.RunModal();
    }
}

TEST_F(NvmWidgets, ReadWritePagesAByteArrayAndRefusesWhatWasNotRead) {
    // The record sent further down carries the same service id, 4.
    recording.services = std::vector<std::uint32_t>{4};
    CNvmReadWriteDlg dialog(recording);
    tkvtest::WhenShown(dialog, [&] {
        const HWND own = dialog.Handle();
        ASSERT_NE(own, 0u);
        EXPECT_EQ(FindWindow(nullptr, "Nvm Read-Write"), own);
        auto* next = Child<QPushButton>(dialog, NvmReadWriteLogic::kNextId);
        auto* previous = Child<QPushButton>(dialog, NvmReadWriteLogic::kPreviousId);
        ASSERT_TRUE(next && previous);
        // With nothing read yet there is no page to turn to in either direction.
        EXPECT_FALSE(next->isEnabled());
        EXPECT_FALSE(previous->isEnabled());

        // Modify before anything was read: the box, through the platform's handler.
        QTest::mouseClick(Child<QPushButton>(dialog, NvmReadWriteLogic::kModifyId), Qt::LeftButton);
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, "Invalid Selection");
        EXPECT_EQ(boxes.Boxes()[0].type, MB_OK | MB_ICONHAND);

        // Twenty-five values need three pages of ten: 0 to 9, 10 to 19 and 20 to 24. Two presses
        // of Next therefore reach the last page, which is only half full.
        std::vector<std::uint8_t> bytes(25, 7);
        orvelxdr::NVMItem item{};
        char name[] = "Bytes";
        item.u32Value = 0;
        item.text = name;
        item.enumValue = 9;
        // valueType tells which arm of the union is in use, so it has to agree with the arm filled
        // in on the next line. The arm holds a length and a pointer into bytes, not the bytes
        // themselves.
        item.nvmRangeValue.valueType = 9;
        item.nvmRangeValue.arm.arm9 = {25, bytes.data()};
        orvelxdr::DiagNVMNotifyParameters record{};
        record.serviceId = 4;
        record.nvmItemSeq = {1, &item};
        // The message carries only the address of record, which in turn points to item, name and
        // bytes. They are all locals of this lambda and stay alive until its end, past the call
        // and the Settle after it.
        SendMessage(own, NvmReadWriteLogic::kNotifyMessage, 0, reinterpret_cast<LPARAM>(&record));
        Settle();
        EXPECT_EQ(Child<QLineEdit>(dialog, NvmReadWriteLogic::kNameId)->text(), "Bytes");
        // A byte is shown with three digits, so the value 7 reads 007.
        EXPECT_EQ(Child<QLineEdit>(dialog, 1037)->text(), "007");
        EXPECT_TRUE(next->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        Settle();
        EXPECT_TRUE(previous->isEnabled());
        // After one Next the label counts from 10, the first index of the second page.
        EXPECT_EQ(Child<QLabel>(dialog, 1057)->text(), "10");
        QTest::mouseClick(next, Qt::LeftButton);
        Settle();
        EXPECT_FALSE(next->isEnabled());
        // On the last page a field beyond the 25 values is blank and does not keep the text of the
        // page before.
        EXPECT_EQ(Child<QLineEdit>(dialog, 1042)->text(), "");
        dialog.done(IDOK);
    });
    dialog.RunModal();
    // The dialog object is still alive here, so the handle is cleared and the registration given
    // back by the end of the modal run, not by the destructor.
    EXPECT_EQ(dialog.Handle(), 0u);
    EXPECT_EQ(recording.log.back(), "unregister 1124 3");
}

TEST_F(NvmWidgets, ApiEnablesTheLengthWithReadRangeAndShowsTheFailureBox) {
    // One module in the model gives two entries in the location box: index 0, which shows
    // PrintEngine, and index 1, which shows this module's location as 2,3 and its number 57 as
    // HCF.
    recording.model = std::vector<orvelxdr::ModuleEntry>{{57, {2, 3}}};
    CNvmApiDlg dialog(recording);
    EXPECT_EQ(dialog.windowTitle(), "NVM R/W ");
    tkvtest::WhenShown(dialog, [&] {
        auto* length = Child<QLineEdit>(dialog, NvmApiLogic::kLengthId);
        auto* label = Child<QLabel>(dialog, NvmApiLogic::kLengthLabelId);
        auto* range = Child<QCheckBox>(dialog, NvmApiLogic::kReadRangeId);
        auto* locations = Child<QComboBox>(dialog, NvmApiLogic::kModuleLocationId);
        ASSERT_TRUE(length && label && range && locations);
        EXPECT_FALSE(length->isEnabled());
        EXPECT_FALSE(label->isEnabled());
        QTest::mouseClick(range, Qt::LeftButton);
        EXPECT_TRUE(length->isEnabled());
        EXPECT_TRUE(label->isEnabled());
        // The second click takes the tick away again, so the length must follow the box both ways.
        QTest::mouseClick(range, Qt::LeftButton);
        EXPECT_FALSE(length->isEnabled());

        ASSERT_EQ(locations->count(), 2);
        EXPECT_EQ(locations->itemText(1), "2,3");
        locations->setCurrentIndex(1);
        EXPECT_EQ(Child<QLineEdit>(dialog, NvmApiLogic::kModuleId)->text(), "HCF");
        locations->setCurrentIndex(0);
        EXPECT_EQ(Child<QLineEdit>(dialog, NvmApiLogic::kModuleId)->text(), "PrintEngine");

        // The first word of the reply decides: 2 brings up the failure box and 1 does not. The
        // boxes are counted after both replies, so one raised by the good reply would make the
        // count 2.
        const std::uint32_t failed[2] = {2, 0};
        SendMessage(dialog.Handle(), NvmApiLogic::kActionReply, 99, reinterpret_cast<LPARAM>(failed));
        const std::uint32_t fine[2] = {1, 0};
        SendMessage(dialog.Handle(), NvmApiLogic::kActionReply, 99, reinterpret_cast<LPARAM>(fine));
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, "NVM Operation Failed");
        dialog.done(IDOK);
    });
    dialog.RunModal();
    EXPECT_EQ(recording.log.front(), "enter 0 {18,0,2,{5,1}}");
    EXPECT_EQ(recording.log.back(), "unregister 1126 2");
}

// Display List empties the list box and sets its horizontal extent to its client width plus 20,
// so the list's horizontal bar shows and scrolls the 20 pixels past that width; a second Display
// List gives the same extent.
TEST_F(NvmWidgets, ApiDisplayListWidensTheListPastItsWidth) {
    CNvmApiDlg dialog(recording);
    tkvtest::WhenShown(dialog, [&] {
        auto* list = Child<QListWidget>(dialog, NvmApiLogic::kListId);
        auto* display = Child<QPushButton>(dialog, NvmApiLogic::kDisplayListId);
        ASSERT_TRUE(list && display);
        // The layout has to be finished before the viewport is measured, since the sizes taken
        // below are the reference for both clicks.
        Settle();
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        const int width = list->viewport()->width();
        const int height = list->viewport()->height();
        for (int click = 1; click <= 2; ++click) {
            SCOPED_TRACE(click);
            QTest::mouseClick(display, Qt::LeftButton);
            Settle();
            EXPECT_EQ(recording.log.back(), "GetNVMListReference");
            EXPECT_EQ(list->count(), 0);
            EXPECT_TRUE(list->horizontalScrollBar()->isVisible());
            // A scroll bar's maximum is the extent less the visible width: (width + 20) - width =
            // 20. Were the extent to grow with each click, the second pass would show more than
            // 20.
            EXPECT_EQ(list->horizontalScrollBar()->maximum(), 20);
            EXPECT_EQ(list->viewport()->width(), width);
            EXPECT_LT(list->viewport()->height(), height) << "the bar takes its height from the list's lines";
        }
        dialog.done(IDOK);
    });
    dialog.RunModal();
}

// The texts the dialogs put in their fields show whole, and the read-only fields look read-only.
TEST_F(NvmWidgets, PicturesShowTheNamesWholeAndReadOnlyFieldsAsSuch) {
    recording.model = std::vector<orvelxdr::ModuleEntry>{{57, {2, 3}}};
    {
        CNvmApiDlg dialog(recording);
        tkvtest::WhenShown(dialog, [&] {
            Child<QComboBox>(dialog, NvmApiLogic::kModuleLocationId)->setCurrentIndex(1);
            // The value is a plain number, type 5 with the u32Value arm, and the short record is
            // given no name, so the name field falls back to its fixed text.
            orvelxdr::NVMValue value{};
            value.valueType = 5;
            value.arm.u32Value = 1234;
            orvelxdr::DiagNVMShortNotifyParameters record{};
            record.nvmValueSeq = {1, &value};
            SendMessage(dialog.Handle(), NvmApiLogic::kShortNotify, 0, reinterpret_cast<LPARAM>(&record));
            auto* name = Child<QLineEdit>(dialog, NvmApiLogic::kNameId);
            EXPECT_EQ(name->text(), "No Name in Current Sequence");
            test::SaveScreenshot(dialog, "103-nvm-rw-short-notification");
            auto* current = Child<QLineEdit>(dialog, NvmApiLogic::kCurrentId);
            EXPECT_FALSE(current->isReadOnly());
            // The current value can be edited, so its background is the reference that the
            // read-only fields must differ from.
            const QColor editable = current->palette().color(QPalette::Base);
            for (int id : {NvmApiLogic::kNameId, NvmApiLogic::kMinId, NvmApiLogic::kMaxId, NvmApiLogic::kNominalId,
                           NvmApiLogic::kModuleId}) {
                auto* field = Child<QLineEdit>(dialog, id);
                EXPECT_TRUE(field->isReadOnly()) << id;
                EXPECT_NE(field->palette().color(QPalette::Base), editable) << id << " looks editable";
                EXPECT_EQ(field->palette().color(QPalette::Base), dialog.palette().color(QPalette::Window)) << id;
            }
            dialog.done(IDOK);
        });
        dialog.RunModal();
    }
    {
        // The services are set before the second dialog is built, and the first one is already
        // gone by then.
        recording.services = std::vector<std::uint32_t>{4};
        CNvmReadWriteDlg dialog(recording);
        tkvtest::WhenShown(dialog, [&] {
            // Value initialisation leaves the item sequence with length 0 and a null pointer, the
            // case in which the name field reports the length instead of a name.
            orvelxdr::DiagNVMNotifyParameters empty{};
            empty.serviceId = 4;
            SendMessage(dialog.Handle(), NvmReadWriteLogic::kNotifyMessage, 0, reinterpret_cast<LPARAM>(&empty));
            Settle();
            EXPECT_EQ(Child<QLineEdit>(dialog, NvmReadWriteLogic::kNameId)->text(), "Invalid -- length = 0");
            test::SaveScreenshot(dialog, "122-nvm-read-write-empty");
            dialog.done(IDOK);
        });
        dialog.RunModal();
    }
}

}  // namespace
}  // namespace trellan
