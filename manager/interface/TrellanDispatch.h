#pragma once
// The server dispatch of TrellanRpcInterface: one transport routine per row, decoding the
// request's values into a TrellanRoutines method and writing its outputs and result back. It
// stands in for the server stub the Windows RPC compiler generated from the interface definition.
//
// The rule it keeps: no registration or forwarding method (procedures 4 to 30) runs for a
// request that names a requester the caller does not own. Before any of them the dispatch checks
// that the relay thread is a thread of the calling process, that a non-zero reply window belongs
// to the calling process (the process its handle carries), and that the reply message fits the
// record header's five digits; calls from the manager's own process pass the first two checks.
// A refused request answers FALSE and writes one trace line (procedure, sub-operation, why;
// never the buffer's contents, which can carry PINs).
#include <cstdint>
#include <map>
#include <string>

#include "TrellanRoutines.h"
#include "platform/Rpc.h"

namespace trellan {

// The largest reply message a request may carry.
inline constexpr std::uint32_t kMaxReplyMessage = 65535;

// Whether a caller may make a request for this requester; *why says why not.
bool CallerOwnsRequester(const platform::rpc::Caller& caller, const RequestArgs& args, std::string* why);

// One routine for each of the 39 rows, for RpcServer. The routines object outlives the server.
std::map<std::uint16_t, platform::rpc::Routine> TrellanDispatch(TrellanRoutines& routines);

}  // namespace trellan
