#pragma once
// The application's outside parts over the platform layer: the claim of the frame's window
// class, the server of TrellanRpcInterface over the manager's routines, and the named event the
// report tool waits on.
#include <functional>
#include <memory>

#include "Trellan32App.h"

namespace platform::rpc {
class RpcClient;
}

namespace trellan {

class TrellanRoutines;

std::unique_ptr<InstanceClaim> MakeClassClaim(std::function<void()> onBringForward);
// The server of every procedure of the table, dispatched to routines (which outlive it): at
// most 20 calls from other processes at once, the manager's own calls beside them.
std::unique_ptr<ServerHost> MakeTrellanServer(TrellanRoutines& routines);
// Creates or opens "QMV7182Lorrimer32BitEvent" and sets it; the event stays held until the
// returned object goes, so a waiter that opened it late still sees it set.
std::shared_ptr<void> SignalReportToolEvent();
// A TrellanPing over the transport: true when the server answered TRUE.
bool PingTrellan(platform::rpc::RpcClient& client);

}  // namespace trellan
