// A buffered text file read line by line in text mode: CR LF reads as LF before
// the line length is counted, as the Windows run time does.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace platform {

// Raised when a file cannot be opened or read. cause is the errno value.
class FileError : public std::runtime_error {
public:
    FileError(int cause, const std::string& path);
    int cause() const { return cause_; }
    const std::string& path() const { return path_; }

private:
    int cause_;
    std::string path_;
};

class TextFile {
public:
    TextFile() = default;
    // Opens for reading; the path is translated (paths.h). Throws FileError.
    explicit TextFile(const std::string& path);
    virtual ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Like fgets: at most size - 1 characters, up to and including the next newline.
    // Returns buffer, or nullptr at the end of the file. Throws FileError on a read error.
    virtual char* ReadString(char* buffer, unsigned size);

    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& FilePath() const { return path_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

}  // namespace platform
