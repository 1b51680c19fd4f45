// A private suite directory for one test: TKV_HOME points at a fresh temporary
// folder and TKV_DATA_DIR at an empty one, so nothing of the user's is touched and
// nothing is copied in unless the test asks for it.
#pragma once

#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tkvtest {

inline void RemoveTree(const std::string& path) {
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

class TempSuite {
public:
    TempSuite() {
        // Under the test process's own temporary folder (TMPDIR), which goes with the process.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tkv-test-XXXXXX").string();
        const char* d = mkdtemp(tmpl.data());
        EXPECT_NE(d, nullptr);
        root_ = d ? d : "/tmp";
        home_ = root_ + "/home";
        data_ = root_ + "/data";
        mkdir(home_.c_str(), 0755);
        mkdir(data_.c_str(), 0755);
        setenv("TKV_HOME", home_.c_str(), 1);
        setenv("TKV_DATA_DIR", data_.c_str(), 1);
    }
    ~TempSuite() {
        unsetenv("TKV_HOME");
        unsetenv("TKV_DATA_DIR");
        RemoveTree(root_);
    }
    TempSuite(const TempSuite&) = delete;
    TempSuite& operator=(const TempSuite&) = delete;

    const std::string& root() const { return root_; }
    const std::string& home() const { return home_; }
    const std::string& data() const { return data_; }

    static void Write(const std::string& path, const std::string& content) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << content;
    }
    static std::string Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static bool Exists(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }

private:
    std::string root_, home_, data_;
};

}  // namespace tkvtest
