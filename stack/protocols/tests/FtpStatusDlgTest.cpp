// The FTP status dialog on the offscreen Qt platform, driven by a real transfer through the
// local host: lines and counters reach its widgets from the GUI thread's queue, a question is
// answered through a message box, and the dialog goes with the transfer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <filesystem>
#include <fstream>

#include "BackToBack.h"
#include "platform/MessageBox.h"
#include "protocols/Tftp.h"
#include "protocols/ui/FtpStatusDlg.h"

namespace tkv::proto::test {
namespace {

namespace fs = std::filesystem;

class FtpStatusDlgTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QApplication::instance()) return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "stack_protocol_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives as long as the process
    }
    FtpStatusDlgTest() {
        std::string name = (std::filesystem::temp_directory_path() / "tkv-ftpdlg-XXXXXX").string();
        dir = ::mkdtemp(name.data());
        files = std::make_unique<DirectoryFiles>(dir);
        ui = std::make_unique<QtTftpUi>(qApp, nullptr);
        stack = std::make_unique<StackUnderTest>(PcOptions(), false, ui.get(), files.get());
        stack->stack->StartTftpServer();
    }
    ~FtpStatusDlgTest() override {
        stack.reset();
        QCoreApplication::processEvents();
        ui.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Write(const std::string& name, std::size_t size) {
        const Bytes b = Pattern(size);
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // Steps the stack's clock and runs the GUI queue until both transfers have ended.
    bool RunToEnd() {
        for (int i = 0; i < 200 && stack->windows.sent.size() < 2; ++i) {
            stack->Step();
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        return stack->windows.sent.size() == 2;
    }

    std::string dir;
    std::unique_ptr<DirectoryFiles> files;
    std::unique_ptr<QtTftpUi> ui;
    std::unique_ptr<StackUnderTest> stack;
};

TEST_F(FtpStatusDlgTest, ShowsTheTransferAndClosesWithIt) {
    Write("a.bin", 1300);
    FtpClientCall(*stack->stack, TransferRecord{0, "a.bin", "b.bin", "octet", kAddressLocalHost});
    QCoreApplication::processEvents();
    CFtpStatusDlg* dialog = ui->dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "FTP Status monitor");
    EXPECT_TRUE(dialog->isVisible());
    auto* list = dialog->findChild<QListWidget*>("statusList");
    ASSERT_NE(list, nullptr);
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    EXPECT_TRUE(lines.contains(">> Sending TFTP Get Request"));
    EXPECT_TRUE(lines.contains(">> Client Transfer Complete"));
    auto value = [&](const char* name) { return dialog->findChild<QLabel*>(name)->text(); };
    EXPECT_EQ(value("blockValue"), "3");
    EXPECT_EQ(value("lengthValue"), "280");  // 276 data bytes and the 4-byte header
    EXPECT_EQ(value("totalValue"), "1304");  // (3 - 1) * 512 + 280
    EXPECT_TRUE(ui->StatusDialogOpen());
    ASSERT_TRUE(RunToEnd());
    EXPECT_FALSE(ui->StatusDialogOpen());
    EXPECT_EQ(ui->dialog(), nullptr);
}

TEST_F(FtpStatusDlgTest, OverwriteQuestionIsAnsweredInAMessageBox) {
    platform::RecordingMessageBoxes boxes;
    boxes.Answer(IDNO);
    Write("a.bin", 10);
    Write("b.bin", 3);
    FtpClientCall(*stack->stack, TransferRecord{0, "a.bin", "b.bin", "octet", kAddressLocalHost});
    // Nothing is shown inside the stack's entry; the box comes from the GUI queue.
    EXPECT_TRUE(boxes.Boxes().empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "File Exists , Overwite ? ");
    EXPECT_EQ(boxes.Boxes()[0].type & MB_TYPEMASK, MB_YESNO);
    QCoreApplication::processEvents();
    ASSERT_NE(ui->dialog(), nullptr);
    EXPECT_FALSE(ui->dialog()
                     ->findChild<QListWidget*>("statusList")
                     ->findItems(">> Unable to create destination File", Qt::MatchExactly)
                     .isEmpty());
    for (int i = 0; i < 200 && stack->windows.sent.empty(); ++i) {
        stack->Step();
        QCoreApplication::processEvents();
    }
    ASSERT_FALSE(stack->windows.sent.empty());
    EXPECT_EQ(stack->windows.sent[0].second, 1);
    EXPECT_EQ(fs::file_size(dir + "/b.bin"), 3u);
}

}  // namespace
}  // namespace tkv::proto::test
