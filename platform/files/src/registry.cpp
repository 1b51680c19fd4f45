/*
 * Keeps a registry in an INI file in the suite directory, on top of the profile functions. A key
 * is a section named by its root and path joined with backslashes, and a value is an entry of the
 * form type:payload. Open only checks that the section header exists; QueryValue then reads the
 * file anew at each call and turns the payload into bytes. RegistrySetValue builds the stored text
 * and leaves locking and replacing the file to the profile writer.
 */
#include "platform/registry.h"

#include "platform/paths.h"
#include "platform/profile.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Backslashes around the path are dropped so that different spellings meet in one section: with
// the root "ROOT", both "\A\B\" and "A\B" give "ROOT\A\B". An empty path names the root itself.
std::string SectionOf(const std::string& root, const std::string& path) {
    std::string p = path;
    while (!p.empty() && p.front() == '\\') p.erase(0, 1);
    while (!p.empty() && p.back() == '\\') p.pop_back();
    return p.empty() ? root : root + "\\" + p;
}

// The prefix has to be in lower case, since only the characters of s are folded. rest is set on a
// match alone.
bool StartsWithNoCase(const std::string& s, const char* prefix, size_t& rest) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    rest = n;
    return true;
}

// Splits a stored value "type:payload" into its type and payload.
void Decode(const std::string& raw, uint32_t& type, std::string& payload) {
    size_t rest = 0;
    if (StartsWithNoCase(raw, "expand_sz:", rest)) {
        type = kRegExpandSz;
    } else if (StartsWithNoCase(raw, "sz:", rest)) {
        type = kRegSz;
    } else if (StartsWithNoCase(raw, "dword:", rest)) {
        type = kRegDword;
    } else {
        // Without a known marker the whole text is the payload: plain "hello" comes back as
        // "hello" with the type kRegNone.
        type = kRegNone;
        rest = 0;
    }
    payload = raw.substr(rest);
    if (payload.size() >= 2 && payload.front() == '"' && payload.back() == '"')
        payload = payload.substr(1, payload.size() - 2);
}

// Finds a section even when it holds no entries, which a lookup of a value could not tell from a
// missing one. Names are trimmed and compared without regard to case, as the profile reader does.
bool SectionExists(const std::string& file, const std::string& section) {
    // A key exists when its section has a header; probe through a marker-free read.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string content;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) content.append(buf, size_t(n));
    close(fd);
    auto lower = [](std::string s) {
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::string want = lower(section);
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        std::string line = content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? content.size() : nl + 1;
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] != '[') continue;
        size_t e = line.find(']', b);
        std::string name = line.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
        size_t s = name.find_first_not_of(" \t"), t = name.find_last_not_of(" \t");
        name = s == std::string::npos ? std::string() : name.substr(s, t - s + 1);
        if (lower(name) == want) return true;
    }
    return false;
}

}  // namespace

std::string SystemErrorText(int32_t code) {
    switch (code) {
        case 0: return "The operation completed successfully.";
        case 2: return "The system cannot find the file specified.";
        case 3: return "The system cannot find the path specified.";
        case 5: return "Access is denied.";
        case 8: return "Not enough memory resources are available to process this command.";
        case 234: return "More data is available.";
        default: return "Unknown error " + std::to_string(code) + ".";
    }
}

std::string RegistryFile() { return SuiteDirectory() + "/registry.ini"; }

std::optional<RegistryKey> RegistryKey::Open(const std::string& root, const std::string& path) {
    std::string file = RegistryFile();
    std::string section = SectionOf(root, path);
    if (!SectionExists(file, section)) return std::nullopt;
    return RegistryKey(file, section);
}

// size holds the room in data on entry and the bytes needed on return. The string "abc" needs 4
// bytes with its NUL; given room for 3, the call returns kErrorMoreData, sets size to 4 and leaves
// data alone. The type is already set by then.
int32_t RegistryKey::QueryValue(const std::string& name, uint32_t* type, char* data, uint32_t* size) const {
    auto raw = profile::ReadRawValue(file_, section_, name);
    if (!raw) return kErrorFileNotFound;
    uint32_t t = kRegNone;
    std::string payload;
    Decode(*raw, t, payload);
    if (type) *type = t;
    std::string bytes;
    if (t == kRegDword) {
        // Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, and "010" gives 8.
        // Text that does not start with a number gives 0.
        uint32_t v = uint32_t(std::strtoul(payload.c_str(), nullptr, 0));
        bytes.assign(reinterpret_cast<const char*>(&v), sizeof v);
    } else {
        bytes = payload;
        bytes.push_back('\0');
    }
    // Without a size the room in data is unknown, so nothing is copied and the caller learns only
    // the type and that the value exists.
    if (!size) return kErrorSuccess;
    if (bytes.size() > *size) {
        *size = uint32_t(bytes.size());
        return kErrorMoreData;
    }
    if (data) std::memcpy(data, bytes.data(), bytes.size());
    *size = uint32_t(bytes.size());
    return kErrorSuccess;
}

// A null value deletes the entry whatever the type is. The result is false for a type not listed
// here and for what WriteValue refuses, such as a line break in the value or a name containing
// '='.
bool RegistrySetValue(const std::string& root, const std::string& path, const std::string& name, uint32_t type,
                      const char* value) {
    std::string stored;
    if (value) {
        switch (type) {
            // The quotes keep blanks at either end of the text, which the profile reader would
            // otherwise trim; Decode takes them off again.
            case kRegSz: stored = std::string("sz:\"") + value + "\""; break;
            case kRegExpandSz: stored = std::string("expand_sz:\"") + value + "\""; break;
            case kRegDword: stored = std::string("dword:") + value; break;
            default: return false;
        }
    }
    return profile::WriteValue(RegistryFile(), SectionOf(root, path).c_str(), name.c_str(),
                               value ? stored.c_str() : nullptr);
}

}  // namespace platform
