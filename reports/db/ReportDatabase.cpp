/*
 * Finds, creates, checks and rewrites the SQLite file behind the reports. A connect string gives a
 * data source name, the name a registry key, and the key's DBQ value the file path; the read-only
 * and read-write openings both go through that lookup and leave creation to SetUpReportDatabase.
 * RewriteReportTables puts one Database connection through a single transaction, in which two
 * record sets in turn prepare their insert, empty their table and refill it. Error texts are kept
 * in the Database object, so they outlive the statements that failed.
 */
#include "ReportDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"
#include "platform/registry.h"

namespace lorrim {

// Walks the parts between semicolons and returns the rest of the first one that begins with
// "DSN=", in upper or lower case. For "ODBC;DSN=X;" the parts are "ODBC" (0 to 4), then "DSN=X" (5
// to 10), which gives "X". Blanks are not trimmed, so " DSN=X" does not match.
std::string DataSourceFromConnect(const std::string& connect) {
    std::size_t start = 0;
    while (start <= connect.size()) {
        std::size_t end = connect.find(';', start);
        if (end == std::string::npos) end = connect.size();
        const std::string part = connect.substr(start, end - start);
        if (part.size() >= 4 && strncasecmp(part.c_str(), "DSN=", 4) == 0) return part.substr(4);
        start = end + 1;
    }
    return {};
}

std::string DataSourceKey(const std::string& dataSource) { return "SOFTWARE\\ODBC\\ODBC.INI\\" + dataSource; }

std::optional<std::string> DatabasePath(const std::string& dataSource) {
    if (dataSource.empty()) return std::nullopt;
    const auto key = platform::RegistryKey::Open(platform::kCurrentUser, DataSourceKey(dataSource));
    if (!key) return std::nullopt;
    std::uint32_t type = 0, size = 0;
    char probe[1];
    // Called with a size of 0 to learn how long the value is. Only a missing value ends the lookup
    // here; any other code is passed over, as the second call decides.
    int32_t rc = key->QueryValue("DBQ", &type, probe, &size);
    if (rc == platform::kErrorFileNotFound) return std::nullopt;
    std::string value(size ? size : 1, '\0');
    size = static_cast<std::uint32_t>(value.size());
    rc = key->QueryValue("DBQ", &type, value.data(), &size);
    if (rc != platform::kErrorSuccess || (type != platform::kRegSz && type != platform::kRegExpandSz))
        return std::nullopt;
    // Drops the first NUL and what follows it, so that neither a stored terminator nor unused
    // buffer bytes end up in the path.
    value.resize(std::strlen(value.c_str()));
    if (value.empty()) return std::nullopt;
    return platform::TranslatePath(value);
}

namespace {

// The columns of a table, as "name type" in order; empty when there is no such table.
std::vector<std::string> TableColumns(sqlite3* db, const char* table, int* rc) {
    std::vector<std::string> columns;
    sqlite3_stmt* s = nullptr;
    *rc = sqlite3_prepare_v2(db, "SELECT name, type FROM pragma_table_info(?)", -1, &s, nullptr);
    if (*rc == SQLITE_OK) *rc = sqlite3_bind_text(s, 1, table, -1, SQLITE_STATIC);
    // Each row puts rc back to SQLITE_OK, so the loop runs until SQLITE_DONE or an error. An
    // unknown table gives no rows and no error, hence an empty list with SQLITE_OK.
    while (*rc == SQLITE_OK && (*rc = sqlite3_step(s)) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(s, 0);
        const unsigned char* type = sqlite3_column_text(s, 1);
        columns.push_back(std::string(name ? reinterpret_cast<const char*>(name) : "") + " " +
                          (type ? reinterpret_cast<const char*>(type) : ""));
        *rc = SQLITE_OK;
    }
    if (*rc == SQLITE_DONE) *rc = SQLITE_OK;
    sqlite3_finalize(s);
    return columns;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// What is wrong with the database at path, or "" when it opens whole and its tables have the
// schema's columns. The file is only read.
std::string CheckReportDatabase(const std::string& path) {
    sqlite3* expected = nullptr;
    sqlite3* db = nullptr;
    std::string wrong;
    // An in-memory database built from ReportSchema() is the model, so the expected columns follow
    // the schema without a second list to maintain.
    if (sqlite3_open_v2(":memory:", &expected, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(expected, ReportSchema(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        wrong = "the schema cannot be built";
    } else if (const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
               opened != SQLITE_OK) {
        wrong = std::string("cannot be opened (") + sqlite3_errstr(opened) + ")";
    } else {
        sqlite3_busy_timeout(db, 2000);
        // The whole file is read: a page that is not a database page is found here.
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &s, nullptr);
        std::string check;
        while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(s, 0);
            const std::string line = t ? reinterpret_cast<const char*>(t) : "";
            if (line != "ok") check += (check.empty() ? "" : "; ") + line;
            rc = SQLITE_OK;
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE && rc != SQLITE_OK)
            wrong = std::string(rc == SQLITE_NOTADB ? "not a database (" : "damaged (") + sqlite3_errstr(rc) + ")";
        else if (!check.empty())
            wrong = "damaged (" + check.substr(0, 200) + ")";
        // Stops at the first fault, which is the one reported. The lists are compared whole, so
        // the names, declared types and order of the columns must all match.
        for (const char* table : {"Account", "Header"}) {
            if (!wrong.empty()) break;
            int want = SQLITE_OK, got = SQLITE_OK;
            const std::vector<std::string> columns = TableColumns(expected, table, &want);
            const std::vector<std::string> found = TableColumns(db, table, &got);
            if (got != SQLITE_OK)
                wrong = std::string("table ") + table + " cannot be read (" + sqlite3_errstr(got) + ")";
            else if (found.empty())
                wrong = std::string("table ") + table + " is missing";
            else if (want == SQLITE_OK && found != columns)
                wrong = std::string("table ") + table + " has the columns " + Joined(found) + " in place of " +
                        Joined(columns);
        }
    }
    sqlite3_close(db);
    sqlite3_close(expected);
    return wrong;
}

// Makes an existing database file private; false with the reason when it is no plain file or
// its mode cannot be set.
bool MakePrivate(const std::string& path, std::string* reason) {
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open from waiting on a
    // FIFO without a writer. The type check and fchmod use this descriptor, so they concern the
    // very file that was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    std::string wrong;
    if (fd < 0)
        wrong = errno == ELOOP ? "is a link, not the database itself" : std::strerror(errno);
    else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        wrong = "is not a plain file";
    else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        wrong = std::string("its mode cannot be set to 0600: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    if (!wrong.empty() && reason) *reason = path + ": " + wrong;
    return wrong.empty();
}

}  // namespace

bool SetUpReportDatabase(const std::string& suiteDirectory, std::string* reason) {
    const std::string path = suiteDirectory + "/" + kDatabaseFileName;
    // O_EXCL lets the open itself tell a new file from an existing one, with no gap between a test
    // and the creation. Only the branch that created the file unlinks it on failure.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        sqlite3* db = nullptr;
        char* error = nullptr;
        // The file just created is empty, which SQLite takes as an empty database, so
        // SQLITE_OPEN_CREATE is not needed. A failing step skips those after it.
        bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &error) == SQLITE_OK &&
                  sqlite3_exec(db, ReportSchema(), nullptr, nullptr, &error) == SQLITE_OK;
        if (!ok && reason) *reason = path + ": " + (error ? error : db ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_free(error);
        sqlite3_close(db);
        if (!ok) {
            ::unlink(path.c_str());
            return false;
        }
    } else if (errno != EEXIST) {
        if (reason) *reason = path + ": " + std::strerror(errno);
        return false;
    } else {
        // The database of an earlier set-up (or something else under its name): private, and
        // the report database, else the set-up says what is wrong and leaves it as it is.
        if (!MakePrivate(path, reason)) return false;
        if (const std::string wrong = CheckReportDatabase(path); !wrong.empty()) {
            if (reason) *reason = path + ": " + wrong;
            return false;
        }
    }
    // A path already registered is kept, even when it names a file other than the one set up here.
    if (DatabasePath()) return true;
    if (!platform::RegistrySetValue(platform::kCurrentUser, DataSourceKey(kDataSourceName), "DBQ", platform::kRegSz,
                                    path.c_str())) {
        if (reason) *reason = "cannot write the data source's DBQ value";
        return false;
    }
    return true;
}

namespace {

// Opens an existing file only; the check by a query tells a file that is not a database.
int OpenExisting(const std::string& path, int flags, sqlite3** db) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return SQLITE_CANTOPEN;
    int rc = sqlite3_open_v2(path.c_str(), db, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(*db, 2000);
        // sqlite3_open_v2 puts off reading the file. This query forces a read, so SQLITE_NOTADB
        // comes up here and not in a caller's first statement.
        rc = sqlite3_exec(*db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    // A failed handle is closed and nulled, so the caller owns a connection only on SQLITE_OK, and
    // Database::Open can try again later.
    if (rc != SQLITE_OK) {
        sqlite3_close(*db);
        *db = nullptr;
    }
    return rc;
}

}  // namespace

ReadOpen OpenDatabaseReadOnly(sqlite3** db, const std::string& connect) {
    *db = nullptr;
    const auto path = DatabasePath(DataSourceFromConnect(connect));
    if (!path) return ReadOpen::NoSource;
    const int rc = OpenExisting(*path, SQLITE_OPEN_READONLY, db);
    if (rc == SQLITE_OK) return ReadOpen::Ok;
    if (rc == SQLITE_CANTOPEN) return ReadOpen::NoSource;
    if (rc == SQLITE_NOTADB) return ReadOpen::NotDatabase;
    return ReadOpen::Other;
}

Database::Database(std::string connect) : connect_(std::move(connect)) {}

Database::~Database() { sqlite3_close(db_); }

bool Database::Open() {
    if (db_) return true;
    const auto path = DatabasePath(DataSourceFromConnect(connect_));
    if (!path) {
        error_ = "the data source has no database path";
        return false;
    }
    const int rc = OpenExisting(*path, SQLITE_OPEN_READWRITE, &db_);
    if (rc != SQLITE_OK) {
        error_ = *path + ": " + sqlite3_errstr(rc);
        return false;
    }
    // A copy of the file between statements must be a whole database: never a WAL journal.
    sqlite3_exec(db_, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    return true;
}

// A null db or SQL that fails to prepare leaves stmt_ null; Bind and Reset then give false and
// Step gives SQLITE_MISUSE.
Statement::Statement(sqlite3* db, const char* sql) {
    if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

bool Statement::Bind(int index, std::int64_t value) {
    return stmt_ && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

// SQLITE_TRANSIENT has SQLite copy the bytes, so value may be a temporary.
bool Statement::Bind(int index, const std::string& value) {
    return stmt_ &&
           sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

bool Statement::Reset() {
    return stmt_ && sqlite3_reset(stmt_) == SQLITE_OK && sqlite3_clear_bindings(stmt_) == SQLITE_OK;
}

namespace {

// Takes a single step, so a result row counts as success and is dropped. The message is copied at
// once, before another call on the connection can replace it.
bool Exec(Database& db, const char* sql) {
    Statement s(db.Handle(), sql);
    if (!s.Ok()) {
        db.SetError(sqlite3_errmsg(db.Handle()));
        return false;
    }
    const int rc = s.Step();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        db.SetError(sqlite3_errmsg(db.Handle()));
        return false;
    }
    return true;
}

const std::string& YesNo(bool flag) {
    static const std::string yes("Y"), no("N");
    return flag ? yes : no;
}

}  // namespace

bool CAccountSet::Open() {
    if (!db_.Open()) return false;
    insert_ = std::make_unique<Statement>(
        db_.Handle(),
        "INSERT INTO Account (Account, AccountType, AccountTypeStr, PIN, TopStop, CurrentCount, ZNA, "
        "ZNAStr, KOSA, KOSAStr, GeneralAccount, GeneralAccountStr) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!insert_->Ok()) {
        db_.SetError(sqlite3_errmsg(db_.Handle()));
        insert_.reset();
        return false;
    }
    return true;
}

void CAccountSet::Close() { insert_.reset(); }

bool CAccountSet::DeleteAll() { return IsOpen() && Exec(db_, "DELETE FROM Account"); }

// Copies the account into the m_ fields, then binds those in the order of the INSERT's column
// list; a column added to one has to be added to the other at the same place.
bool CAccountSet::AddAccount(const CAccount& a) {
    if (!insert_) return false;
    m_Account = static_cast<std::int32_t>(a.number);
    m_AccountType = static_cast<std::int32_t>(a.type);
    m_AccountTypeStr = AccountTypeText(a.type);
    m_PIN = a.pin.Text();
    m_TopStop = a.topStop;
    m_CurrentCount = a.currentCount;
    m_ZNA = a.zna;
    m_ZNAStr = YesNo(a.zna);
    m_KOSA = a.kosa;
    m_KOSAStr = YesNo(a.kosa);
    m_GeneralAccount = a.general;
    m_GeneralAccountStr = YesNo(a.general);
    Statement& s = *insert_;
    // Reset comes first because SQLite refuses to bind a statement that has been stepped and not
    // reset.
    const bool bound = s.Reset() && s.Bind(1, m_Account) && s.Bind(2, m_AccountType) && s.Bind(3, m_AccountTypeStr) &&
                       s.Bind(4, m_PIN) && s.Bind(5, m_TopStop) && s.Bind(6, m_CurrentCount) &&
                       s.Bind(7, std::int64_t{m_ZNA}) && s.Bind(8, m_ZNAStr) && s.Bind(9, std::int64_t{m_KOSA}) &&
                       s.Bind(10, m_KOSAStr) && s.Bind(11, std::int64_t{m_GeneralAccount}) &&
                       s.Bind(12, m_GeneralAccountStr);
    if (!bound || s.Step() != SQLITE_DONE) {
        db_.SetError(sqlite3_errmsg(db_.Handle()));
        return false;
    }
    return true;
}

bool CHeaderSet::Open() {
    if (!db_.Open()) return false;
    insert_ = std::make_unique<Statement>(
        db_.Handle(), "INSERT INTO Header (dateReset, magicNum, serialNumber, timeReset) VALUES (?,?,?,?)");
    if (!insert_->Ok()) {
        db_.SetError(sqlite3_errmsg(db_.Handle()));
        insert_.reset();
        return false;
    }
    return true;
}

void CHeaderSet::Close() { insert_.reset(); }

bool CHeaderSet::DeleteAll() { return insert_ && Exec(db_, "DELETE FROM Header"); }

// The date and time texts both come from resetTime. m_magicNum is not taken from the header: the
// row gets what the field holds, 0 unless a caller sets it.
bool CHeaderSet::AddHeader(const CHeader& h) {
    if (!insert_) return false;
    m_dateReset = ResetDateText(h.resetTime);
    m_serialNumber = h.serialNumber.Text();
    m_timeReset = ResetTimeText(h.resetTime);
    Statement& s = *insert_;
    if (!(s.Reset() && s.Bind(1, m_dateReset) && s.Bind(2, m_magicNum) && s.Bind(3, m_serialNumber) &&
          s.Bind(4, m_timeReset)) ||
        s.Step() != SQLITE_DONE) {
        db_.SetError(sqlite3_errmsg(db_.Handle()));
        return false;
    }
    return true;
}

bool RewriteReportTables(Database& db, const std::deque<CAccount>& accounts, const CHeader& header) {
    if (!db.Open()) return false;
    // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here before a row is
    // deleted. db must not be in a transaction already, as SQLite does not nest BEGIN.
    if (!Exec(db, "BEGIN IMMEDIATE")) return false;
    bool ok = true;
    {
        // Each record set has its own scope and is closed in it, so its insert is finalised before
        // COMMIT.
        CAccountSet set(db);
        ok = set.Open() && set.DeleteAll();
        for (std::size_t i = 0; ok && i < accounts.size(); ++i) ok = set.AddAccount(accounts[i]);
        set.Close();
    }
    if (ok) {
        CHeaderSet set(db);
        ok = set.Open() && set.DeleteAll() && set.AddHeader(header);
        set.Close();
    }
    if (ok && Exec(db, "COMMIT")) return true;
    const std::string error = db.LastError();
    // Some errors, such as a full disk, can make SQLite roll back by itself; autocommit is then on
    // again and a ROLLBACK would fail. A COMMIT that found the file busy leaves the transaction
    // open, and it is ended here.
    if (!sqlite3_get_autocommit(db.Handle())) sqlite3_exec(db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    db.SetError(error);
    return false;
}

}  // namespace lorrim
