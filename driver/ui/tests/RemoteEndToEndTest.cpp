// A Remote connection end to end: the driver's start shows the real Remote Connection dialog,
// which resets and dials the fake modem over a pseudo-terminal; after CONNECT the modem pipes the
// line to the datalink peer, and frames flow both ways until the far end hangs up.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

#include <platform/Messages.h>
#include <platform/Window.h>
#include <platform/qt/QtBridge.h>

#include "DatalinkPeer.h"
#include "FakeHayesModem.h"
#include "QtCorbelDialogs.h"
#include "TestEnv.h"
#include "datalink/Datalink.h"

namespace corbel::ui {
namespace {

using namespace std::chrono_literals;

// The driver's modem lines, wired to the fake modem in this process.
class FakeModemLines : public ModemLines {
public:
    explicit FakeModemLines(tkvpeer::FakeHayesModem& modem) : modem_(modem) {}
    void SetDtr(int, bool on) override { modem_.SetDtr(on); }
    void SetRts(int, bool) override {}
    bool Carrier(int) override { return modem_.Carrier(); }

private:
    tkvpeer::FakeHayesModem& modem_;
};

// The stack's core window as far as the driver can tell.
class NotifyWindow : public platform::Window {
public:
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<std::pair<WPARAM, LPARAM>> statuses;
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_DRIVER_PACKET) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(lParam);
            packets.emplace_back(p, p + wParam);
        } else if (message == WM_DRIVER_STATUS) {
            statuses.emplace_back(wParam, lParam);
        }
        return 0;
    }
};

// Serves Qt's loop (and with it the platform queue) until pred holds or the limit passes.
bool ServeUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QDialog* ShownDialog(int id) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QString::number(id) && w->isVisible()) return qobject_cast<QDialog*>(w);
    return nullptr;
}

class RemoteEndToEnd : public test::SuiteFixture {
protected:
    void SetUp() override {
        SuiteFixture::SetUp();
        test::EnsureApp();
        platform::qt::InstallQtBridge();
    }
};

// Ends the driver (closing its port through the fake modem's lines) before the peers go.
struct EndDriverFirst {
    ~EndDriverFirst() {
        SetAppHooks({});
        EndApp();
    }
};

TEST_F(RemoteEndToEnd, DialsThroughTheFakeModemAndCarriesFrames) {
    tkvpeer::DatalinkPeer peer;
    tkvpeer::FakeHayesModem modem({.dialDelayMs = 300});
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(modem.ok());
    modem.SetDataDevice(peer.slavePath());
    Set("TKVCORE", "CancelCommDlg", "1");
    Set("TKVCORE", "ConnectionType", "1");
    Set("TKVCORE", "RemotePort", "0");
    Set("COMPORTS", "COM1", modem.slavePath());
    Set("MODEM", "LastNumber", "0113 496 0000");
    FakeModemLines lines(modem);
    CorbelHooks hooks;
    hooks.modemLines = &lines;
    SetAppHooks(hooks);
    NotifyWindow notify;
    EndDriverFirst endDriver;

    // The engineer presses "Call &Remote" once the reset has enabled it; a watchdog leaves with
    // "E&xit" if the call never gets through.
    bool called = false;
    QTimer engineer;
    QObject::connect(&engineer, &QTimer::timeout, [&] {
        QDialog* dialog = ShownDialog(RemoteConnectionLogic::kDialogId);
        if (!dialog || called) return;
        auto* call = test::Child<QPushButton>(*dialog, RemoteConnectionLogic::kCallRemoteId);
        if (call->isEnabled()) {
            called = true;
            call->click();
        }
    });
    engineer.start(100);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ADD_FAILURE() << "no connection within the watchdog's limit";
        if (QDialog* dialog = ShownDialog(RemoteConnectionLogic::kDialogId))
            test::Child<QPushButton>(*dialog, RemoteConnectionLogic::kExitId)->click();
    });
    watchdog.start(90000);

    const int type = App().InitializeCorbel(notify.handle());
    engineer.stop();
    watchdog.stop();
    ASSERT_EQ(type, 1);
    EXPECT_TRUE(called);
    EXPECT_EQ(modem.LastDialled(), "0113 496 0000");
    const std::vector<std::string> commands = modem.Commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[0], "ATZ");
    EXPECT_EQ(commands[1], "ATH0");
    EXPECT_EQ(commands[2], kDefaultModemInit);
    EXPECT_EQ(commands[3], "ATDT0113 496 0000");
    EXPECT_TRUE(modem.Dtr());

    // Frames both ways through the modem.
    const std::uint8_t out[] = {0x11, 0x22, 0x33, 0x44};
    App().TXEltPacket(out, sizeof out, 7);
    ASSERT_TRUE(peer.WaitReceived(1, 20000ms));
    EXPECT_EQ(peer.Received()[0], tkvpeer::Bytes(out, out + sizeof out));
    peer.Send({0x55, 0x66, 0x77});
    ASSERT_TRUE(ServeUntil([&] { return !notify.packets.empty(); }, 20000ms));
    EXPECT_EQ(notify.packets[0], (std::vector<std::uint8_t>{0x55, 0x66, 0x77}));

    // The far end hangs up: the armed carrier watch declares the link lost.
    modem.FarHangUp();
    EXPECT_TRUE(ServeUntil(
        [&] {
            for (const auto& s : notify.statuses)
                if (s.first == kStatusLink && s.second == kLinkLost) return true;
            return false;
        },
        20000ms));
    App().ShutdownCorbel();
}

}  // namespace
}  // namespace corbel::ui
