/*
 * Brings the stack up in Stand Alone mode under a Qt application and puts a recording server in
 * place of the one that serves the Diag program. SetUp writes the setup file, installs the Qt
 * bridge and sets the hooks before it starts the core, so that these are in place when InitCoreDLL
 * runs; TearDown ends the core before it takes them away. The recorder fills its list under a
 * mutex, and tests read copies of it. Tests drive dialogs by queuing an action with Soon and
 * serving both event queues in WaitFor.
 */
#include "QtCoreFixture.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "Brannoc32.h"
#include "platform/Messages.h"
#include "platform/Mutex.h"
#include "platform/qt/QtBridge.h"
#include "protocols/Rpc.h"
#include "qt_app.h"
#include "services/ServiceSlots.h"
#include "services/StackGate.h"

namespace tkv::core::test {

namespace {
constexpr std::uint32_t kDiagProgram = 0x20000008;
}

RecordingDiagTask::RecordingDiagTask(tkv::proto::ProtocolStack& stack)
    : ServerTask(stack.runtime(), "DiagServerTask", 100, 65535, 1024), stack_(stack) {}

void RecordingDiagTask::Run() {
    while (tkv::Message* m = channel().Get()) {
        auto* request = static_cast<tkv::proto::RpcRequest*>(m);
        Call call{request->info.procedure, {}};
        std::uint8_t length[4] = {};
        // The length is four bytes, highest first: 00 00 01 02 reads as 258. Above 1024 the text
        // is left empty, and when fewer bytes follow than announced a fixed marker replaces it.
        if (request->stream.Transfer(length, 4)) {
            const std::uint32_t n = (std::uint32_t{length[0]} << 24) | (std::uint32_t{length[1]} << 16) |
                                    (std::uint32_t{length[2]} << 8) | length[3];
            if (n <= 1024) {
                call.text.resize(n);
                if (n && !request->stream.Transfer(reinterpret_cast<std::uint8_t*>(call.text.data()),
                                                   static_cast<std::uint16_t>(n)))
                    call.text = "<short>";
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
        }
        tkv::proto::Rpc::Reply(stack_, request, nullptr, orvelxdr::XdrVoid);
        delete request;
    }
}

std::vector<RecordingDiagTask::Call> RecordingDiagTask::Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void QtCoreFixture::SetUp() {
    home = (std::filesystem::temp_directory_path() / ("tkv-dialogs-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    transferDirectory = home + "/tftp";
    std::filesystem::create_directories(transferDirectory);
    ::setenv("TKV_HOME", home.c_str(), 1);
    std::ofstream(home + "/tkvsetup32.ini")
        << "[TKVCORE]\nConnectionType=2\nTftpDirectory=" << transferDirectory << "\n";
    tkvtest::EnsureApp();
    platform::qt::InstallQtBridge();

    // The core gets a proxy of its own to own and delete, while the fixture's driver stays with
    // the test.
    hooks.makeDriver = [this] { return std::make_unique<DriverProxy>(driver); };
    hooks.clockSleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    hooks.readSleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    SetCoreHooks(hooks);
    SetClientWindowHandle(client.handle());
    ASSERT_EQ(InitCoreDLL(0, 0, 0), 1);
    ASSERT_EQ(TKVConnectionType(), 2);

    platform::MutexLock lock(svc::StackLock());
    auto& stack = *BrannocApp::Instance().Stack();
    tkv::proto::ProtocolStack::Entry entry(stack);
    // The program is taken from its present server before the recorder is bound to it, and the
    // lock covers the swap until the slot is set as well.
    tkv::proto::Rpc::ServerUnbind(stack, kDiagProgram);
    diag = new RecordingDiagTask(stack);
    tkv::proto::Rpc::ServerBind(stack, kDiagProgram, &diag->channel());
    svc::SetDiagServerTask(diag);
}

void QtCoreFixture::TearDown() {
    TerminateTKVCore();
    SetClientWindowHandle(0);
    SetCoreHooks({});
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

void QtCoreFixture::Soon(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

bool QtCoreFixture::WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Qt events and the platform's posted messages sit in separate queues, so each pass serves
        // both.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

}  // namespace tkv::core::test
