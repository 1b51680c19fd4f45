// A registry store: the per-user registry as an INI file in the suite directory
// ("registry.ini"), one section per key path ("HKEY_CURRENT_USER\Software\..."),
// one line per value ("Name=sz:\"text\"", "expand_sz:", "dword:"). Key paths and
// value names ignore letter case, as in the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegDword = 4;

constexpr int32_t kErrorSuccess = 0;
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorMoreData = 234;

constexpr const char* kCurrentUser = "HKEY_CURRENT_USER";

// The text the system gives for an error code (for message boxes).
std::string SystemErrorText(int32_t code);

class RegistryKey {
public:
    // Opens an existing key for reading; nothing when it does not exist.
    static std::optional<RegistryKey> Open(const std::string& root, const std::string& path);

    // Copies the value into data as the registry does: for text types the terminator
    // is counted in *size. Returns kErrorSuccess, kErrorFileNotFound for a missing
    // value, or kErrorMoreData when the value does not fit *size bytes (*size then
    // holds the size needed and data is left unchanged). Expandable text is returned
    // unexpanded.
    int32_t QueryValue(const std::string& name, uint32_t* type, char* data, uint32_t* size) const;

    const std::string& section() const { return section_; }

private:
    RegistryKey(std::string file, std::string section) : file_(std::move(file)), section_(std::move(section)) {}
    std::string file_;
    std::string section_;
};

// Writes one value (creating the key); text for kRegSz/kRegExpandSz, decimal for
// kRegDword. A null value deletes it. Returns true on success. This is what a
// session-control program, or a test, uses to fill the store.
bool RegistrySetValue(const std::string& root, const std::string& path, const std::string& name, uint32_t type,
                      const char* value);

// The store's file.
std::string RegistryFile();

}  // namespace platform
