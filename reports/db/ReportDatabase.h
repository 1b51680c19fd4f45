#pragma once
// The report database: an SQLite file standing in for the data source "Quillon QMV71-82
// Lorrim32". Its path is the value "DBQ" of the data source's key in the registry store; the
// default connect string names the data source. The tool never creates the file: the setup
// function does, once per installation.
//
// Database is the view's one connection: opened on first use (read-write, never created), kept
// until it is destroyed, retried after a failed open. Values are always bound, never formatted
// into SQL. Rollback journal only, so a byte copy taken between statements is a whole database.
#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Records.h"

namespace lorrim {

inline constexpr const char* kDataSourceName = "Quillon QMV71-82 Lorrim32";
inline constexpr const char* kDefaultConnect = "ODBC;DSN=Quillon QMV71-82 Lorrim32;";
inline constexpr const char* kDatabaseFileName = "lorrim32.db";

// The value of "DSN=" in a connect string; empty when it has none.
std::string DataSourceFromConnect(const std::string& connect);
// The registry key of a data source: "SOFTWARE\ODBC\ODBC.INI\" + name.
std::string DataSourceKey(const std::string& dataSource);
// The data source's "DBQ" value; none when its key or the value is missing.
std::optional<std::string> DatabasePath(const std::string& dataSource = kDataSourceName);

// The schema, as shipped in lorrim32.sql.
const char* ReportSchema();

// Creates the suite's report database from the schema (mode 0600, exclusive create) and writes
// the data source's "DBQ" value unless it has one. An existing file is made 0600 and checked: it
// must open, read whole and have the schema's tables and columns; one that does not is left as
// it is. False with a reason (the file and what is wrong with it) when any of it fails.
bool SetUpReportDatabase(const std::string& suiteDirectory, std::string* reason);

// An open read-only connection for the report engine, or the failure: NoSource (the key, the
// value or the file is missing), NotDatabase, Other.
enum class ReadOpen { Ok, NoSource, NotDatabase, Other };
ReadOpen OpenDatabaseReadOnly(sqlite3** db, const std::string& connect = kDefaultConnect);

class Database {
public:
    explicit Database(std::string connect = kDefaultConnect);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the connection unless it is open. False (with the reason kept) when the data source's
    // path is unknown, the file is missing, or it is not a database.
    bool Open();
    bool IsOpen() const { return db_ != nullptr; }
    sqlite3* Handle() const { return db_; }
    const std::string& LastError() const { return error_; }
    void SetError(std::string e) { error_ = std::move(e); }

private:
    std::string connect_;
    sqlite3* db_ = nullptr;
    std::string error_;
};

// A prepared statement, finalised at the end of its scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* Get() const { return stmt_; }
    bool Bind(int index, std::int64_t value);
    bool Bind(int index, const std::string& value);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    bool Reset();

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The "Account" table's record set, its columns in field-exchange order.
class CAccountSet {
public:
    explicit CAccountSet(Database& db) : db_(db) {}
    bool Open();
    void Close();
    bool IsOpen() const { return insert_ != nullptr; }
    // Deletes every row.
    bool DeleteAll();
    // Fills the columns from the account and inserts the row.
    bool AddAccount(const CAccount& account);

    std::int32_t m_Account = 0;
    std::int32_t m_AccountType = 0;
    std::string m_AccountTypeStr;
    std::string m_PIN;
    std::int64_t m_TopStop = 0;  // 64-bit integers in the file: counts are kept whole
    std::int64_t m_CurrentCount = 0;
    bool m_ZNA = false;
    std::string m_ZNAStr = "N";
    bool m_KOSA = false;
    std::string m_KOSAStr = "N";
    bool m_GeneralAccount = false;
    std::string m_GeneralAccountStr = "N";

private:
    Database& db_;
    std::unique_ptr<Statement> insert_;
};

// The "Header" table's record set: dateReset, magicNum, serialNumber, timeReset.
class CHeaderSet {
public:
    explicit CHeaderSet(Database& db) : db_(db) {}
    bool Open();
    void Close();
    bool DeleteAll();
    bool AddHeader(const CHeader& header);

    std::string m_dateReset;
    std::int32_t m_magicNum = 0;
    std::string m_serialNumber;
    std::string m_timeReset;

private:
    Database& db_;
    std::unique_ptr<Statement> insert_;
};

// One report run's rewrite in one transaction: every Account row deleted, the accounts inserted
// in list order, every Header row deleted, one header inserted. Any error rolls the whole run
// back, so the tables keep the last complete run. False on any error.
bool RewriteReportTables(Database& db, const std::deque<CAccount>& accounts, const CHeader& header);

}  // namespace lorrim
