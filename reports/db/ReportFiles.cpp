/*
 * Completes the file names a user gives and writes the saved report, either as a block-by-block
 * copy of the database file or as CSV text built from the Account rows. Both writers first make
 * sure that their source can be read, and only then open and empty the destination through the
 * same two helpers, so a missing source leaves an old file untouched. Failures come back as result
 * codes, with no message shown here.
 */
#include "ReportFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace lorrim {

namespace {

std::string TrimTrailingBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The folder part (with its '/') and the file name.
std::pair<std::string, std::string> Split(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return {std::string(), name};
    return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

// Writes all of the bytes; false on any failed or short write.
bool WriteAll(int fd, const char* data, std::size_t size) {
    // A write may take fewer bytes than asked: of 1000 bytes with 600 taken, the next round offers
    // the last 400.
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Opens for writing, created 0600; an existing file is not truncated here.
int OpenDestination(const std::string& path) {
    // O_TRUNC is left out so that a caller can take its lock before the old content goes. The mode
    // given to open counts only for a new file, hence the fchmod for an existing one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::fchmod(fd, 0600);
    return fd;
}

// Empties a regular file; anything else (a device) has nothing to cut.
bool Truncate(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) == 0;
}

}  // namespace

// "/r/My.Report.TXT" becomes "/r/my.mdb": the folder keeps its case, and the name is cut at its
// first dot. "a.mdb.bak" holds ".mdb" and stays as it is. Completing a completed name changes
// nothing, so callers may do it twice.
std::string CompleteDatabaseName(const std::string& name) {
    auto [folder, file] = Split(TrimTrailingBlanks(name));
    for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (file.find(".mdb") == std::string::npos) {
        const std::size_t dot = file.find('.');
        if (dot != std::string::npos) file.erase(dot);
        file += ".mdb";
    }
    return folder + file;
}

std::string CompleteCsvName(const std::string& name) {
    auto [folder, file] = Split(TrimTrailingBlanks(name));
    if (file.find('.') == std::string::npos) file += ".csv";
    return folder + file;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The two names must not lead to the same file, because emptying the destination would empty the
// source before it is read; callers test this with SameFile. A failed read is reported as
// WriteFailed too.
CopyResult CopyDatabaseFile(const std::string& source, const std::string& destination) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return CopyResult::SourceOpenFailed;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return CopyResult::SourceOpenFailed;
    }
    const int out = OpenDestination(destination);
    if (out < 0 || !Truncate(out)) {
        if (out >= 0) ::close(out);
        ::close(in);
        return CopyResult::DestinationOpenFailed;
    }
    char block[1024];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!WriteAll(out, block, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts.
    if (::close(out) != 0) ok = false;
    return ok ? CopyResult::Ok : CopyResult::WriteFailed;
}

namespace {

// Inner quotes are doubled: a"b is written as "a""b". A field without special characters goes out
// bare.
void AppendField(std::string& out, const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendFlag(std::string& out, bool flag, const std::string& text) {
    out += flag ? "true," : "false,";
    AppendField(out, text);
}

}  // namespace

// The order here has to match kCsvHeaderLine, since nothing else ties a value to its column.
void AppendCsvRow(std::string& out, const CAccountSet& r) {
    out += std::to_string(r.m_Account);
    out += ',';
    out += std::to_string(r.m_AccountType);
    out += ',';
    AppendField(out, r.m_AccountTypeStr);
    out += ',';
    AppendField(out, r.m_PIN);
    out += ',';
    out += std::to_string(r.m_TopStop);
    out += ',';
    out += std::to_string(r.m_CurrentCount);
    out += ',';
    AppendFlag(out, r.m_ZNA, r.m_ZNAStr);
    out += ',';
    AppendFlag(out, r.m_KOSA, r.m_KOSAStr);
    out += ',';
    AppendFlag(out, r.m_GeneralAccount, r.m_GeneralAccountStr);
    out += "\r\n";
}

CsvResult ExportAccountsCsv(Database& db, const std::string& destination) {
    if (!db.Open()) return CsvResult::DatabaseError;
    Statement count(db.Handle(), "SELECT COUNT(*) FROM Account");
    if (!count.Ok() || count.Step() != SQLITE_ROW) return CsvResult::DatabaseError;
    const sqlite3_int64 expected = sqlite3_column_int64(count.Get(), 0);
    Statement rows(db.Handle(),
                   "SELECT Account, AccountType, AccountTypeStr, PIN, TopStop, CurrentCount, ZNA, ZNAStr, "
                   "KOSA, KOSAStr, GeneralAccount, GeneralAccountStr FROM Account ORDER BY rowid");
    if (!rows.Ok()) return CsvResult::DatabaseError;
    // The first row is fetched before the destination is opened, so a failing query leaves that
    // file alone. An empty table gives SQLITE_DONE, and the export is then the header line only.
    int rc = rows.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return CsvResult::DatabaseError;

    const int fd = OpenDestination(destination);
    if (fd < 0) return CsvResult::FileError;
    // Locking comes before truncating, so a file that another process holds locked is not emptied.
    // The lock goes when fd is closed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !Truncate(fd)) {
        ::close(fd);
        return CsvResult::FileError;
    }
    // Written in large blocks, never per row.
    constexpr std::size_t kBlock = 64 * 1024;
    std::string out;
    out.reserve(kBlock * 2);
    out += kCsvHeaderLine;
    out += "\r\n";
    // Serves only as a holder for the fields of one row; it is never opened, so it prepares no
    // insert.
    CAccountSet row(db);
    sqlite3_int64 written = 0;
    bool ok = true;
    auto text = [&](int column) {
        // The text is fetched before its length, so that sqlite3_column_bytes counts the converted
        // UTF-8 form. A NULL column gives an empty string.
        const unsigned char* t = sqlite3_column_text(rows.Get(), column);
        return std::string(t ? reinterpret_cast<const char*>(t) : "",
                           static_cast<std::size_t>(sqlite3_column_bytes(rows.Get(), column)));
    };
    while (ok && rc == SQLITE_ROW) {
        sqlite3_stmt* s = rows.Get();
        row.m_Account = sqlite3_column_int(s, 0);
        row.m_AccountType = sqlite3_column_int(s, 1);
        row.m_AccountTypeStr = text(2);
        row.m_PIN = text(3);
        row.m_TopStop = sqlite3_column_int64(s, 4);
        row.m_CurrentCount = sqlite3_column_int64(s, 5);
        row.m_ZNA = sqlite3_column_int(s, 6) != 0;
        row.m_ZNAStr = text(7);
        row.m_KOSA = sqlite3_column_int(s, 8) != 0;
        row.m_KOSAStr = text(9);
        row.m_GeneralAccount = sqlite3_column_int(s, 10) != 0;
        row.m_GeneralAccountStr = text(11);
        AppendCsvRow(out, row);
        ++written;
        if (out.size() >= kBlock) {
            ok = WriteAll(fd, out.data(), out.size());
            out.clear();
        }
        rc = rows.Step();
    }
    // A failed write ends the loop with ok false and is reported as FileError, whatever the
    // query's last code was.
    const bool databaseFailed = ok && rc != SQLITE_DONE;
    if (ok && !databaseFailed) ok = WriteAll(fd, out.data(), out.size());
    if (::close(fd) != 0) ok = false;
    if (databaseFailed) return CsvResult::DatabaseError;
    if (!ok) return CsvResult::FileError;
    return written >= expected ? CsvResult::Ok : CsvResult::DatabaseError;
}

}  // namespace lorrim
