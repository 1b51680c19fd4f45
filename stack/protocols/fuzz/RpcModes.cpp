// The protocol fuzz target's RPC modes: messages from the machine, each whole (in one frame, or
// in two fragments), through the service PC's stack.
// - Server: calls to the call-back programs TKV_PROGRAM and RDT_PROGRAM, bound with ServerBind
//   to their real server tasks, and to the port lookup. A call reaches a task only when its
//   header is whole and names the task's program, with the xid, program, version, routine and
//   header length the wire says; it is answered exactly once (when its sender can be reached)
//   with its own xid and the routine's answer; the client window gets at most one message, only
//   for a known routine of version 1 from one of the machine's modules or the local host, with
//   the routine's code; the record behind it encodes again into no more bytes than the
//   arguments held, and that encoding decodes and encodes to itself. A lookup names the port
//   the program is bound to.
// - Client: calls through RpcCall with reply handlers, answered by the input: the port lookup's
//   answer and replies with verifiers. Every handler completes exactly once; a reply completes
//   the call in flight only when its xid is that call's, as a success exactly when the header is
//   accepted and the result decodes, with the result the reply carries. Every call the client
//   sends decodes to what was asked and encodes back to its own bytes.
// - Headers: a call or reply header decoded from arbitrary bytes stops where the wire format
//   says, and encodes back to the same bytes, with authentication bodies left out (only the
//   null flavour's empty body is ever sent).
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackToBack.h"
#include "OrvelXdr.hpp"
#include "platform/Window.h"
#include "protocols/fuzz/FuzzCheck.h"
#include "protocols/fuzz/ProtocolFrames.h"
#include "protocols/Network.h"
#include "protocols/Rpc.h"
#include "services/CallbackServer.h"
#include "services/ServiceMessages.h"

namespace tkv::proto::fuzz {

using namespace tkv::proto::test;

namespace {

constexpr std::uint16_t kCallerPort = 2001;
constexpr std::size_t kMaxCalls = 60;

std::uint32_t Unit(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void AppendUnit(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// --- the wire format of the headers, read on its own ---

// The end of an authentication field at `at`: flavour, length (at most 400), the body padded
// to whole units. Nothing when the bytes end first or the length is too large.
std::optional<std::size_t> AuthEnd(const Bytes& b, std::size_t at) {
    if (at + 8 > b.size()) return std::nullopt;
    const std::uint32_t length = Unit(&b[at + 4]);
    if (length > kOpaqueAuthMax) return std::nullopt;
    const std::size_t end = at + 8 + ((length + 3) & ~3u);
    if (end > b.size()) return std::nullopt;
    return end;
}

struct WireCall {
    bool whole = false;
    std::uint32_t xid = 0, type = 0, rpcVersion = 0, program = 0, version = 0, procedure = 0;
    std::size_t length = 0;  // of the header
};

WireCall ReadCall(const Bytes& b) {
    WireCall c;
    if (b.size() < 24) return c;
    c.xid = Unit(&b[0]);
    c.type = Unit(&b[4]);
    c.rpcVersion = Unit(&b[8]);
    c.program = Unit(&b[12]);
    c.version = Unit(&b[16]);
    c.procedure = Unit(&b[20]);
    const auto credentialEnd = AuthEnd(b, 24);
    if (!credentialEnd) return c;
    const auto verifierEnd = AuthEnd(b, *credentialEnd);
    if (!verifierEnd) return c;
    c.whole = true;
    c.length = *verifierEnd;
    return c;
}

// A reply header decodes when its bytes reach as far as its message type and reply status
// say; only an accepted reply (type 1, status 0, accept status 0) has results.
struct WireReply {
    bool decodes = false;
    bool accepted = false;
    std::uint32_t xid = 0, type = 0;
    std::size_t length = 0;  // of the header
};

WireReply ReadReply(const Bytes& b) {
    WireReply r;
    if (b.size() < 8) return r;
    r.xid = Unit(&b[0]);
    r.type = Unit(&b[4]);
    r.length = 8;
    if (r.type != 1) {
        r.decodes = true;
        return r;
    }
    if (b.size() < 12) return r;
    r.length = 12;
    if (Unit(&b[8]) != 0) {
        r.decodes = true;
        return r;
    }
    const auto verifierEnd = AuthEnd(b, 12);
    if (!verifierEnd || *verifierEnd + 4 > b.size()) return r;
    r.decodes = true;
    r.accepted = Unit(&b[*verifierEnd]) == 0;
    r.length = *verifierEnd + 4;
    return r;
}

// The call header's encoding: the six units, then each authentication field as its flavour
// with an empty body.
Bytes CallWithoutBodies(const Bytes& b) {
    Bytes out(b.begin(), b.begin() + 24);
    const std::size_t verifierAt = *AuthEnd(b, 24);
    AppendUnit(out, Unit(&b[24]));
    AppendUnit(out, 0);
    AppendUnit(out, Unit(&b[verifierAt]));
    AppendUnit(out, 0);
    return out;
}

Bytes EncodeCallHeader(const RpcCallHeader& header) {
    Bytes out(XdrBufferSize);
    XdrStream s;
    s.Init(XdrEncode, out.data(), XdrBufferSize);
    Check(XdrRpcCallHeader(&s, const_cast<RpcCallHeader*>(&header)));
    out.resize(s.used);
    return out;
}

// Decodes a call header from `b` with the stack's coder; checks it against the wire format and
// that it encodes back. Returns the header when it decoded.
std::optional<RpcCallHeader> CheckCallHeader(const Bytes& b) {
    Bytes copy = b;
    XdrStream s;
    s.Init(XdrDecode, copy.data(), static_cast<std::uint16_t>(copy.size()));
    RpcCallHeader h;
    const bool ok = XdrRpcCallHeader(&s, &h) != 0;
    const WireCall c = ReadCall(b);
    Check(ok == c.whole);
    if (!ok) return std::nullopt;
    Check(s.used == c.length);
    Check(h.xid == c.xid && h.messageType == c.type && h.rpcVersion == c.rpcVersion && h.program == c.program &&
          h.version == c.version && h.procedure == c.procedure);
    const Bytes again = EncodeCallHeader(h);
    Check(again == CallWithoutBodies(b));
    if (c.length == 40) Check(again == Bytes(b.begin(), b.begin() + 40));
    return h;
}

void CheckReplyHeader(const Bytes& b) {
    Bytes copy = b;
    XdrStream s;
    s.Init(XdrDecode, copy.data(), static_cast<std::uint16_t>(copy.size()));
    RpcReplyHeader h;
    const bool ok = XdrRpcReplyHeader(&s, &h) != 0;
    const WireReply r = ReadReply(b);
    Check(ok == r.decodes);
    if (!ok) return;
    Check(s.used == r.length);
    Check(h.xid == r.xid && h.messageType == r.type && h.Accepted() == r.accepted);
    if (r.length < 24) return;  // a denied or foreign message: nothing to encode back
    Bytes again(XdrBufferSize);
    XdrStream e;
    e.Init(XdrEncode, again.data(), XdrBufferSize);
    Check(XdrRpcReplyHeader(&e, &h));
    again.resize(e.used);
    Bytes expected(b.begin(), b.begin() + 12);
    AppendUnit(expected, Unit(&b[12]));
    AppendUnit(expected, 0);
    AppendUnit(expected, Unit(&b[r.length - 4]));
    Check(again == expected);
}

// --- the stack and its frames ---

struct Sent {
    std::uint16_t destination, sourcePort, destinationPort;
    Bytes payload;
};

// Takes every frame the stack sent, reporting each delivered (so its endpoint may send the
// next) or lost, until no more come.
std::vector<Sent> TakeSent(StackUnderTest& s, bool lost = false) {
    std::vector<Sent> out;
    while (!s.driver.frames.empty()) {
        SentFrame f = std::move(s.driver.frames.front());
        s.driver.frames.pop_front();
        Check(f.bytes.size() >= kLnpHeaderLength + kLtpHeaderLength && f.bytes.size() <= kMaxPacketSize);
        Check(GetU16(&f.bytes[4]) == f.bytes.size());
        const std::uint8_t* h = &f.bytes[kLnpHeaderLength];
        Check(h[2] == kLtpPacketLast);  // every answer here fits one frame
        Check(GetU16(h + 8) == f.bytes.size() - kLnpHeaderLength);
        out.push_back({GetU16(&f.bytes[2]), GetU16(h + 4), GetU16(h + 6),
                       Bytes(f.bytes.begin() + kLnpHeaderLength + kLtpHeaderLength, f.bytes.end())});
        s.stack->OnDriverStatus(lost ? 2 : 1, static_cast<std::intptr_t>(f.id));
        s.DeliverCoreMessages();
    }
    return out;
}

// Reads one message record of the input; false at the end.
struct Record {
    std::uint8_t control;
    Bytes payload;
};
bool NextRecord(const std::uint8_t* data, std::size_t size, std::size_t& at, Record& r) {
    if (at + 3 > size) return false;
    r.control = data[at];
    const std::size_t n = std::min<std::size_t>(GetU16(data + at + 1) % kMessageLengthModulus, size - at - 3);
    at += 3;
    r.payload.assign(data + at, data + at + n);
    at += n;
    return true;
}

// Delivers one message from (from, sourcePort) to `port`, in one frame or in two fragments.
void Deliver(StackUnderTest& s, std::uint16_t from, std::uint16_t sourcePort, std::uint16_t port,
             std::uint16_t messageId, const Bytes& payload, bool inTwo = false) {
    std::vector<Bytes> frames;
    if (inTwo && payload.size() >= 2) {
        const auto half = payload.begin() + static_cast<std::ptrdiff_t>(payload.size() / 2);
        frames.push_back(
            MakeFrame(from, kAddressPc, sourcePort, port, kLtpPacketMore, messageId, 0, Bytes(payload.begin(), half)));
        frames.push_back(
            MakeFrame(from, kAddressPc, sourcePort, port, kLtpPacketLast, messageId, 1, Bytes(half, payload.end())));
    } else {
        frames.push_back(MakeFrame(from, kAddressPc, sourcePort, port, kLtpPacketLast, messageId, 0, payload));
    }
    for (Bytes& frame : frames) {
        s.stack->OnDriverPacket(frame.size(), reinterpret_cast<std::intptr_t>(frame.data()));
        s.DeliverCoreMessages();
    }
}

void Steps(StackUnderTest& s, std::uint8_t control) {
    for (int i = 0; i < kFrameSteps[control & 3]; ++i) s.Step();
}

// --- server ---

// The client window: each message's record is checked while it is alive.
class CallbackWindow : public platform::Window {
public:
    LRESULT onMessage(UINT message, WPARAM code, LPARAM record) override {
        if (message != svc::WM_TKV_MACHINE_EVENT && message != svc::WM_TKV_MACHINE_NOTIFY) return 0;
        seen.push_back({message, code});
        Check(row && row->coder && record);
        Bytes encoded(XdrBufferSize);
        const auto e = orvelxdr::XdrEncodeChecked(row->coder, reinterpret_cast<void*>(record), encoded.data());
        Check(e.ok && e.used <= argumentBytes);
        encoded.resize(e.used);
        void* again = orvelxdr::XdrAllocate(row->size);
        const auto d =
            orvelxdr::XdrDecodeChecked(row->coder, again, encoded.data(), static_cast<std::uint16_t>(encoded.size()));
        Check(d.ok && d.used == encoded.size());
        Bytes twice(XdrBufferSize);
        const auto e2 = orvelxdr::XdrEncodeChecked(row->coder, again, twice.data());
        twice.resize(e2.used);
        Check(e2.ok && twice == encoded);
        orvelxdr::XdrFreeRecord(row->coder, again);
        orvelxdr::XdrRelease(again);
        return 0;
    }
    struct Seen {
        UINT message;
        WPARAM code;
    };
    std::vector<Seen> seen;
    const svc::CallbackRow* row = nullptr;
    std::size_t argumentBytes = 0;
};

// One call-back program bound to its real server task, as the stack binds it.
struct BoundTask {
    BoundTask(StackUnderTest& s, std::unique_ptr<svc::CallbackServerTask> t) : stack(s), task(std::move(t)) {
        Rpc::ServerBind(*s.stack, task->program(), &task->channel());
        for (RpcServer* server : s.stack->servers())
            if (server->program() == task->program() && server->registration()) port = server->registration()->port;
        Check(port != 0);
    }
    ~BoundTask() { Rpc::ServerUnbind(*stack.stack, task->program(), &task->channel()); }
    // The request waiting in the task's channel, looked at and put back.
    std::unique_ptr<RpcCallInfo> Waiting(std::uint16_t& caller, std::size_t& headerLength, std::size_t& total) {
        if (task->channel().count() == 0) return nullptr;
        Check(task->channel().count() == 1);
        tkv::Message* m = task->channel().Get();
        auto* request = dynamic_cast<RpcRequest*>(m);
        Check(request);
        caller = request->callerAddress;
        headerLength = request->stream.used;
        total = request->stream.capacity;
        auto info = std::make_unique<RpcCallInfo>(request->info);
        task->channel().Put(m);
        return info;
    }
    StackUnderTest& stack;
    std::unique_ptr<svc::CallbackServerTask> task;
    std::uint16_t port = 0;
};

std::string LookupText(const Bytes& results) {
    if (results.size() < 4) return "<short>";
    const std::uint32_t n = Unit(&results[0]);
    if (results.size() < 4 + n) return "<short>";
    return std::string(results.begin() + 4, results.begin() + 4 + n);
}

}  // namespace

void FuzzRpcServer(const std::uint8_t* data, std::size_t size) {
    CallbackWindow window;
    StackUnderTest s(PcOptions(), true);
    s.stack->EnsureRpcBind();
    {
        BoundTask tkvTask(s, std::make_unique<svc::TKVServerTask>(*s.stack, [&] { return window.handle(); }));
        BoundTask rdtTask(s, std::make_unique<svc::RDTServerTask>(*s.stack, [&] { return window.handle(); }));
        BoundTask* tasks[2] = {&tkvTask, &rdtTask};
        std::size_t at = 0;
        std::uint16_t messageId = 0;
        Record r;
        while (NextRecord(data, size, at, r)) {
            Steps(s, r.control);
            Check(TakeSent(s).empty());
            const int to = (r.control >> kServerToShift) & 3;
            const std::uint16_t from = kServerFrom[(r.control >> kServerFromShift) & 3];
            // Answers reach the machine's modules; one to the local host turns around to a port
            // nothing holds.
            const bool reachable = from <= 2;
            const bool machineOrLocal = reachable || from == kAddressLocalHost;
            BoundTask* target = to == kServerToLookup ? nullptr : tasks[to == kServerToRdt ? 1 : 0];
            Deliver(s, from, kCallerPort, target ? target->port : kRpcBindPort, messageId++, r.payload,
                    (r.control & kServerInTwo) != 0);
            const WireCall c = ReadCall(r.payload);
            if (!target) {
                for (BoundTask* t : tasks) Check(t->task->channel().count() == 0);
                const std::vector<Sent> sent = TakeSent(s);
                const bool answered = c.whole && r.payload.size() >= c.length + 8 && reachable;
                Check(sent.size() == (answered ? 1u : 0u));
                if (!answered) continue;
                Check(sent[0].destination == from && sent[0].sourcePort == kRpcBindPort &&
                      sent[0].destinationPort == kCallerPort);
                CheckReplyHeader(sent[0].payload);
                const WireReply reply = ReadReply(sent[0].payload);
                Check(reply.accepted && reply.xid == c.xid);
                const std::uint32_t program = Unit(&r.payload[c.length]), version = Unit(&r.payload[c.length + 4]);
                std::uint16_t port = 0;
                for (BoundTask* t : tasks)
                    if (program == t->task->program() && version == 1) port = t->port;
                Check(LookupText(Bytes(sent[0].payload.begin() + reply.length, sent[0].payload.end())) ==
                      std::to_string(kAddressPc) + ".0." + std::to_string(port & 0xFF) + "." +
                          std::to_string(port >> 8));
                continue;
            }
            BoundTask* other = target == &tkvTask ? &rdtTask : &tkvTask;
            Check(other->task->channel().count() == 0);
            std::uint16_t caller = 0;
            std::size_t headerLength = 0, total = 0;
            const std::unique_ptr<RpcCallInfo> info = target->Waiting(caller, headerLength, total);
            const bool expected = c.whole && c.type == 0 && c.program == target->task->program();
            Check((info != nullptr) == expected);
            if (!info) {
                Check(TakeSent(s).empty());
                continue;
            }
            CheckCallHeader(r.payload);
            Check(info->xid == c.xid && info->program == c.program && info->version == c.version &&
                  info->procedure == c.procedure && caller == from);
            Check(headerLength == c.length && total == r.payload.size());
            const svc::CallbackRow* row = svc::FindCallback(c.procedure);
            const bool served = c.version == 1 && row != nullptr && machineOrLocal;
            window.seen.clear();
            window.row = row;
            window.argumentBytes = total - headerLength;
            target->task->Run();
            window.row = nullptr;
            Check(target->task->channel().count() == 0);
            Check(window.seen.size() <= 1);
            if (!window.seen.empty()) {
                Check(served && row->coder &&
                      (row->message == svc::CallbackMessage::Event || row->message == svc::CallbackMessage::Notify));
                const bool rdt4 = c.program == svc::kRdtProgram && c.procedure == 4;
                const UINT message = rdt4 || row->message == svc::CallbackMessage::Notify ? svc::WM_TKV_MACHINE_NOTIFY
                                                                                          : svc::WM_TKV_MACHINE_EVENT;
                Check(window.seen[0].message == message);
                Check(window.seen[0].code == (rdt4 ? 31u : row->code));
            }
            const std::vector<Sent> sent = TakeSent(s, (r.control & kServerAnswerLost) != 0);
            Check(sent.size() == (reachable ? 1u : 0u));
            if (!reachable) continue;
            Check(sent[0].destination == from && sent[0].sourcePort == target->port &&
                  sent[0].destinationPort == kCallerPort);
            CheckReplyHeader(sent[0].payload);
            const WireReply reply = ReadReply(sent[0].payload);
            Check(reply.accepted && reply.xid == c.xid);
            const Bytes results(sent[0].payload.begin() + reply.length, sent[0].payload.end());
            Bytes expectedResults;
            if (served && row->answer == svc::CallbackAnswer::Version) expectedResults.assign(16, 0);
            if (served && row->answer == svc::CallbackAnswer::Status0 && !window.seen.empty())
                expectedResults.assign(4, 0);
            Check(results == expectedResults);
        }
        Check(TakeSent(s).empty());
    }
    Check(s.stack->servers().empty());
}

// --- client ---

namespace {

// Records its completions; the call's number tells the handlers apart in the sent calls.
struct Outcome {
    int completions = 0;
    bool success = false;
    std::uint32_t value = 0;
    bool resultEncodes = false;
};

class NumberHandler : public TypedReplyHandler<std::uint32_t, orvelxdr::XdrLongNatural> {
public:
    explicit NumberHandler(Outcome& o) : outcome(o) {}
    void Complete(std::uint32_t program, std::uint32_t) override {
        Check(program == kClientProgram);
        ++outcome.completions;
        outcome.success = success;
        outcome.value = result;
    }
    Outcome& outcome;
};

class FaultsHandler : public FaultListReplyHandler {
public:
    explicit FaultsHandler(Outcome& o) : outcome(o) {}
    void Complete(std::uint32_t program, std::uint32_t) override {
        Check(program == kClientProgram);
        ++outcome.completions;
        outcome.success = success;
        if (success) {
            Bytes encoded(XdrBufferSize);
            outcome.resultEncodes = orvelxdr::XdrEncodeChecked(orvelxdr::XdrFaultList, &result, encoded.data()).ok;
        }
    }
    Outcome& outcome;
};

struct Call {
    bool faults;
    std::unique_ptr<RpcReplyHandler> handler;
    Outcome outcome;
};

constexpr std::uint32_t kNumberProcedure = 7;
constexpr std::uint32_t kFaultsProcedure = 9;

}  // namespace

void FuzzRpcClient(const std::uint8_t* data, std::size_t size) {
    StackUnderTest s(PcOptions(), true);
    std::deque<Call> calls;  // a deque: outcomes stay where they are
    {
        RpcClient* client = RpcClient::ClntCreate(*s.stack, kClientHost, kClientProgram, 1);
        std::optional<std::uint32_t> inFlightXid;  // of the call last sent, until it completes
        std::size_t inFlight = 0;                  // its number
        // Checks what the client sent: each call decodes to what was asked, and encodes back.
        bool lost = false;  // what the client sends is reported lost
        auto takeSent = [&] {
            for (const Sent& f : TakeSent(s, lost)) {
                Check(f.destination == kClientHost && f.sourcePort == client->localPort());
                const auto h = CheckCallHeader(f.payload);
                Check(h && h->messageType == 0 && h->rpcVersion == 2);
                const WireCall c = ReadCall(f.payload);
                if (f.destinationPort == kRpcBindPort) {
                    // The program, its version and 16 zero bytes.
                    Check(f.payload.size() == c.length + 24);
                    Check(h->program == kRpcBindProgram && h->version == kRpcBindVersion &&
                          h->procedure == kRpcBindProcedure && Unit(&f.payload[c.length]) == kClientProgram &&
                          Unit(&f.payload[c.length + 4]) == 1);
                    // A lookup that cannot be sent fails the calls waiting for it.
                    if (lost) Check(!client->lookupInProgress() && client->waiting() == 0);
                    continue;
                }
                // The call's argument is its number.
                Check(f.payload.size() == c.length + 4);
                const std::uint32_t first = Unit(&f.payload[c.length]);
                Check(f.destinationPort == client->remotePort() && h->program == kClientProgram && h->version == 1);
                Check(first < calls.size());
                Check(h->procedure == (calls[first].faults ? kFaultsProcedure : kNumberProcedure));
                Check(!inFlightXid);  // one call in flight at a time
                if (lost) {
                    // A call that cannot be sent has failed at once (its status came with the frame).
                    Check(calls[first].outcome.completions == 1 && !calls[first].outcome.success);
                    continue;
                }
                Check(calls[first].outcome.completions == 0);
                inFlightXid = h->xid;
                inFlight = first;
            }
        };
        auto completions = [&] {
            int n = 0;
            for (const Call& call : calls) {
                Check(call.outcome.completions <= 1);
                n += call.outcome.completions;
            }
            return n;
        };
        auto settle = [&] {
            if (inFlightXid && calls[inFlight].outcome.completions) inFlightXid.reset();
            takeSent();
            if (inFlightXid && calls[inFlight].outcome.completions) inFlightXid.reset();
        };
        std::size_t at = 0;
        std::uint16_t messageId = 0;
        Record r;
        while (NextRecord(data, size, at, r)) {
            lost = (r.control & kClientSendsLost) != 0;
            for (int i = 0; i < kFrameSteps[r.control & 3]; ++i) {
                s.Step();
                settle();
            }
            for (const bool faults : {false, true}) {
                if (!(r.control & (faults ? kCallFaults : kCallNumber)) || calls.size() >= kMaxCalls) continue;
                Call& call = calls.emplace_back();
                call.faults = faults;
                if (faults)
                    call.handler = std::make_unique<FaultsHandler>(call.outcome);
                else
                    call.handler = std::make_unique<NumberHandler>(call.outcome);
                std::uint32_t number = static_cast<std::uint32_t>(calls.size() - 1);
                RpcCall(*s.stack, kClientProgram, 1, faults ? kFaultsProcedure : kNumberProcedure, &number,
                        orvelxdr::XdrLongNatural, call.handler.get());
                settle();
            }
            if (r.payload.empty()) continue;
            const int from = (r.control >> kClientFromShift) & 3;
            const std::uint16_t port = from == kClientFromLookup  ? kRpcBindPort
                                       : from == kClientFromStray ? kClientStrayPort
                                       : client->remotePort()     ? client->remotePort()
                                                                  : kClientStrayPort;
            // Whatever comes from the lookup's port is a lookup answer (even when a lookup named it).
            const bool lookupAnswer = port == kRpcBindPort;
            const bool lookingUp = client->lookupInProgress();
            const std::size_t waiting = client->waiting();
            const int before = completions();
            const std::optional<std::uint32_t> xid = inFlightXid;
            const std::size_t number = inFlight;
            Deliver(s, kClientHost, port, client->localPort(), messageId++, r.payload, (r.control & kClientInTwo) != 0);
            const int completed = completions() - before;
            const WireReply reply = ReadReply(r.payload);
            if (lookupAnswer) {
                // An answer names the port (and the waiting calls go), or the waiting calls fail.
                if (!lookingUp)
                    Check(completed == 0);
                else if (client->remotePort() != 0)
                    Check(completed == 0 && reply.accepted);
                else
                    Check(completed == static_cast<int>(waiting) && client->waiting() == 0);
            } else if (xid && reply.decodes && reply.xid == *xid) {
                Check(completed == 1 && calls[number].outcome.completions == 1);
                const Outcome& o = calls[number].outcome;
                const Bytes results(r.payload.begin() + reply.length, r.payload.end());
                if (!reply.accepted) {
                    Check(!o.success);
                } else if (calls[number].faults) {
                    orvelxdr::FaultList faults{};
                    const bool decodes = orvelxdr::XdrDecodeChecked(orvelxdr::XdrFaultList, &faults, results.data(),
                                                                    static_cast<std::uint16_t>(results.size()))
                                             .ok;
                    orvelxdr::XdrFreeRecord(orvelxdr::XdrFaultList, &faults);
                    Check(o.success == decodes);
                    if (o.success) Check(o.resultEncodes);
                } else {
                    Check(o.success == (results.size() >= 4));
                    if (o.success) Check(o.value == Unit(&results[0]));
                }
            } else {
                Check(completed == 0);
            }
            settle();
        }
        // Long enough for the call in flight and a lookup to time out, then the client goes.
        lost = false;
        for (int i = 0; i < 200; ++i) {
            s.Step();
            settle();
        }
        RpcClient::ClntDestroy(*s.stack, kClientProgram);
        Check(s.stack->clients().empty());
    }
    for (const Call& call : calls) Check(call.outcome.completions == 1);
}

// --- headers ---

void FuzzRpcHeaders(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const Bytes b(data + 1, data + std::min<std::size_t>(size, XdrBufferSize));
    if (data[0] & 1)
        CheckReplyHeader(b);
    else
        CheckCallHeader(b);
}

}  // namespace tkv::proto::fuzz
