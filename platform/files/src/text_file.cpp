/*
 * Reads a text file line by line through a stdio stream and reports failures to open or read as
 * FileError, which carries the errno value and the path. The path is translated first, so messages
 * show the translated one. The stream belongs to the object; after Close, reads return null.
 */
#include "platform/text_file.h"

#include "platform/paths.h"

#include <cerrno>
#include <cstring>

namespace platform {

FileError::FileError(int cause, const std::string& path)
    : std::runtime_error(path + ": " + std::strerror(cause)), cause_(cause), path_(path) {}

TextFile::TextFile(const std::string& path) : path_(TranslatePath(path)) {
    file_ = std::fopen(path_.c_str(), "re");
    if (!file_) throw FileError(errno, path_);
}

TextFile::~TextFile() { Close(); }

void TextFile::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

// Works like fgets, but stores CR LF as a single '\n' and keeps a lone CR. Long lines come in
// pieces: with size 4, "abcdef\n" gives "abc", "def" and "\n". Null means that nothing was stored.
char* TextFile::ReadString(char* buffer, unsigned size) {
    if (!file_ || !buffer || size == 0) return nullptr;
    unsigned n = 0;
    while (n + 1 < size) {
        // Cleared so that an old errno is not taken for the cause of a read error; EIO stands in
        // when none is set.
        errno = 0;
        int c = std::getc(file_);
        if (c == EOF) {
            if (std::ferror(file_)) {
                int cause = errno ? errno : EIO;
                std::clearerr(file_);
                throw FileError(cause, path_);
            }
            break;
        }
        if (c == '\r') {
            int next = std::getc(file_);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, file_);
            } else if (std::ferror(file_)) {
                int cause = errno ? errno : EIO;
                std::clearerr(file_);
                throw FileError(cause, path_);
            }
        }
        buffer[n++] = char(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n == 0 ? nullptr : buffer;
}

}  // namespace platform
