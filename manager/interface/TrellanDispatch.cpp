/*
 * Turns each incoming remote call into one method call on a TrellanRoutines object and puts the
 * answer back into the call's values. A routine reads its parameters by position, so the indexes
 * here must follow the row order in TrellanRpcInterface. Procedures 4 to 30 go through Checked,
 * which decodes into RequestArgs, asks CallerOwnsRequester and only then runs Register or Forward;
 * the other rows call their method directly. The routines take no lock themselves, so guarding
 * shared data between server threads is left to the routines object.
 */
#include "TrellanDispatch.h"

#include <algorithm>
#include <cstdio>

#include "TrellanRpcInterface.h"
#include "platform/Mailbox.h"
#include "platform/Process.h"

namespace trellan {
namespace {

using platform::rpc::Caller;
using platform::rpc::Routine;
using platform::rpc::Value;

// The narrowing keeps the low 32 bits, so a long that arrives as -1 and one that arrives as
// 4294967295 both become 4294967295.
std::uint32_t U32(const Value& v) { return static_cast<std::uint32_t>(v.number); }
std::int32_t S32(const Value& v) { return static_cast<std::int32_t>(v.number); }
std::uint16_t U16(const Value& v) { return static_cast<std::uint16_t>(v.number); }
std::uint8_t U8(const Value& v) { return static_cast<std::uint8_t>(v.number); }
std::int64_t Boolean(bool b) { return b ? 1 : 0; }

// Procedures 4, 5, 6 and 8 carry no sub-operation, so their lines show the default 0.
void TraceRefusal(std::uint16_t procedure, const RequestArgs& args, const std::string& why) {
    // One write per line, so lines of several server threads never interleave.
    const std::string line = "Trellan32: procedure " + std::to_string(procedure) + " sub-operation " +
                             std::to_string(args.subOperation) + " refused: " + why + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The registration and forwarding rows: the caller checks, then the method.
template <class Method>
Routine Checked(std::uint16_t procedure, Method method, RequestArgs (*decode)(std::vector<Value>&)) {
    // Captures by value because the routine outlives this call and its arguments; the method's own
    // capture still refers to the routines object.
    return [procedure, method, decode](const Caller& caller, std::vector<Value>& params, Value& result) {
        // args.buffer points into params, so it is good only for the length of this call; a method
        // that needs the bytes later must copy them.
        const RequestArgs args = decode(params);
        std::string why;
        if (!CallerOwnsRequester(caller, args, &why)) {
            TraceRefusal(procedure, args, why);
            result.number = 0;
            return;
        }
        result.number = Boolean(method(caller, procedure, args));
    };
}

// (window, message, buffer, relay thread): 4, 5, 6, 8.
RequestArgs Registration(std::vector<Value>& p) {
    RequestArgs a;
    a.replyWindow = U32(p[0]);
    a.replyMessage = U32(p[1]);
    a.buffer = p[2].bytes.data();
    a.relayThread = U32(p[3]);
    return a;
}
// (window, message, category, flag, relay thread): 7.
RequestArgs Notify(std::vector<Value>& p) {
    RequestArgs a;
    a.replyWindow = U32(p[0]);
    a.replyMessage = U32(p[1]);
    // The category travels in the sub-operation field, and buffer stays null because this row has
    // no XDR record, so Register must look at the procedure number before reading it.
    a.subOperation = U16(p[2]);
    a.flag = U8(p[3]);
    a.relayThread = U32(p[4]);
    return a;
}
// (window, message, buffer, sub-operation, flag, relay thread): 9.
RequestArgs TypedRegistration(std::vector<Value>& p) {
    RequestArgs a;
    a.replyWindow = U32(p[0]);
    a.replyMessage = U32(p[1]);
    a.buffer = p[2].bytes.data();
    a.subOperation = U16(p[3]);
    a.flag = U8(p[4]);
    a.relayThread = U32(p[5]);
    return a;
}
// (window, message, buffer, sub-operation, relay thread): 10 to 30.
RequestArgs Forward(std::vector<Value>& p) {
    RequestArgs a;
    a.replyWindow = U32(p[0]);
    a.replyMessage = U32(p[1]);
    a.buffer = p[2].bytes.data();
    a.subOperation = U16(p[3]);
    a.relayThread = U32(p[4]);
    return a;
}

// The record array (31, 32, 33) as a ReplyRecord and back.
ReplyRecord RecordOf(const Value& v) {
    ReplyRecord r{};
    // A shorter array leaves the tail zero and a longer one is cut: 1000 bytes fill the first 1000
    // and leave 47 zeros.
    std::copy_n(v.bytes.begin(), std::min(v.bytes.size(), r.size()), r.begin());
    return r;
}
void PutRecord(Value& v, const ReplyRecord& r) { v.bytes.assign(r.begin(), r.end()); }

}  // namespace

bool CallerOwnsRequester(const Caller& caller, const RequestArgs& args, std::string* why) {
    // Tested before the own-process exemption, so it binds the manager's own calls too: 65535
    // passes, 65536 is refused. WriteReplyHeader would not accept a larger number for the record.
    if (args.replyMessage > kMaxReplyMessage) {
        if (why) *why = "reply message " + std::to_string(args.replyMessage) + " above 65535";
        return false;
    }
    if (caller.ownProcess) return true;
    const auto pid = static_cast<DWORD>(caller.pid);
    // The kernel answers for the thread: no /proc read on the path of every call.
    if (!platform::ThreadBelongsToProcess(args.relayThread, pid)) {
        if (why)
            *why = "relay thread " + std::to_string(args.relayThread) + " is not a thread of process " +
                   std::to_string(caller.pid);
        return false;
    }
    // Zero means the request names no window, so only the thread ties it to the caller.
    if (args.replyWindow != 0 && platform::ProcessOfWindow(args.replyWindow) != pid) {
        if (why)
            *why = "reply window " + std::to_string(args.replyWindow) + " is not a window of process " +
                   std::to_string(caller.pid);
        return false;
    }
    return true;
}

std::map<std::uint16_t, Routine> TrellanDispatch(TrellanRoutines& r) {
    std::map<std::uint16_t, Routine> table;
    // Both adapters hold just a reference to r and are copied into the routines Checked builds, so
    // they may go out of scope when the table is returned.
    auto reg = [&r](const Caller& c, std::uint16_t procedure, const RequestArgs& a) {
        return r.Register(c, procedure, a);
    };
    auto fwd = [&r](const Caller& c, std::uint16_t procedure, const RequestArgs& a) {
        return r.Forward(c, procedure, a);
    };

    table[kTrellanTakeText] = [&r](const Caller& c, std::vector<Value>& p, Value&) { r.TakeText(c, p[0].text); };
    table[kTrellanStopServer] = [&r](const Caller& c, std::vector<Value>&, Value& result) {
        result.number = Boolean(r.StopServer(c));
    };
    table[kTrellanTakeRpcUnion] = [&r](const Caller& c, std::vector<Value>& p, Value& result) {
        result.number = Boolean(r.TakeRpcUnion(c, S32(p[0]), S32(p[1]), p[2].bytes.data(), U16(p[3])));
    };
    table[kTrellanNoOperation] = [&r](const Caller& c, std::vector<Value>& p, Value& result) {
        std::int32_t out = 0;
        result.number = Boolean(r.NoOperation(c, p[0].bytes.data(), S32(p[1]), S32(p[2]), &out));
        p[3].number = out;
    };
    // These four rows share one parameter shape; 7 and 9 differ and bring their own decoders
    // below.
    for (std::uint16_t n : {kTrellanRegisterForEvent, kTrellanUnregisterForEvent, kTrellanRegisterForEventV1,
                            kTrellanRegisterForServiceEvent})
        table[n] = Checked(n, reg, Registration);
    table[kTrellanNotifyRegistration] = Checked(kTrellanNotifyRegistration, reg, Notify);
    table[kTrellanEventRegistrationV1] = Checked(kTrellanEventRegistrationV1, reg, TypedRegistration);
    // Relies on the forwarding numbers being contiguous: 10 to 30 gives 21 rows of one shape.
    for (std::uint16_t n = kTrellanForwardDiagCall; n <= kTrellanForwardESSPlatformManagerCall; ++n)
        table[n] = Checked(n, fwd, Forward);
    table[kTrellanQueryConfiguration] = [&r](const Caller& c, std::vector<Value>& p, Value& result) {
        // The method works on a copy, which is written back even when it answers false.
        ReplyRecord record = RecordOf(p[0]);
        result.number = Boolean(r.QueryConfiguration(c, record, U16(p[1])));
        PutRecord(p[0], record);
    };
    table[kTrellanControl] = [&r](const Caller& c, std::vector<Value>& p, Value& result) {
        ReplyRecord record = RecordOf(p[0]);
        result.number = Boolean(r.Control(c, record, U16(p[1])));
        PutRecord(p[0], record);
    };
    table[kTrellanFetchReply] = [&r](const Caller& c, std::vector<Value>& p, Value& result) {
        ReplyRecord record{};
        const bool found = r.FetchReply(c, record, U32(p[1]));
        // Clears whatever a method wrote before answering false, so a failed fetch hands the
        // client 1047 zero bytes and no part of a record.
        if (!found) record.fill(0);
        result.number = Boolean(found);
        PutRecord(p[0], record);
    };
    table[kTrellanAddClient] = [&r](const Caller& c, std::vector<Value>&, Value& result) {
        result.number = r.AddClient(c);
    };
    table[kTrellanRemoveClient] = [&r](const Caller& c, std::vector<Value>&, Value& result) {
        result.number = r.RemoveClient(c);
    };
    table[kTrellanCloseCall] = [&r](const Caller& c, std::vector<Value>&, Value& result) {
        result.number = Boolean(r.CloseCall(c));
    };
    table[kTrellanGetClientCount] = [&r](const Caller& c, std::vector<Value>&, Value& result) {
        result.number = r.GetClientCount(c);
    };
    table[kTrellanPing] = [&r](const Caller& c, std::vector<Value>&, Value& result) {
        result.number = Boolean(r.Ping(c));
    };
    return table;
}

}  // namespace trellan
