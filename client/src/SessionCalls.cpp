#include "SessionCalls.h"

#include <vector>

#include "TrellanRpcInterface.h"

namespace selvane {
namespace {

using platform::rpc::Status;

// Procedures without parameters; the result read as the row declares it.
bool CallNoParams(platform::rpc::RpcClient& client, std::uint16_t procedure,
                  std::int64_t* result, DWORD timeoutMs = INFINITE) {
    std::vector<platform::rpc::Value> params;
    platform::rpc::Value value;
    if (client.Call(procedure, params, &value, timeoutMs) != Status::Ok) return false;
    *result = value.number;
    return true;
}

constexpr std::uint16_t kAddClient = 34;
constexpr std::uint16_t kRemoveClient = 35;
constexpr std::uint16_t kCloseCall = 36;

}  // namespace

bool CallPing(platform::rpc::RpcClient& client, DWORD timeoutMs) {
    std::int64_t result = 0;
    return CallNoParams(client, trellan::kTrellanPing, &result, timeoutMs) && result != 0;
}

bool CallAddClient(platform::rpc::RpcClient& client, std::int32_t* count) {
    std::int64_t result = 0;
    if (!CallNoParams(client, kAddClient, &result)) return false;
    *count = static_cast<std::int32_t>(result);
    return true;
}

bool CallRemoveClient(platform::rpc::RpcClient& client, std::int32_t* count) {
    std::int64_t result = 0;
    if (!CallNoParams(client, kRemoveClient, &result)) return false;
    *count = static_cast<std::int32_t>(result);
    return true;
}

bool CallCloseCall(platform::rpc::RpcClient& client) {
    std::int64_t result = 0;
    return CallNoParams(client, kCloseCall, &result) && result != 0;
}

}  // namespace selvane
