// The call-back routine table: which message and code each routine gives, and what it answers.
#include <gtest/gtest.h>

#include <set>

#include "ServiceFixture.h"
#include "services/CallbackServer.h"

namespace tkv::svc::test {
namespace {

using namespace tkv::svc::types;

// What one call-back gave back. The answer lambda in Call fills it; for the empty answer called is
// true while bytes has length 0, so the two together tell an empty answer from no answer.
struct Answer {
    bool called = false;
    XdrCoder coder = nullptr;
    std::vector<std::uint8_t> bytes;
};

class Callbacks : public ::testing::Test {
protected:
    // Runs one call-back with the given argument bytes; returns the answer it gave.
    Answer Call(std::uint32_t program, std::uint32_t routine, std::vector<std::uint8_t> args, std::uint32_t version = 1,
                std::uint16_t caller = 1) {
        // The stream is told the length without the four extra bytes. Units({1}) makes an 8-byte
        // buffer and a stream of 4, so a decoder that wants a second unit has to fail on the
        // length and cannot take the zeros behind it for data.
        Answer answer;
        args.resize(args.size() + 4, 0);  // room a decoder must not read into
        XdrStream s;
        s.Init(XdrDecode, args.data(), static_cast<std::uint16_t>(args.size() - 4));
        // The lambda writes to a local by reference, so the answer has to come before
        // HandleCallback returns. Every call must be answered exactly once, also one that is
        // turned down: a missing answer fails the check after this call, a second one the check
        // inside.
        HandleCallback(program, version, routine, caller, &s, window.handle(), [&](const void* result, XdrCoder coder) {
            EXPECT_FALSE(answer.called) << "answered twice";
            answer.called = true;
            answer.coder = coder;
            // The buffer has full size for the encoder and is then cut to the bytes used, which
            // leaves nothing for an empty answer.
            answer.bytes.resize(XdrBufferSize);
            auto r = orvelxdr::XdrEncodeChecked(coder, result, answer.bytes.data());
            EXPECT_TRUE(r.ok);
            answer.bytes.resize(r.used);
        });
        EXPECT_TRUE(answer.called);
        return answer;
    }
    // Each value becomes four bytes, highest first, as XDR orders them: 301 gives 00 00 01 2D. The
    // shift is signed because the loop ends when it falls to -8.
    static std::vector<std::uint8_t> Units(std::initializer_list<std::uint32_t> values) {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t v : values)
            for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
        return bytes;
    }
    RecordingWindow window;
};

// insert reports false for a routine already seen. With no duplicates the size of the set is the
// number of rows, so the total at the end also catches an added row whose number is not among the
// unknown ones below.
TEST_F(Callbacks, TheTableHoldsEachKnownRoutineOnceAndNoOther) {
    std::size_t count = 0;
    const CallbackRow* rows = CallbackTable(&count);
    std::set<std::uint32_t> routines;
    for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(routines.insert(rows[i].routine).second);
    const std::uint32_t unknown[] = {1,   3,   18,  32,  33,  34,  42,  43,  47,  200, 206, 230,
                                     234, 248, 257, 270, 276, 289, 297, 310, 330, 334, 370, 375,
                                     399, 403, 404, 409, 412, 421, 424, 426, 427, 429, 431, 1000};
    for (std::uint32_t r : unknown) EXPECT_EQ(FindCallback(r), nullptr) << r;
    EXPECT_EQ(routines.size(), 106u);
}

// Routine 4 shows that the program can decide the outcome: the same six units give an event with
// code 0 under kTkvProgram and a notification with code 31 under kRdtProgram. Routine 27 gives
// code 57 under both.
TEST_F(Callbacks, RoutinesReachTheWindowWithTheirMessageAndCode) {
    struct Case {
        std::uint32_t program;
        std::uint32_t routine;
        std::vector<std::uint8_t> args;
        UINT message;
        WPARAM code;
    } cases[] = {
        {kTkvProgram, 4, Units({1, 2, 3, 5, 1, 9}), WM_TKV_MACHINE_EVENT, 0},
        {kRdtProgram, 4, Units({1, 2, 3, 5, 1, 9}), WM_TKV_MACHINE_NOTIFY, 31},
        {kTkvProgram, 27, Units({1, 2}), WM_TKV_MACHINE_NOTIFY, 57},
        {kRdtProgram, 27, Units({1, 2}), WM_TKV_MACHINE_NOTIFY, 57},
        {kTkvProgram, 301, Units({4, 0}), WM_TKV_MACHINE_NOTIFY, 10},
        {kTkvProgram, 305, Units({4, 0}), WM_TKV_MACHINE_NOTIFY, 14},
        {kTkvProgram, 408, Units({4, 0}), WM_TKV_MACHINE_NOTIFY, 19},
        {kTkvProgram, 415, Units({4, 0}), WM_TKV_MACHINE_NOTIFY, 26},
        {kTkvProgram, 410, Units({1, 2}), WM_TKV_MACHINE_NOTIFY, 20},
        {kTkvProgram, 413, Units({1, 2}), WM_TKV_MACHINE_NOTIFY, 23},
        {kTkvProgram, 414, Units({6}), WM_TKV_MACHINE_NOTIFY, 25},
        {kTkvProgram, 401, Units({6}), WM_TKV_MACHINE_EVENT, 57},
        {kTkvProgram, 417, Units({1, 2}), WM_TKV_MACHINE_EVENT, 59},
        {kTkvProgram, 296, Units({1, 2, 3, 4, 5}), WM_TKV_MACHINE_EVENT, 28},
        {kTkvProgram, 402, Units({7}), WM_TKV_MACHINE_NOTIFY, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        window.received.clear();
        Answer a = Call(c.program, c.routine, c.args);
        // Stops the test before received[0] is read from an empty list.
        ASSERT_EQ(window.received.size(), 1u);
        EXPECT_EQ(window.received[0].message, c.message);
        EXPECT_EQ(window.received[0].wParam, c.code);
        EXPECT_TRUE(a.bytes.empty()) << "the empty answer";
    }
}

// A code is unique only together with its message: 52 is routine 5 as an event and routine 26 as a
// notification. This test reads the rows through FindCallback and runs no call-back.
TEST_F(Callbacks, TheSameCodeUnderBothMessagesNamesDifferentRoutines) {
    struct Case {
        std::uint32_t routine;
        UINT message;
        WPARAM code;
    } cases[] = {
        {5, WM_TKV_MACHINE_EVENT, 52},   {26, WM_TKV_MACHINE_NOTIFY, 52}, {29, WM_TKV_MACHINE_NOTIFY, 53},
        {38, WM_TKV_MACHINE_NOTIFY, 54}, {16, WM_TKV_MACHINE_NOTIFY, 65}, {30, WM_TKV_MACHINE_NOTIFY, 55},
        {331, WM_TKV_MACHINE_EVENT, 42}, {332, WM_TKV_MACHINE_EVENT, 43}, {333, WM_TKV_MACHINE_NOTIFY, 15},
    };
    for (const Case& c : cases) {
        const CallbackRow* row = FindCallback(c.routine);
        ASSERT_NE(row, nullptr) << c.routine;
        EXPECT_EQ(row->message == CallbackMessage::Event ? WM_TKV_MACHINE_EVENT : WM_TKV_MACHINE_NOTIFY, c.message)
            << c.routine;
        EXPECT_EQ(row->code, c.code) << c.routine;
    }
}

// Several cases change one thing in a call that works: routine 27 with units 1 and 2 gives a
// message above, but not with version 2, with caller 9 or with the second unit gone. In the
// truncated sequence the count says 3 and only two units follow.
TEST_F(Callbacks, CallsThatGetTheEmptyAnswerAndNoMessage) {
    struct Case {
        const char* what;
        std::uint32_t routine;
        std::vector<std::uint8_t> args;
        std::uint32_t version;
        std::uint16_t caller;
    } cases[] = {
        {"version 2", 27, Units({1, 2}), 2, 1},
        {"routine 1", 1, Units({1, 2}), 1, 1},
        {"routine 3", 3, {}, 1, 1},
        {"routine 431", 431, {}, 1, 1},
        {"a ping", 0, {}, 1, 1},
        {"routine 418", 418, {}, 1, 1},
        {"acknowledged only", 39, Units({1, 2, 3, 4}), 1, 1},
        {"a truncated sequence", 301, Units({4, 3, 1, 2}), 1, 1},
        {"a truncated record", 27, Units({1}), 1, 1},
        {"an arm that does not exist", 290, Units({5, 1, 2, 3}), 1, 1},
        {"a caller that is not the machine", 27, Units({1, 2}), 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.received.clear();
        Answer a = Call(kTkvProgram, c.routine, c.args, c.version, c.caller);
        EXPECT_TRUE(window.received.empty());
        EXPECT_TRUE(a.bytes.empty());
    }
}

// The version answer is 16 zero bytes and sends no message; the platform answer is 4 zero bytes
// and does send one. An argument that does not decode gives the empty answer instead of the zero
// unit.
TEST_F(Callbacks, TheVersionAndPlatformRoutinesAnswerARecord) {
    Answer version = Call(kTkvProgram, 2, {});
    EXPECT_EQ(version.bytes, Units({0, 0, 0, 0})) << "a zeroed SWVersion, four units";
    EXPECT_TRUE(window.received.empty());

    Answer platform = Call(kTkvProgram, 28, Units({1, 2}));
    EXPECT_EQ(platform.bytes, Units({0}));
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].message, WM_TKV_MACHINE_NOTIFY);
    EXPECT_EQ(window.received[0].wParam, 56u);

    window.received.clear();
    Answer broken = Call(kTkvProgram, 28, Units({1}));
    EXPECT_TRUE(broken.bytes.empty());
    EXPECT_TRUE(window.received.empty());
}

// lParam points to the decoded record, so the hook copies the count while the message is being
// handled, and only that copy is used after Call returns.
TEST_F(Callbacks, TheRecordIsAliveWhileTheWindowHandlesIt) {
    std::uint32_t seen = 0;
    window.onReceive = [&](const Received& r) {
        auto* report = reinterpret_cast<const StateReasonReport*>(r.lParam);
        seen = report->items.count;
    };
    // The second unit is the count, 2, and each item takes three units: 0, 1, 7 and 0, 2, 8.
    Call(kTkvProgram, 303, Units({4, 2, 0, 1, 7, 0, 2, 8}));
    EXPECT_EQ(seen, 2u);
}

}  // namespace
}  // namespace tkv::svc::test
