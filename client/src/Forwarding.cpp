/*
 * Turns a filled-in request into one remote call and hands back its Boolean. Forward finds the
 * installed library for ForwardCall, which checks the numbers, encodes the record into a local
 * buffer, fetches the client and the relay thread's id, and lets CallProcedure pick the stub.
 * SyncCall is a separate path for the two procedures whose answer comes back within the call, so
 * it needs no reply window or relay thread. Both encode before they ask for the client, so a
 * request refused for its contents returns before Client() can run the start-up steps.
 */
#include "Forwarding.h"

#include <array>
#include <cstdio>
#include <memory>

#include "TrellanRoutines.h"
#include "TrellanStubs.h"

namespace selvane {

using platform::rpc::Status;

void ForwardTrace(const char* exportName, const char* why) {
    std::fprintf(stderr, "Selvane32: %s: %s; not sent\n", exportName, why);
}

bool EncodeRecord(XdrCoder coder, const void* record, std::uint8_t* buffer) {
    return orvelxdr::XdrEncodeChecked(coder, record, buffer, XdrBufferSize).ok != 0;
}

namespace {

Status CallProcedure(platform::rpc::RpcClient& client, const ForwardRequest& r, const std::uint8_t* buffer,
                     DWORD relayThread, bool* result) {
    using namespace trellan;
    // The cast loses nothing, because ForwardCall has already refused values above 32767.
    const auto sub = static_cast<std::uint16_t>(r.subOperation);
    switch (r.procedure) {
        case kTrellanRegisterForEvent:
            return TrellanRegisterForEvent(client, r.replyWindow, r.replyMessage, buffer, relayThread, result);
        case kTrellanUnregisterForEvent:
            return TrellanUnregisterForEvent(client, r.replyWindow, r.replyMessage, buffer, relayThread, result);
        case kTrellanRegisterForEventV1:
            return TrellanRegisterForEventV1(client, r.replyWindow, r.replyMessage, buffer, relayThread, result);
        case kTrellanNotifyRegistration:
            return TrellanNotifyRegistration(client, r.replyWindow, r.replyMessage, sub, r.flag, relayThread, result);
        case kTrellanRegisterForServiceEvent:
            return TrellanRegisterForServiceEvent(client, r.replyWindow, r.replyMessage, buffer, relayThread, result);
        case kTrellanEventRegistrationV1:
            return TrellanEventRegistrationV1(client, r.replyWindow, r.replyMessage, buffer, sub, r.flag, relayThread,
                                              result);
        // Procedures without a case of their own share one stub, which takes the procedure number
        // as an argument. It is given no flag, so r.flag has no effect here.
        default:
            return TrellanForwardCall(client, r.procedure, r.replyWindow, r.replyMessage, buffer, sub, relayThread,
                                      result);
    }
}

}  // namespace

BOOL ForwardCall(SelvaneLibrary& library, const ForwardRequest& request) {
    // The request holds these numbers in 32 bits so that a value too large is seen here and not
    // silently cut: 65535 goes on, while 65536 would wrap to 0 in 16 bits.
    if (request.replyMessage > kMaxReplyMessage) {
        ForwardTrace(request.exportName, "reply message above 65535");
        return FALSE;
    }
    if (request.subOperation > kMaxSubOperation) {
        ForwardTrace(request.exportName, "sub-operation above 32767");
        return FALSE;
    }
    std::array<std::uint8_t, XdrBufferSize> buffer{};
    if (request.coder) {
        if (!request.record) {
            ForwardTrace(request.exportName, "no argument record");
            return FALSE;
        }
        // Called through the request's pointer, so that EncodeWithTarget can encode its altered
        // copy instead.
        if (!request.encode(request.coder, request.record, buffer.data())) {
            ForwardTrace(request.exportName, "the argument record does not encode whole");
            return FALSE;
        }
    }
    const std::shared_ptr<platform::rpc::RpcClient> client = library.Client();
    if (!client) return FALSE;
    const DWORD relayThread = library.RelayThreadId();
    if (relayThread == 0) {
        ForwardTrace(request.exportName, "no relay thread to answer to");
        return FALSE;
    }
    bool result = false;
    // A failed transport and a procedure that answered false both end as FALSE; the caller cannot
    // tell them apart.
    if (CallProcedure(*client, request, buffer.data(), relayThread, &result) != Status::Ok) return FALSE;
    return result ? TRUE : FALSE;
}

BOOL Forward(const ForwardRequest& request) noexcept {
    return WithLibrary<BOOL>(FALSE, [&](SelvaneLibrary& library) { return ForwardCall(library, request); });
}

bool SyncCall(SelvaneLibrary& library, std::uint16_t procedure, std::uint16_t subOperation, XdrCoder coder,
              const void* argument, trellan::ReplyRecord* answer) {
    trellan::ReplyRecord record{};
    // Cleared before the first check, because each early return below relies on it.
    answer->fill(0);
    if (procedure != trellan::kTrellanQueryConfiguration && procedure != trellan::kTrellanControl) return false;
    if (subOperation > kMaxSubOperation) return false;
    if (coder && (!argument || !EncodeRecord(coder, argument, record.data()))) {
        ForwardTrace(procedure == trellan::kTrellanControl ? "TrellanControl" : "TrellanQueryConfiguration",
                     "the argument record does not encode whole");
        return false;
    }
    const std::shared_ptr<platform::rpc::RpcClient> client = library.Client();
    if (!client) return false;
    bool result = false;
    const Status status = procedure == trellan::kTrellanControl
                              ? trellan::TrellanControl(*client, record, subOperation, &result)
                              : trellan::TrellanQueryConfiguration(*client, record, subOperation, &result);
    // The call works on the local record, so whatever a failed call leaves there does not reach
    // the caller.
    if (status != Status::Ok || !result) return false;
    *answer = record;
    return true;
}

}  // namespace selvane
