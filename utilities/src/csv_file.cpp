/*
 * Keeps a copy of the latest line and cuts fields from it with a moving position, so each
 * ReadString call discards the fields left unread.
 */
#include "utilities/CsvFile.h"

CCsvFile::CCsvFile(const std::string& path) : platform::TextFile(path), tablePath_(path) {}

char* CCsvFile::ReadString(char* buffer, unsigned size) {
    char* got = platform::TextFile::ReadString(buffer, size);
    line_ = got ? std::string(got) : std::string();
    position_ = 0;
    return got;
}

std::string CCsvFile::NextField() {
    if (position_ >= line_.size()) return {};
    size_t delim = line_.find(',', position_);
    if (delim == std::string::npos) delim = line_.find('\n', position_);
    if (delim == std::string::npos || delim == position_) return {};
    std::string field = line_.substr(position_, delim - position_);
    // Steps past the delimiter: after ab in "ab,c" the position is 3.
    position_ = delim + 1;
    return field;
}
