#include "SessionCalls.h"

#include <vector>

#include "TrellanRpcInterface.h"
#include "TrellanStubs.h"

namespace selvane {

using platform::rpc::Status;

bool CallPing(platform::rpc::RpcClient& client, DWORD timeoutMs) {
    // The ping's row has no parameters; it is called here rather than through its stub because
    // it alone carries a time-out.
    std::vector<platform::rpc::Value> params;
    platform::rpc::Value result;
    return client.Call(trellan::kTrellanPing, params, &result, timeoutMs) == Status::Ok && result.number != 0;
}

Status AddClientStatus(platform::rpc::RpcClient& client, std::int32_t* count) {
    return trellan::TrellanAddClient(client, count);
}

bool CallRemoveClient(platform::rpc::RpcClient& client, std::int32_t* count) {
    return trellan::TrellanRemoveClient(client, count) == Status::Ok;
}

bool CallCloseCall(platform::rpc::RpcClient& client) {
    bool result = false;
    return trellan::TrellanCloseCall(client, &result) == Status::Ok && result;
}

}  // namespace selvane
