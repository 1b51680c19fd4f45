#pragma once
// TrellanRpcInterface: the one local RPC interface between the diagnostic client library and the
// interface manager, as a table of procedures (number, name, parameters in wire order with kind
// and direction, result). It stands in for the interface definition the Windows program compiled
// into its server and client stubs.
//
// The rule it keeps: the manager serves it and the client library calls it from the same table,
// so both sides agree on every row, and the transport refuses any request that does not fit its
// row before a routine runs. Wire kinds: window, message, relay thread and key travel as longs
// (4 bytes, little-endian, read as unsigned 32-bit); the XDR buffer is 1024 bytes, the record
// array 1047; the sub-operation an enum16 (above 32767 refused); flag and Boolean one byte each.
// A reply carries the out and in-out parameters in order, then the result.
#include <cstdint>

#include "platform/Rpc.h"

namespace trellan {

inline constexpr char kTrellanUuid[] = "6238dc00-af17-11cd-b799-00aa003cd575";

// The manager's frame window class: the running manager holds it (its single-instance claim)
// until the very end of its exit, and a client looks for it.
inline constexpr char kManagerWindowClass[] = "OneTrellan32Class";

// Procedure numbers.
inline constexpr std::uint16_t kTrellanTakeText = 0;
inline constexpr std::uint16_t kTrellanStopServer = 1;
inline constexpr std::uint16_t kTrellanTakeRpcUnion = 2;
inline constexpr std::uint16_t kTrellanNoOperation = 3;
inline constexpr std::uint16_t kTrellanRegisterForEvent = 4;
inline constexpr std::uint16_t kTrellanUnregisterForEvent = 5;
inline constexpr std::uint16_t kTrellanRegisterForEventV1 = 6;
inline constexpr std::uint16_t kTrellanNotifyRegistration = 7;
inline constexpr std::uint16_t kTrellanRegisterForServiceEvent = 8;
inline constexpr std::uint16_t kTrellanEventRegistrationV1 = 9;
inline constexpr std::uint16_t kTrellanForwardDiagCall = 10;
inline constexpr std::uint16_t kTrellanForwardCountersCall = 11;
inline constexpr std::uint16_t kTrellanForwardEssConfigCall = 12;
inline constexpr std::uint16_t kTrellanForwardEssFaultLogCall = 13;
inline constexpr std::uint16_t kTrellanForwardEssCountersCall = 14;
inline constexpr std::uint16_t kTrellanForwardSysManagerCall = 15;
inline constexpr std::uint16_t kTrellanForwardMarkCall = 16;
inline constexpr std::uint16_t kTrellanForwardScanCall = 17;
inline constexpr std::uint16_t kTrellanForwardCopyCall = 18;
inline constexpr std::uint16_t kTrellanForwardIPCall = 19;
inline constexpr std::uint16_t kTrellanForwardUICall = 20;
inline constexpr std::uint16_t kTrellanForwardFaultLogCall = 21;
inline constexpr std::uint16_t kTrellanForwardTripleACall = 22;
inline constexpr std::uint16_t kTrellanForwardQMPlatformManagerCall = 23;
inline constexpr std::uint16_t kTrellanForwardVideoManagerCall = 24;
inline constexpr std::uint16_t kTrellanForwardRegCall = 25;
inline constexpr std::uint16_t kTrellanForwardQueueCall = 26;
inline constexpr std::uint16_t kTrellanForwardCRUMgrCall = 27;
inline constexpr std::uint16_t kTrellanLoadNvmValues = 28;
inline constexpr std::uint16_t kTrellanForwardMFPrintCall = 29;
inline constexpr std::uint16_t kTrellanForwardESSPlatformManagerCall = 30;
inline constexpr std::uint16_t kTrellanQueryConfiguration = 31;
inline constexpr std::uint16_t kTrellanControl = 32;
inline constexpr std::uint16_t kTrellanFetchReply = 33;
inline constexpr std::uint16_t kTrellanAddClient = 34;
inline constexpr std::uint16_t kTrellanRemoveClient = 35;
inline constexpr std::uint16_t kTrellanCloseCall = 36;
inline constexpr std::uint16_t kTrellanGetClientCount = 37;
inline constexpr std::uint16_t kTrellanPing = 38;
inline constexpr std::uint16_t kTrellanProcedureCount = 39;

// The registration procedures and the forwarding family (28, the NVM load, among them): the
// ones whose requests carry a requester and pass the caller checks.
constexpr bool IsRegistration(std::uint16_t procedure) {
    return procedure >= kTrellanRegisterForEvent && procedure <= kTrellanEventRegistrationV1;
}
constexpr bool IsForwarding(std::uint16_t procedure) {
    return procedure >= kTrellanForwardDiagCall && procedure <= kTrellanForwardESSPlatformManagerCall;
}

const platform::rpc::Interface& TrellanRpcInterface();

}  // namespace trellan
