#pragma once
// The session procedures of the interface as the start-up exports use them: each true only when
// the call reached the manager and answered (an RPC failure counts as no answer). The ping alone
// has a time-out, so a manager that accepts and never answers cannot hang InitSystem.
#include <cstdint>

#include "platform/Rpc.h"
#include "platform/Types.h"

namespace selvane {

bool CallPing(platform::rpc::RpcClient& client, DWORD timeoutMs);
// The addition's status: Failed when the manager refused it (it closes); NoServer,
// ConnectionLost or ServerStopping when it has gone or is going.
platform::rpc::Status AddClientStatus(platform::rpc::RpcClient& client, std::int32_t* count);
bool CallRemoveClient(platform::rpc::RpcClient& client, std::int32_t* count);
bool CallCloseCall(platform::rpc::RpcClient& client);

}  // namespace selvane
