// The load engine over location lists, with the client library, the frame's answers and its
// guard timer played by the test.
#include "nvm/NvmLoader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NvmTestCalls.h"
#include "nvm/NvmCsvFile.h"
#include "temp_dir.h"

namespace {

using nvmtest::kOwner;
using nvmtest::kProgress;
using nvmtest::kRequester;
using nvmtest::RecordingCalls;
using nvmtest::Request;
// The timer id handed to the engine, which must come back unchanged in StartTimer.
constexpr std::uintptr_t kGuard = 77;

// A location as the tables write it. The defaults make an ordinary one, a Nat of service 4 without
// a module, so a case spells out just what differs.
struct Loc {
    std::string name;
    int32_t index;
    uint32_t type = kNvmNat;
    uint32_t service = 4;
    uint32_t kind = 0;
    NvmModuleId id{};
};

// A list of locations n consecutive from first, of service 4 and no module.
std::vector<Loc> Consecutive(int32_t first, int32_t n, uint32_t service = 4) {
    std::vector<Loc> locs;
    // Names such as L10 keep clear of "0" and "EndNow", the two names the engine treats specially.
    for (int32_t i = 0; i < n; ++i) locs.push_back({"L" + std::to_string(first + i), first + i, kNvmNat, service});
    return locs;
}

std::vector<Loc> Join(std::vector<Loc> a, const std::vector<Loc>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives each test a recorder and a way to play the other side. The engine moves when it is
// started, answered or timed out, and the recorder calls nothing back, so a load stands still
// until the test feeds it the next answer.
class Engine : public ::testing::Test {
protected:
    // Builds the list by hand, so these tests do not depend on CSV parsing. The empty file is
    // there because the constructor throws when it cannot open its path. The engine gets a plain
    // pointer, so the caller must keep the reader alive while a load uses it.
    std::unique_ptr<CNvmCsvFile> Reader(const std::vector<Loc>& locs) {
        const std::string path = suite_.root() + "/nvmx.csv";
        tkvtest::TempSuite::Write(path, "");
        auto reader = std::make_unique<CNvmCsvFile>(path);
        for (const Loc& l : locs) {
            auto loc = std::make_unique<CNVMLoc>();
            loc->name = l.name;
            loc->index = l.index;
            loc->valueType = l.type;
            loc->serviceId = l.service;
            loc->moduleKind = l.kind;
            loc->moduleId = l.id;
            reader->Locations().AddTail(std::move(loc));
        }
        return reader;
    }

    // Answers the Enter and every request in turn, as the machine and the frame would.
    void Answer(nvm::CNvmLoader& engine, size_t& answered) {
        // One answer can bring out the next request, so both counts are read again at each turn.
        // The limit turns a load that never ends into a failure instead of a hang.
        for (int guard = 0; guard < 1000; ++guard) {
            // Enter comes first, as requests go out only after its answer. Comparing counts lets
            // one helper serve tests that enter more than once.
            if (answeredEnters_ < calls_.enters) {
                ++answeredEnters_;
                engine.OnAnswer(nvm::kNvmEnterReply);
            } else if (answered < calls_.requests.size()) {
                // The answer is the message number the request itself carried, 1232 or 1233. The
                // index belongs to the caller, who can start past requests already answered by
                // hand.
                engine.OnAnswer(calls_.requests[answered++].reply);
            } else {
                return;
            }
        }
        FAIL() << "the load did not end";
    }

    tkvtest::TempSuite suite_;
    // As a fixture member it outlives the engines, which are locals of the test bodies and are
    // given it at construction.
    RecordingCalls calls_;
    // Enters answered so far; a test that answers one by hand and then calls Answer has to bring
    // this up to date.
    int answeredEnters_ = 0;
};

TEST_F(Engine, RunsOfLocations) {
    const NvmModuleId hcf{2, 3};
    // Each case runs one whole load. Neighbouring locations go out as one request as long as
    // service and module stay the same, the indexes follow on and the run is not longer than the
    // range setting.
    struct Case {
        const char* what;
        std::vector<Loc> locs;
        // Without a setting a run holds up to 16 locations, so 10 to 40 splits into 10-25 and
        // 26-40. A setting above 100 counts as 100; one that is negative or no number gives runs
        // of one.
        const char* range;  // nullptr: the default
        // Fields in order: service, module kind, the two id parts, first index, last index, answer
        // message. A kind the engine does not keep goes out as zeros with 1233, as kind 99 shows
        // beside 58.
        std::vector<Request> requests;
        // 0 at the start, then the share of locations passed, rounded down: 16 of 31 gives 51.
        // Skipped ones count too, so an EndNow passed after the first of three gives 66, not 33.
        // The total stops at the end marker: two locations before "0" give 100 at once.
        std::vector<WPARAM> progress;
    } cases[] = {
        {"10 to 40 by 16",
         Consecutive(10, 31),
         nullptr,
         {{4, 0, 0, 0, 10, 25, 1233}, {4, 0, 0, 0, 26, 40, 1233}},
         {0, 51, 100}},
        {"200 is cut to 100",
         Consecutive(0, 150),
         "200",
         {{4, 0, 0, 0, 0, 99, 1233}, {4, 0, 0, 0, 100, 149, 1233}},
         {0, 66, 100}},
        {"a setting that is no number: one a run",
         Consecutive(1, 3),
         "abc",
         {{4, 0, 0, 0, 1, 1, 1233}, {4, 0, 0, 0, 2, 2, 1233}, {4, 0, 0, 0, 3, 3, 1233}},
         {0, 33, 66, 100}},
        {"a negative setting acts as 0",
         Consecutive(1, 2),
         "-5",
         {{4, 0, 0, 0, 1, 1, 1233}, {4, 0, 0, 0, 2, 2, 1233}},
         {0, 50, 100}},
        {"a gap ends the run",
         {{"a", 10}, {"b", 11}, {"c", 13}},
         nullptr,
         {{4, 0, 0, 0, 10, 11, 1233}, {4, 0, 0, 0, 13, 13, 1233}},
         {0, 66, 100}},
        {"a leading byte array is asked with nobody",
         {{"ba", 3, kNvmByteArray}, {"a", 5}, {"b", 6}},
         nullptr,
         {{4, 0, 0, 0, 5, 6, 1233}},
         {0, 100}},
        {"a byte array inside ends the run",
         {{"a", 7}, {"ba", 8, kNvmByteArray}, {"b", 9}},
         nullptr,
         {{4, 0, 0, 0, 7, 7, 1233}, {4, 0, 0, 0, 9, 9, 1233}},
         {0, 33, 100}},
        {"another service ends the run",
         Join(Consecutive(1, 2), Consecutive(3, 1, 7)),
         nullptr,
         {{4, 0, 0, 0, 1, 2, 1233}, {7, 0, 0, 0, 3, 3, 1233}},
         {0, 66, 100}},
        {"a module kind keeps its entry and is answered on 1232",
         {{"h1", 20, kNvmNat, 4, 58, hcf}, {"h2", 21, kNvmNat, 4, 58, hcf}, {"x", 22, kNvmNat, 4, 99, hcf}},
         nullptr,
         {{4, 58, 2, 3, 20, 21, 1232}, {4, 0, 0, 0, 22, 22, 1233}},
         {0, 66, 100}},
        {"only byte arrays: nothing asked", {{"ba", 1, kNvmByteArray}}, nullptr, {}, {0, 100}},
        {"EndNow is passed",
         {{"a", 5}, {"EndNow", 6}, {"b", 1, kNvmNat, 7}},
         nullptr,
         {{4, 0, 0, 0, 5, 5, 1233}, {7, 0, 0, 0, 1, 1, 1233}},
         {0, 66, 100}},
        {"EndNow before the next index of another service is passed",
         {{"a", 5}, {"EndNow", 6}, {"b", 7, kNvmNat, 7}},
         nullptr,
         {{4, 0, 0, 0, 5, 5, 1233}, {7, 0, 0, 0, 7, 7, 1233}},
         {0, 66, 100}},
        {"EndNow inside a run of one service",
         {{"a", 5}, {"EndNow", 6}, {"c", 7}},
         nullptr,
         {{4, 0, 0, 0, 5, 7, 1233}},
         {0, 100}},
        {"EndNow as the last location", {{"a", 5}, {"EndNow", 6}}, nullptr, {{4, 0, 0, 0, 5, 5, 1233}}, {0, 100}},
        {"EndNow as the first location", {{"EndNow", 5}, {"a", 6}}, nullptr, {{4, 0, 0, 0, 5, 6, 1233}}, {0, 100}},
        {"EndNow as the first location, another service next",
         {{"EndNow", 5}, {"b", 6, kNvmNat, 7}},
         nullptr,
         {{4, 0, 0, 0, 5, 5, 1233}, {7, 0, 0, 0, 6, 6, 1233}},
         {0, 50, 100}},
        {"two EndNow before another service",
         {{"a", 5}, {"EndNow", 6}, {"EndNow", 7}, {"b", 8, kNvmNat, 7}},
         nullptr,
         {{4, 0, 0, 0, 5, 5, 1233}, {7, 0, 0, 0, 8, 8, 1233}},
         {0, 75, 100}},
        {"index 70000 goes out as its low 16 bits",
         {{"big", 70000}},
         nullptr,
         {{4, 0, 0, 0, 4464, 4464, 1233}},
         {0, 100}},
        {"the end marker after a run",
         Join(Consecutive(1, 2), {{"0", 50}, {"z", 51}}),
         nullptr,
         {{4, 0, 0, 0, 1, 2, 1233}},
         {0, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls_ = RecordingCalls();
        // Must go back to 0 together with the recorder. Left at 1, it would equal the new engine's
        // first Enter, and Answer would return without answering it.
        answeredEnters_ = 0;
        // Has to be in place before Start, and is left out for the default so that the recorder
        // hands back the engine's own default value.
        if (c.range) calls_.setup["NVM/MAXPRINTENGINERANGE"] = c.range;
        auto reader = Reader(c.locs);
        nvm::CNvmLoader engine(kOwner, kGuard, calls_);
        engine.Start(kRequester, kProgress, reader.get());
        size_t answered = 0;
        Answer(engine, answered);
        EXPECT_EQ(calls_.requests, c.requests);
        EXPECT_EQ(calls_.Progress(kRequester, kProgress), c.progress);
        for (WPARAM percent : calls_.Progress(kRequester, kProgress)) EXPECT_LE(percent, 100u);
        // The end notice goes to the owner, the progress to the requester.
        EXPECT_EQ(calls_.Count(kOwner, nvm::kNvmEndNotice), 1);
        // Entering and registering are each paired with their undoing, however many runs the load
        // took.
        EXPECT_EQ(calls_.enters, 1);
        EXPECT_EQ(calls_.exits, 1);
        EXPECT_EQ(calls_.registers, 1);
        EXPECT_EQ(calls_.unregisters, 1);
        EXPECT_FALSE(engine.Running());
        EXPECT_FALSE(calls_.timerRunning);
        // First gives -1 when nothing matches, which must not be used as an index into the log.
        ASSERT_GE(calls_.First("enter"), 0);
        EXPECT_EQ(calls_.log[calls_.First("enter")], "enter 1231 {18,0,2,{5,1}}");
        EXPECT_EQ(calls_.log[calls_.First("exit")], "exit 0 {18,0,2,{5,1}}");
        // 4097 is kOwner, 0x1001, in decimal: the owner's window is registered, not the
        // requester's. The unregister must name the same window, message and category.
        EXPECT_EQ(calls_.log[calls_.First("register")], "register 4097 1230 2");
        EXPECT_EQ(calls_.log[calls_.First("unregister")], "unregister 4097 1230 2");
    }
}

// The request carries 70000 - 65536 = 4464, so the trace has to name both numbers for a reader to
// link them.
TEST_F(Engine, TheCutIndexIsTraced) {
    auto reader = Reader({{"big", 70000}});
    nvm::CNvmLoader engine(kOwner, kGuard, calls_);
    engine.Start(kRequester, kProgress, reader.get());
    size_t answered = 0;
    Answer(engine, answered);
    ASSERT_EQ(calls_.traces.size(), 1u);
    EXPECT_NE(calls_.traces[0].find("70000"), std::string::npos);
    EXPECT_NE(calls_.traces[0].find("4464"), std::string::npos);
}

// With no location to ask for, the load still reports its end to both windows, so neither is left
// waiting, but it touches the routine and the notifications not at all.
TEST_F(Engine, NothingToLoadEndsAtOnceWithoutEntering) {
    struct Case {
        const char* what;
        std::vector<Loc> locs;
        bool noReader;
    } cases[] = {
        {"an empty list", {}, false},
        {"the end marker first", {{"0", 1}, {"a", 2}}, false},
        {"no reader (the file did not open)", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls_ = RecordingCalls();
        auto reader = Reader(c.locs);
        nvm::CNvmLoader engine(kOwner, kGuard, calls_);
        engine.Start(kRequester, kProgress, c.noReader ? nullptr : reader.get());
        // A single 100 without the leading 0 that a load with locations posts first.
        EXPECT_EQ(calls_.Progress(kRequester, kProgress), std::vector<WPARAM>{100});
        EXPECT_EQ(calls_.Count(kOwner, nvm::kNvmEndNotice), 1);
        // The counters only grow, so a sum of 0 means that each one is 0.
        EXPECT_EQ(calls_.enters + calls_.exits + calls_.registers + calls_.unregisters, 0);
        EXPECT_TRUE(calls_.requests.empty());
        EXPECT_FALSE(engine.Running());
    }
}

TEST_F(Engine, NoRequestBeforeTheEnterIsAnswered) {
    auto reader = Reader(Consecutive(1, 3));
    nvm::CNvmLoader engine(kOwner, kGuard, calls_);
    engine.Start(kRequester, kProgress, reader.get());
    // A run's answer that is no answer of ours, and the notifications, move nothing.
    engine.OnAnswer(nvm::kNvmEngineReply);
    // The notification's number is not taken as an answer, which the return value tells the
    // caller.
    EXPECT_FALSE(engine.OnAnswer(nvm::kNvmNotifyReply));
    EXPECT_EQ(calls_.enters, 1);
    EXPECT_TRUE(calls_.requests.empty());
    // Even the first progress value, 0, waits for the Enter's answer.
    EXPECT_TRUE(calls_.posts.empty());
    EXPECT_FALSE(calls_.timerRunning);  // the Enter has no time-out
    engine.OnAnswer(nvm::kNvmEnterReply);
    ASSERT_EQ(calls_.requests.size(), 1u);
    EXPECT_LT(calls_.First("enter"), calls_.First("request"));
}

// A lost answer must not leave the machine in the routine: the guard timer ends the load with the
// same exit, unregister and notices as a normal end.
TEST_F(Engine, AnAnswerThatNeverComesEndsTheLoad) {
    auto reader = Reader(Consecutive(1, 40));
    nvm::CNvmLoader engine(kOwner, kGuard, calls_);
    engine.Start(kRequester, kProgress, reader.get());
    engine.OnAnswer(nvm::kNvmEnterReply);
    ASSERT_EQ(calls_.requests.size(), 1u);
    // Started with the request, since that is the first wait that has a time limit.
    EXPECT_TRUE(calls_.timerRunning);
    EXPECT_EQ(calls_.timerId, kGuard);
    EXPECT_EQ(calls_.timerMs, 15000u);
    // The recorder's timer never fires, so the test makes the call that the frame would make after
    // 15 seconds.
    engine.OnGuardTimer();
    EXPECT_EQ(calls_.exits, 1);
    EXPECT_EQ(calls_.unregisters, 1);
    // The 100 means that the load is over, not that every location was read: one run of the 40 was
    // asked for.
    EXPECT_EQ(calls_.Progress(kRequester, kProgress), (std::vector<WPARAM>{0, 100}));
    EXPECT_EQ(calls_.Count(kOwner, nvm::kNvmEndNotice), 1);
    EXPECT_FALSE(calls_.traces.empty());
    EXPECT_FALSE(engine.Running());
    // The answer, late, and the timer again change nothing.
    engine.OnAnswer(nvm::kNvmEngineReply);
    engine.OnGuardTimer();
    EXPECT_EQ(calls_.requests.size(), 1u);
    EXPECT_EQ(calls_.exits, 1);
    EXPECT_EQ(calls_.Count(kOwner, nvm::kNvmEndNotice), 1);
}

TEST_F(Engine, ARestartBeginsAgainWithoutEnteringAgain) {
    constexpr HWND kSecond = 0x3003;
    constexpr UINT kSecondProgress = 1600;
    auto first = Reader(Consecutive(1, 40));
    nvm::CNvmLoader engine(kOwner, kGuard, calls_);
    engine.Start(kRequester, kProgress, first.get());
    engine.OnAnswer(nvm::kNvmEnterReply);
    ASSERT_EQ(calls_.requests.size(), 1u);  // the first load's run is out
    // Kept to show at the end that the first requester gets no further progress once the second
    // load has taken over.
    const size_t firstPosts = calls_.Progress(kRequester, kProgress).size();

    auto second = Reader(Consecutive(100, 20));
    engine.Start(kSecond, kSecondProgress, second.get());
    first.reset();  // the old reader goes once the engine has the new one
    ASSERT_EQ(calls_.requests.size(), 2u);
    // The new list is asked at once, without waiting for the old answer, because the routine is
    // already entered. 100 to 115 is a full run of 16.
    EXPECT_EQ(calls_.requests[1], (Request{4, 0, 0, 0, 100, 115, 1233}));

    // The old load's late answer is not the new load's.
    engine.OnAnswer(calls_.requests[0].reply);
    // Both requests carry 1233, so the number cannot tell the answers apart; the engine has to
    // remember that one from the old load is still to come.
    EXPECT_EQ(calls_.requests.size(), 2u);
    // Request 0 was answered by hand above, so Answer goes on with request 1.
    size_t answered = 1;
    // The Enter was also answered by hand; without this line Answer would send its reply a second
    // time.
    answeredEnters_ = calls_.enters;
    Answer(engine, answered);
    EXPECT_EQ(calls_.requests.size(), 3u);
    EXPECT_EQ(calls_.requests[2], (Request{4, 0, 0, 0, 116, 119, 1233}));
    EXPECT_EQ(calls_.enters, 1);
    EXPECT_EQ(calls_.exits, 1);
    EXPECT_EQ(calls_.Progress(kRequester, kProgress).size(), firstPosts);
    // The first run covers 16 of 20 locations, which is 80.
    EXPECT_EQ(calls_.Progress(kSecond, kSecondProgress), (std::vector<WPARAM>{0, 80, 100}));
}

TEST_F(Engine, AnEmptyRestartBeforeTheEnterIsAnsweredLeavesTheRoutine) {
    auto reader = Reader(Consecutive(1, 3));
    auto empty = Reader({});
    nvm::CNvmLoader engine(kOwner, kGuard, calls_);
    engine.Start(kRequester, kProgress, reader.get());
    engine.Start(kRequester, kProgress, empty.get());
    // The 100 belongs to the empty load; the first had posted nothing, as its Enter was still
    // unanswered.
    EXPECT_EQ(calls_.Progress(kRequester, kProgress), std::vector<WPARAM>{100});
    EXPECT_EQ(calls_.unregisters, 1);
    // No exit yet, because the Enter has not been confirmed; it follows when the answer arrives.
    EXPECT_EQ(calls_.exits, 0);
    engine.OnAnswer(nvm::kNvmEnterReply);  // entered after all: left at once, nothing asked
    EXPECT_EQ(calls_.exits, 1);
    EXPECT_TRUE(calls_.requests.empty());
}

// A second load while the first one's Enter is still unanswered: no second Enter; the one
// answer starts the second load, and its end leaves the routine once.
TEST_F(Engine, ARestartWhileTheEnterIsUnansweredEntersOnceAndLeavesOnce) {
    auto first = Reader(Consecutive(1, 40));
    auto second = Reader(Consecutive(100, 3));
    nvm::CNvmLoader engine(kOwner, kGuard, calls_);
    engine.Start(kRequester, kProgress, first.get());
    engine.Start(kRequester, kProgress, second.get());
    EXPECT_EQ(calls_.enters, 1);
    EXPECT_EQ(calls_.registers, 1);
    EXPECT_TRUE(calls_.requests.empty());
    size_t answered = 0;
    Answer(engine, answered);
    // Nothing of the first list is asked for: the engine had sent no request before it was given
    // the second one.
    EXPECT_EQ(calls_.requests, (std::vector<Request>{{4, 0, 0, 0, 100, 102, 1233}}));
    EXPECT_EQ(calls_.enters, 1);
    EXPECT_EQ(calls_.exits, 1);
    EXPECT_EQ(calls_.unregisters, 1);
    EXPECT_FALSE(engine.Running());
    // A third load after the end enters again, and leaves again.
    engine.Start(kRequester, kProgress, second.get());
    // The counts carry on from the first round: one Enter and one request are already answered, so
    // just the new ones get a reply. The same reader serves again, as a load leaves its list in
    // place.
    Answer(engine, answered);
    EXPECT_EQ(calls_.enters, 2);
    EXPECT_EQ(calls_.exits, 2);
}

// An Enter the manager refuses at once gets no answer: the load ends at once instead of
// waiting for ever.
TEST_F(Engine, AnEnterRefusedAtOnceEndsTheLoad) {
    auto reader = Reader(Consecutive(1, 3));
    // Set before Start, which makes the Enter call and learns of the refusal from its return
    // value.
    calls_.enterTaken = FALSE;
    nvm::CNvmLoader engine(kOwner, kGuard, calls_);
    engine.Start(kRequester, kProgress, reader.get());
    EXPECT_FALSE(engine.Running());
    EXPECT_EQ(calls_.Progress(kRequester, kProgress), std::vector<WPARAM>{100});
    EXPECT_EQ(calls_.Count(kOwner, nvm::kNvmEndNotice), 1);
    // A refused Enter leaves nothing to undo: no registration was made, and there is no routine to
    // exit.
    EXPECT_EQ(calls_.exits + calls_.registers + calls_.unregisters, 0);
    EXPECT_TRUE(calls_.requests.empty());
    ASSERT_FALSE(calls_.traces.empty());
    // The next load tries again.
    calls_.enterTaken = TRUE;
    engine.Start(kRequester, kProgress, reader.get());
    // The refused call is counted too, so this is one new try.
    EXPECT_EQ(calls_.enters, 2);
    // A load counts as running from the accepted Enter on, before any answer.
    EXPECT_TRUE(engine.Running());
}

}  // namespace
