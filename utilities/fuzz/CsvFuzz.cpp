// libFuzzer target: the comma-separated reader on arbitrary file text. The first byte picks the
// line buffer's size; the rest is the file. Every line read is shorter than the buffer, the
// lines put together are the file with CR LF read as LF (when it holds no NUL, which ends a line's
// text), and the fields of a line are its text up to each comma or newline, in order.
#include "utilities/CsvFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The scratch folder, removed when the run ends.
std::string& ScratchDir() {
    static std::string dir;
    return dir;
}

const std::string& FilePath() {
    static const std::string path = [] {
        char dir[] = "/tmp/csv_fuzz.XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        ScratchDir() = dir;
        std::atexit([] { std::filesystem::remove_all(ScratchDir()); });
        return std::string(dir) + "/fuzz.csv";
    }();
    return path;
}

class Reader : public CCsvFile {
public:
    using CCsvFile::CCsvFile;
    int Load() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Size 1 holds only the terminator and reads nothing, as fgets does.
    const unsigned bufferSize = 2 + data[0] % (CCsvFile::kLineBufferSize - 1);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string& path = FilePath();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (!text.empty() && write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
    close(fd);

    std::string expected;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) expected += text[i];
    const bool hasNul = text.find('\0') != std::string::npos;

    Reader reader(path);
    char buffer[CCsvFile::kLineBufferSize];
    std::string joined;
    size_t lines = 0;
    while (reader.ReadString(buffer, bufferSize)) {
        if (++lines > text.size()) std::abort();  // every line takes at least one byte
        const std::string& line = reader.CurrentLine();
        if (line.size() + 1 > bufferSize) std::abort();
        size_t nl = line.find('\n');
        if (nl != std::string::npos && nl + 1 != line.size()) std::abort();
        joined += line;
        size_t at = 0;
        for (std::string field = reader.NextField(); !field.empty(); field = reader.NextField()) {
            if (line.compare(at, field.size(), field) != 0) std::abort();
            at += field.size();
            if (at >= line.size() || (line[at] != ',' && line[at] != '\n')) std::abort();
            if (field.find(',') != std::string::npos || field.find('\n') != std::string::npos) std::abort();
            ++at;
        }
        if (!reader.NextField().empty()) std::abort();  // an empty field is the end of the line
    }
    if (!hasNul && joined != expected) std::abort();
    return 0;
}
