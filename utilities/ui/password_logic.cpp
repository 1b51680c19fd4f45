/*
 * Computes the codes a password dialog accepts and compares entries with them. Both forms fill
 * codes_ once, when the object is made: Simple with the day's code and the caller's password,
 * WithChallenge with the response to its three values. Submit then only compares, so it can be
 * called again after a rejection.
 */
#include "password_logic.h"

#include <cstdio>
#include <strings.h>

namespace ambrel::ui {
namespace {

// The order of the calls matters to the result. Overflow is intended: unsigned arithmetic wraps.
uint32_t Mix(uint32_t h, uint32_t v) {
    h ^= v + 0x9E3779B9u + (h << 6) + (h >> 2);
    return h * 0x01000193u;
}

// Keeps leading zeros: 1000042 becomes "000042".
std::string SixDigits(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%06u", v % 1000000u);
    return text;
}

}  // namespace

// Changing the order or the set of mixed values changes the codes. tm_year counts from 1900 and
// tm_mon from 0, hence the additions.
std::string DayCode(int32_t mode, std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    uint32_t h = Mix(0x544B5600u, uint32_t(tm.tm_year + 1900));
    h = Mix(h, uint32_t(tm.tm_mon + 1));
    h = Mix(h, uint32_t(tm.tm_mday));
    h = Mix(h, uint32_t(mode));
    if (mode == 1) h = Mix(h, uint32_t(tm.tm_hour));
    return SixDigits(h);
}

Challenge MakeChallenge(int32_t n1, int32_t n2, int32_t n3, const std::string& text, uint32_t ticks) {
    uint32_t t = 0x811C9DC5u;
    // Read as unsigned char, so bytes above 127 mix in the same way whether char is signed or not.
    for (unsigned char c : text) t = Mix(t, c);
    Challenge c;
    c.values[0] = Mix(uint32_t(n1), ticks) % 100000u;
    // The shifts make the later values change more slowly: ticks 5000 gives 5000 >> 10 = 4 here
    // and 5000 >> 20 = 0 below.
    c.values[1] = Mix(uint32_t(n2), ticks >> 10) % 100000u;
    c.values[2] = Mix(Mix(uint32_t(n3), t), ticks >> 20) % 100000u;
    return c;
}

std::string ChallengeResponse(const Challenge& c) {
    uint32_t h = 0x52455350u;
    for (uint32_t v : c.values) h = Mix(h, v);
    return SixDigits(h);
}

PasswordLogic PasswordLogic::Simple(int32_t mode, bool caseSensitive, const std::string& password, std::time_t now) {
    PasswordLogic p;
    p.caseSensitive_ = caseSensitive;
    p.codes_[0] = DayCode(mode, now);
    p.codes_[1] = password;
    return p;
}

PasswordLogic PasswordLogic::WithChallenge(int32_t n1, int32_t n2, int32_t n3, const std::string& text,
                                           uint32_t ticks) {
    PasswordLogic p;
    p.challenge_ = true;
    p.values_ = MakeChallenge(n1, n2, n3, text, ticks);
    p.codes_[0] = ChallengeResponse(p.values_);
    return p;
}

PasswordLogic::Outcome PasswordLogic::Submit(const std::string& entry) const {
    for (const std::string& code : codes_) {
        // An unused slot is empty; without this skip an empty entry would match it.
        if (code.empty()) continue;
        bool same = caseSensitive_ ? code == entry : strcasecmp(code.c_str(), entry.c_str()) == 0;
        if (same) return Outcome::Accepted;
    }
    return Outcome::Rejected;
}

std::string PasswordLogic::FieldText(int index) const {
    if (!challenge_ || index < 0 || index > 2) return {};
    return std::to_string(values_.values[index]);
}

}  // namespace ambrel::ui
