#pragma once
// The two ways a report is saved: a byte copy of the database file, or a comma-separated export
// of the Account table. Every file written here is created 0600 (an existing one is set to 0600
// when it is truncated): the tables hold PINs.
#include <string>

#include "ReportDatabase.h"

namespace lorrim {

// Name completion, on the last path component, trailing blanks trimmed from the whole name.
// Copy format: lower-cased; without ".mdb", cut before its first "." and ".mdb" appended.
std::string CompleteDatabaseName(const std::string& name);
// Comma-separated format: ".csv" appended when the file name has no ".".
std::string CompleteCsvName(const std::string& name);

// True when both names are the same existing file (device and inode), links included.
bool SameFile(const std::string& a, const std::string& b);

enum class CopyResult { Ok, SourceOpenFailed, DestinationOpenFailed, WriteFailed };
// Copies in 1024-byte blocks until a read gives nothing; the destination keeps the blocks
// copied before a failed write.
CopyResult CopyDatabaseFile(const std::string& source, const std::string& destination);

// One CSV line of a row, with its CRLF: the twelve columns, each flag as "true"/"false" then its
// "Y"/"N" text. A field holding a comma, a double quote, CR or LF is quoted (RFC 4180).
void AppendCsvRow(std::string& out, const CAccountSet& row);
inline constexpr const char* kCsvHeaderLine =
    "Account,AccountType,AccountTypeStr,PIN,TopStop,CurrentCount,ZNA,ZNAStr,KOSA,KOSAStr,GeneralAccount,"
    "GeneralAccountStr";

// The export: the rows' count and the query are started before the destination is touched; the
// destination is locked (exclusive, not waiting) before it is truncated; every write and the
// close are checked. Ok only when every row was written.
enum class CsvResult { Ok, DatabaseError, FileError };
CsvResult ExportAccountsCsv(Database& db, const std::string& destination);

}  // namespace lorrim
