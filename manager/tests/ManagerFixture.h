#pragma once
// The manager fixture: Trellan32 running inside the test process. The test's main thread is the
// GUI thread (an offscreen QApplication with the Qt bridge); on it the fixture starts the whole
// program as main() does (ManagerProgram): the class claim, the frame and its Qt view, the
// server thread of TrellanRpcInterface, the Communications Status and Comm Monitor dialogs, and
// the stack, real (Stand Alone on the embedded defaults) or a fake the test gives.
//
// Each test gets a private suite directory (TKV_HOME, with the setup file the test writes) and
// a private runtime directory (TKV_RUNTIME_DIR), set before the first window or thread of the
// process; ctest runs every case as a process of its own. Standard error is captured to a file
// so a test can wait for the program's trace lines; it is printed when the test fails.
//
// The fixture pumps Qt's loop for the test with a bounded wait; a test that must act inside a
// modal loop (a dialog run by a frame handler) uses ActWhen. Teardown closes the program as
// "C&lose Call" does when it has not closed, then runs the exit steps, as main() after its loop.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FrameMessages.h"
#include "Helpers.h"
#include "ManagerProgram.h"
#include "MainFrame.h"
#include "SessionFields.h"
#include "StackCalls.h"
#include "StackSeam.h"
#include "TrellanRpcInterface.h"
#include "PlatformParts.h"
#include "platform/Rpc.h"
#include "platform/RuntimeDir.h"
#include "platform/qt/QtBridge.h"
#include "platform/Win.h"
#include "qt_app.h"

namespace trellan::test {

// A stack that starts at once, with connection type 2, and never answers anything: the
// Communications Status dialog it leads to keeps retrying until the close path ends it.
class SilentStack : public StackCalls {
public:
    int InitCoreDLL() override { return started = 1; }
    void TerminateTKVCore() override {
        started = 0;
        ++terminations;
    }
    void SetClientWindowHandle(std::uint32_t) override {}
    int TKVConnectionType() override { return started ? 2 : 3; }
    int ResyncPlatform(int) override { return 1; }
    int SetSerialPort(int) override { return 1; }
    int SetDatalinkPing(int) override { return 1; }
    int ShowCommConfigDlg() override { return 1; }
    int DialPhoneNumber(const std::string&) override { return 1; }
    int RunRpcTests() override { return 1; }
    int FtpClientCall(const KeptFtpCommand&) override { return 1; }
    int DiagSyncV1() override {
        ++syncs;
        return 1;
    }
    int DiagReadShutdownFaults() override { return 1; }
    int InitAmbrelDLL() override { return 1; }

    std::atomic<int> started{0};
    std::atomic<int> syncs{0};
    std::atomic<int> terminations{0};
};

// Standard error into a file while the object lives.
class StderrCapture {
public:
    explicit StderrCapture(std::string file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    ~StderrCapture() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
        }
    }
    std::string Text() const {
        std::fflush(stderr);
        std::ifstream in(file_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    std::string file_;
    int saved_ = -1;
};

class ManagerFixture : public ::testing::Test {
protected:
    ManagerFixture() {
        // Short: the runtime directory's sockets must fit a socket address.
        base_ = (std::filesystem::temp_directory_path() / ("tkvf-" + std::to_string(::getpid()))).string();
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(base_ + "/home");
        ::mkdir((base_ + "/run").c_str(), 0700);
        ::setenv("TKV_HOME", Home().c_str(), 1);
        platform::SetEnvironment("TKV_RUNTIME_DIR", Runtime().c_str());
        err_ = std::make_unique<StderrCapture>(base_ + "/stderr.txt");
        tkvtest::EnsureApp();
        platform::qt::InstallQtBridge();
    }
    ~ManagerFixture() override {
        Stop();
        program_.reset();
        const std::string text = err_->Text();
        err_.reset();
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "--- the program's standard error:\n%s\n", text.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }

    std::string Home() const { return base_ + "/home"; }
    std::string Runtime() const { return base_ + "/run"; }
    // The setup file tkvsetup32.ini; without one the embedded defaults hold (Stand Alone).
    void WriteSetup(const std::string& text) { std::ofstream(Home() + "/tkvsetup32.ini") << text; }

    // Starts the program: InitInstance, which posts the first start-up phase. True when it runs.
    // options.onClosed is the fixture's own (it records the close).
    bool Start(ProgramOptions options = {}, const std::vector<std::string>& arguments = {}) {
        options.onClosed = [this] { closed_ = true; };
        program_ = std::make_unique<ManagerProgram>(std::move(options));
        std::string why;
        running_ = program_->Start(arguments, &why) == CTrellan32App::Start::Run;
        if (!running_) ADD_FAILURE() << "the start failed: " << why;
        return running_;
    }

    // Starts the program with its real operator dialogs, the forwarded calls through seam when
    // one is given, and waits for the link. True when it runs with the link up.
    bool StartOperatorDialogs(StackSeam* seam = nullptr) {
        ProgramOptions options;
        options.operatorDialogs = true;
        options.seam = seam;
        return Start(std::move(options)) && WaitLinkEstablished();
    }

    // Runs Qt's loop (and so the GUI thread's window messages) until done holds; false when it
    // did not within the limit.
    static bool PumpUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > limit.count()) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Runs action once, from whichever loop runs on the GUI thread (a modal one included), as
    // soon as ready holds; polled every 20 ms.
    void ActWhen(std::function<bool()> ready, std::function<void()> action) {
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, ready = std::move(ready), action = std::move(action)] {
            if (!ready()) return;
            timer->stop();
            timer->deleteLater();
            action();
        });
        timer->start(20);
    }

    // Leaves the Reading Configuration dialog by its Close when it shows (it runs modally at each
    // configuration read); for a test's polling timer.
    static void CloseShownReadingDialog() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == "111")
                if (auto* close = w->findChild<QAbstractButton*>("1")) close->click();
    }

    // The link came up: the first establishment made the diagnostics session.
    bool WaitLinkEstablished() {
        return PumpUntil([this] { return closed_ || App().DiagSession() != nullptr; }) && !closed_;
    }

    // Closes as "C&lose Call" does, unless closed already, and waits for the frame to close.
    bool Close() {
        if (!running_) return false;
        if (!closed_ && App().Frame()) PostMessage(FrameHandle(), WM_TRELLAN_CLOSE_CALL, 0, 0);
        return PumpUntil([this] { return closed_; });
    }

    // The end of a running program: closed if it has not, then the exit steps. The exit code, or
    // -1 when it did not run.
    int Stop() {
        if (!running_) return -1;
        EXPECT_TRUE(Close()) << "the frame did not close";
        running_ = false;
        return program_->Finish();
    }

    // A TrellanPing over the transport, as a client program makes it.
    bool Ping() {
        platform::rpc::RpcClient client(TrellanRpcInterface());
        return PingTrellan(client);
    }

    ManagerProgram& Program() { return *program_; }
    CTrellan32App& App() { return program_->App(); }
    CMainFrame& Frame() { return *App().Frame(); }
    HWND FrameHandle() { return App().Frame() ? App().Frame()->handle() : 0; }
    bool Closed() const { return closed_; }
    bool Running() const { return running_; }
    const StderrCapture& Err() const { return *err_; }

    testing_platform::Watchdog watchdog_{std::chrono::seconds(110)};

private:
    std::string base_;
    std::unique_ptr<StderrCapture> err_;
    std::unique_ptr<ManagerProgram> program_;
    bool running_ = false;
    bool closed_ = false;
};

}  // namespace trellan::test
