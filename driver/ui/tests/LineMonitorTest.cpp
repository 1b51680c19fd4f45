// The line monitor over a real pseudo-terminal pair with the datalink peer: the features
// dialog's switch, the "Data Communications" window it shows, and what reaches that window.
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <platform/Messages.h>
#include <platform/Window.h>
#include <platform/qt/QtBridge.h>

#include "CorbelFrameWnd.h"
#include "DatalinkPeer.h"
#include "QtCorbelDialogs.h"
#include "TestEnv.h"
#include "datalink/Datalink.h"
#include "ui/DataCommDlg.h"

namespace corbel::ui {
namespace {

using namespace std::chrono_literals;

// The stack's core window as far as the driver can tell.
class NotifyWindow : public platform::Window {
public:
    std::vector<std::vector<std::uint8_t>> packets;
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_DRIVER_PACKET) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(lParam);
            packets.emplace_back(p, p + wParam);
        }
        return 0;
    }
};

bool ServeUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::vector<std::string> Lines(tkv::eng::CDataCommDlg& window) {
    std::vector<std::string> out;
    auto* list = window.findChild<QListWidget*>("1011");
    for (int i = 0; list && i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

bool AnyLine(tkv::eng::CDataCommDlg& window, const std::regex& pattern) {
    for (const std::string& line : Lines(window))
        if (std::regex_match(line, pattern)) return true;
    return false;
}

struct EndDriverFirst {
    ~EndDriverFirst() {
        SetAppHooks({});
        EndApp();
    }
};

class LineMonitor : public test::SuiteFixture {
protected:
    void SetUp() override {
        SuiteFixture::SetUp();
        test::EnsureApp();
        platform::qt::InstallQtBridge();
        ASSERT_TRUE(peer.ok());
        Set("TKVCORE", "CancelCommDlg", "1");
        Set("TKVCORE", "ConnectionType", "0");
        Set("TKVCORE", "LocalPort", "0");
        Set("COMPORTS", "COM1", peer.slavePath());
    }
    void StartAndTurnTheMonitorOn() {
        ASSERT_EQ(App().InitializeCorbel(notify.handle()), 0);
        dialogs.ShowFeatures();
        ASSERT_NE(dialogs.features(), nullptr);
        auto* on = test::Child<QRadioButton>(*dialogs.features(), FeaturesLogic::kMonitorOnId);
        ASSERT_NE(on, nullptr);
        on->click();
    }
    void TearDown() override {
        dialogs.DestroyFeatures();
        App().ShutdownCorbel();
    }

    tkvpeer::DatalinkPeer peer;
    NotifyWindow notify;
    EndDriverFirst endDriver;
    QtCorbelDialogs dialogs;
};

// With the line monitor shown, Verbose chosen and "Display Traces" applied: the trace window
// opens in Verbose (the mode chosen), not over the monitor's window.
TEST_F(LineMonitor, TheTraceWindowOpensInTheModeChosenBesideTheMonitor) {
    Set("TKVCORE", "FullAccess", "219");
    ASSERT_NO_FATAL_FAILURE(StartAndTurnTheMonitorOn());
    tkv::eng::CDataCommDlg* monitor = dialogs.monitorWindow();
    ASSERT_NE(monitor, nullptr);
    test::Child<QRadioButton>(*dialogs.features(), FeaturesLogic::kVerboseId)->click();
    auto* combo = test::Child<QComboBox>(*dialogs.features(), FeaturesLogic::kComboId);
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->findText("Display Traces"));
    test::Child<QPushButton>(*dialogs.features(), FeaturesLogic::kApplyId)->click();
    QApplication::processEvents();
    QWidget* trace = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Brannoc Tracing") trace = w;
    ASSERT_NE(trace, nullptr) << "Display Traces opened no trace window";
    auto* verbose = trace->findChild<QRadioButton*>("verboseRadio");
    ASSERT_NE(verbose, nullptr);
    EXPECT_TRUE(verbose->isChecked()) << "the trace window does not show the Verbose chosen";
    EXPECT_NE(trace->frameGeometry().topLeft(), monitor->frameGeometry().topLeft())
        << "the trace window opened exactly over the line monitor's";
}

TEST_F(LineMonitor, WithFullAccessReceivedFramesAndAcknowledgementsAreLines) {
    Set("TKVCORE", "FullAccess", "219");
    ASSERT_NO_FATAL_FAILURE(StartAndTurnTheMonitorOn());
    tkv::eng::CDataCommDlg* window = dialogs.monitorWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Data Communications");
    EXPECT_EQ(FindWindow(nullptr, "Data Communications"), window->monitorWindow());

    // A frame from the machine: one line with every byte of it, its payload among them.
    peer.Send({0x55, 0x66, 0x77});
    ASSERT_TRUE(ServeUntil([&] {
        return !notify.packets.empty() &&
               AnyLine(*window, std::regex(R"(\d+ <<([0-9a-f]{2} )*55 66 77 ([0-9a-f]{2} )*)"));
    })) << "lines: "
        << Lines(*window).size();

    // A frame the PC sends is not written; the machine's acknowledgement of it is one byte.
    const auto before = Lines(*window).size();
    const std::uint8_t out[] = {0xde, 0xad, 0xbe, 0xef};
    App().TXEltPacket(out, sizeof out, 7);
    ASSERT_TRUE(peer.WaitReceived(1, 20000ms));
    ASSERT_TRUE(ServeUntil([&] {
        const auto lines = Lines(*window);
        for (std::size_t i = before; i < lines.size(); ++i)
            if (std::regex_match(lines[i], std::regex(R"(\d+ <<[0-9a-f]{2} )"))) return true;
        return false;
    }));
    EXPECT_FALSE(AnyLine(*window, std::regex(".*de ad be ef.*")));

    // "Off" stops the writes and leaves the window open; turning it on again raises the same one.
    test::Child<QRadioButton>(*dialogs.features(), FeaturesLogic::kMonitorOffId)->click();
    peer.Send({0x12, 0x34});
    ASSERT_TRUE(ServeUntil([&] { return notify.packets.size() == 2; }));
    QApplication::processEvents();
    EXPECT_FALSE(AnyLine(*window, std::regex(".*12 34.*")));
    EXPECT_TRUE(window->isVisible());
    test::Child<QRadioButton>(*dialogs.features(), FeaturesLogic::kMonitorOnId)->click();
    EXPECT_EQ(dialogs.monitorWindow(), window);

    // The features dialog takes the window along.
    dialogs.DestroyFeatures();
    EXPECT_EQ(dialogs.monitorWindow(), nullptr);
    EXPECT_EQ(FindWindow(nullptr, "Data Communications"), 0u);
    peer.Send({0x21, 0x43});  // the monitor is on, with no window: nothing is written
    ASSERT_TRUE(ServeUntil([&] { return notify.packets.size() == 3; }));
}

TEST_F(LineMonitor, WithoutFullAccessNothingIsShownOrWritten) {
    ASSERT_NO_FATAL_FAILURE(StartAndTurnTheMonitorOn());
    EXPECT_EQ(dialogs.monitorWindow(), nullptr);
    EXPECT_EQ(FindWindow(nullptr, "Data Communications"), 0u);
    // Even a window made by hand hears nothing: the switch stayed off.
    tkv::eng::CDataCommDlg window;
    window.Open();
    peer.Send({0x55, 0x66});
    ASSERT_TRUE(ServeUntil([&] { return !notify.packets.empty(); }));
    QApplication::processEvents();
    EXPECT_TRUE(Lines(window).empty());
}

}  // namespace
}  // namespace corbel::ui
