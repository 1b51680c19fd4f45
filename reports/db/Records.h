#pragma once
// The report tool's in-memory records: a PIN, the machine serial number, one account and the
// report header. Plain values: no flow of the tool stores or loads them, so they carry no
// serialisation. A text record keeps its text and a 260-byte terminated copy, both set by every
// assignment; the texts that reach it (PIN at most 12, serial at most 11 characters) always fit.
#include <cstdint>
#include <optional>
#include <string>

#include "OrvelXdr.hpp"

namespace lorrim {

class CText260 {
public:
    CText260() { copy_[0] = '\0'; }
    explicit CText260(const std::string& text) { Set(text); }
    void Set(const std::string& text);
    const std::string& Text() const { return text_; }
    const char* Buffer() const { return copy_; }

private:
    std::string text_;
    char copy_[260];
};

class CPINNumber : public CText260 {
public:
    using CText260::CText260;
};

class CSerialNumber : public CText260 {
public:
    using CText260::CText260;
};

// Broken-down date and time fields, taken as they are (never converted through local time).
struct DateTime {
    int year = 1970;  // full year
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Seconds since 1 January 1970, broken down as UTC.
DateTime DateTimeFromUnixSeconds(std::uint32_t seconds);

class CAccount {
public:
    CAccount() = default;
    // Built from a decoded TripleAAccountAVPSeq, one element per attribute id (70 PIN, 75 current
    // count, 111 number and type, 113 top stop, 114 KOSA, 116 ZNA, 117 general); others ignored.
    explicit CAccount(const orvelxdr::TripleAAccountAVPSeq& seq);

    CPINNumber pin;
    std::uint32_t number = 0;  // a 16-bit account number kept in 32 bits
    std::uint32_t type = 0;
    // Sums of 32-bit counts, kept whole: a count above the 32-bit range is stored, shown and
    // added up as the number it is.
    std::int64_t topStop = 0;
    std::int64_t currentCount = 0;
    bool zna = false;
    bool kosa = false;
    bool general = false;
};

// The sum of the kind-0 entries of a count sequence (Attr75, Attr113), in 64 bits: a decoded
// sequence has too few entries of 32 bits each to leave that range.
template <class Seq>
std::int64_t SumOfKindZero(const Seq& seq) {
    std::int64_t sum = 0;
    for (std::uint32_t i = 0; i < seq.count; ++i)
        if (seq.items[i].kind == 0) sum += seq.items[i].arm.u32Value;
    return sum;
}

class CHeader {
public:
    CSerialNumber serialNumber;
    std::optional<DateTime> resetTime;   // none when the machine sent no reset time
    std::optional<DateTime> secondTime;  // never stored
};

// The header's texts: "%x" and "%I:%M:%S %p" in the C locale, one leading "0" removed; empty
// without a time.
std::string ResetDateText(const std::optional<DateTime>& t);
std::string ResetTimeText(const std::optional<DateTime>& t);

// "User Account", "General Account", "System Account", "Invalid Type".
const char* AccountTypeText(std::uint32_t type);

}  // namespace lorrim
