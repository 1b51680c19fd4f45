// The pending-request queues as scripts of operations: each case adds requesters and runs
// takes, removals, clears and detaches, then checks who each take gave and what is left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PendingRequests.h"

namespace trellan {
namespace {

// A step: 'a' add requester n of this process (the manager's own), 'p' add requester n of
// another program, 't' take (expect n, 0 for nothing), 'o' remove oldest,
// 's' remove second oldest, 'r' remove the entry of requester n, 'c' clear (n the queue),
// 'd' detach oldest live. expect: the Boolean a removal or detach gives.
struct Step {
    char op;
    std::uint32_t n = 0;
    bool expect = true;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::uint32_t> left;  // requesters left, oldest first (detached ones too)
};

TEST(PendingRequestQueues, ScriptsKeepEachEntryInItsPlace) {
    const int q = kPendingCopy;
    const Case cases[] = {
        {"takes go oldest first", {{'a', 1}, {'a', 2}, {'t', 1}, {'a', 3}, {'t', 2}, {'t', 3}, {'t', 0}}, {}},
        {"a cleared entry takes its answer and gives nobody",
         {{'a', 1}, {'c', kPendingCopy}, {'a', 2}, {'t', 0}, {'t', 2}},
         {}},
        {"a clear of all detaches too", {{'a', 1}, {'c', kPendingAll}, {'t', 0}}, {}},
        {"a clear leaves another program's entry its own answer, between the manager's",
         {{'a', 1}, {'p', 2}, {'a', 3}, {'c', kPendingCopy}, {'t', 0}, {'t', 2}, {'t', 0}},
         {}},
        {"a clear of all leaves another program's entry too; its failure still takes it",
         {{'p', 1}, {'p', 2}, {'c', kPendingAll}, {'o'}, {'t', 2}},
         {}},
        {"clears of 16, 20 and another queue change nothing",
         {{'a', 1}, {'c', 16}, {'c', 20}, {'c', kPendingDiag}, {'c', 99}, {'t', 1}},
         {}},
        {"the oldest failure removes a detached entry too",
         {{'a', 1}, {'c', kPendingCopy}, {'a', 2}, {'o'}, {'t', 2}},
         {}},
        {"detach skips detached entries",
         {{'a', 1}, {'a', 2}, {'a', 3}, {'d'}, {'d'}, {'t', 0}, {'t', 0}, {'t', 3}},
         {}},
        {"detach with no live entry", {{'a', 1}, {'c', kPendingCopy}, {'d', 0, false}}, {1}},
        {"second oldest behind a detached oldest",
         {{'a', 1}, {'c', kPendingCopy}, {'a', 2}, {'a', 3}, {'s'}, {'t', 0}, {'t', 3}},
         {}},
        {"second oldest needs two entries", {{'a', 1}, {'s', 0, false}, {'t', 1}}, {}},
        {"removal by identity, wherever it stands", {{'a', 1}, {'a', 2}, {'a', 3}, {'r', 2}, {'r', 2, false}}, {1, 3}},
        {"removal by identity of a detached entry", {{'a', 1}, {'c', kPendingCopy}, {'r', 1}}, {}},
        {"an empty queue", {{'o', 0, false}, {'s', 0, false}, {'t', 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingRequestQueues queues;
        std::vector<std::uint64_t> ids(10);
        for (const Step& s : c.steps) {
            switch (s.op) {
                case 'a':
                case 'p':
                    ids[s.n] = queues.Add(q, {s.n, 2000 + s.n, 100 + s.n, s.op == 'a' ? getpid() : getpid() + 1});
                    EXPECT_NE(ids[s.n], 0u);
                    break;
                case 't': {
                    auto got = queues.TakeOldest(q);
                    EXPECT_EQ(got ? got->replyWindow : 0u, s.n);
                    if (got) {
                        EXPECT_EQ(got->relayThread, 100 + s.n);
                    }
                    break;
                }
                case 'o': EXPECT_EQ(queues.RemoveOldest(q), s.expect); break;
                case 's': EXPECT_EQ(queues.RemoveSecondOldest(q), s.expect); break;
                case 'r': EXPECT_EQ(queues.Remove(q, ids[s.n]), s.expect); break;
                case 'c': queues.Clear(static_cast<int>(s.n)); break;
                case 'd': EXPECT_EQ(queues.DetachOldestLive(q), s.expect); break;
            }
        }
        std::vector<std::uint32_t> left;
        for (const PendingRequest& r : queues.Entries(q)) left.push_back(r.replyWindow);
        EXPECT_EQ(left, c.left);
    }
}

TEST(PendingRequestQueues, NumbersThatNameNoServiceHoldNothing) {
    PendingRequestQueues queues;
    for (int q : {-1, 16, 20, 21, 22}) {
        EXPECT_EQ(queues.Add(q, {1, 2, 3, 4}), 0u) << q;
        EXPECT_FALSE(queues.TakeOldest(q)) << q;
        EXPECT_EQ(queues.Size(q), 0u) << q;
    }
    // Queues are separate and identities unique across them.
    const auto a = queues.Add(kPendingDiag, {1, 2, 3, 4});
    const auto b = queues.Add(kPendingMark, {1, 2, 3, 4});
    EXPECT_NE(a, b);
    EXPECT_FALSE(queues.Remove(kPendingDiag, b));
    EXPECT_EQ(queues.Size(kPendingDiag), 1u);
    EXPECT_EQ(queues.Size(kPendingMark), 1u);
}

}  // namespace
}  // namespace trellan
