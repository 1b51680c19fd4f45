// Shared pieces of the tests that run the tool's real windows in the test process against the
// real interface manager: a bounded wait that keeps Qt's loop running, the managers this
// process's tool launched (found by the runtime directory in their environment), and the suite
// directory as a new installation fills it.
#pragma once

#include <QApplication>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures.h"
#include "Processes.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/qt/QtBridge.h"
#include "qt_app.h"

namespace lorrim::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The managers this process's tool launched.
inline std::vector<pid_t> Managers(const std::string& runtime) { return ProcessesOf(runtime, "Trellan32"); }

// Ends every manager still running when the test ends, by pid.
struct EndManagers {
    std::string runtime;
    ~EndManagers() {
        for (pid_t pid : Managers(runtime)) ::kill(pid, SIGKILL);
    }
};

// This process's suite directory (its own, set for every test process) filled from the data
// directory, with the report database provided.
inline std::string PrepareSuite() {
    tkvtest::EnsureApp();
    platform::qt::InstallQtBridge();
    const std::string home = platform::SuiteDirectory();
    fs::copy(TKV_DATA_DIR, home, fs::copy_options::recursive | fs::copy_options::skip_existing);
    std::string reason;
    EXPECT_TRUE(SetUpReportDatabase(home, &reason)) << reason;
    setenv("TKV_INSTALL_DIR", fs::path(TKV_LORRIM).parent_path().c_str(), 1);
    return home;
}

}  // namespace lorrim::test
