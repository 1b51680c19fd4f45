#pragma once
// What the stamp tests share: the built files' paths (from the build), a file's bytes, a private
// scratch folder, and the version program's expected entries.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testing_verstamp {

std::vector<std::uint8_t> FileBytes(const std::string& path);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A folder of the test's own under the test process's TKV_HOME, removed when the object goes.
class Scratch {
public:
    Scratch();
    ~Scratch();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The string table WFL_VER32 must carry, in order.
std::vector<std::pair<std::string, std::string>> ProgramStrings();

// The fixed part every deliverable carries, as its 52 bytes.
std::vector<std::uint8_t> ReleaseFixedBytes();

}  // namespace testing_verstamp
