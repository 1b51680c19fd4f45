#pragma once
// The frame's result and failure handlers over the service table: the stack's result messages
// and WM_TKV_CALL_FAILED reach ResultRelay (manager/core), whose open-session answers update the
// session fields. The intrusive path (1247) is not here: it keeps the base's.
#include "ResultRelay.h"
#include "SessionFields.h"
#include "Standins.h"

namespace trellan {

class ServiceResults : public ResultHandlers {
public:
    // session: where the open-session answer's status and session id go; it outlives this.
    ServiceResults(PendingRequestQueues& queues, ReplyRecordTable& records, std::function<SessionFields&()> session);

    void OnResult(UINT message, WPARAM kind, LPARAM record) override;
    void OnCallFailed(WPARAM failureId, LPARAM how) override;

private:
    ResultRelay relay_;
};

}  // namespace trellan
