// The test password dialog without widgets (dialog 2300).
//
// The codes are a lock that keeps a test from being started by accident, not
// access control: anyone who has the library can work out today's code. An
// entered code is never written to a trace or a file.
//
// Simple form: the accepted codes are the day's code for the caller's mode and
// the caller's own password (when it is not empty). The day's code is six digits
// built from the local date (mode 1: the date and the hour). The case flag set
// means letter case matters. A 60 s timer ends the dialog as cancelled.
//
// Challenge form: three challenge values are built from the caller's numbers and
// text and the tick count; the accepted entry is the response computed from them.
// There is no timer.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace ambrel::ui {

enum PasswordControl : int {
    kIdPasswordOk = 1,
    kIdPasswordCancel = 2,
    kIdPasswordField = 2310,
    kIdFieldLabel1 = 1000,
    kIdFieldValue1 = 1001,
    kIdFieldLabel2 = 1002,
    kIdFieldValue2 = 1003,
    kIdFieldLabel3 = 1004,
    kIdFieldValue3 = 1005,
};

constexpr int kPasswordTimerId = 1;
constexpr int kPasswordTimeoutMs = 60000;

// The day's code of the simple form.
std::string DayCode(int32_t mode, std::time_t when);

// The three challenge values of the challenge form.
struct Challenge {
    uint32_t values[3] = {0, 0, 0};
};
Challenge MakeChallenge(int32_t n1, int32_t n2, int32_t n3, const std::string& text, uint32_t ticks);
std::string ChallengeResponse(const Challenge& challenge);

class PasswordLogic {
public:
    enum class Outcome { Accepted, Rejected };

    static PasswordLogic Simple(int32_t mode, bool caseSensitive, const std::string& password, std::time_t now);
    static PasswordLogic WithChallenge(int32_t n1, int32_t n2, int32_t n3, const std::string& text, uint32_t ticks);

    // OK pressed with this entry: accepted (result 1) or rejected (the wrong-password
    // message, the dialog stays open).
    Outcome Submit(const std::string& entry) const;

    bool challengeForm() const { return challenge_; }
    bool hasTimer() const { return !challenge_; }
    // The texts of the three value fields (empty in the simple form).
    std::string FieldText(int index) const;

private:
    bool challenge_ = false;
    bool caseSensitive_ = false;
    std::string codes_[2];
    Challenge values_;
};

}  // namespace ambrel::ui
