// The stack in Local mode as a user runs it: InitCoreDLL on the test's thread, which owns the
// core window and the client window and serves them; the real serial driver on the slave of a
// pseudo-terminal pair; the simulated machine on the master, with its line-rate model at 19200
// baud. Calls go one after the other, each waited for at the client window. Every wait is
// bounded and a watchdog ends a hung test.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "Brannoc32.h"
#include "CoreFixture.h"
#include "MachineLink.h"
#include "services/ServiceMessages.h"

namespace tkv::core::test {
namespace {

using namespace std::chrono;

class LocalLine : public ::testing::Test {
protected:
    void SetUp() override {
        home =
            (std::filesystem::temp_directory_path() / ("tkv-localline-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
        std::filesystem::create_directories(home + "/run");
        ::setenv("TKV_HOME", home.c_str(), 1);
        ::setenv("TKV_RUNTIME_DIR", (home + "/run").c_str(), 1);
        SetCoreHooks({});  // the real driver, threads on real time
        tkvpeer::PeerOptions line;
        line.baud = 19200;
        machine = std::make_unique<tkvpeer::MachineLink>(state, line, 3, [] { return 0u; });
        ASSERT_TRUE(machine->ok()) << machine->line().error();
        std::ofstream(home + "/tkvsetup32.ini")
            << "[TKVCORE]\nCancelCommDlg=1\nConnectionType=0\nLocalPort=0\n[COMPORTS]\nCOM1=" << machine->slavePath()
            << "\n[PATHSET]\ncsvPath=" << home << "/\n";
        client = std::make_unique<ClientWindow>();
        client->onReceive = [this](UINT m, WPARAM w, LPARAM l) {
            if (m == svc::WM_TKV_DIAG_RESULT && w == 0 && l) answers.emplace_back(*reinterpret_cast<char* const*>(l));
            if (m == svc::WM_TKV_CALL_FAILED) ++failures;
        };
        SetClientWindowHandle(client->handle());
    }
    void TearDown() override {
        TerminateTKVCore();
        SetClientWindowHandle(0);
        client.reset();
        machine.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    std::string home;
    sim::SimulatorProcessState state;
    std::unique_ptr<tkvpeer::MachineLink> machine;
    std::unique_ptr<ClientWindow> client;
    std::vector<std::string> answers;
    int failures = 0;
    Watchdog watchdog{180};
};

TEST_F(LocalLine, CallsOneAfterTheOtherAreEachAnswered) {
    ASSERT_EQ(InitCoreDLL(0, 0, 0), 1);
    ASSERT_EQ(TKVConnectionType(), 0);
    constexpr int kCalls = 20;
    duration<double> total{};
    tkvpeer::PeerStats first{};
    for (int i = 0; i < kCalls; ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        const auto start = steady_clock::now();
        ASSERT_EQ(DiagSyncV1(), 1);
        // Generous: a call takes well under a second; a loaded machine may stretch it.
        ASSERT_TRUE(PumpUntil([&] { return answers.size() > static_cast<std::size_t>(i) || failures; }, 15000));
        ASSERT_EQ(failures, 0);
        // The first call also looks the service's port up.
        if (i > 0) total += steady_clock::now() - start;
        if (i == 0) first = machine->line().Stats();
    }
    EXPECT_EQ(answers, std::vector<std::string>(kCalls, "Simulation"));
    const tkvpeer::PeerStats stats = machine->line().Stats();
    EXPECT_EQ(stats.protocolErrors, 0);
    EXPECT_EQ(stats.duplicates, 0) << "a call went twice: its ACK came too late";
    EXPECT_EQ(stats.retransmitted, 0);
    // For the record, not checked: the time a call took and what its frames occupy on the wire.
    const double bytes = static_cast<double>(
        stats.dataBytesReceived - first.dataBytesReceived + stats.dataBytesSent - first.dataBytesSent + stats.acksSent -
        first.acksSent + stats.acksAccepted - first.acksAccepted + stats.acksRefused - first.acksRefused);
    std::printf("mean round trip over the line: %.1f ms; its frames on the wire: %.1f ms\n",
                1000.0 * total.count() / (kCalls - 1), bytes * 10.0 * 1000.0 / 19200 / (kCalls - 1));
}

}  // namespace
}  // namespace tkv::core::test
