/*
 * Turns decoded client records into the report's plain values and formats some of them as text.
 * CAccount picks its fields out of an attribute sequence, and the date functions go from Unix
 * seconds to broken-down UTC fields to the header's strings.
 */
#include "Records.h"

#include <locale.h>
#include <time.h>

#include <algorithm>
#include <cstring>

namespace lorrim {

// The buffer takes at most 259 characters plus the terminator; a longer text is cut there but
// stays whole in text_.
void CText260::Set(const std::string& text) {
    text_ = text;
    const std::size_t n = std::min(text.size(), sizeof copy_ - 1);
    std::memcpy(copy_, text.data(), n);
    copy_[n] = '\0';
}

DateTime DateTimeFromUnixSeconds(std::uint32_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm fields {};
    gmtime_r(&t, &fields);
    // struct tm counts years from 1900 and months from 0, hence the offsets: 86400 seconds gives
    // 1970, 1, 2.
    return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
}

// Elements may come in any order. An absent attribute keeps its default, and a repeated one
// overwrites the earlier value, sums included.
CAccount::CAccount(const orvelxdr::TripleAAccountAVPSeq& seq) {
    for (std::uint32_t i = 0; i < seq.count; ++i) {
        const orvelxdr::TripleAAccountUnion& e = seq.items[i];
        switch (e.attributeId) {
            case 70: pin.Set(e.arm.pinNumber ? e.arm.pinNumber : ""); break;
            case 75: currentCount = SumOfKindZero(e.arm.attr75); break;
            case 111:
                number = e.arm.accountId.accountNumber;
                type = e.arm.accountId.accountType;
                break;
            case 113: topStop = SumOfKindZero(e.arm.attr113); break;
            case 114: kosa = e.arm.boolValue != 0; break;
            case 116: zna = e.arm.boolValue != 0; break;
            case 117: general = e.arm.boolValue != 0; break;
            default: break;
        }
    }
}

namespace {

std::string Format(const std::optional<DateTime>& t, const char* format) {
    if (!t) return {};
    struct tm fields {};
    fields.tm_year = t->year - 1900;
    fields.tm_mon = t->month - 1;
    fields.tm_mday = t->day;
    fields.tm_hour = t->hour;
    fields.tm_min = t->minute;
    fields.tm_sec = t->second;
    // Formatted in the C locale whatever the process locale says, so "%x" is MM/DD/YY.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char text[64];
    const std::size_t n = strftime_l(text, sizeof text, format, &fields, c);
    std::string s(text, n);
    // One zero at most is removed: "01/05/24" becomes "1/05/24" and "09:07:03 AM" becomes "9:07:03
    // AM".
    if (!s.empty() && s[0] == '0') s.erase(0, 1);
    return s;
}

}  // namespace

std::string ResetDateText(const std::optional<DateTime>& t) { return Format(t, "%x"); }
std::string ResetTimeText(const std::optional<DateTime>& t) { return Format(t, "%I:%M:%S %p"); }

const char* AccountTypeText(std::uint32_t type) {
    switch (type) {
        case 0: return "User Account";
        case 1: return "General Account";
        case 2: return "System Account";
        default: return "Invalid Type";
    }
}

}  // namespace lorrim
