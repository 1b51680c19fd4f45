#pragma once
// A fixture base giving the test process, and the peers it starts, a suite and runtime
// directory of their own, removed afterwards, when the process's own are in force again.
#include <filesystem>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Helpers.h"
#include "PeerProcess.h"
#include "platform/RuntimeDir.h"

namespace testing_platform {

class PrivateDirsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tkv-pd-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        runtime_ = root_ + "/run";
        home_ = root_ + "/home";
        for (auto& [name, value] : saved_)
            if (const char* v = getenv(name)) value = v;
        platform::SetEnvironment("TKV_RUNTIME_DIR", runtime_.c_str());
        setenv("TKV_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) platform::SetEnvironment(name, value ? value->c_str() : nullptr);
        std::string cmd = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
        (void)!std::system(cmd.c_str());
    }
    std::unique_ptr<PeerProcess> StartPeer() {
        auto p =
            std::make_unique<PeerProcess>(std::vector<std::string>{"TKV_RUNTIME_DIR=" + runtime_, "TKV_HOME=" + home_});
        EXPECT_TRUE(p->Started());
        return p;
    }

    Watchdog watchdog_{std::chrono::seconds(100)};
    std::string root_, runtime_, home_;
    // The process's own, put back at the end (none: unset).
    std::pair<const char*, std::optional<std::string>> saved_[2] = {{"TKV_RUNTIME_DIR", {}}, {"TKV_HOME", {}}};
};

}  // namespace testing_platform
