/*
 * Reads comma-separated tables into memory and searches them in file order, the first match
 * winning. A table's Load takes line after line from CCsvFile, turns the fields into a row and
 * closes the file; CLookupTable runs that Load and hands the table out only after it succeeded.
 * The searches only read the rows, so they can share a lock once loading is over.
 */
#include "lookup_tables.h"

#include "Ambrel32.h"
#include "string_table.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace ambrel {

// strtoll saturates and the two checks narrow the rest, so 3000000000 gives 2147483647.
int32_t ParseNumber(const std::string& field) {
    errno = 0;
    long long v = std::strtoll(field.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

int CCodeTable::Load() {
    char buf[kLineBufferSize];
    int32_t previous = 0;
    // Empty lines become rows of three zeros and an empty text.
    for (char* got = ReadString(buf, LineBufferSize()); got; got = ReadString(buf, LineBufferSize())) {
        CFaultCodeEntry row;
        row.first = ParseNumber(NextField());
        row.second = ParseNumber(NextField());
        row.third = ParseNumber(NextField());
        row.text = NextField();
        // An entry is made where the first number changes: 5, 5, 7 gives entries for rows 0 and 2.
        // It must come before the push, while rows_.size() is still this row's number.
        if (row.first != previous) index_.push_back({row.first, rows_.size()});
        previous = row.first;
        rows_.push_back(std::move(row));
    }
    Close();
    return int(rows_.size());
}

std::optional<std::string> CCodeTable::Find(int32_t first, int32_t second, int32_t third) const {
    for (const CFaultIndexEntry& entry : index_) {
        if (entry.first != first) continue;
        // Runs to the end of the table, past the run of equal first numbers, so a later run is
        // covered and one index entry suffices.
        for (size_t r = entry.row; r < rows_.size(); ++r) {
            const CFaultCodeEntry& row = rows_[r];
            if (row.first == first && row.second == second && row.third == third) {
                std::string text = row.text;
                // With third 4, "Tray #_" becomes "Tray 4"; the stored row keeps its mark.
                if (size_t at = text.find("#_"); at != std::string::npos) text.replace(at, 2, std::to_string(third));
                return text;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

int CNamedIdTable::Load() {
    char buf[kLineBufferSize];
    // The first line is read one character shorter than the others.
    for (char* got = ReadString(buf, LineBufferSize() - 1); got; got = ReadString(buf, LineBufferSize())) {
        CServiceEntry row;
        row.name = NextField();
        row.id = ParseNumber(NextField());
        rows_.push_back(std::move(row));
    }
    Close();
    return int(rows_.size());
}

int32_t CNamedIdTable::IdOf(const std::string& name) const {
    for (const auto& row : rows_)
        if (strcasecmp(row.name.c_str(), name.c_str()) == 0) return row.id;
    return 0;
}

std::string CNamedIdTable::NameOf(int32_t id) const {
    for (const auto& row : rows_)
        if (row.id == id) return row.name;
    return {};
}

void CLookupTable::Set(std::unique_ptr<CCsvFile> table, uint32_t errorStringId) {
    table_ = std::move(table);
    errorStringId_ = errorStringId;
}

int CLookupTable::Load(const BoxSink& sink) {
    if (loaded_) return -1;
    if (!table_) return -2;
    try {
        rowCount_ = table_->Load();
        // Set only after the whole table was read, so Loaded never hands out a partial one.
        loaded_ = true;
    } catch (const platform::FileError&) {
        if (sink) sink({BoxRequest::Kind::Suite, LoadString(errorStringId_), {}, kStyleExclamation});
    }
    return rowCount_;
}

std::string CLookupTable::BuildPath(const std::string& fileName) {
    char folder[AMBREL_TEXT_SIZE];
    GetTkvProfileString("PATHSET", "csvPath", "c:\\", folder, sizeof folder);
    return std::string(folder) + fileName;
}

}  // namespace ambrel
