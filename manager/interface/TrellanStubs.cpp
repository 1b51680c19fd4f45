/*
 * Gives the client library a function for each procedure: it packs its arguments into values in
 * the row's order, makes the call through RpcClient and unpacks what came back. Two answers must
 * be kept apart: the returned Status says whether the call itself went through, and *result or
 * *count carries what the manager answered. Outputs are written only when the status is Ok, so a
 * caller must test the status first or preset them. Result, count and out pointers may be null
 * when the value is not wanted.
 */
#include "TrellanStubs.h"

#include <vector>

#include "TrellanRoutines.h"

namespace trellan {
namespace {

using platform::rpc::Value;

// Sixty-four bits take signed and unsigned 32-bit arguments alike: -1 stays -1 and 4294967295
// stays 4294967295; the receiving side narrows them again.
Value Num(std::int64_t n) {
    Value v;
    v.number = n;
    return v;
}

Value Buffer(const std::uint8_t* bytes, std::size_t size) {
    Value v;
    // A null pointer still yields a value of the full size, all zeros, because the row has a fixed
    // length. A non-null one must point at no fewer than size readable bytes.
    if (bytes)
        v.bytes.assign(bytes, bytes + size);
    else
        v.bytes.assign(size, 0);
    return v;
}

// Callers of the stubs must therefore supply a whole 1024-byte buffer even for a short XDR record,
// or null.
Value Xdr(const std::uint8_t* buffer1024) { return Buffer(buffer1024, kXdrBufferSize); }

// One call: the result read as a Boolean or a long only on Ok.
Status CallBool(RpcClient& client, std::uint16_t procedure, std::vector<Value>& params, bool* result) {
    // The parameter vector belongs to the calling stub, so out values that Call puts into it can
    // be read afterwards, as TrellanNoOperation does.
    Value r;
    const Status status = client.Call(procedure, params, &r);
    if (status == Status::Ok && result) *result = r.number != 0;
    return status;
}

// For the rows without parameters that answer a long: 34, 35 and 37.
Status CallLong(RpcClient& client, std::uint16_t procedure, std::int32_t* count) {
    std::vector<Value> params;
    Value r;
    const Status status = client.Call(procedure, params, &r);
    if (status == Status::Ok && count) *count = static_cast<std::int32_t>(r.number);
    return status;
}

// Serves rows 4, 5, 6 and 8, which differ only in their number; 7 and 9 have other shapes and
// build their own lists.
Status Registration(RpcClient& client, std::uint16_t procedure, std::uint32_t replyWindow, std::uint32_t replyMessage,
                    const std::uint8_t* buffer1024, std::uint32_t relayThread, bool* result) {
    std::vector<Value> p{Num(replyWindow), Num(replyMessage), Xdr(buffer1024), Num(relayThread)};
    return CallBool(client, procedure, p, result);
}

// The record is both request and answer. When the call fails it keeps the caller's content; after
// Ok it holds the returned bytes even if the result is false, since the dispatch writes the record
// back either way.
Status RecordInOut(RpcClient& client, std::uint16_t procedure, ReplyRecord& record, std::uint16_t subOperation,
                   bool* result) {
    std::vector<Value> p{Buffer(record.data(), record.size()), Num(subOperation)};
    Value r;
    const Status status = client.Call(procedure, p, &r);
    if (status != Status::Ok) return status;
    std::copy(p[0].bytes.begin(), p[0].bytes.end(), record.begin());
    if (result) *result = r.number != 0;
    return status;
}

}  // namespace

// The row has no result, so only the status comes back.
Status TrellanTakeText(RpcClient& client, const std::string& text) {
    Value t;
    t.text = text;
    std::vector<Value> p{t};
    return client.Call(kTrellanTakeText, p);
}

Status TrellanStopServer(RpcClient& client, bool* result) {
    std::vector<Value> p;
    return CallBool(client, kTrellanStopServer, p, result);
}

Status TrellanTakeRpcUnion(RpcClient& client, std::int32_t long1, std::int32_t long2, const std::uint8_t* buffer1024,
                           std::uint16_t subOperation, bool* result) {
    std::vector<Value> p{Num(long1), Num(long2), Xdr(buffer1024), Num(subOperation)};
    return CallBool(client, kTrellanTakeRpcUnion, p, result);
}

Status TrellanNoOperation(RpcClient& client, const std::uint8_t* buffer1024, std::int32_t long1, std::int32_t long2,
                          std::int32_t* out, bool* result) {
    // The last value is a slot for the out long: the row lists four parameters, so the list needs
    // four, and the answer is read from p[3].
    std::vector<Value> p{Xdr(buffer1024), Num(long1), Num(long2), Num(0)};
    const Status status = CallBool(client, kTrellanNoOperation, p, result);
    if (status == Status::Ok && out) *out = static_cast<std::int32_t>(p[3].number);
    return status;
}

// A refused requester shows as Status::Ok with *result false, for instance when replyMessage is
// 65536 or a client names a relayThread of another process. A replyWindow of 0 skips the window
// check.
Status TrellanRegisterForEvent(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,
                               const std::uint8_t* buffer1024, std::uint32_t relayThread, bool* result) {
    return Registration(client, kTrellanRegisterForEvent, replyWindow, replyMessage, buffer1024, relayThread, result);
}
Status TrellanUnregisterForEvent(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,
                                 const std::uint8_t* buffer1024, std::uint32_t relayThread, bool* result) {
    return Registration(client, kTrellanUnregisterForEvent, replyWindow, replyMessage, buffer1024, relayThread, result);
}
Status TrellanRegisterForEventV1(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,
                                 const std::uint8_t* buffer1024, std::uint32_t relayThread, bool* result) {
    return Registration(client, kTrellanRegisterForEventV1, replyWindow, replyMessage, buffer1024, relayThread, result);
}
Status TrellanRegisterForServiceEvent(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,
                                      const std::uint8_t* buffer1024, std::uint32_t relayThread, bool* result) {
    return Registration(client, kTrellanRegisterForServiceEvent, replyWindow, replyMessage, buffer1024, relayThread,
                        result);
}

// The category rides in the row's sub-operation slot, so it arrives in RequestArgs::subOperation;
// no buffer is sent.
Status TrellanNotifyRegistration(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,
                                 std::uint16_t category, std::uint8_t flag, std::uint32_t relayThread, bool* result) {
    std::vector<Value> p{Num(replyWindow), Num(replyMessage), Num(category), Num(flag), Num(relayThread)};
    return CallBool(client, kTrellanNotifyRegistration, p, result);
}

Status TrellanEventRegistrationV1(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,
                                  const std::uint8_t* buffer1024, std::uint16_t subOperation, std::uint8_t flag,
                                  std::uint32_t relayThread, bool* result) {
    // Sub-operation and flag go between the buffer and the relay thread, the order
    // TypedRegistration decodes.
    std::vector<Value> p{Num(replyWindow),  Num(replyMessage), Xdr(buffer1024),
                         Num(subOperation), Num(flag),         Num(relayThread)};
    return CallBool(client, kTrellanEventRegistrationV1, p, result);
}

Status TrellanForwardCall(RpcClient& client, std::uint16_t procedure, std::uint32_t replyWindow,
                          std::uint32_t replyMessage, const std::uint8_t* buffer1024, std::uint16_t subOperation,
                          std::uint32_t relayThread, bool* result) {
    // Only rows 10 to 30 belong to this family. Another number, such as 9 or 31, is turned down
    // here without a call and leaves *result untouched.
    if (!IsForwarding(procedure)) return Status::BadArguments;
    std::vector<Value> p{Num(replyWindow), Num(replyMessage), Xdr(buffer1024), Num(subOperation), Num(relayThread)};
    return CallBool(client, procedure, p, result);
}

// Defines a named stub for a forwarding row, differing only in the procedure number, so each
// passes through the range check in TrellanForwardCall. True in *result is not the operation's
// data: that comes separately, as a relay message whose key goes to TrellanFetchReply.
#define TRELLAN_FORWARD_STUB(name, number)                                                                             \
    Status name(RpcClient& client, std::uint32_t replyWindow, std::uint32_t replyMessage,                              \
                const std::uint8_t* buffer1024, std::uint16_t subOperation, std::uint32_t relayThread, bool* result) { \
        return TrellanForwardCall(client, number, replyWindow, replyMessage, buffer1024, subOperation, relayThread,    \
                                  result);                                                                             \
    }
// One line per number from 10 to 30; TrellanLoadNvmValues is number 28 and has the same shape
// despite its name.
TRELLAN_FORWARD_STUB(TrellanForwardDiagCall, kTrellanForwardDiagCall)
TRELLAN_FORWARD_STUB(TrellanForwardCountersCall, kTrellanForwardCountersCall)
TRELLAN_FORWARD_STUB(TrellanForwardEssConfigCall, kTrellanForwardEssConfigCall)
TRELLAN_FORWARD_STUB(TrellanForwardEssFaultLogCall, kTrellanForwardEssFaultLogCall)
TRELLAN_FORWARD_STUB(TrellanForwardEssCountersCall, kTrellanForwardEssCountersCall)
TRELLAN_FORWARD_STUB(TrellanForwardSysManagerCall, kTrellanForwardSysManagerCall)
TRELLAN_FORWARD_STUB(TrellanForwardMarkCall, kTrellanForwardMarkCall)
TRELLAN_FORWARD_STUB(TrellanForwardScanCall, kTrellanForwardScanCall)
TRELLAN_FORWARD_STUB(TrellanForwardCopyCall, kTrellanForwardCopyCall)
TRELLAN_FORWARD_STUB(TrellanForwardIPCall, kTrellanForwardIPCall)
TRELLAN_FORWARD_STUB(TrellanForwardUICall, kTrellanForwardUICall)
TRELLAN_FORWARD_STUB(TrellanForwardFaultLogCall, kTrellanForwardFaultLogCall)
TRELLAN_FORWARD_STUB(TrellanForwardTripleACall, kTrellanForwardTripleACall)
TRELLAN_FORWARD_STUB(TrellanForwardQMPlatformManagerCall, kTrellanForwardQMPlatformManagerCall)
TRELLAN_FORWARD_STUB(TrellanForwardVideoManagerCall, kTrellanForwardVideoManagerCall)
TRELLAN_FORWARD_STUB(TrellanForwardRegCall, kTrellanForwardRegCall)
TRELLAN_FORWARD_STUB(TrellanForwardQueueCall, kTrellanForwardQueueCall)
TRELLAN_FORWARD_STUB(TrellanForwardCRUMgrCall, kTrellanForwardCRUMgrCall)
TRELLAN_FORWARD_STUB(TrellanLoadNvmValues, kTrellanLoadNvmValues)
TRELLAN_FORWARD_STUB(TrellanForwardMFPrintCall, kTrellanForwardMFPrintCall)
TRELLAN_FORWARD_STUB(TrellanForwardESSPlatformManagerCall, kTrellanForwardESSPlatformManagerCall)
#undef TRELLAN_FORWARD_STUB

Status TrellanQueryConfiguration(RpcClient& client, ReplyRecord& record, std::uint16_t subOperation, bool* result) {
    return RecordInOut(client, kTrellanQueryConfiguration, record, subOperation, result);
}

Status TrellanControl(RpcClient& client, ReplyRecord& record, std::uint16_t subOperation, bool* result) {
    return RecordInOut(client, kTrellanControl, record, subOperation, result);
}

Status TrellanFetchReply(RpcClient& client, ReplyRecord& out, std::uint32_t key, bool* result) {
    // The first value only reserves the 1047 bytes of the out array; what the request needs is the
    // key, taken from the lParam of the relay message.
    std::vector<Value> p{Buffer(nullptr, kReplyRecordSize), Num(key)};
    Value r;
    const Status status = client.Call(kTrellanFetchReply, p, &r);
    if (status != Status::Ok) return status;
    // Runs for a false result too, and then out becomes all zeros, because the dispatch clears the
    // record when nothing was found.
    std::copy(p[0].bytes.begin(), p[0].bytes.end(), out.begin());
    if (result) *result = r.number != 0;
    return status;
}

Status TrellanAddClient(RpcClient& client, std::int32_t* count) { return CallLong(client, kTrellanAddClient, count); }
Status TrellanRemoveClient(RpcClient& client, std::int32_t* count) {
    return CallLong(client, kTrellanRemoveClient, count);
}
Status TrellanCloseCall(RpcClient& client, bool* result) {
    std::vector<Value> p;
    return CallBool(client, kTrellanCloseCall, p, result);
}
Status TrellanGetClientCount(RpcClient& client, std::int32_t* count) {
    return CallLong(client, kTrellanGetClientCount, count);
}
// Ok with *result true needs both the transport and the manager's Ping method to answer; a failed
// call leaves *result as it was.
Status TrellanPing(RpcClient& client, bool* result) {
    std::vector<Value> p;
    return CallBool(client, kTrellanPing, p, result);
}

}  // namespace trellan
