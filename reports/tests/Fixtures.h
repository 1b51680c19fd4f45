// Shared fixtures of the report tool's tests: a private suite directory with the report
// database set up, account records built from attribute lists, and small file helpers.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Helpers.h"
#include "ReportDatabase.h"
#include "temp_dir.h"

namespace lorrim::test {

// Owns the storage of one decoded TripleAAccountAVPSeq built by hand.
class AccountSeq {
public:
    // The entry points into the stored copy, so the caller's string need not outlive the call.
    AccountSeq& Pin(const char* pin) {
        texts_.push_back(pin);
        auto& e = Add(70);
        e.arm.pinNumber = texts_.back().data();
        return *this;
    }
    AccountSeq& Id(std::uint32_t type, std::uint16_t number) {
        auto& e = Add(111);
        e.arm.accountId = {type, number};
        return *this;
    }
    // Entries of (kind, value) for attribute 75 or 113.
    AccountSeq& Counts(std::uint32_t id, std::vector<std::pair<std::uint32_t, std::uint32_t>> entries) {
        // The inner vector is filled completely before its address is taken below, since growing
        // it could move the entries.
        counts_.emplace_back();
        for (auto [kind, value] : entries) {
            orvelxdr::Attr75_Item item{};
            item.kind = kind;
            item.arm.u32Value = value;
            counts_.back().push_back(item);
        }
        auto& e = Add(id);
        e.arm.attr75 = {static_cast<std::uint32_t>(counts_.back().size()), counts_.back().data()};
        return *this;
    }
    AccountSeq& Flag(std::uint32_t id, bool on) {
        auto& e = Add(id);
        e.arm.boolValue = on;
        return *this;
    }
    // Rebuilds the view on each call. It points into this object, so it holds only until the next
    // entry is added or the object ends.
    const orvelxdr::TripleAAccountAVPSeq& Seq() {
        seq_ = {static_cast<std::uint32_t>(items_.size()), items_.data()};
        return seq_;
    }

private:
    // The returned reference is good only until the next Add, which may move the items.
    orvelxdr::TripleAAccountUnion& Add(std::uint32_t id) {
        items_.emplace_back();
        // Zeroes the whole union, so that bytes the chosen arm doesn't cover are zero as well.
        std::memset(&items_.back(), 0, sizeof items_.back());
        items_.back().attributeId = id;
        return items_.back();
    }
    // A deque keeps its elements in place when it grows at the end. In a vector, a short string's
    // characters could move with it and leave the pin pointers dangling. The same choice keeps the
    // count lists in place.
    std::deque<std::string> texts_;
    std::deque<std::vector<orvelxdr::Attr75_Item>> counts_;
    std::vector<orvelxdr::TripleAAccountUnion> items_;
    orvelxdr::TripleAAccountAVPSeq seq_{};
};

inline CAccount MakeAccount(std::uint16_t number, std::uint32_t type, const char* pin, std::int64_t topStop,
                            std::int64_t count, bool zna, bool kosa, bool general) {
    CAccount a;
    a.number = number;
    a.type = type;
    a.pin.Set(pin);
    a.topStop = topStop;
    a.currentCount = count;
    a.zna = zna;
    a.kosa = kosa;
    a.general = general;
    return a;
}

// The rows of a query on a database file, fields joined by '|'.
inline std::vector<std::string> QueryRows(const std::string& path, const char* sql) {
    // Uses EXPECT because ASSERT can't return from a function with a result. After a failed
    // prepare the statement is null: the loop is skipped and finalizing it does nothing.
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            if (i) row += '|';
            const unsigned char* t = sqlite3_column_text(s, i);
            // A NULL field prints as empty, just like an empty text: 7, NULL and x give "7||x".
            row += t ? reinterpret_cast<const char*>(t) : "";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

// A suite directory of its own with the report database provided, as the installation does.
class ReportSuite : public ::testing::Test {
protected:
    ReportSuite() {
        std::string reason;
        EXPECT_TRUE(SetUpReportDatabase(suite_.home(), &reason)) << reason;
        dbPath_ = suite_.home() + "/" + kDatabaseFileName;
    }
    static std::string Read(const std::string& path) { return tkvtest::TempSuite::Read(path); }
    static void Write(const std::string& path, const std::string& s) { tkvtest::TempSuite::Write(path, s); }
    // Only the permission bits, such as 0600; 0 also stands for a file that can't be examined.
    static unsigned Mode(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
    std::vector<std::string> Rows(const char* sql) { return QueryRows(dbPath_, sql); }
    // Opens without the create flag, so a missing database fails instead of being made empty. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    void Exec(const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(dbPath_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }

    // Declared first, so it is constructed before the suite directory and destroyed after it.
    testing_platform::Watchdog watchdog_;
    tkvtest::TempSuite suite_;
    std::string dbPath_;
};

}  // namespace lorrim::test
