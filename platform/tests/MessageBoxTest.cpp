// MessageBox: the default answers, the standard-error fallback and the recording handler.
#include <gtest/gtest.h>

#include "Helpers.h"

using namespace testing_platform;

namespace {

// The answer expected for a type when no handler is installed; 0 stands for a type that MessageBox
// rejects, which also changes the text expected on standard error.
struct DefaultCase {
    UINT type;
    int answer;
};

class DefaultAnswerTest : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultAnswerTest, NoHandlerWritesTheBoxToStandardErrorAndAnswersTheDefault) {
    // Capture has to begin before the call and end before the checks, so that err holds what this
    // one call wrote.
    testing::internal::CaptureStderr();
    const int answer = MessageBox(0, "Link lost", "Trellan32", GetParam().type);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, GetParam().answer);
    if (answer) {
        EXPECT_EQ(err, "Trellan32: Link lost\n");
    } else {
        EXPECT_NE(err.find("names no buttons"), std::string::npos);
    }
}

// MB_DEFBUTTON2 and MB_DEFBUTTON3 pick by position in the button set, so abort/retry/ignore with
// the second gives IDRETRY. Icon and modality bits leave the answer as it is.
INSTANTIATE_TEST_SUITE_P(Types, DefaultAnswerTest,
                         ::testing::Values(DefaultCase{MB_OK, IDOK}, DefaultCase{MB_OK | MB_ICONHAND, IDOK},
                                           DefaultCase{MB_OKCANCEL, IDOK},
                                           DefaultCase{MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                                           DefaultCase{MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
                                           DefaultCase{MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
                                           DefaultCase{MB_YESNOCANCEL | MB_ICONQUESTION, IDYES},
                                           DefaultCase{MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                                           DefaultCase{MB_YESNO | MB_DEFBUTTON2 | MB_TASKMODAL, IDNO},
                                           DefaultCase{MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
                                           DefaultCase{MB_RETRYCANCEL | MB_SYSTEMMODAL, IDRETRY}, DefaultCase{0x7, 0}),
                         [](const auto& info) {
                             // Test names must be unique and alphanumeric: MB_OKCANCEL |
                             // MB_DEFBUTTON2 is 0x101, giving "Type257Answer2".
                             return "Type" + std::to_string(info.param.type) + "Answer" +
                                    std::to_string(info.param.answer);
                         });

TEST(MessageBoxTest, RecordingHandlerRecordsAndAnswersAsTold) {
    Watchdog watchdog;
    platform::RecordingMessageBoxes boxes;
    // IDNO is not the default of a plain MB_YESNO box, so getting it back proves that the queued
    // answer was used.
    boxes.Answer(IDNO);
    EXPECT_EQ(MessageBox(0x401, "Save changes?", "NVM", MB_YESNO | MB_ICONQUESTION), IDNO);
    int fromOther = 0;
    // The first box used up the queued answer. This one also shows that the handler serves other
    // threads; fromOther is read only after the join.
    platform::Thread t([&] { fromOther = MessageBox(0, "Done", nullptr, MB_OKCANCEL | MB_DEFBUTTON2); });
    ASSERT_EQ(t.Join(20000), WAIT_OBJECT_0);
    EXPECT_EQ(fromOther, IDCANCEL) << "no answer queued: the default button";

    auto got = boxes.Boxes();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].owner, 0x401u);
    EXPECT_EQ(got[0].text, "Save changes?");
    EXPECT_EQ(got[0].caption, "NVM");
    EXPECT_EQ(got[0].type, MB_YESNO | MB_ICONQUESTION);
    // A null caption is recorded as an empty string.
    EXPECT_EQ(got[1].caption, "");
}

TEST(MessageBoxTest, RecordingHandlersNestAndRestore) {
    platform::RecordingMessageBoxes outer;
    {
        // The inner recorder takes over until its scope ends, then the outer one receives boxes
        // again.
        platform::RecordingMessageBoxes inner;
        MessageBox(0, "inner", "c", MB_OK);
        EXPECT_EQ(inner.Boxes().size(), 1u);
    }
    MessageBox(0, "outer", "c", MB_OK);
    // A count of one shows that the inner box never reached the outer recorder.
    ASSERT_EQ(outer.Boxes().size(), 1u);
    EXPECT_EQ(outer.Boxes()[0].text, "outer");
}

}  // namespace
