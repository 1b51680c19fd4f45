/*
 * Serves INI-style settings files to the three profile calls at the end. A file name goes through
 * ResolveFileName first; a read then loads the whole file, splits it into lines and searches the
 * first section of the wanted name. A write does the same under a lock, edits the list of lines
 * and puts the joined result in place by a rename. Nothing is cached between calls, so a change on
 * disk shows at the next read. Readers take no lock, because the rename leaves them either the old
 * content or the new.
 */
#include "platform/profile.h"

#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::profile {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Folds A to Z only, whatever the locale, so bytes outside ASCII have to match exactly in
// SameName.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Removes one pair of equal quotes, single or double. A lone quote or a mixed pair such as "a'
// stays as it is.
std::string StripQuotes(const std::string& v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// One line of the file as read: its text without the line end, and the end itself.
struct Line {
    std::string text;
    std::string end;
};

enum class Kind { Other, Section, Entry };

struct Parsed {
    Kind kind = Kind::Other;
    std::string name;   // section or key name, trimmed
    std::string value;  // entry value, trimmed
};

// Blank lines, lines starting with ';' and lines without '=' come back as Other, which lookups
// pass over and the writer keeps. The first '=' splits an entry, so "a = b=c" gives the name "a"
// and the value "b=c".
Parsed Parse(const std::string& text) {
    Parsed p;
    size_t b = 0;
    while (b < text.size() && IsBlank(text[b])) ++b;
    if (b == text.size() || text[b] == ';') return p;
    if (text[b] == '[') {
        // Without a closing bracket the rest of the line is the name; text after the bracket is
        // ignored.
        size_t close = text.find(']', b + 1);
        p.kind = Kind::Section;
        p.name = Trim(text.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1));
        return p;
    }
    size_t eq = text.find('=', b);
    if (eq == std::string::npos) return p;
    p.kind = Kind::Entry;
    p.name = Trim(text.substr(b, eq - b));
    p.value = Trim(text.substr(eq + 1));
    return p;
}

// A missing file is not an error: the result is true with exists false, which lets WriteValue
// create the file. False means that the file could not be opened for another reason or that a read
// failed.
bool ReadAll(const std::string& path, std::string& out, bool& exists) {
    out.clear();
    exists = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
    exists = true;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        out.append(buf, size_t(n));
    }
    close(fd);
    return true;
}

// Joining text and end of each line gives the content back byte for byte, so WriteValue leaves
// lines it does not edit unchanged. For example "a\r\nb" becomes "a" with the end "\r\n" and "b"
// with an empty end.
std::vector<Line> SplitLines(const std::string& content) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        size_t stop = nl == std::string::npos ? content.size() : nl;
        // The test against pos keeps an empty line from looking at a character before its own
        // start.
        bool cr = stop > pos && content[stop - 1] == '\r';
        Line l;
        l.text.assign(content, pos, stop - pos - (cr ? 1 : 0));
        if (nl != std::string::npos)
            l.end = cr ? "\r\n" : "\n";
        else if (cr)
            l.end = "\r";
        pos = nl == std::string::npos ? content.size() : nl + 1;
        lines.push_back(std::move(l));
    }
    return lines;
}

// Section and key names are looked up trimmed, as the writer stores them.
std::optional<std::string> Find(const std::string& path, const std::string& sectionName, const std::string& keyName) {
    const std::string section = Trim(sectionName), key = Trim(keyName);
    std::string content;
    bool exists = false;
    // An unreadable file and a missing one look the same to the caller: no value.
    if (!ReadAll(path, content, exists) || !exists) return std::nullopt;
    bool inSection = false, seenSection = false;
    for (const Line& l : SplitLines(content)) {
        Parsed p = Parse(l.text);
        if (p.kind == Kind::Section) {
            // The first section of a name is the one that counts.
            if (inSection) return std::nullopt;
            inSection = !seenSection && SameName(p.name, section);
            if (inSection) seenSection = true;
        } else if (p.kind == Kind::Entry && inSection && SameName(p.name, key)) {
            // The first entry of a name wins over later duplicates in the section. An entry with
            // nothing after '=' gives an empty string, not nullopt.
            return p.value;
        }
    }
    return std::nullopt;
}

bool HasLineBreak(const char* s) { return s && (std::strchr(s, '\r') || std::strchr(s, '\n')); }

// Holds an exclusive flock on "<path>.lock" for the lifetime of the object.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        // The lock sits on a file of its own because WriteReplacing renames a new file over the
        // data file, and a lock on the old one would not stop a writer that opens the new one. The
        // lock file is left in place afterwards.
        fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Writes a temporary file in the same folder, so that the rename stays within one file system and
// replaces the target in one step. On failure the temporary file is removed and the target keeps
// its old content.
bool WriteReplacing(const std::string& path, const std::string& content, mode_t mode) {
    std::string tmpl = path + ".tmpXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; done < content.size();) {
        ssize_t w = write(fd, content.data() + done, content.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += size_t(w);
    }
    // mkstemp creates the file for its owner alone, so the wanted mode has to be set before the
    // rename.
    if (ok) fchmod(fd, mode);
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(name.data());
    return ok;
}

}  // namespace

// A bare name belongs to the suite directory. A drive path lands there too, without its drive:
// "c:\app\x.ini" becomes "app/x.ini" below it.
std::string ResolveFileName(const std::string& fileName) {
    if (IsBareName(fileName)) return SuiteDirectory() + "/" + fileName;
    return TranslatePath(fileName);
}

// Leaves quotes in place, for callers such as the registry that put a type marker before the
// quoted text.
std::optional<std::string> ReadRawValue(const std::string& path, const std::string& section, const std::string& key) {
    return Find(path, section, key);
}

std::optional<std::string> ReadValue(const std::string& path, const std::string& section, const std::string& key) {
    auto v = Find(path, section, key);
    if (v) *v = StripQuotes(*v);
    return v;
}

// A null key removes the whole section and a null value removes the one entry. The result is false
// for refused arguments and for failures of the lock, the read or the write.
bool WriteValue(const std::string& path, const char* section, const char* key, const char* value) {
    if (!section || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    // Parse ends a section name at the first ']', so such a name could not be found again.
    if (std::strchr(section, ']')) return false;
    std::string sectionName = Trim(section);
    std::string keyName = key ? Trim(key) : std::string();
    // The key as stored: blanks before '[' or ';' would not keep it from reading as a section
    // or a comment.
    if (key && (keyName.empty() || keyName.find('=') != std::string::npos || keyName[0] == '[' || keyName[0] == ';'))
        return false;

    // Taken before the read and held until the new file is in place; otherwise two writers could
    // start from the same content and one change would be lost.
    FileLock lock(path);
    if (!lock.held()) return false;
    std::string content;
    bool exists = false;
    if (!ReadAll(path, content, exists)) return false;
    // The rename brings in a new file, so the mode of the old one is carried over; 0644 is for a
    // file that did not exist.
    mode_t mode = 0644;
    if (exists) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    }
    std::vector<Line> lines = SplitLines(content);
    // New lines end as the file's first ended line does. A last line ending in a bare CR is not
    // ended: a line written after it would read as part of it.
    auto ended = [](const Line& l) { return l.end.find('\n') != std::string::npos; };
    std::string eol = "\n";
    for (const Line& l : lines)
        if (ended(l)) {
            eol = l.end;
            break;
        }

    // Locate the first section of that name and its extent.
    size_t secStart = lines.size(), secEnd = lines.size();
    // While secStart equals lines.size() no match has been found. The section runs from its header
    // up to the next header of any name, or to the end of the file.
    for (size_t i = 0; i < lines.size(); ++i) {
        Parsed p = Parse(lines[i].text);
        if (p.kind != Kind::Section) continue;
        if (secStart == lines.size()) {
            if (SameName(p.name, sectionName)) secStart = i;
        } else {
            secEnd = i;
            break;
        }
    }

    bool changed = false;
    if (!key) {
        if (secStart < lines.size()) {
            // Comments and blank lines up to the next header go with the section.
            lines.erase(lines.begin() + long(secStart), lines.begin() + long(secEnd));
            changed = true;
        }
    } else {
        size_t found = lines.size();
        // Follows the last line of the section that is not blank, starting at the header, so that
        // a new entry goes above the blank lines that separate it from the next section.
        size_t lastContent = secStart;
        if (secStart < lines.size()) {
            for (size_t i = secStart + 1; i < secEnd; ++i) {
                Parsed p = Parse(lines[i].text);
                if (!Trim(lines[i].text).empty()) lastContent = i;
                if (p.kind == Kind::Entry && SameName(p.name, keyName)) {
                    found = i;
                    break;
                }
            }
        }
        if (!value) {
            if (found < lines.size()) {
                lines.erase(lines.begin() + long(found));
                changed = true;
            }
        } else if (found < lines.size()) {
            // Keep the key as the file spells it; replace the value.
            std::string text = lines[found].text;
            size_t b = 0;
            while (b < text.size() && IsBlank(text[b])) ++b;
            std::string existingKey = Trim(text.substr(b, text.find('=', b) - b));
            lines[found].text = existingKey + "=" + value;
            // A last line without an end gets one when its value is replaced.
            if (lines[found].end.empty()) lines[found].end = eol;
            changed = true;
        } else if (secStart < lines.size()) {
            if (!ended(lines[lastContent])) lines[lastContent].end = eol;
            lines.insert(lines.begin() + long(lastContent) + 1, Line{keyName + "=" + value, eol});
            changed = true;
        } else {
            // The old last line needs an end first, or the new header would be joined to its text.
            if (!lines.empty() && !ended(lines.back())) lines.back().end = eol;
            lines.push_back(Line{"[" + sectionName + "]", eol});
            lines.push_back(Line{keyName + "=" + value, eol});
            changed = true;
        }
    }
    // Removing something that is not there counts as success and leaves the settings file
    // untouched.
    if (!changed) return true;
    std::string out;
    for (const Line& l : lines) out += l.text + l.end;
    return WriteReplacing(path, out, mode);
}

}  // namespace platform::profile

namespace {

// Cuts the text to fit and always ends it with a NUL when there is room for one. With size 5,
// "abcdef" is stored as "abcd" and the result is 4.
size_t CopyCut(const std::string& text, char* buffer, uint32_t size) {
    if (!buffer || size == 0) return 0;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

}  // namespace

// The default is used when an argument is null or the entry is missing, but not when the entry is
// there with an empty value. Blanks at the end of the default are dropped. The result is the
// length stored, without the NUL.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 uint32_t size, const char* fileName) {
    std::optional<std::string> v;
    if (section && key && fileName)
        v = platform::profile::ReadValue(platform::profile::ResolveFileName(fileName), section, key);
    if (!v) {
        std::string d = defaultValue ? defaultValue : "";
        while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.pop_back();
        v = d;
    }
    return uint32_t(CopyCut(*v, buffer, size));
}

// Reads an optional sign and the leading decimal digits, and stops at the first other character:
// "12abc" gives 12, and "abc" gives 0 rather than the default. Only a missing or empty value gives
// the default.
int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* fileName) {
    if (!section || !key || !fileName) return defaultValue;
    auto v = platform::profile::ReadValue(platform::profile::ResolveFileName(fileName), section, key);
    if (!v || v->empty()) return defaultValue;
    const std::string& s = *v;
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        n = n * 10 + (s[i] - '0');
        // Once past the 32-bit range n is put back to 2^32 after each digit, so the next
        // multiplication by ten stays well within 64 bits.
        if (n > int64_t(UINT32_MAX)) n = int64_t(UINT32_MAX) + 1;  // saturate; no overflow
    }
    if (negative) n = -n;
    // Wraps to 32 bits as the Windows call does.
    return int32_t(uint32_t(uint64_t(n)));
}

int32_t WritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName) {
    if (!fileName) return 0;
    return platform::profile::WriteValue(platform::profile::ResolveFileName(fileName), section, key, value) ? 1 : 0;
}
