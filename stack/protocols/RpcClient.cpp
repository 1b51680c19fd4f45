/*
 * Codes the RPC headers and runs the calling side of the engine, from encoding a call to
 * completing its handler. RpcCall finds the program's client, Call encodes the call and sends or
 * queues it, and while the remote port is unknown StartLookup asks port 111 for it. Packets come
 * back through two channels: OnNotify separates lookup answers from replies, and OnStatus takes
 * the results of sends. A reply, a refused send or a time-out ends the call in flight, after which
 * SendNext sends the next waiting one. A call leaves its list before its handler runs, because the
 * call is deleted afterwards.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "protocols/ProtocolStack.h"
#include "protocols/Rpc.h"
#include "protocols/Transport.h"
#include "runtime/Runtime.h"
#include "trace/Trace.h"

namespace tkv::proto {

using orvelxdr::XdrLongNatural;

// --- headers and small coders ---

int XdrOpaqueAuth(XdrStream* s, void* record) {
    auto* auth = static_cast<OpaqueAuth*>(record);
    // The record holds two numbers and no allocated memory, so a free pass has nothing to release.
    if (s->operation == XdrFree) return 1;
    if (!XdrLongNatural(s, &auth->flavor)) return 0;
    if (s->operation == XdrEncode) {
        // Only the null flavour is sent: no body.
        std::uint32_t zero = 0;
        return XdrLongNatural(s, &zero);
    }
    // A body longer than 400 bytes fails the decode here, before it could overrun the local
    // buffer. A shorter one is read although it is discarded, because the next header field starts
    // behind it.
    if (!XdrLongNatural(s, &auth->length) || auth->length > kOpaqueAuthMax) return 0;
    std::uint8_t body[kOpaqueAuthMax];
    return orvelxdr::XdrOpaque(s, body, static_cast<std::uint16_t>(auth->length));
}

// The fields are coded in wire order and the first failure stops the rest. The xid must stay
// first: OnStatus reads it straight from the first four payload bytes.
int XdrRpcCallHeader(XdrStream* s, void* record) {
    auto* h = static_cast<RpcCallHeader*>(record);
    return XdrLongNatural(s, &h->xid) && XdrLongNatural(s, &h->messageType) && XdrLongNatural(s, &h->rpcVersion) &&
           XdrLongNatural(s, &h->program) && XdrLongNatural(s, &h->version) && XdrLongNatural(s, &h->procedure) &&
           XdrOpaqueAuth(s, &h->credential) && XdrOpaqueAuth(s, &h->verifier);
}

// Decoding may succeed with the later fields still at their defaults, so a caller has to test
// Accepted() before it reads results from the stream.
int XdrRpcReplyHeader(XdrStream* s, void* record) {
    auto* h = static_cast<RpcReplyHeader*>(record);
    if (!XdrLongNatural(s, &h->xid) || !XdrLongNatural(s, &h->messageType)) return 0;
    // Not a reply at all: success is returned so that the xid can still be used, and Accepted() is
    // false because of the message type.
    if (s->operation == XdrDecode && h->messageType != 1) return 1;
    if (!XdrLongNatural(s, &h->replyStatus)) return 0;
    if (s->operation == XdrDecode && h->replyStatus != 0) return 1;  // denied: nothing follows we use
    return XdrOpaqueAuth(s, &h->verifier) && XdrLongNatural(s, &h->acceptStatus);
}

// Each coder has to match the width of its field, 8 bits for XdrShortNatural and 16 for
// XdrNatural, because the void pointers hide a mismatch from the compiler.
int XdrSWVersion(XdrStream* s, void* record) {
    auto* v = static_cast<SWVersion*>(record);
    return orvelxdr::XdrShortNatural(s, &v->major) && orvelxdr::XdrNatural(s, &v->minor) &&
           orvelxdr::XdrShortNatural(s, &v->release) && orvelxdr::XdrNatural(s, &v->build);
}

int XdrUnboundedString(XdrStream* s, void* record) {
    return orvelxdr::XdrString(s, static_cast<char**>(record), 65535);
}

// --- tasks ---

TimerTask::TimerTask(ProtocolStack& stack, std::string taskName, std::string timerName, std::function<void()> onExpiry)
    : ReactiveTask(stack.runtime(), std::move(taskName), 0),
      timer_(std::move(timerName), stack.clock()),
      onExpiry_(std::move(onExpiry)) {
    // The event is attached before the task starts; the timer itself stays idle until its user
    // starts it with a time-out.
    Attach(timer_.Expired(), 0);
    Start();
}

// Stops the task while timer_ and onExpiry_ still exist; the base destructor runs only after both
// are gone.
TimerTask::~TimerTask() { Stop(); }

int TimerTask::React(int, int) {
    auto action = onExpiry_;  // the action may delete this task
    // No member may be used after this call. A call time-out, for example, ends in Fail, which
    // deletes the pending call and this task with it.
    action();
    return 0;
}

ChannelMonitor::ChannelMonitor(tkv::Runtime& runtime, std::string name, tkv::Channel& channel,
                               std::function<void(Packet*)> handler)
    : ReactiveTask(runtime, std::move(name), 0), channel_(channel), handler_(std::move(handler)) {
    Attach(channel_.MessageAvailable(), 0);
    Start();
}

ChannelMonitor::~ChannelMonitor() { Stop(); }

// Takes one message per run and hands its ownership to the handler. The cast is unchecked, so only
// Packet objects may be put into a monitored channel.
int ChannelMonitor::React(int, int) {
    if (tkv::Message* message = channel_.Get()) {
        auto handler = handler_;  // the handler may delete this monitor
        handler(static_cast<Packet*>(message));
    }
    return 0;
}

// --- pending call ---

RpcPendingCall::RpcPendingCall(RpcClient& owner, RpcCallInfo callInfo, RpcReplyHandler* h, Bytes encoded)
    : info(callInfo),
      handler(h),
      timeoutMs(h ? h->timeoutMs : kRpcDefaultTimeoutMs),
      buffer(std::move(encoded)),
      client(owner) {
    // The timer is created idle and SendCall starts it, so time spent waiting in the queue does
    // not count towards the call's own time-out. The action captures this call's address, which is
    // why the task belongs to the call and dies with it.
    timerTask = std::make_unique<TimerTask>(owner.stack_, "Rpc ClientRT", "Rpc Timeout",
                                            [this] { client.OnCallTimeout(this); });
}

RpcPendingCall::~RpcPendingCall() = default;

// --- client ---

RpcClient::RpcClient(ProtocolStack& stack, std::uint16_t host, std::uint32_t program, std::uint32_t version)
    : stack_(stack),
      program_(program),
      version_(version),
      host_(host),
      notifyChannel_(stack.runtime(), "notifyChannel", 20),
      statusChannel_(stack.runtime(), "statusChannel", 20) {
    // The monitors are declared after the channels they read, so they are also destroyed before
    // them.
    notifyChannelMonitor_ = std::make_unique<ChannelMonitor>(stack.runtime(), "notifyChannelMonitor", notifyChannel_,
                                                             [this](Packet* p) { OnNotify(p); });
    statusMonitor_ = std::make_unique<ChannelMonitor>(stack.runtime(), "statusMonitor", statusChannel_,
                                                      [this](Packet* p) { OnStatus(p); });
    lookupTimer_ = std::make_unique<TimerTask>(stack, "Rpc ClientRT", "Rpc Timeout", [this] { OnLookupTimeout(); });
    // Without the transport or an endpoint the client still works as an object: endpoint_ stays
    // null, and SendCall and SendLookup turn each send into a failed status at once.
    if (Transport* transport = stack.FindTransport("Ltp")) {
        endpoint_ = transport->CreateEndpoint(&notifyChannel_, &statusChannel_, 2, 5000, 30);
        if (endpoint_) localPort_ = transport->Bind(endpoint_, 0);
    }
}

// The endpoint is unbound and closed first, while the channels it was given still exist. The
// remaining calls are deleted without telling their handlers.
RpcClient::~RpcClient() {
    if (endpoint_) {
        if (Transport* transport = stack_.FindTransport("Ltp")) {
            transport->Unbind(endpoint_);
            transport->Close(endpoint_);
        }
        endpoint_ = nullptr;
    }
    for (RpcPendingCall* call : pending_) delete call;
    pending_.clear();
    for (RpcPendingCall* call : inFlight_) delete call;
    inFlight_.clear();
}

// Matches on the program alone and returns the first hit. ClntCreate adds at the front, so of two
// clients for one program the newer one is found.
RpcClient* RpcClient::Find(ProtocolStack& stack, std::uint32_t program) {
    for (RpcClient* client : stack.clients())
        if (client->program_ == program) return client;
    return nullptr;
}

RpcClient* RpcClient::ClntCreate(ProtocolStack& stack, std::uint16_t host, std::uint32_t program,
                                 std::uint32_t version) {
    ProtocolStack::Entry entry(stack);
    auto* client = new RpcClient(stack, host, program, version);
    stack.clients().push_front(client);
    return client;
}

void RpcClient::ClntDestroy(ProtocolStack& stack, std::uint32_t program) {
    ProtocolStack::Entry entry(stack);
    RpcClient* client = Find(stack, program);
    if (!client) return;
    stack.clients().remove(client);
    // The calls are taken out first, so a handler that calls again finds no client.
    std::deque<RpcPendingCall*> calls;
    // The calls in flight come first, so the handlers complete in the order in which the calls
    // were placed on the wire or queued.
    calls.insert(calls.end(), client->inFlight_.begin(), client->inFlight_.end());
    calls.insert(calls.end(), client->pending_.begin(), client->pending_.end());
    client->inFlight_.clear();
    client->pending_.clear();
    // From here on the client reference inside each call is dangling; the loop below may use only
    // the call's own data.
    delete client;
    for (RpcPendingCall* call : calls) {
        if (RpcReplyHandler* handler = call->handler) {
            handler->success = false;
            handler->Complete(call->info.program, call->info.procedure);
        }
        delete call;
    }
}

// A missing client is reported through the handler before this returns, so a caller must be ready
// for Complete to run inside its own call. Without a handler the failure is only traced.
void RpcClient::ClntCall(ProtocolStack& stack, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                         const void* arguments, XdrCoder coder, RpcReplyHandler* handler) {
    ProtocolStack::Entry entry(stack);
    RpcClient* client = Find(stack, program);
    if (!client) {
        stack.tracer().TraceMessage("ClntCall: No client object found, call not sent", kTraceRpc);
        if (handler) {
            handler->success = false;
            handler->Complete(program, procedure);
        }
        return;
    }
    client->Call(version, procedure, arguments, coder, handler);
}

// Encodes first, so the arguments are no longer needed once this returns. Then a known port sends
// the call or queues it behind the one in flight, and an unknown port queues it and starts a
// lookup unless one is running.
void RpcClient::Call(std::uint32_t version, std::uint32_t procedure, const void* arguments, XdrCoder coder,
                     RpcReplyHandler* handler) {
    Tracer& tracer = stack_.tracer();
    RpcCallInfo info{stack_.NextXid(), program_, version, procedure, 0};
    tracer.TraceMessage("RpcClient - Serializing", kTraceVerbose);
    Bytes buffer(XdrBufferSize);
    RpcCallHeader header;
    header.xid = info.xid;
    header.program = program_;
    header.version = version;
    header.procedure = procedure;
    XdrStream s;
    s.Init(XdrEncode, buffer.data(), XdrBufferSize);
    // Without a coder the call consists of the header alone. The cast is needed because one coder
    // signature, with a non-const record, serves encoding, decoding and freeing.
    const bool ok = XdrRpcCallHeader(&s, &header) && (!coder || coder(&s, const_cast<void*>(arguments)));
    if (!ok) {
        tracer.TraceFormat(kTraceNormal, "RpcClient::ClntCall: cannot serialize routineId: %lu",
                           static_cast<unsigned long>(procedure));
        if (handler) {
            handler->success = false;
            handler->Complete(program_, procedure);
        }
        return;
    }
    buffer.resize(s.used);  // the call goes out at its encoded length
    tracer.TraceMessage("RpcClient - Serialization O.K.", kTraceVerbose);
    auto* call = new RpcPendingCall(*this, info, handler, std::move(buffer));
    // Failures completed while the call is handed over are its own, or (a lookup refused at once)
    // its program's other waiting calls', which FailPendingCalls tells apart by this.
    struct Placing {
        RpcPendingCall*& slot;
        RpcPendingCall* before;
        // Puts back the earlier value instead of null: a handler completed during the hand-over
        // may place a call of its own, and the outer call must be marked again when that one
        // returns.
        ~Placing() { slot = before; }
    } placing{placing_, placing_};
    placing_ = call;
    const auto pn = static_cast<unsigned long>(program_);
    const auto rn = static_cast<unsigned long>(procedure);
    const auto now = static_cast<unsigned long>(stack_.TickCount());
    if (remotePort_ != 0) {
        if (inFlight_.empty()) {
            tracer.TraceFormat(kTraceRpc, "Sending RPC Call->PN(%#10lx),RN(%lu) @%lu ", pn, rn, now);
            SendCall(call);
        } else {
            tracer.TraceFormat(kTraceRpc, "Multiple Call Pending->PN(%#10lx),RN(%lu) @%lu ", pn, rn, now);
            Queue(call);
        }
        return;
    }
    tracer.TraceFormat(kTraceRpc, "Pending-PN(%#10lx),RN(%lu) @%lu ", pn, rn, now);
    // Read before Queue, because a full queue fails and deletes the call.
    const std::uint32_t timeout = call->timeoutMs;
    const std::size_t before = pending_.size();
    Queue(call);
    // A grown queue means that the call was accepted. With 25 calls waiting, the new one is
    // failed, the size stays 25 and no lookup is started for it.
    if (pending_.size() > before && !lookup_) {
        tracer.TraceFormat(kTraceRpc, "Rpc Bind Call-PN(%#10lx),RN(%lu) @%lu ", pn, rn, now);
        lookupCount_ = 0;
        StartLookup(timeout);
    }
}

// Takes over the call. At the limit it is completed as a failure and deleted before this returns,
// so the caller must not touch it afterwards.
void RpcClient::Queue(RpcPendingCall* call) {
    if (pending_.size() < kRpcPendingLimit) {
        pending_.push_back(call);
        return;
    }
    Fail(call);
}

// Ends a call that has already been taken out of pending_ and inFlight_; otherwise the list would
// keep a pointer to deleted memory. The handler is written to again after Complete returns, so
// Complete must not delete it.
void RpcClient::Fail(RpcPendingCall* call) {
    call->timerTask->timer().Stop();
    if (RpcReplyHandler* handler = call->handler) {
        handler->success = false;
        handler->Complete(call->info.program, call->info.procedure);
        handler->failedWithOthers = false;
        handler->failedAheadOfResult = false;
    }
    delete call;
}

// The timer, the sent flag and the inFlight_ entry are set before the send, because a refused send
// looks the call up by its xid. Without an endpoint that happens inside this method, and the call
// is already deleted when it returns.
void RpcClient::SendCall(RpcPendingCall* call) {
    call->timerTask->timer().Start(call->timeoutMs);
    call->sent = true;
    inFlight_.push_back(call);
    auto* packet = new Packet(host_, localPort_, remotePort_, std::move(call->buffer));
    // Done before the send, after which the call may no longer exist.
    call->buffer.clear();
    if (endpoint_)
        endpoint_->Send(packet);
    else {
        packet->status = 0;
        OnStatus(packet);
    }
}

// Sends the oldest waiting call, but only with a known port and nothing in flight. It is harmless
// to run after any event: if a handler has just placed a call that went out, the waiting ones
// simply stay queued.
void RpcClient::SendNext() {
    if (remotePort_ == 0 || !inFlight_.empty() || pending_.empty()) return;
    RpcPendingCall* call = pending_.front();
    pending_.pop_front();
    stack_.tracer().TraceFormat(kTraceRpc, "Send Pndg. Rpc PN(%#010lx), RN(%lu), Type(%d) @%lu",
                                static_cast<unsigned long>(program_), static_cast<unsigned long>(call->info.procedure),
                                static_cast<int>(call->info.messageType),
                                static_cast<unsigned long>(stack_.TickCount()));
    SendCall(call);
}

// Returns false only when the lookup cannot be encoded. A refused send still returns true, because
// OnStatus has then failed the waiting calls already.
bool RpcClient::SendLookup() {
    Bytes buffer(XdrBufferSize);
    RpcCallHeader header;
    header.xid = stack_.NextXid();
    header.program = kRpcBindProgram;
    header.version = kRpcBindVersion;
    header.procedure = kRpcBindProcedure;
    XdrStream s;
    s.Init(XdrEncode, buffer.data(), XdrBufferSize);
    // The lookup names the version the client was created with; the version given to Call goes
    // only into that call's own header.
    std::uint32_t program = program_, version = version_;
    std::uint8_t zeros[16] = {};
    if (!XdrRpcCallHeader(&s, &header) || !XdrLongNatural(&s, &program) || !XdrLongNatural(&s, &version) ||
        !orvelxdr::XdrOpaque(&s, zeros, sizeof zeros))
        return false;
    buffer.resize(s.used);
    auto* packet = new Packet(host_, localPort_, kRpcBindPort, std::move(buffer));
    if (endpoint_)
        endpoint_->Send(packet);
    else {
        packet->status = 0;
        OnStatus(packet);
    }
    return true;
}

// The time-out is that of the call that caused the lookup, and OnLookupTimeout reuses it for each
// repeat.
void RpcClient::StartLookup(std::uint32_t timeoutMs) {
    // The flag and the time-out are set first: a send refused at once clears them again.
    lookup_ = true;
    lookupTimeoutMs_ = timeoutMs;
    lookupTimer_->timer().Start(timeoutMs);
    if (!SendLookup()) {
        lookupTimer_->timer().Stop();
        lookup_ = false;
    }
}

void RpcClient::OnLookupTimeout() {
    stack_.tracer().TraceFormat(kTraceNormal, "Rpc Timeout->PN(%#010lx), RN(%lu), Remote P. (%#04x) @%lu",
                                static_cast<unsigned long>(program_),
                                static_cast<unsigned long>(pending_.empty() ? 0 : pending_.front()->info.procedure),
                                static_cast<unsigned>(remotePort_), static_cast<unsigned long>(stack_.TickCount()));
    if (!lookup_) return;
    // Three repeats follow the first lookup. With 15000 ms, expiries at 15, 30 and 45 seconds
    // raise the count to 1, 2 and 3 and send again; the one at 60 seconds makes it 4, and the
    // waiting calls fail.
    if (++lookupCount_ > kRpcMaxLookupRetries) {
        lookupCount_ = 0;
        FailPendingCalls();
        return;
    }
    lookupTimer_->timer().Start(lookupTimeoutMs_);
    if (!SendLookup()) FailPendingCalls();
}

void RpcClient::OnCallTimeout(RpcPendingCall* call) {
    stack_.tracer().TraceFormat(kTraceNormal, "Rpc Timeout->PN(%#010lx), RN(%lu), Remote P. (%#04x) @%lu",
                                static_cast<unsigned long>(program_), static_cast<unsigned long>(call->info.procedure),
                                static_cast<unsigned>(remotePort_), static_cast<unsigned long>(stack_.TickCount()));
    // Only a sent call is in flight and has a running timer.
    if (!call->sent) return;
    // Removed before Fail deletes the call, so a reply that comes later finds no matching xid and
    // is dropped.
    RemoveInFlight(call);
    Fail(call);
    SendNext();
}

void RpcClient::RemoveInFlight(RpcPendingCall* call) { inFlight_.remove(call); }

// The source port alone decides: port 111 means a lookup answer, anything else a reply to a call.
// Both receivers take ownership of the packet.
void RpcClient::OnNotify(Packet* packet) {
    if (packet->sourcePort == kRpcBindPort)
        OnLookupAnswer(packet);
    else
        OnReply(packet);
}

std::uint16_t RpcClient::ParseLookupAnswer(const char* text) {
    if (!text) return 0;
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 100) return 0;
    unsigned long fields[4];
    int count = 0;
    const char* p = text;
    while (count < 4) {
        // strtoul would also accept leading blanks and a sign; asking for a digit first refuses
        // them and ensures that the parse moves forward.
        if (*p < '0' || *p > '9') return 0;
        char* end = nullptr;
        fields[count++] = std::strtoul(p, &end, 10);
        p = end;
        if (count < 4) {
            if (*p != '.') return 0;
            ++p;
        }
    }
    // Trailing text is refused. With both fields at most 255 the result is at most 255 + 256 * 255
    // = 65535, so the cast loses nothing.
    if (*p != '\0' || fields[2] > 255 || fields[3] > 255) return 0;
    return static_cast<std::uint16_t>(fields[2] + 256 * fields[3]);
}

void RpcClient::OnLookupAnswer(Packet* packet) {
    std::unique_ptr<Packet> owned(packet);
    if (!lookup_) {
        // A late or repeated answer: the binding was settled already.
        stack_.tracer().TraceMessage("RpcClient: lookup answer without a lookup, dropped", kTraceRpc);
        return;
    }
    lookupTimer_->timer().Stop();
    // Stays 0 when the header, the acceptance, the string or its format fails, so one test below
    // covers all these cases.
    std::uint16_t port = 0;
    XdrStream s;
    s.Init(XdrDecode, const_cast<std::uint8_t*>(packet->payload()), packet->payloadLength());
    RpcReplyHeader header;
    if (XdrRpcReplyHeader(&s, &header) && header.Accepted()) {
        char* text = nullptr;
        if (XdrUnboundedString(&s, &text)) port = ParseLookupAnswer(text);
        XdrStream f;
        f.Init(XdrFree, nullptr, 0);
        // The text was allocated by the decoder and is released by a free pass, after the port has
        // been parsed from it.
        XdrUnboundedString(&f, &text);
    }
    // Stored before SendNext, which sends nothing while the port is 0. After a failed lookup the 0
    // makes a later call ask again.
    remotePort_ = port;
    stack_.tracer().TraceFormat(kTraceRpc, "Bind Reply PN(%#010lx), Host(%d), Local P.(%#04x), Remote P.(%#04x)",
                                static_cast<unsigned long>(program_), static_cast<int>(host_),
                                static_cast<unsigned>(localPort_), static_cast<unsigned>(port));
    if (port != 0) {
        lookup_ = false;
        lookupCount_ = 0;
        SendNext();
    } else {
        FailPendingCalls();
    }
}

// Matches the reply to its call by xid, decodes the result into the handler's target, completes
// the handler and sends the next call. A reply whose header cannot be decoded is ignored, and the
// call is left to its time-out.
void RpcClient::OnReply(Packet* packet) {
    std::unique_ptr<Packet> owned(packet);
    XdrStream s;
    s.Init(XdrDecode, const_cast<std::uint8_t*>(packet->payload()), packet->payloadLength());
    RpcReplyHeader header;
    if (!XdrRpcReplyHeader(&s, &header)) return;
    auto it =
        std::find_if(inFlight_.begin(), inFlight_.end(), [&](RpcPendingCall* c) { return c->info.xid == header.xid; });
    if (it == inFlight_.end()) {
        stack_.tracer().TraceMessage("RpcClient::ProcessRpcCallReply: no request match xid", kTraceRpc);
        return;
    }
    RpcPendingCall* call = *it;
    // The call leaves the list before Complete runs, so a handler that places a new call finds
    // nothing in flight and can have it sent directly.
    inFlight_.erase(it);
    call->timerTask->timer().Stop();
    RpcReplyHandler* handler = call->handler;
    if (handler) {
        handler->success = false;
        // The target may still hold values from an earlier call on the same handler; they are
        // cleared before the decode.
        handler->ResetResult();
        // Only an accepted, successful reply carries results.
        if (header.Accepted() && handler->coder && handler->coder(&s, handler->decodeTarget)) handler->success = true;
    }
    stack_.tracer().TraceFormat(kTraceRpc, "Rx Rpc Reply->PN(%#010lx), RN(%lu) @%lu",
                                static_cast<unsigned long>(program_), static_cast<unsigned long>(call->info.procedure),
                                static_cast<unsigned long>(stack_.TickCount()));
    if (handler) {
        handler->Complete(call->info.program, call->info.procedure);
        // Also runs after a failed decode, which may have allocated part of the result. A handler
        // that needs data after Complete must copy it there.
        if (handler->coder) orvelxdr::XdrFreeRecord(handler->coder, handler->decodeTarget);
    }
    delete call;
    SendNext();
}

void RpcClient::OnStatus(Packet* packet) {
    std::unique_ptr<Packet> owned(packet);
    // Status 1 needs no action: the call stays in flight until its reply or its time-out. Every
    // other value is handled as a failed send.
    if (packet->status == 1) return;
    // The failed packet was a lookup, which belongs to no single call, so all waiting calls fail
    // at once without using up the repeats.
    if (packet->destinationPort == kRpcBindPort) {
        FailPendingCalls();
        return;
    }
    if (packet->payloadLength() < 4) return;
    const std::uint8_t* p = packet->payload();
    // The payload is the encoded call, which starts with the xid, high byte first: the bytes 0, 0,
    // 1, 2 give 256 + 2 = 258.
    const std::uint32_t xid =
        (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    auto it = std::find_if(inFlight_.begin(), inFlight_.end(), [&](RpcPendingCall* c) { return c->info.xid == xid; });
    if (it == inFlight_.end()) return;
    RpcPendingCall* call = *it;
    inFlight_.erase(it);
    Fail(call);
    SendNext();
}

// Completes no handler. Waiting calls stay queued, since SendNext holds them while the port is 0,
// and the call in flight keeps its timer. Clearing lookup_ makes OnLookupAnswer drop an answer
// that is still on its way.
void RpcClient::ForgetBinding() {
    remotePort_ = 0;
    lookup_ = false;
    lookupTimer_->timer().Stop();
}

void RpcClient::FailPendingCalls() {
    lookup_ = false;
    lookupTimer_->timer().Stop();
    // A call still in flight will answer (or time out) after these failures: the receiver must
    // know they are not that call's, or it drops the wrong requester.
    const bool resultInFlight = std::any_of(inFlight_.begin(), inFlight_.end(), [](const RpcPendingCall* c) {
        // Evaluated once, before any handler runs, so all calls failed here are judged by the same
        // state.
        return c->handler && c->handler->ReportsResult();
    });
    while (!pending_.empty()) {
        RpcPendingCall* call = pending_.front();
        pending_.pop_front();
        // The call being placed fails on its own account and stays unmarked. Say B still waits
        // after ForgetBinding, and C is placed and its lookup is refused at once: B is marked as
        // failed with others, C is not.
        if (call->handler && call != placing_) {
            call->handler->failedWithOthers = true;
            call->handler->failedAheadOfResult = resultInFlight;
        }
        Fail(call);
    }
}

void RpcCall(ProtocolStack& stack, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
             const void* arguments, XdrCoder coder, RpcReplyHandler* handler) {
    ProtocolStack::Entry entry(stack);
    // Checked here so that a program without a client gets its own trace line; the handler still
    // learns of the failure through Complete.
    if (RpcClient::Find(stack, program)) {
        if (handler) handler->success = false;
        RpcClient::ClntCall(stack, program, version, procedure, arguments, coder, handler);
        return;
    }
    if (handler) {
        handler->success = false;
        handler->Complete(program, procedure);
    }
    stack.tracer().TraceFormat(kTraceNormal, "RPC-Cannot Find PN(%#10lx) @%lu ", static_cast<unsigned long>(program),
                               static_cast<unsigned long>(stack.TickCount()));
}

void ForgetBinding(ProtocolStack& stack, std::uint16_t host) {
    ProtocolStack::Entry entry(stack);
    // The list can be walked directly, because forgetting a binding runs no handler that could
    // change it.
    for (RpcClient* client : stack.clients())
        if (client->host() == host) client->ForgetBinding();
}

void FailPendingCalls(ProtocolStack& stack, std::uint16_t host) {
    ProtocolStack::Entry entry(stack);
    // A handler may call again; walk a copy of the list.
    std::vector<RpcClient*> clients(stack.clients().begin(), stack.clients().end());
    for (RpcClient* client : clients)
        if (client->host() == host) client->FailPendingCalls();
}

}  // namespace tkv::proto
