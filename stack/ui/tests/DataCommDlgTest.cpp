// The "Data Communications" window: lines posted from another thread, the 1000-line limit, and
// lines still queued when it closes.
#include <QApplication>
#include <QListWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CoreFixture.h"
#include "platform/Messages.h"
#include "platform/qt/QtBridge.h"
#include "qt_app.h"
#include "ui/DataCommDlg.h"

namespace tkv::eng {
namespace {

using core::test::Watchdog;

// Runs this thread's event loop in slices of up to 5 ms until done() holds, and gives up after 20
// seconds. Posted lines are handled here, so a test that merely slept would not see them arrive.
bool ServeUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class DataComm : public ::testing::Test {
protected:
    void SetUp() override {
        // The application must exist before a test creates its first widget.
        tkvtest::EnsureApp();
        platform::qt::InstallQtBridge();
    }
    Watchdog watchdog{60};
};

TEST_F(DataComm, WithoutTheWindowNothingIsPosted) {
    EXPECT_EQ(FindWindow(nullptr, kDataCommTitle), 0u);
    EXPECT_FALSE(PostMonitorLine("1 <<10 "));
}

TEST_F(DataComm, LinesFromAnotherThreadArriveInOrderAndThe1001stEmptiesTheList) {
    CDataCommDlg dialog;
    dialog.Open();
    EXPECT_EQ(dialog.windowTitle(), "Data Communications");
    EXPECT_EQ(FindWindow(nullptr, kDataCommTitle), dialog.monitorWindow());
    auto* list = dialog.findChild<QListWidget*>("1011");
    ASSERT_NE(list, nullptr);
    std::thread writer([] {
        for (int i = 0; i < 1000; ++i) PostMonitorLine(std::to_string(i) + " <<55 ");
    });
    // Joined before any events are served, so the writer has posted all 1000 lines by the time the
    // list is checked.
    writer.join();
    ASSERT_TRUE(ServeUntil([&] { return list->count() == 1000; }));
    EXPECT_EQ(list->item(0)->text(), "0 <<55 ");
    EXPECT_EQ(list->item(999)->text(), "999 <<55 ");
    // This line has index 1000: the earlier rows go and it stays as the only row, unlike in the
    // trace window, where the line that empties the list is dropped.
    ASSERT_TRUE(PostMonitorLine("1000 <<aa "));
    ASSERT_TRUE(ServeUntil([&] { return dialog.logic().lines().size() == 1; }));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "1000 <<aa ");
}

TEST_F(DataComm, LinesQueuedWhenTheWindowClosesAreFreed) {
    auto dialog = std::make_unique<CDataCommDlg>();
    dialog->Open();
    // No events are processed between these posts and the reset, so the lines are still queued
    // when the dialog is destroyed.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(PostMonitorLine("queued " + std::to_string(i)));
    dialog.reset();  // the leak checker sees any line not freed
    EXPECT_EQ(FindWindow(nullptr, kDataCommTitle), 0u);
    EXPECT_FALSE(PostMonitorLine("after"));
}

}  // namespace
}  // namespace tkv::eng
