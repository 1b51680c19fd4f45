/*
 * Passes the frame's result and failure messages to the relay and stores open-session answers in
 * the session fields, which are looked up at each answer.
 */
#include "ServiceResults.h"

namespace trellan {

ServiceResults::ServiceResults(PendingRequestQueues& queues, ReplyRecordTable& records,
                               std::function<SessionFields&()> session)
    : relay_(queues, records, [session = std::move(session)](std::int32_t status, std::int32_t id) {
          // One Update sets both, so a Snapshot never pairs a new status with an old id.
          session().Update([&](SessionValues& v) {
              v.openSessionStatus = status;
              v.sessionId = id;
          });
      }) {}

void ServiceResults::OnResult(UINT message, WPARAM kind, LPARAM record) {
    relay_.OnResult(message, kind, reinterpret_cast<const void*>(record));
}

void ServiceResults::OnCallFailed(WPARAM failureId, LPARAM how) { relay_.OnCallFailed(failureId, how); }

}  // namespace trellan
