// The NVM R/W dialog in a running Stand Alone manager: its calls go through the client library
// to the manager's own interface and the simulator answers them, in loopback.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "LoopbackNvmCalls.h"
#include "ManagerFixture.h"
#include "NvmDialogs.h"
#include "platform/MessageBox.h"

namespace trellan {
namespace {

using test::ManagerFixture;

template <typename T>
T* Child(QWidget& w, int id) {
    return w.findChild<T*>(QString::number(id));
}

TEST_F(ManagerFixture, TheNvmApiDialogReadsARangeAndWritesWithoutAFailure) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitLinkEstablished());
    {
        std::ofstream file(Home() + "/nvmx.csv");
        file << "[NVM Services]\nTotal=1\n0=MARKSERVICE\nseg,MARKSERVICE,none\n";
        for (int i = 10; i < 20; ++i) file << "M" << i << "," << i << ",Nat," << (i == 10 ? 7 : 1) << ",0,0,9\n";
    }
    platform::RecordingMessageBoxes boxes;
    LoopbackNvmDialogCalls calls(Program().Model());
    CNvmApiDlg dialog(calls);
    tkvtest::WhenShown(dialog, [&] {
        auto* locations = Child<QComboBox>(dialog, NvmApiLogic::kModuleLocationId);
        auto* current = Child<QLineEdit>(dialog, NvmApiLogic::kCurrentId);
        auto* name = Child<QLineEdit>(dialog, NvmApiLogic::kNameId);
        auto* read = Child<QPushButton>(dialog, NvmApiLogic::kReadLocationId);
        ASSERT_TRUE(locations && current && name && read);
        locations->setCurrentIndex(0);
        QTest::mouseClick(Child<QCheckBox>(dialog, NvmApiLogic::kReadRangeId), Qt::LeftButton);
        Child<QLineEdit>(dialog, NvmApiLogic::kIndexId)->setText("10");
        Child<QLineEdit>(dialog, NvmApiLogic::kLengthId)->setText("5");
        QTest::mouseClick(read, Qt::LeftButton);
        EXPECT_TRUE(PumpUntil([&] { return name->text() == "No Name in Current Sequence"; }));
        EXPECT_EQ(current->text(), "7");
        EXPECT_EQ(Child<QLineEdit>(dialog, NvmApiLogic::kMinId)->text(), "-");

        current->setText("42");
        QTest::mouseClick(Child<QPushButton>(dialog, NvmApiLogic::kModifyLocationId), Qt::LeftButton);
        // A read after the write: its values arrive after the write's answer.
        current->setText("x");
        QTest::mouseClick(read, Qt::LeftButton);
        EXPECT_TRUE(PumpUntil([&] { return current->text() == "7"; }));
        for (const auto& box : boxes.Boxes()) EXPECT_NE(box.text, "NVM Operation Failed");
        dialog.done(IDOK);
    });
    dialog.RunModal();
}

}  // namespace
}  // namespace trellan
