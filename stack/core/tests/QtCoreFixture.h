// The stack in Stand Alone mode with its dialogs, as the interface manager runs it: an offscreen
// Qt application whose thread (the test's) owns the core window and the client window, and a
// recording task in the Diag slot, so that what a dialog sends arrives as the machine would
// see it. The clock and read threads run freely on short real sleeps; every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "runtime/ServerTask.h"

namespace tkv::core::test {

// Takes the Diag program's calls: records each routine and its string argument, and answers
// with an empty result.
class RecordingDiagTask : public tkv::ServerTask {
public:
    struct Call {
        std::uint32_t routine;
        std::string text;  // the argument read as one XDR string
    };
    explicit RecordingDiagTask(tkv::proto::ProtocolStack& stack);
    void Run() override;
    std::vector<Call> Calls();

private:
    tkv::proto::ProtocolStack& stack_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

class QtCoreFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `action` on the GUI thread once the next modal loop runs (a dialog it opens included).
    static void Soon(std::function<void()> action);
    // Serves Qt's events and the thread's messages until `done` holds; false after 20 s.
    static bool WaitFor(const std::function<bool()>& done);

    std::string home;
    std::string transferDirectory;
    platform::RecordingMessageBoxes boxes;
    ClientWindow client;
    FakeDriver driver{2};
    CoreHooks hooks;
    RecordingDiagTask* diag = nullptr;  // owned by the stack's Diag slot
    Watchdog watchdog{90};
};

}  // namespace tkv::core::test
