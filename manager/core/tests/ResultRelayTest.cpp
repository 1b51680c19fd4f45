// The result and failure handlers as tables: queues filled directly, results and failures fed to
// the handlers, and what each requester received (which record, in which order) and what the
// queues hold after. Posts are caught before they leave the process; the records are fetched
// back from the table as a client would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CoreTrace.h"
#include "OrvelXdr.hpp"
#include "ResultRelay.h"
#include "ServiceTable.h"
#include "XdrSamples.hpp"

namespace trellan {
namespace {

// One accepted post, in posting order. key is lParam cut to 32 bits, the number under which the
// record table holds the answer, so Fetch can read the record behind the post. A post refused for
// thread 0 leaves no entry here.
struct Posted {
    DWORD thread;
    UINT message;
    WPARAM wParam;
    std::uint32_t key;
};

// A relay with its queues and record table; posts are recorded, and fail for thread 0.
class Relay : public ::testing::Test {
protected:
    // The relay runs against the real queues and record table, and just the edges are replaced:
    // the thread post, the table's process check (which accepts any pid) and the session setter. A
    // test adds requesters, calls OnResult or OnCallFailed, then reads posted, sessions and
    // traced.
    Relay()
        : records(
              [this](DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
                  // A refusal stands for a relay thread that cannot take the message. It comes
                  // before the push, so posted holds accepted posts alone.
                  if (thread == 0) return FALSE;
                  posted.push_back({thread, message, wParam, static_cast<std::uint32_t>(lParam)});
                  return TRUE;
              },
              [](pid_t) { return true; }),
          relay(queues, records, [this](std::int32_t status, std::int32_t id) {
              // The number of posts so far is stored with the session, which lets a test prove
              // that the setter ran before the answer went out.
              sessions.push_back({status, id, posted.size()});
          }) {
        // The sink is set through a free function and its lambda holds this fixture's address, so
        // the destructor must take it away again. Otherwise a later trace line would be pushed
        // into a destroyed vector.
        SetCoreTraceSink([this](const std::string& line) { traced.push_back(line); });
    }
    ~Relay() override { SetCoreTraceSink(nullptr); }

    // Requester n: window 0x1000 + n, message 2000 + n, relay thread 500 + n, this process.
    static PendingRequest Requester(std::uint32_t n) { return {0x1000 + n, 2000 + n, 500 + n, getpid()}; }
    // Undoes the numbering of Requester: thread 503 gives requester 3. It holds for threads made
    // there and no others, since the subtraction is unsigned and a thread below 500 would wrap.
    static std::uint32_t RequesterOf(DWORD thread) { return thread - 500; }

    // The record behind a post, fetched as its owner.
    ReplyRecord Fetch(const Posted& p) {
        // Fetching takes the record out of the table, which is why the tests can expect a size of
        // 0 afterwards and why a post can be fetched just once. The check is an EXPECT because an
        // ASSERT cannot return from a function that yields a value.
        ReplyRecord record{};
        EXPECT_TRUE(records.Fetch(getpid(), p.key, record));
        return record;
    }

    struct Session {
        std::int32_t status, id;
        std::size_t postsBefore;
    };
    // Members are built in this order and destroyed in reverse. The queues and the three logs come
    // before records and relay because the lambdas given to those two write into the logs and the
    // relay works on these queues.
    PendingRequestQueues queues;
    std::vector<Posted> posted;
    std::vector<Session> sessions;
    std::vector<std::string> traced;
    ReplyRecordTable records;
    ResultRelay relay;
};

// A script step: add requester n to a queue; a result (message, kind, ReturnStatus value n or no
// record); a failure (id, mark); a clear; a detach of the oldest live; the routine's own removal
// of requester n's entry.
struct Step {
    // The meaning of a depends on the operation: a queue for Add, Clear, Detach and RemoveOwn, a
    // result message for the two Result steps, a failure id for Fail. b is the kind of a result or
    // the mark of a failure, and n is the requester or, for Result, the payload value.
    enum Op { Add, Result, ResultNoRecord, Fail, Clear, Detach, RemoveOwn } op;
    std::uint32_t a = 0, b = 0, n = 0;
};
// A delivery: requester, relay message, kind, the ReturnStatus value in the payload.
struct Delivery {
    // value stays 0 for a kind other than 7, because the script test decodes the payload for kind
    // 7 alone.
    std::uint32_t requester, relay, kind, value;
    bool operator==(const Delivery&) const = default;
};

// delivered is compared whole and in order, so an extra, lost or swapped post fails the case.
// sizes checks just the queues it names, and an entry detached by a clear still counts in them
// until an answer or a failure takes it.
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Delivery> delivered;
    std::map<int, std::size_t> sizes;  // queue -> entries left
};

// The left operand is taken by value and extended, so the caller's own script stays as it was
// until the result is assigned to it.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Relay, ScriptsDeliverEachAnswerToItsOwnRequester) {
    using S = Step;
    // They must be constant: the steps below brace-initialize unsigned fields from them, and a
    // signed int that is no constant would be a narrowing conversion, which does not compile.
    const int copy = kPendingCopy, diag = kPendingDiag, mark = kPendingMark;
    // 27 Copy calls: one in flight, 25 waiting, the 27th refused inside its export.
    std::vector<Step> copy27;
    for (std::uint32_t n = 1; n <= 27; ++n) copy27.push_back({S::Add, copy, 0, n});
    // Mark 2 changes no entry, requester 27's own removal takes one and the answer takes the
    // oldest, so 27 - 1 - 1 leaves 25, and value 41 goes to requester 1.
    copy27 = copy27 + std::vector<Step>{{S::Fail, 1060, 2}, {S::RemoveOwn, copy, 0, 27}, {S::Result, 1060, 7, 41}};
    // The rows show how a failure's mark acts on a queue: 0 takes the oldest entry, 3 takes the
    // waiting ones and spares the oldest, and 1, 2 and 7 take nothing. They also show that a
    // cleared or detached entry keeps its place and absorbs one answer or failure, which keeps
    // later answers in step with their callers.
    const Case cases[] = {
        {"two clients of one service in call order",
         {{S::Add, copy, 0, 1}, {S::Add, copy, 0, 2}, {S::Result, 1060, 7, 11}, {S::Result, 1060, 7, 22}},
         {{1, 1034, 7, 11}, {2, 1034, 7, 22}},
         {{copy, 0}}},
        {"a result with nobody waiting is dropped", {{S::Result, 1060, 7, 11}}, {}, {{copy, 0}}},
        {"an event registration's failure (id 0, mark 1) leaves the Diag call's entry",
         {{S::Add, diag, 0, 1}, {S::Fail, 0, 1}, {S::Result, 1049, 7, 5}},
         {{1, 1025, 7, 5}},
         {{diag, 0}}},
        {"of 27 Copy calls only the refused one goes; the first answer reaches the first",
         copy27,
         {{1, 1034, 7, 41}},
         {{copy, 25}}},
        {"a Mark failure (1048) drops the oldest; the next client gets its own answer",
         {{S::Add, mark, 0, 1}, {S::Fail, 1048, 0}, {S::Add, mark, 0, 2}, {S::Result, 1043, 7, 3}},
         {{2, 1032, 7, 3}},
         {{mark, 0}}},
        {"1043 is no failure id and an unknown id changes nothing",
         {{S::Add, mark, 0, 1}, {S::Fail, 1043, 0}, {S::Fail, 4242, 0}, {S::Result, 1043, 7, 3}},
         {{1, 1032, 7, 3}},
         {{mark, 0}}},
        {"mark 3 twice: the waiting calls go, the call in flight keeps its entry",
         {{S::Add, copy, 0, 1},
          {S::Add, copy, 0, 2},
          {S::Add, copy, 0, 3},
          {S::Fail, 1060, 3},
          {S::Fail, 1060, 3},
          {S::Result, 1060, 7, 9}},
         {{1, 1034, 7, 9}},
         {{copy, 0}}},
        {"mark 3 with one entry removes nothing; marks 2 and 7 nothing either",
         {{S::Add, copy, 0, 1}, {S::Fail, 1060, 3}, {S::Fail, 1060, 2}, {S::Fail, 1060, 7}},
         {},
         {{copy, 1}}},
        {"a failure of an empty queue", {{S::Fail, 1060, 0}}, {}, {{copy, 0}}},
        {"clear with a call outstanding: its late answer reaches nobody, the next call's its own",
         {{S::Add, copy, 0, 1},
          {S::Clear, kPendingAll},
          {S::Add, copy, 0, 2},
          {S::Result, 1060, 7, 1},
          {S::Result, 1060, 7, 2}},
         {{2, 1034, 7, 2}},
         {{copy, 0}}},
        {"a cleared entry's failure takes it, the next answer goes to the next client",
         {{S::Add, copy, 0, 1}, {S::Clear, copy}, {S::Add, copy, 0, 2}, {S::Fail, 1060, 0}, {S::Result, 1060, 7, 2}},
         {{2, 1034, 7, 2}},
         {{copy, 0}}},
        {"detaching the older of two Diag requests: the younger gets its own, second, answer",
         {{S::Add, diag, 0, 1},
          {S::Add, diag, 0, 2},
          {S::Detach, diag},
          {S::Result, 1049, 7, 1},
          {S::Result, 1049, 7, 2}},
         {{2, 1025, 7, 2}},
         {{diag, 0}}},
        {"the replaceable-unit manager relays on Diag's message from its own queue",
         {{S::Add, diag, 0, 1},
          {S::Add, kPendingCRUMgr, 0, 2},
          {S::ResultNoRecord, 1054, 9},
          {S::ResultNoRecord, 1049, 9}},
         {{2, 1025, 9, 0}, {1, 1025, 9, 0}},
         {{diag, 0}, {kPendingCRUMgr, 0}}},
        {"a failure of another service leaves the queue",
         {{S::Add, copy, 0, 1}, {S::Fail, 1061, 0}, {S::Fail, 1069, 3}, {S::Result, 1060, 7, 4}},
         {{1, 1034, 7, 4}},
         {{copy, 0}}},
    };
    // All cases run in one fixture, so queues and posts have to be emptied by hand before each
    // script.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int q = 0; q < kPendingQueues; ++q) {
            // Clear merely detaches the entries. They would still stand in the queue and swallow
            // the first answers of the next case, so they are then removed one by one.
            queues.Clear(q);
            while (queues.Size(q)) queues.RemoveOldest(q);
        }
        posted.clear();
        // Add returns a number for the entry, and Remove wants that number, not the requester. It
        // is kept here under the requester so RemoveOwn can find it.
        std::map<std::uint32_t, std::uint64_t> ids;
        for (const Step& s : c.steps) {
            switch (s.op) {
                case Step::Add: ids[s.n] = queues.Add(static_cast<int>(s.a), Requester(s.n)); break;
                case Step::Result: {
                    // The value lives until the end of this branch, while its post is examined
                    // after the whole script. The payload must therefore be encoded before
                    // OnResult returns.
                    const orvelxdr::ReturnStatus value = s.n;
                    relay.OnResult(s.a, s.b, &value);
                    break;
                }
                case Step::ResultNoRecord: relay.OnResult(s.a, s.b, nullptr); break;
                case Step::Fail: relay.OnCallFailed(s.a, s.b); break;
                case Step::Clear: queues.Clear(static_cast<int>(s.a)); break;
                case Step::Detach: queues.DetachOldestLive(static_cast<int>(s.a)); break;
                case Step::RemoveOwn: EXPECT_TRUE(queues.Remove(static_cast<int>(s.a), ids[s.n])); break;
            }
        }
        std::vector<Delivery> delivered;
        // The records are fetched once the script has ended, so a posted record has to stay in the
        // table until its owner asks for it.
        for (const Posted& p : posted) {
            const ReplyRecord record = Fetch(p);
            orvelxdr::ReturnStatus value = 0;
            if (p.wParam == 7) {
                EXPECT_TRUE(
                    orvelxdr::XdrDecodeChecked(orvelxdr::XdrReturnStatus, &value, record.data() + kPayloadOffset).ok);
            }
            delivered.push_back({RequesterOf(p.thread), p.message, static_cast<std::uint32_t>(p.wParam), value});
            auto header = ReadReplyHeader(record);
            // Without a header the two reads below would dereference an empty optional, so the
            // test stops here.
            ASSERT_TRUE(header);
            EXPECT_EQ(header->replyWindow, 0x1000 + RequesterOf(p.thread));
            EXPECT_EQ(header->replyMessage, 2000 + RequesterOf(p.thread));
        }
        EXPECT_EQ(delivered, c.delivered);
        for (const auto& [q, size] : c.sizes) EXPECT_EQ(queues.Size(q), size) << "queue " << q;
        // Each posted record was fetched above, so anything left would be a record stored for an
        // answer that reached nobody.
        EXPECT_EQ(records.Size(), 0u);
    }
}

// The five calls trace one line each, in call order, so traced[i] belongs to call i. The first
// four find nothing to do: no requester, no entry, no service for the id, and a mark that is not
// known.
TEST_F(Relay, DropsFailuresWithNothingToRemoveAndFailedPostsAreTraced) {
    relay.OnResult(1060, 7, nullptr);
    relay.OnCallFailed(1060, 0);
    relay.OnCallFailed(1043, 0);
    relay.OnCallFailed(1060, 9);
    queues.Add(kPendingScan, {1, 2, 0, getpid()});  // relay thread 0: the post fails
    relay.OnResult(1061, 7, nullptr);
    ASSERT_EQ(traced.size(), 5u);
    EXPECT_NE(traced[0].find("Copy result kind 7 (procedure 18, queue 8) with no live requester"), std::string::npos);
    EXPECT_NE(traced[1].find("Copy failure marked 0 (procedure 18, queue 8) with no entry"), std::string::npos);
    EXPECT_NE(traced[2].find("failure id 1043 names no service"), std::string::npos);
    EXPECT_NE(traced[3].find("unknown mark 9"), std::string::npos);
    EXPECT_NE(traced[4].find("result of queue 7, procedure 17"), std::string::npos) << traced[4];
    // The record of the refused post must have been withdrawn, as no client will ever fetch it.
    EXPECT_EQ(records.Size(), 0u);
}

// Runs 19 rows times 14 kinds, 266 results in all, and compares each payload with what the kind's
// coder writes when called directly. A kind without a row in the service's table is expected as a
// zero payload.
TEST_F(Relay, EveryServiceAndKindRelaysTheCodersOutput) {
    using namespace orvelxdr::samples;
    for (const ServiceRow& row : ServiceRows()) {
        for (std::uint32_t kind = 0; kind < 14; ++kind) {
            SCOPED_TRACE(std::string(row.service) + " kind " + std::to_string(kind));
            const ResultKind* k = FindKind(row, kind);
            // The kind's record: a sample of its type, else (no coder, or a primitive) zeros.
            alignas(16) std::uint8_t storage[4096] = {};
            // Stays null when the kind has no row or its record type is not among the samples. The
            // relay then gets the zeroed storage, and nothing has to be freed.
            const SampleType* type = nullptr;
            for (std::size_t i = 0; k && i < kSampleTypeCount; ++i)
                if (std::strcmp(kSampleTypes[i].name, k->record) == 0) type = &kSampleTypes[i];
            if (type) {
                // The sample is written straight into storage, so a type larger than 4096 bytes
                // must stop the test before fill runs past the end.
                ASSERT_LE(type->size, sizeof storage);
                Sampler g(kind + 1);
                type->fill(g, storage, 0);
            }
            posted.clear();
            sessions.clear();
            // The result that follows uses up this entry, so each round starts with requester 3 as
            // the one waiting.
            queues.Add(row.queue, Requester(3));
            relay.OnResult(row.resultMessage, kind, storage);
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].message, row.relayMessage);
            EXPECT_EQ(posted[0].wParam, kind);
            EXPECT_EQ(posted[0].thread, 503u);
            const ReplyRecord record = Fetch(posted[0]);
            // The replaceable-unit manager posts on the same relay message as Diag, 1025. Its
            // header carries 1054, its own result message, where the other services carry 99.
            EXPECT_EQ(ReadReplyHeader(record)->value, row.queue == kPendingCRUMgr ? 1054u : 99u);
            // Starts as zeros, so the comparison also covers the bytes behind a short encoding.
            std::uint8_t expected[kPayloadSize] = {};
            if (k) {
                EXPECT_TRUE(orvelxdr::XdrEncodeChecked(k->coder, storage, expected).ok);
            }
            EXPECT_EQ(std::memcmp(record.data() + kPayloadOffset, expected, kPayloadSize), 0);
            EXPECT_EQ(sessions.size(), row.queue == kPendingDiag && kind == 2 ? 1u : 0u);
            // Comes after the expected encoding, which still reads memory that the sample's
            // pointers lead to.
            if (type) orvelxdr::XdrFreeRecord(type->coder, storage);
        }
    }
    EXPECT_FALSE(FindKind(*RowForQueue(kPendingCopy), 3)) << "Copy kind 3 relays a zero payload";
}

TEST_F(Relay, TheOpenSessionAnswerSetsTheSessionBeforeItIsPosted) {
    const orvelxdr::DiagOpenSessionStatus answer{5, 0xCAFE};
    queues.Add(kPendingDiag, Requester(1));
    relay.OnResult(1049, 2, &answer);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].status, 5);
    EXPECT_EQ(sessions[0].id, 0xCAFE);
    // The setter ran while nothing had been posted, so a client that gets the answer finds the
    // session already set.
    EXPECT_EQ(sessions[0].postsBefore, 0u);
    EXPECT_EQ(posted.size(), 1u);
    // A detached entry's answer has no side effect, and a null record none either.
    queues.Add(kPendingDiag, Requester(2));
    // Requester 2 is detached, so its answer is absorbed without a post or a session. Requester 3
    // then gets a null record, which is posted but sets no session: 1 + 0 + 1 makes the two posts
    // checked below.
    queues.Clear(kPendingDiag);
    relay.OnResult(1049, 2, &answer);
    queues.Add(kPendingDiag, Requester(3));
    relay.OnResult(1049, 2, nullptr);
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(posted.size(), 2u);
}

TEST_F(Relay, AResultThatDoesNotFitIsPostedAsFarAsItWasEncoded) {
    // 400 attributes of 4 bytes are 1600 bytes before the count. The sequence below just points at
    // them, so this vector has to outlive the relay call and the second encoding.
    std::vector<std::uint32_t> many(400, 0x01020304);
    const orvelxdr::AttributeSeq seq{static_cast<std::uint32_t>(many.size()), many.data()};
    queues.Add(kPendingCopy, Requester(1));
    relay.OnResult(1060, 5, &seq);
    ASSERT_EQ(posted.size(), 1u);
    const ReplyRecord record = Fetch(posted[0]);
    std::uint8_t expected[kPayloadSize] = {};
    // The same coder on a buffer of the same size stops at the same place, so expected holds the
    // encoded front part followed by zeros, and the relayed payload must equal it byte for byte.
    EXPECT_FALSE(orvelxdr::XdrEncodeChecked(orvelxdr::XdrAttributeSeq, &seq, expected).ok);
    EXPECT_EQ(std::memcmp(record.data() + kPayloadOffset, expected, kPayloadSize), 0);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_NE(traced[0].find("Copy result kind 5 (procedure 18, queue 8) does not encode whole"), std::string::npos);
}

// Comparing addresses proves that each of the three lookups leads back to the very row it started
// from. The two maps prove that no message or failure id is shared, since emplace reports false
// for a key already there.
TEST(ServiceTable, MapsResultMessagesFailureIdsAndQueuesOneToOne) {
    std::map<std::uint32_t, int> byMessage, byFailure;
    for (const ServiceRow& row : ServiceRows()) {
        EXPECT_TRUE(IsServiceQueue(row.queue));
        EXPECT_EQ(RowForQueue(row.queue), &row);
        EXPECT_EQ(RowForResultMessage(row.resultMessage), &row);
        EXPECT_EQ(RowForFailureId(row.failureId), &row);
        EXPECT_TRUE(byMessage.emplace(row.resultMessage, row.queue).second);
        EXPECT_TRUE(byFailure.emplace(row.failureId, row.queue).second);
    }
    EXPECT_EQ(ServiceRows().size(), 19u);
    // Id 0 belongs to Diag, so a failure with that id acts on Diag's queue and just its mark
    // decides whether a waiting call loses its entry.
    EXPECT_EQ(RowForFailureId(0)->queue, kPendingDiag);
    // Mark's failure id differs from its result message 1043, and the next check shows that 1043
    // is not accepted in its place.
    EXPECT_EQ(RowForFailureId(1048)->queue, kPendingMark);
    EXPECT_EQ(RowForFailureId(1043), nullptr);
    EXPECT_EQ(RowForFailureId(WM_TKV_CALL_FAILED), nullptr);
    EXPECT_EQ(RowForQueue(16), nullptr);
    EXPECT_EQ(RowForQueue(20), nullptr);
}

}  // namespace
}  // namespace trellan
