// libFuzzer target: the profile engine on arbitrary file text. The input is five NUL-ended
// fields (section, key, value, a second section, a second key) and then the file's text. The
// target reads both keys, writes the value to the first, and checks that the next read of the
// first gives the value written (trimmed, one pair of quotes removed, as every read does) and
// that the second key, when it names another entry, reads as it did before.
#include "platform/profile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// The scratch folder, removed when the run ends.
std::string& ScratchDir() {
    static std::string dir;
    return dir;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string StripQuotes(const std::string& v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

const std::string& FilePath() {
    static const std::string path = [] {
        char dir[] = "/tmp/profile_fuzz.XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        ScratchDir() = dir;
        std::atexit([] { std::filesystem::remove_all(ScratchDir()); });
        return std::string(dir) + "/fuzz.ini";
    }();
    return path;
}

void WriteFile(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (!text.empty() && write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string fields[5];
    size_t pos = 0;
    for (std::string& f : fields) {
        while (pos < size && data[pos] != 0) f += char(data[pos++]);
        if (pos++ >= size) return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + pos, size - pos);
    const std::string& section = fields[0];
    const std::string& key = fields[1];
    const std::string& value = fields[2];
    const std::string& section2 = fields[3];
    const std::string& key2 = fields[4];

    const std::string& path = FilePath();
    WriteFile(path, text);
    using namespace platform::profile;
    std::optional<std::string> raw = ReadRawValue(path, section, key);
    std::optional<std::string> read = ReadValue(path, section, key);
    if (raw.has_value() != read.has_value() || (raw && *read != StripQuotes(*raw))) std::abort();
    std::optional<std::string> other = ReadValue(path, section2, key2);

    if (!WriteValue(path, section.c_str(), key.c_str(), value.c_str())) {
        // A refused write leaves the file as it was.
        if (ReadValue(path, section, key) != read) std::abort();
        return 0;
    }
    std::optional<std::string> back = ReadValue(path, section, key);
    if (!back || *back != StripQuotes(Trim(value))) std::abort();
    bool sameEntry = Lower(Trim(section)) == Lower(Trim(section2)) && Lower(Trim(key)) == Lower(Trim(key2));
    if (!sameEntry && ReadValue(path, section2, key2) != other) std::abort();
    return 0;
}
