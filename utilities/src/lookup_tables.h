// The lookup tables: fault codes, status codes, services and modules, each read
// from a comma-separated file, and the holder that loads each one once.
#pragma once

#include "boxes.h"
#include "utilities/CsvFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {

// The C library's decimal conversion: an empty field or one that is not a number
// gives 0; digits after a number's end are ignored. Never throws.
int32_t ParseNumber(const std::string& field);

struct CFaultCodeEntry {
    int32_t first = 0, second = 0, third = 0;
    std::string text;
};
using CStatusCodeEntry = CFaultCodeEntry;

struct CFaultIndexEntry {
    int32_t first = 0;
    size_t row = 0;  // the first row that has this first number
};

// Rows of three numbers and a text, with an index by first number.
class CCodeTable : public CCsvFile {
public:
    using CCsvFile::CCsvFile;
    int Load() override;

    // The text of the first row that matches all three numbers, searched from the
    // index entry of the first number; its first "#_" is replaced by the third
    // number. Nothing when there is no index entry or no matching row.
    std::optional<std::string> Find(int32_t first, int32_t second, int32_t third) const;

    const std::vector<CFaultCodeEntry>& Rows() const { return rows_; }
    const std::vector<CFaultIndexEntry>& Index() const { return index_; }

private:
    std::vector<CFaultCodeEntry> rows_;
    std::vector<CFaultIndexEntry> index_;
};

class CFaultCodeTable : public CCodeTable {
public:
    using CCodeTable::CCodeTable;
};

class CStatusTable : public CCodeTable {
public:
    using CCodeTable::CCodeTable;
};

struct CServiceEntry {
    int32_t id = 0;
    std::string name;
};
using CModuleEntry = CServiceEntry;

// Rows of a name and an id.
class CNamedIdTable : public CCsvFile {
public:
    using CCsvFile::CCsvFile;
    int Load() override;
    // First row whose name equals the given one ignoring letter case; 0 when none.
    int32_t IdOf(const std::string& name) const;
    // First row with the id; empty when none.
    std::string NameOf(int32_t id) const;
    const std::vector<CServiceEntry>& Rows() const { return rows_; }

private:
    std::vector<CServiceEntry> rows_;
};

class CServiceTable : public CNamedIdTable {
public:
    using CNamedIdTable::CNamedIdTable;
};

class CModuleTable : public CNamedIdTable {
public:
    using CNamedIdTable::CNamedIdTable;
};

// Holds one table and loads it once.
class CLookupTable {
public:
    // Takes the table, deleting any earlier one.
    void Set(std::unique_ptr<CCsvFile> table, uint32_t errorStringId);

    // -1 when already loaded, -2 when no table was set, else the table's row count.
    // A read error shows the table's error text (a warning) through the sink and
    // leaves the table unloaded, so a later load tries again.
    int Load(const BoxSink& sink);

    bool IsLoaded() const { return loaded_; }
    int RowCount() const { return rowCount_; }
    // The table, when it has loaded.
    const CCsvFile* Loaded() const { return loaded_ ? table_.get() : nullptr; }

    // The value of PATHSET csvPath (default "c:\") followed directly by the name.
    static std::string BuildPath(const std::string& fileName);

private:
    std::unique_ptr<CCsvFile> table_;
    uint32_t errorStringId_ = 0;
    bool loaded_ = false;
    int rowCount_ = 0;
};

}  // namespace ambrel
