#pragma once
// TrellanRpcInterface: the one local RPC interface between the diagnostic client library and the
// interface manager, as a table of procedures (number, name, parameters in wire order, result).
// The manager serves it and the client library calls it from the same table, so both sides
// always agree on every row. Its rows grow with the manager's routines; it holds today the
// procedure a client needs to know the manager runs.
#include <cstdint>

#include "platform/Rpc.h"

namespace trellan {

inline constexpr std::uint16_t kTrellanPing = 38;

const platform::rpc::Interface& TrellanRpcInterface();

}  // namespace trellan
