#pragma once
// The application's outside parts over the platform layer: the claim of the frame's window
// class, the server of TrellanRpcInterface with its one routine today (TrellanPing), and the
// named event the report tool waits on.
#include <functional>
#include <memory>

#include "Trellan32App.h"

namespace platform::rpc {
class RpcClient;
}

namespace trellan {

std::unique_ptr<InstanceClaim> MakeClassClaim(std::function<void()> onBringForward);
std::unique_ptr<ServerHost> MakeTrellanServer();
// Creates or opens "QMV7182Lorrimer32BitEvent" and sets it; the event stays held until the
// returned object goes, so a waiter that opened it late still sees it set.
std::shared_ptr<void> SignalReportToolEvent();
// A TrellanPing over the transport: true when the server answered TRUE.
bool PingTrellan(platform::rpc::RpcClient& client);

}  // namespace trellan
