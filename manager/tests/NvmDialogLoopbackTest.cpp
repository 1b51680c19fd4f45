// The NVM R/W dialog in a running Stand Alone manager: its calls go through the client library
// to the manager's own interface and the simulator answers them, in loopback.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackNvmCalls.h"
#include "ManagerFixture.h"
#include "NvmApiLogic.h"
#include "NvmDialogs.h"
#include "NvmReadWriteLogic.h"
#include "OperatorDialogs.h"
#include "StackSeam.h"
#include "TrayDialogs.h"
#include "platform/MessageBox.h"
#include "platform/profile.h"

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

// The two NVM dialogs as the engineer opens them in the running program with its operator
// dialogs: "&New Api" brings the NVM R/W dialog over the configuration just read, and the frame's
// command 6 (behind the setup's access switch) the Nvm Read-Write dialog, whose service list and
// names come through the client library in loopback.
class NvmDialogsInManager : public ManagerFixture {
protected:
    void SetUp() override {
        // The suite's tables (the service and module names) and its Stand Alone setup.
        for (const auto& entry : std::filesystem::directory_iterator(TKV_SUITE_DATA))
            std::filesystem::copy_file(entry.path(), Home() + "/" + entry.path().filename().string());
        // The Reading Configuration dialog of the start-up read is closed as it shows, and the
        // Warning dialog that each opening's intrusive routine brings up (in system mode 3) is
        // answered No, which still lets the routine go.
        QObject::connect(&closer_, &QTimer::timeout, [this] {
            CloseShownReadingDialog();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->objectName() == "124" && w->windowTitle() == "Warning")
                    if (auto* no = w->findChild<QPushButton*>("1046"); no && no->isEnabled()) {
                        ++warnings_;
                        no->click();
                    }
        });
        closer_.start(20);
        ASSERT_TRUE(StartOperatorDialogs(&seam_));
        ASSERT_TRUE(PumpUntil([&] { return Program().Dialogs()->Trays().logic().readDone(); }));
    }
    static QDialog* ModalWith(const char* id) {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        return d && d->objectName() == id ? d : nullptr;
    }
    static std::vector<std::string> Items(QComboBox* combo) {
        std::vector<std::string> out;
        for (int i = 0; combo && i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
        return out;
    }
    // The program ends before the seam it calls goes.
    void TearDown() override { Stop(); }
    QTimer closer_;
    int warnings_ = 0;
    // Brannoc32's exports; the reads that go to the machine recorded as "service kind index".
    struct ReadSeam : StackSeam {
        std::int32_t Call(StackExport id, void* record) override {
            if (id == StackExport::PerformActionV1 && record) {
                const auto& c = static_cast<const orvelxdr::DiagSessionCommandParams*>(record)->diagCommandParams;
                if (c.diagCommandUnion.code == 3) {
                    const orvelxdr::DiagCmd3Params& r = c.diagCommandUnion.arm.diagCmd3Params;
                    std::lock_guard<std::mutex> hold(lock);
                    reads.push_back(std::to_string(r.serviceId2) + " " + std::to_string(r.moduleEntry.moduleKind) +
                                    " " + std::to_string(r.jobId.u32Value));
                }
            }
            return BrannocStack().Call(id, record);
        }
        std::vector<std::string> Reads() {
            std::lock_guard<std::mutex> hold(lock);
            return reads;
        }
        std::mutex lock;
        std::vector<std::string> reads;
    } seam_;
};

TEST_F(NvmDialogsInManager, NewApiAndCommandSixOpenTheTwoDialogsOverTheMachinesConfiguration) {
    std::vector<std::string> modules, services;
    bool api = false;
    ActWhen([] { return ModalWith("103") != nullptr; },
            [&] {
                QDialog* dialog = ModalWith("103");
                EXPECT_EQ(dialog->windowTitle(), "NVM R/W ");
                modules = Items(Child<QComboBox>(*dialog, NvmApiLogic::kModuleLocationId));
                api = true;
                dialog->done(IDOK);
            });
    SendMessage(FrameHandle(), WM_COMMAND, ID_NEW_API, 0);
    ASSERT_TRUE(PumpUntil([&] { return api && !ModalWith("103"); }));
    EXPECT_EQ(modules, (std::vector<std::string>{"None", "0,1"})) << "the simulator's print engine module";

    bool readWrite = false;
    ActWhen([] { return ModalWith("122") != nullptr; },
            [&] {
                QDialog* dialog = ModalWith("122");
                EXPECT_EQ(dialog->windowTitle(), "Nvm Read-Write");
                auto* combo = Child<QComboBox>(*dialog, NvmReadWriteLogic::kServiceComboId);
                services = Items(combo);
                // A read of location 7 of the module chosen by its name, and of the scan service: the
                // names resolve back to their ids.
                Child<QLineEdit>(*dialog, NvmReadWriteLogic::kLocationId)->setText("7");
                for (const char* name : {"Print Engine", "Scan"}) {
                    combo->setCurrentIndex(combo->findText(name));
                    QTest::mouseClick(Child<QPushButton>(*dialog, NvmReadWriteLogic::kReadId), Qt::LeftButton);
                }
                readWrite = true;
                dialog->done(IDOK);
            });
    // The access switch that lets command 6 open the dialog.
    ASSERT_NE(WritePrivateProfileString("NVM", "NvmAdminAxs", "219", "tkvsetup32.ini"), 0);
    PostMessage(FrameHandle(), WM_TRELLAN_UI_COMMAND, 6, 0);
    ASSERT_TRUE(PumpUntil([&] { return readWrite && !ModalWith("122"); }));
    // Stand Alone's services 16, 21, 20 and 4 by their names, and the marking service's module
    // by its kind's name, sorted.
    EXPECT_EQ(services,
              (std::vector<std::string>{"Image Processing", "Marking", "Print Engine", "Scan", "System Manager"}));
    EXPECT_EQ(warnings_, 2) << "each opening's routine asked once";
    EXPECT_EQ(seam_.Reads(), (std::vector<std::string>{"4 1 7", "20 0 7"}));
}

}  // namespace
}  // namespace trellan
