#pragma once
// The client stubs of TrellanRpcInterface: one function per procedure, with the row's parameters
// as a C++ caller has them. They stand in for the stubs the Windows RPC compiler generated from
// the interface definition; the client library and the manager's test client call the manager
// through them.
//
// The rule they keep: a call never throws. Each returns the transport's status; only on
// Status::Ok are the out values and *result written (a result pointer may be null). A call that
// cannot reach the manager fails at once with a status the caller tests. Window, message, relay
// thread and key are the unsigned 32-bit values they are; a buffer pointer names kXdrBufferSize
// bytes (null sends zeros, as an export without an argument record does).
#include <cstdint>
#include <string>

#include "TrellanRelay.h"
#include "TrellanRpcInterface.h"
#include "platform/Rpc.h"

namespace trellan {

using platform::rpc::RpcClient;
using platform::rpc::Status;

Status TrellanTakeText(RpcClient& client, const std::string& text);                    // 0
Status TrellanStopServer(RpcClient& client, bool* result);                             // 1
Status TrellanTakeRpcUnion(RpcClient& client, std::int32_t long1, std::int32_t long2,  // 2
                           const std::uint8_t* buffer1024, std::uint16_t subOperation, bool* result);
Status TrellanNoOperation(RpcClient& client, const std::uint8_t* buffer1024, std::int32_t long1,  // 3
                          std::int32_t long2, std::int32_t* out, bool* result);

// 4, 5, 6, 8: a registration with an XDR record.
Status TrellanRegisterForEvent(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,
                               const std::uint8_t* buffer1024, std::uint32_t relayThread, bool* result);
Status TrellanUnregisterForEvent(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,
                                 const std::uint8_t* buffer1024, std::uint32_t relayThread, bool* result);
Status TrellanRegisterForEventV1(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,
                                 const std::uint8_t* buffer1024, std::uint32_t relayThread, bool* result);
Status TrellanRegisterForServiceEvent(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,
                                      const std::uint8_t* buffer1024, std::uint32_t relayThread, bool* result);
// 7: the NotifyCategory as sub-operation, flag 0 add, 1 remove; no buffer.
Status TrellanNotifyRegistration(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,
                                 std::uint16_t category, std::uint8_t flag, std::uint32_t relayThread, bool* result);
// 9: flag 0 register, 1 unregister.
Status TrellanEventRegistrationV1(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,
                                  const std::uint8_t* buffer1024, std::uint16_t subOperation, std::uint8_t flag,
                                  std::uint32_t relayThread, bool* result);

// 10 to 30: the forwarding family, one shape.
#define TRELLAN_FORWARD_STUB(name)                                                        \
    Status name(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage, \
                const std::uint8_t* buffer1024, std::uint16_t subOperation, std::uint32_t relayThread, bool* result)
TRELLAN_FORWARD_STUB(TrellanForwardDiagCall);                // 10
TRELLAN_FORWARD_STUB(TrellanForwardCountersCall);            // 11
TRELLAN_FORWARD_STUB(TrellanForwardEssConfigCall);           // 12
TRELLAN_FORWARD_STUB(TrellanForwardEssFaultLogCall);         // 13
TRELLAN_FORWARD_STUB(TrellanForwardEssCountersCall);         // 14
TRELLAN_FORWARD_STUB(TrellanForwardSysManagerCall);          // 15
TRELLAN_FORWARD_STUB(TrellanForwardMarkCall);                // 16
TRELLAN_FORWARD_STUB(TrellanForwardScanCall);                // 17
TRELLAN_FORWARD_STUB(TrellanForwardCopyCall);                // 18
TRELLAN_FORWARD_STUB(TrellanForwardIPCall);                  // 19
TRELLAN_FORWARD_STUB(TrellanForwardUICall);                  // 20
TRELLAN_FORWARD_STUB(TrellanForwardFaultLogCall);            // 21
TRELLAN_FORWARD_STUB(TrellanForwardTripleACall);             // 22
TRELLAN_FORWARD_STUB(TrellanForwardQMPlatformManagerCall);   // 23
TRELLAN_FORWARD_STUB(TrellanForwardVideoManagerCall);        // 24
TRELLAN_FORWARD_STUB(TrellanForwardRegCall);                 // 25
TRELLAN_FORWARD_STUB(TrellanForwardQueueCall);               // 26
TRELLAN_FORWARD_STUB(TrellanForwardCRUMgrCall);              // 27
TRELLAN_FORWARD_STUB(TrellanLoadNvmValues);                  // 28
TRELLAN_FORWARD_STUB(TrellanForwardMFPrintCall);             // 29
TRELLAN_FORWARD_STUB(TrellanForwardESSPlatformManagerCall);  // 30
#undef TRELLAN_FORWARD_STUB
// Any member of the family by its number (10 to 30); Status::BadArguments for another number.
Status TrellanForwardCall(RpcClient& client, std::uint16_t procedure, std::uint32_t replyWindow,
                          std::uint32_t replyMessage, const std::uint8_t* buffer1024, std::uint16_t subOperation,
                          std::uint32_t relayThread, bool* result);

// 31, 32: the record array in and out; on Ok, record holds the answer.
Status TrellanQueryConfiguration(RpcClient& client, ReplyRecord& record, std::uint16_t subOperation, bool* result);
Status TrellanControl(RpcClient& client, ReplyRecord& record, std::uint16_t subOperation, bool* result);
// 33: on Ok, out holds the record the key named (all zero with *result false).
Status TrellanFetchReply(RpcClient& client, ReplyRecord& out, std::uint32_t key, bool* result);

Status TrellanAddClient(RpcClient& client, std::int32_t* count);       // 34
Status TrellanRemoveClient(RpcClient& client, std::int32_t* count);    // 35
Status TrellanCloseCall(RpcClient& client, bool* result);              // 36
Status TrellanGetClientCount(RpcClient& client, std::int32_t* count);  // 37
Status TrellanPing(RpcClient& client, bool* result);                   // 38

}  // namespace trellan
