// A comma-separated text file read line by line and field by field. Each table
// derives from it and implements Load.
#pragma once

#include "platform/text_file.h"

#include <string>

class CCsvFile : public platform::TextFile {
public:
    static constexpr unsigned kLineBufferSize = 128;

    // Opens the file for reading; throws platform::FileError when it cannot.
    explicit CCsvFile(const std::string& path);
    ~CCsvFile() override = default;

    // At most size - 1 characters up to and including the next newline; the text read
    // becomes the current line and the field position goes back to 0. Returns buffer,
    // or nullptr at the end of the file. Throws platform::FileError on a read error.
    char* ReadString(char* buffer, unsigned size) override;

    // The next field of the current line: the text up to the next comma, else up to
    // the newline. When neither follows, or the delimiter stands first, the field is
    // empty and the position does not move, so a line's last field is read only when
    // a comma or newline ends it, and every field after an empty one is empty too.
    std::string NextField();

    // Reads the whole table; returns the number of rows.
    virtual int Load() = 0;

    const std::string& CurrentLine() const { return line_; }
    const std::string& TablePath() const { return tablePath_; }

protected:
    unsigned LineBufferSize() const { return bufferSize_; }

private:
    std::string line_;
    unsigned bufferSize_ = kLineBufferSize;
    size_t position_ = 0;
    std::string tablePath_;
};
