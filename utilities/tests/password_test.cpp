/*
 * Tests the password form at two levels: PasswordLogic judges an entry without a window, and
 * CPasswordDlg is then run with simulated keys and clicks. The simple form accepts the day code or
 * the set password and has a time limit; the challenge form shows values, accepts the response
 * computed from them and has no timer. Run returns 1 for an accepted entry and 2 for a cancel or
 * an expired timer.
 */
#include "password_dialog.h"

#include "qt_app.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

using namespace ambrel::ui;

// This is 12:00 UTC, so the 60 seconds added below do not cross midnight.
const std::time_t kNoon = 1765886400;  // a fixed day

TEST(PasswordLogic, SimpleFormAcceptsTheDayCodeAndThePassword) {
    const std::string code = DayCode(0, kNoon);
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(DayCode(0, kNoon), DayCode(0, kNoon + 60));  // same day, same code
    EXPECT_NE(DayCode(0, kNoon), DayCode(0, kNoon + 86400));
    // The mode takes part in the code, so modes 0 and 2 differ at the same moment.
    EXPECT_NE(DayCode(0, kNoon), DayCode(2, kNoon));
    EXPECT_NE(DayCode(1, kNoon), DayCode(1, kNoon + 3600));  // mode 1 changes by the hour

    // The day code is accepted beside the password. An empty entry is refused even when the
    // password is empty too, so leaving the password unset does not open the form to a bare OK.
    struct {
        bool caseSensitive;
        const char* password;
        std::string entry;
        bool accepted;
    } cases[] = {
        {false, "Secret", code, true},     {false, "Secret", "Secret", true}, {false, "Secret", "SECRET", true},
        {true, "Secret", "SECRET", false}, {true, "Secret", "Secret", true},  {false, "", "", false},
        {false, "Secret", "wrong", false},
    };
    for (const auto& c : cases) {
        // Uses the same moment as the code above, since a code from another day would not match.
        auto logic = PasswordLogic::Simple(0, c.caseSensitive, c.password, kNoon);
        EXPECT_EQ(logic.Submit(c.entry) == PasswordLogic::Outcome::Accepted, c.accepted)
            << c.entry << " / " << c.password;
        EXPECT_TRUE(logic.hasTimer());
        EXPECT_EQ(logic.FieldText(0), "");
    }
}

TEST(PasswordLogic, ChallengeFormAcceptsOnlyTheResponse) {
    // The last argument is the tick count. Equal arguments give equal challenge values, which lets
    // the test compute the expected response itself.
    auto logic = PasswordLogic::WithChallenge(1, 2, 3, "ESS", 123456);
    EXPECT_FALSE(logic.hasTimer());
    Challenge c = MakeChallenge(1, 2, 3, "ESS", 123456);
    EXPECT_EQ(logic.FieldText(0), std::to_string(c.values[0]));
    EXPECT_EQ(logic.FieldText(2), std::to_string(c.values[2]));
    EXPECT_EQ(logic.Submit(ChallengeResponse(c)), PasswordLogic::Outcome::Accepted);
    // The code that the simple form takes in mode 0 is refused here.
    EXPECT_EQ(logic.Submit(DayCode(0, std::time(nullptr))), PasswordLogic::Outcome::Rejected);
    // Another tick count gives other challenge values.
    Challenge other = MakeChallenge(1, 2, 3, "ESS", 999999999);
    EXPECT_NE(ChallengeResponse(c), ChallengeResponse(other));
}

class PasswordDialogTest : public ::testing::Test {
protected:
    void SetUp() override { tkvtest::EnsureApp(); }
};

template <typename T>
T* Child(QDialog& d, int id) {
    return d.findChild<T*>(QString::number(id));
}

TEST_F(PasswordDialogTest, WrongEntryStaysOpenThenTheRightOneEndsWithOne) {
    int wrong = 0;
    CPasswordDlg dialog(nullptr, PasswordLogic::Simple(0, false, "Secret", std::time(nullptr)), [&] { ++wrong; });
    tkvtest::WhenShown(dialog, [&] {
        EXPECT_FALSE(Child<QLabel>(dialog, kIdFieldLabel1)->isVisible());
        QLineEdit* entry = Child<QLineEdit>(dialog, kIdPasswordField);
        EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
        QTest::keyClicks(entry, "guess");
        QTest::mouseClick(Child<QPushButton>(dialog, kIdPasswordOk), Qt::LeftButton);
        EXPECT_EQ(wrong, 1);
        EXPECT_TRUE(dialog.isVisible());
        // The right entry is typed without clearing the field, so the dialog has to drop "guess"
        // after the refusal; otherwise "guesssecret" would be submitted. The lower-case s passes
        // because case is ignored.
        QTest::keyClicks(entry, "secret");
        QTest::mouseClick(Child<QPushButton>(dialog, kIdPasswordOk), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.Run(), 1);
    // An accepted entry does not call the wrong-entry callback.
    EXPECT_EQ(wrong, 1);
}

TEST_F(PasswordDialogTest, CancelEndsWithTwo) {
    CPasswordDlg dialog(nullptr, PasswordLogic::WithChallenge(4, 5, 6, "x", 77), nullptr);
    tkvtest::WhenShown(dialog, [&] {
        EXPECT_TRUE(Child<QLabel>(dialog, kIdFieldValue2)->isVisible());
        EXPECT_FALSE(Child<QLabel>(dialog, kIdFieldValue2)->text().isEmpty());
        QTest::mouseClick(Child<QPushButton>(dialog, kIdPasswordCancel), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.Run(), 2);
}

TEST_F(PasswordDialogTest, TimerEndsTheSimpleFormAsCancelled) {
    // A short interval stands in for the 60 s; the watchdog bounds the wait.
    CPasswordDlg dialog(nullptr, PasswordLogic::Simple(0, false, "", std::time(nullptr)), nullptr, 20);
    // The action is empty because the dialog's own timer has to end it. The watchdog result is 1,
    // which differs from the expected 2, so a timer that never fires cannot pass for a cancel.
    tkvtest::WhenShown(
        dialog, [] {}, 1);
    EXPECT_EQ(dialog.Run(), 2);
}

}  // namespace
