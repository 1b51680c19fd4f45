// The client count by program and the sweep of ended programs, against caught posts, a
// recording ENS seam and what /proc says of each pid as the test sets it.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <utility>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "CoreTrace.h"
#include "EndedPrograms.h"
#include "EnsSeam.h"
#include "ReplyRecords.h"
#include "Subscriptions.h"

namespace trellan {
namespace {

using platform::ProcessIdentity;
using platform::ProcessStat;

class RecordingEns final : public EnsSeam {
public:
    std::int32_t Call(EnsCall call, std::uint32_t eventId, void*) override {
        calls.push_back(std::string(EnsCallName(call)) + " " + std::to_string(eventId));
        return 1;
    }
    std::vector<std::string> calls;
};

ProcessStat Runs(std::uint64_t start) {
    ProcessStat s;
    s.read = ProcessStat::Read::Ok;
    s.state = 'S';
    s.startTime = start;
    return s;
}
ProcessStat Ended(ProcessStat::Read read, int error, char state = 0, std::uint64_t start = 0) {
    ProcessStat s;
    s.read = read;
    s.error = error;
    s.state = state;
    s.startTime = start;
    return s;
}
// The identity check the sweep asks, over what /proc says of each pid as the test sets it: a pid
// without an entry still runs as it started.
auto SamenessIn(const std::map<DWORD, ProcessStat>& stats) {
    return [&stats](const ProcessIdentity& who) {
        const auto it = stats.find(who.pid);
        return it == stats.end() ? platform::Sameness::Same : platform::CompareIdentity(who, it->second);
    };
}

// Programs are told apart by pid; each one's relay thread is its pid + 100000, its window its
// pid. What /proc says of a pid is stats_ (none: it still runs as it started).
class Sweep : public ::testing::Test {
protected:
    Sweep()
        : records_(
              [this](DWORD thread, UINT, WPARAM, LPARAM) {
                  posts_.push_back(thread);
                  return TRUE;
              },
              ReplyRecordTable::IdentityFn(SamenessIn(stats_))),
          subscriptions_(
              ens_, records_,
              [](std::uint32_t thread, pid_t owner) { return owner == static_cast<pid_t>(thread - 100000); }),
          sweep_({roster_,
                  records_,
                  subscriptions_,
                  [this] { ++closes_; },
                  {},
                  [this](DWORD pid) {
                      files_.push_back(pid);
                      return std::size_t{3};
                  }}) {
        SetCoreTraceSink([this](const std::string& line) {
            std::lock_guard<std::mutex> g(traceLock_);
            traced_.push_back(line);
        });
    }
    ~Sweep() override { SetCoreTraceSink(nullptr); }

    static ProcessIdentity Who(DWORD pid) { return {pid, pid * 10}; }
    void Subscribe(DWORD pid, std::uint32_t eventId) {
        platform::rpc::Caller caller;
        caller.pid = static_cast<pid_t>(pid);
        caller.startTime = pid * 10;
        std::array<std::uint8_t, kXdrBufferSize> buffer{};
        const std::uint32_t wire = __builtin_bswap32(eventId);
        std::memcpy(buffer.data(), &wire, 4);
        RequestArgs a;
        a.replyWindow = pid;
        a.replyMessage = 2000;
        a.relayThread = pid + 100000;
        a.buffer = buffer.data();
        ASSERT_TRUE(subscriptions_.Register(caller, 4, a));
    }
    void Answer(DWORD pid) {
        ASSERT_TRUE(records_.Post(ReplyRecord{}, pid + 100000, 1034, 7, ReplyRecordTable::Owner(Who(pid)), {"result"}));
    }
    std::vector<std::string> Traced() {
        std::lock_guard<std::mutex> g(traceLock_);
        return std::exchange(traced_, {});
    }

    RecordingEns ens_;
    std::map<DWORD, ProcessStat> stats_;
    std::vector<DWORD> posts_, files_;
    ReplyRecordTable records_;
    Subscriptions subscriptions_;
    ClientRoster roster_;
    int closes_ = 0;
    EndedPrograms sweep_;
    std::mutex traceLock_;
    std::vector<std::string> traced_;
};

TEST_F(Sweep, AnEndedProgramsCountRecordsSubscriptionsAndFilesGoAndTheLastOneClosesTheManager) {
    // Three programs in session, each with an answer waiting and a subscription; one more that
    // only subscribed, and one whose answer waits though it never registered.
    for (DWORD pid : {1101u, 1102u, 1103u}) {
        roster_.Add(Who(pid));
        Answer(pid);
        Subscribe(pid, 25);
    }
    Subscribe(1104, 31);
    Answer(1105);
    ASSERT_EQ(roster_.Count(), 3);
    ens_.calls.clear();
    EXPECT_EQ(sweep_.Sweep(), 0u) << "all of them run";
    EXPECT_TRUE(Traced().empty());

    // One program killed: everything of it goes at once, the count with it; the others keep.
    stats_[1102] = Ended(ProcessStat::Read::NoProcess, ESRCH);
    EXPECT_EQ(sweep_.Sweep(), 1u);
    EXPECT_EQ(roster_.Count(), 2);
    EXPECT_EQ(records_.CountOwnedBy(1102), 0u);
    EXPECT_EQ(records_.Size(), 3u);
    EXPECT_EQ(subscriptions_.Snapshot().size(), 3u);
    EXPECT_TRUE(ens_.calls.empty()) << "event 25 still has subscribers";
    EXPECT_EQ(files_, std::vector<DWORD>{1102});
    EXPECT_EQ(Traced(),
              std::vector<std::string>{"process 1102 has ended without ending its session: its count of 1, 1 records, "
                                       "1 subscriptions and 3 mailbox files released; the client count is 2"});
    EXPECT_EQ(closes_, 0);

    // The one that only subscribed has ended (a zombie), the one with only a record has a pid
    // that another program has now; one whose /proc cannot be read stays, as does its count.
    stats_[1104] = Ended(ProcessStat::Read::Ok, 0, 'Z', 11040);
    stats_[1105] = Runs(99999);
    stats_[1101] = Ended(ProcessStat::Read::Failed, EMFILE);
    EXPECT_EQ(sweep_.Sweep(), 2u);
    EXPECT_EQ(ens_.calls, std::vector<std::string>{"ENSUnregisterForEvent 31"});
    EXPECT_EQ(roster_.Count(), 2);
    EXPECT_EQ(records_.Size(), 2u);
    EXPECT_EQ(records_.CountOwnedBy(1101), 1u);
    EXPECT_EQ(subscriptions_.Snapshot().size(), 2u);
    EXPECT_EQ(closes_, 0);
    EXPECT_EQ(Traced(), (std::vector<std::string>{
                            "process 1105 has ended: its count of 0, 1 records, 0 subscriptions and 3 mailbox files "
                            "released; the client count is 2",
                            "process 1104 has ended: its count of 0, 0 records, 1 subscriptions and 3 mailbox files "
                            "released; the client count is 2"}));

    // 1101 ends its session as SelvaneTerminateSession does (the count falls to 1: nobody
    // closes); then the last program counted is killed: the manager closes, once.
    stats_.erase(1101);
    EXPECT_EQ(roster_.Remove(Who(1101)), 1);
    EXPECT_EQ(sweep_.Sweep(), 0u);
    EXPECT_EQ(closes_, 0);
    stats_[1103] = Ended(ProcessStat::Read::NoProcess, ENOENT);
    EXPECT_EQ(sweep_.Sweep(), 1u);
    EXPECT_EQ(roster_.Count(), 0);
    EXPECT_EQ(closes_, 1);
    EXPECT_TRUE(roster_.Closing());
    const auto lines = Traced();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "the last program counted has ended: the manager closes");

    // A program that registers now is not counted (its call fails: its InitSystem waits for the
    // next manager).
    EXPECT_FALSE(roster_.Add(Who(1106)).has_value());
    EXPECT_EQ(roster_.Count(), 0);
    EXPECT_EQ(Traced(), std::vector<std::string>{"process 1106 registered while the manager closes: not counted"});
    EXPECT_EQ(sweep_.Sweep(), 0u);
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(posts_.size(), 4u) << "the sweep posts nothing: the four answers were all";
}

// The count is the number of additions less the removals, whoever made them, as it always was;
// an ended program takes off only what it added itself and had not removed.
TEST_F(Sweep, AnEndedProgramTakesOffOnlyWhatItAddedAndDidNotRemove) {
    struct Case {
        const char* name;
        int adds, removes;  // by the program that then ends
        int othersAdds;
        int countAfter;
        bool closes;
    } cases[] = {
        {"one session, never ended", 1, 0, 1, 1, false},     {"two sessions, one ended", 2, 1, 1, 1, false},
        {"every session ended", 1, 1, 1, 1, false},          {"alone, killed in its session", 1, 0, 0, 0, true},
        {"more removals than additions", 1, 2, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRoster roster;
        int closes = 0;
        std::map<DWORD, ProcessStat> stats;
        EndedPrograms sweep({roster, records_, subscriptions_, [&] { ++closes; }, SamenessIn(stats),
                             [](DWORD) { return std::size_t{0}; }});
        for (int i = 0; i < c.othersAdds; ++i) roster.Add(Who(1201));
        for (int i = 0; i < c.adds; ++i) roster.Add(Who(1202));
        for (int i = 0; i < c.removes; ++i) roster.Remove(Who(1202));
        stats[1202] = Ended(ProcessStat::Read::NoProcess, ESRCH);
        sweep.Sweep();
        EXPECT_EQ(roster.Count(), c.countAfter);
        EXPECT_EQ(closes, c.closes ? 1 : 0);
        Traced();
    }
}

}  // namespace
}  // namespace trellan

namespace trellan {
namespace {

// The last program counted ends while another registers. Wherever the addition falls against
// the sweep (a hook runs it between the ended program's release and the rest of the sweep), it
// is either counted by a manager that goes on, or refused by one that closes (its InitSystem then
// waits for the next manager); never counted by a manager that then closes.
TEST_F(Sweep, AnAdditionDuringTheLastProgramsReleaseIsCountedOrRefusedNeverCountedAndClosed) {
    enum class When { BeforeTheSweep, BetweenTheReleaseAndTheClose, AfterTheSweep };
    struct Row {
        const char* name;
        When when;
        bool counted;  // else refused, and the manager closes
    } rows[] = {
        {"before the sweep", When::BeforeTheSweep, true},
        {"between the release and the close", When::BetweenTheReleaseAndTheClose, false},
        {"after the sweep", When::AfterTheSweep, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClientRoster roster;
        int closes = 0;
        std::optional<std::int32_t> added;
        bool tried = false;
        auto add = [&] {
            tried = true;
            added = roster.Add(Who(1302));
        };
        std::map<DWORD, ProcessStat> stats;
        EndedPrograms sweep({roster, records_, subscriptions_, [&] { ++closes; }, SamenessIn(stats),
                             [](DWORD) { return std::size_t{0}; },
                             [&](const ProcessIdentity& who) {
                                 if (row.when == When::BetweenTheReleaseAndTheClose && who.pid == 1301) add();
                             }});
        ASSERT_EQ(roster.Add(Who(1301)), 1);
        stats[1301] = Ended(ProcessStat::Read::NoProcess, ESRCH);
        if (row.when == When::BeforeTheSweep) add();
        sweep.Sweep();
        if (row.when == When::AfterTheSweep) add();
        ASSERT_TRUE(tried);
        EXPECT_EQ(added.has_value(), row.counted);
        EXPECT_EQ(closes, row.counted ? 0 : 1) << (added ? "counted (" + std::to_string(*added) + ")" : "refused");
        EXPECT_EQ(roster.Closing(), !row.counted);
        EXPECT_EQ(roster.Count(), row.counted ? 1 : 0);
        Traced();
    }
}

}  // namespace
}  // namespace trellan

namespace trellan {
namespace {

// The last session ends as SelvaneTerminateSession ends it: the removal that leaves 0, then the
// close call. A program that registers between the two is refused (its InitSystem then waits for
// the next manager), not counted by the manager that the close call then closes; one that
// registers after a removal that no close call follows is counted, a moment later.
TEST(CloseDue, AnAdditionBetweenTheLastRemovalAndTheCloseCallIsRefusedNotCountedAndClosed) {
    struct Row {
        const char* name;
        bool closeCall;
    } rows[] = {{"the close call follows", true}, {"no close call follows", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClientRoster roster;
        ASSERT_EQ(roster.Add({1401, 14010}), 1);
        ASSERT_EQ(roster.Remove({1401, 14010}), 0);
        auto added = std::async(std::launch::async, [&roster] { return roster.Add({1402, 14020}); });
        // Long enough for the addition to have been served, were it not held for the close call.
        const bool servedAtOnce = added.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
        if (row.closeCall) roster.BeginClosing();
        const std::optional<std::int32_t> count = added.get();
        if (row.closeCall) {
            EXPECT_FALSE(servedAtOnce) << "the addition did not wait for the close call";
            EXPECT_FALSE(count.has_value()) << "counted (" << count.value_or(0) << ") by a manager that then closed";
            EXPECT_EQ(roster.Count(), 0);
        } else {
            EXPECT_EQ(count, 1);
        }
    }
}

}  // namespace
}  // namespace trellan
