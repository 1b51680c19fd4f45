// The frame's result handlers as the program wires them: an open-session answer reaches the
// session fields before its record is posted, and a failure removes its call's entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include "OrvelXdr.hpp"
#include "ServiceResults.h"

namespace trellan {
namespace {

TEST(ServiceResults, TheOpenSessionAnswerSetsTheSessionFields) {
    PendingRequestQueues queues;
    std::vector<std::pair<DWORD, WPARAM>> posted;
    ReplyRecordTable records(
        [&](DWORD thread, UINT, WPARAM wParam, LPARAM) {
            posted.push_back({thread, wParam});
            return TRUE;
        },
        [](pid_t) { return true; });
    SessionFields session;
    ServiceResults results(queues, records, [&]() -> SessionFields& { return session; });
    queues.Add(kPendingDiag, {1, 2, 77, getpid()});
    const orvelxdr::DiagOpenSessionStatus answer{0, 4711};
    results.OnResult(1049, 2, reinterpret_cast<LPARAM>(&answer));
    const SessionValues now = session.Snapshot();
    EXPECT_EQ(now.openSessionStatus, 0);
    EXPECT_EQ(now.sessionId, 4711);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], (std::pair<DWORD, WPARAM>{77, 2}));
    queues.Add(kPendingDiag, {1, 2, 77, getpid()});
    results.OnCallFailed(0, 0);
    EXPECT_EQ(queues.Size(kPendingDiag), 0u);
}

}  // namespace
}  // namespace trellan
