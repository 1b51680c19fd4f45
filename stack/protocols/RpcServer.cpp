/*
 * Answers remote procedure calls that arrive over the "Ltp" transport and tells callers which port
 * a program listens on. A server's endpoint fills svcChannel_; ProcessRequest decodes the call
 * header, remembers the call in open_ and puts an RpcRequest on the application's channel. The
 * application answers later through Rpc::Reply, which looks the call up in open_, encodes the
 * result and sends it to the caller's port. RpcBind is a task on a fixed port whose registry
 * ServerBindImpl fills and ServerUnbindImpl empties.
 */
#include <algorithm>
#include <cstdio>

#include "protocols/ProtocolStack.h"
#include "protocols/Rpc.h"
#include "protocols/Transport.h"
#include "runtime/Runtime.h"
#include "trace/Trace.h"

namespace tkv::proto {

using orvelxdr::XdrLongNatural;

namespace {

// A queue may hold twice its capacity before calls are dropped, capped at the largest 16-bit
// value: capacity 50 gives 100, capacity 40000 gives 65535 instead of a wrapped 14464.
std::uint16_t ChannelLimit(const tkv::Channel& channel) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(2u * channel.capacity(), 0xFFFF));
}

}  // namespace

RpcRequest::RpcRequest(Bytes data, std::uint16_t headerLength, RpcCallInfo callInfo, std::uint16_t address,
                       std::uint16_t port)
    : info(callInfo), callerAddress(address), callerPort(port), buffer_(std::move(data)) {
    // The stream reads out of buffer_, so it can be used only while this request lives. Cursor and
    // used both move past the header, which leaves the application's decoder at the first argument
    // byte.
    stream.Init(XdrDecode, buffer_.data(), static_cast<std::uint16_t>(buffer_.size()));
    stream.cursor += headerLength;
    stream.used = headerLength;
}

// --- RpcServer ---

RpcServer::RpcServer(ProtocolStack& stack, std::uint32_t program, tkv::Channel* requests)
    : stack_(stack),
      statusChannel_(stack.runtime(), "statusChannel", 10),
      svcChannel_(stack.runtime(), "svcChannel", 50),
      program_(program),
      requests_(requests) {
    // Both handlers capture this and own the packets they are given, so a server must stay at one
    // address: it is made with new and held by pointer.
    svcChannelMonitorRT_ = std::make_unique<ChannelMonitor>(stack.runtime(), "SvcChannelMonitorRT", svcChannel_,
                                                            [this](Packet* p) { ProcessRequest(p); });
    statusChannelMonitorRT_ = std::make_unique<ChannelMonitor>(
        stack.runtime(), "StatusChannelMonitorRT", statusChannel_, [this](Packet* p) { ProcessSendStatus(p); });
}

RpcServer::~RpcServer() {
    // The endpoint goes first, while the two channels it delivers to still exist; members are
    // destroyed only after this body.
    if (endpoint_) {
        if (Transport* transport = stack_.FindTransport("Ltp")) {
            transport->Unbind(endpoint_);
            transport->Close(endpoint_);
        }
        endpoint_ = nullptr;
    }
    open_.clear();
}

void RpcServer::ProcessRequest(Packet* packet) {
    std::unique_ptr<Packet> owned(packet);
    Bytes copy = packet->PayloadCopy();
    XdrStream s;
    s.Init(XdrDecode, copy.data(), static_cast<std::uint16_t>(copy.size()));
    RpcCallHeader header;
    // Unreadable headers and messages of a type other than 0 are dropped without an answer; owned
    // frees the packet on each early return.
    if (!XdrRpcCallHeader(&s, &header) || header.messageType != 0) return;
    if (!registration_ || header.program != registration_->program || !requests_) return;
    // A repeated copy of a call still being answered is not run twice.
    for (const OpenRequest& open : open_)
        if (open.xid == header.xid && open.callerAddress == packet->sourceAddress &&
            open.callerPort == packet->sourcePort)
            return;
    if (requests_->count() >= ChannelLimit(*requests_)) {
        stack_.tracer().TraceMessage("RpcServer: request queue full, call dropped", kTraceNormal);
        return;
    }
    const std::uint16_t headerLength = s.used;
    RpcCallInfo info{header.xid, header.program, header.version, header.procedure, 0};
    const std::uint16_t address = packet->sourceAddress, port = packet->sourcePort;
    // The call is entered in open_ before it is queued, so that a quick Reply finds it. The entry
    // owns the packet from here; the application gets its own copy of the bytes.
    open_.push_front(
        OpenRequest{header.xid, address, packet->destinationAddress, port, packet->destinationPort, std::move(owned)});
    requests_->Put(new RpcRequest(std::move(copy), headerLength, info, address, port));
}

void RpcServer::ProcessSendStatus(Packet* packet) { delete packet; }

// Binding goes in stages: the server is listed first, then gets an endpoint, a port and a
// registration. ProcessRequest turns calls away until registration_ is set, so a server that stops
// halfway stays listed but answers nothing, and ServerUnbindImpl can still delete it.
void ServerBindImpl(ProtocolStack& stack, std::uint32_t program, tkv::Channel* requests) {
    if (!requests) return;
    Transport* transport = stack.FindTransport("Ltp");
    if (transport) stack.EnsureRpcBind();
    auto* server = new RpcServer(stack, program, requests);
    stack.servers().push_front(server);
    if (!transport) return;
    server->endpoint_ = transport->CreateEndpoint(&server->svcChannel_, &server->statusChannel_, 2, 5000, 30);
    if (!server->endpoint_) return;
    const std::uint16_t port = transport->Bind(server->endpoint_, 0);
    if (port == 0) return;
    // Register refuses a port already in its list; the endpoint is then given back at once, and
    // the null pointer keeps the destructor from closing it twice.
    if (!stack.rpcBind()->Register(program, 1, port)) {
        transport->Unbind(server->endpoint_);
        transport->Close(server->endpoint_);
        server->endpoint_ = nullptr;
        return;
    }
    server->registration_ = RpcServer::Registration{program, 1, port};
}

// A null requests matches on the program alone and takes the first match, which is the one bound
// last, since binding pushes to the front.
void ServerUnbindImpl(ProtocolStack& stack, std::uint32_t program, tkv::Channel* requests) {
    auto& servers = stack.servers();
    auto it = std::find_if(servers.begin(), servers.end(), [&](RpcServer* s) {
        return s->program() == program && (!requests || s->requests_ == requests);
    });
    if (it == servers.end()) return;
    RpcServer* server = *it;
    // The port leaves the registry before the endpoint closes, so RpcBind stops naming it first.
    if (server->registration_ && stack.rpcBind()) stack.rpcBind()->Unregister(server->registration_->port);
    server->registration_.reset();
    servers.erase(it);
    delete server;  // unbinds and closes its endpoint
}

void ReplyImpl(ProtocolStack& stack, RpcRequest* request, const void* result, XdrCoder coder) {
    Tracer& tracer = stack.tracer();
    if (!request) return;
    auto& servers = stack.servers();
    auto it = std::find_if(servers.begin(), servers.end(),
                           [&](RpcServer* s) { return s->program() == request->info.program; });
    if (it == servers.end()) {
        tracer.TraceFormat(kTraceNormal, "Rpc::Reply: Unable to find the request match the programId:%#10lx ,@%lu ",
                           static_cast<unsigned long>(request->info.program),
                           static_cast<unsigned long>(stack.TickCount()));
        return;
    }
    RpcServer* server = *it;
    tracer.TraceFormat(
        kTraceRpc, "Server Reply PN(%#010lx), RN(%lu) @%lu", static_cast<unsigned long>(request->info.program),
        static_cast<unsigned long>(request->info.procedure), static_cast<unsigned long>(stack.TickCount()));
    // These are the same three values that ProcessRequest compares to spot repeats; xid alone
    // would not do, as two callers may use the same one.
    auto open = std::find_if(server->open_.begin(), server->open_.end(), [&](const OpenRequest& o) {
        return o.xid == request->info.xid && o.callerAddress == request->callerAddress &&
               o.callerPort == request->callerPort;
    });
    if (open == server->open_.end()) {
        tracer.TraceMessage("RpcServer::SvcSendReply: Unable to find request, no reply sent", kTraceNormal);
        return;
    }
    Bytes buffer(XdrBufferSize);
    RpcReplyHeader header;
    header.xid = request->info.xid;
    XdrStream s;
    s.Init(XdrEncode, buffer.data(), XdrBufferSize);
    if (!XdrRpcReplyHeader(&s, &header) || !(coder ? coder(&s, const_cast<void*>(result)) : 1)) {
        tracer.TraceMessage("RpcServer::SvcSendReply cannot serialize", kTraceNormal);
        // Nothing can be sent for it; keeping it open would only leak it.
        server->open_.erase(open);
        return;
    }
    buffer.resize(s.used);
    // Everything taken from the open entry must be read before the erase destroys it. After that,
    // the same call arriving again counts as new and is queued again.
    auto* packet = new Packet(open->callerAddress, open->localPort, open->callerPort, std::move(buffer));
    server->open_.erase(open);
    if (server->endpoint_)
        server->endpoint_->Send(packet);
    else
        delete packet;
}

namespace Rpc {

void ServerBind(ProtocolStack& stack, std::uint32_t program, tkv::Channel* requests) {
    ProtocolStack::Entry entry(stack);
    ServerBindImpl(stack, program, requests);
}

void ServerUnbind(ProtocolStack& stack, std::uint32_t program) {
    ProtocolStack::Entry entry(stack);
    ServerUnbindImpl(stack, program, nullptr);
}

void ServerUnbind(ProtocolStack& stack, std::uint32_t program, tkv::Channel* requests) {
    ProtocolStack::Entry entry(stack);
    ServerUnbindImpl(stack, program, requests);
}

void Reply(ProtocolStack& stack, RpcRequest* request, const void* result, XdrCoder coder) {
    ProtocolStack::Entry entry(stack);
    ReplyImpl(stack, request, result, coder);
}

}  // namespace Rpc

// --- RpcBind ---

RpcBind::RpcBind(ProtocolStack& stack)
    : ReactiveTask(stack.runtime(), "RpcBind", 20),
      stack_(stack),
      svcChannel_(stack.runtime(), "svcChannel", 50),
      statusChannel_(stack.runtime(), "statusChannel", 10) {
    // Indexes 0 and 1 are the eventIndex values React receives. The task starts before the
    // endpoint exists, so it is ready for the first packet.
    Attach(svcChannel_.MessageAvailable(), 0);
    Attach(statusChannel_.MessageAvailable(), 1);
    Start();
    if (Transport* transport = stack.FindTransport("Ltp")) {
        endpoint_ = transport->CreateEndpoint(&svcChannel_, &statusChannel_, 2, 5000, 20);
        if (endpoint_) transport->Bind(endpoint_, kRpcBindPort);
    }
}

RpcBind::~RpcBind() {
    Stop();
    if (endpoint_) {
        if (Transport* transport = stack_.FindTransport("Ltp")) {
            transport->Unbind(endpoint_);
            transport->Close(endpoint_);
        }
    }
}

// The port is the key: one program may be listed under several ports, and Lookup finds the newest.
// With a program on 700 and then 701 it returns 701, and 700 again once 701 is unregistered.
bool RpcBind::Register(std::uint32_t program, std::uint32_t version, std::uint16_t port) {
    for (const Entry& e : registry_)
        if (e.port == port) return false;
    registry_.push_front(Entry{program, version, port});
    return true;
}

void RpcBind::Unregister(std::uint16_t port) {
    registry_.remove_if([&](const Entry& e) { return e.port == port; });
}

std::uint16_t RpcBind::Lookup(std::uint32_t program, std::uint32_t version) const {
    for (const Entry& e : registry_)
        if (e.program == program && e.version == version) return e.port;
    return 0;
}

int RpcBind::React(int eventIndex, int) {
    if (eventIndex == 0) {
        if (tkv::Message* m = svcChannel_.Get()) Answer(static_cast<Packet*>(m));
    } else if (eventIndex == 1) {
        delete statusChannel_.Get();
    }
    return 0;
}

void RpcBind::Answer(Packet* call) {
    std::unique_ptr<Packet> owned(call);
    Bytes copy = call->PayloadCopy();
    XdrStream s;
    s.Init(XdrDecode, copy.data(), static_cast<std::uint16_t>(copy.size()));
    RpcCallHeader header;
    std::uint32_t program = 0, version = 0;
    if (!XdrRpcCallHeader(&s, &header) || !XdrLongNatural(&s, &program) || !XdrLongNatural(&s, &version)) return;
    const std::uint16_t port = Lookup(program, version);
    char text[32];
    std::snprintf(text, sizeof text, "%u.0.%d.%d", static_cast<unsigned>(stack_.options().ownAddress), port & 0xFF,
                  port >> 8);
    Bytes buffer(XdrBufferSize);
    RpcReplyHeader reply;
    reply.xid = header.xid;
    XdrStream out;
    out.Init(XdrEncode, buffer.data(), XdrBufferSize);
    char* textSlot = text;
    if (!XdrRpcReplyHeader(&out, &reply) || !XdrUnboundedString(&out, &textSlot)) return;
    buffer.resize(out.used);
    if (endpoint_) endpoint_->Send(new Packet(call->sourceAddress, kRpcBindPort, call->sourcePort, std::move(buffer)));
}

}  // namespace tkv::proto
