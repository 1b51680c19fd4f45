// The RPC engine: call and reply headers, reply handlers, the client with its port lookup,
// queue and time-outs, and the server side with the port-lookup service.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "OrvelXdr.hpp"
#include "protocols/Packet.h"
#include "runtime/Channel.h"
#include "runtime/ReactiveTask.h"
#include "runtime/ReferenceClock.h"

namespace tkv::proto {

class ProtocolStack;
class TransportEndpoint;

inline constexpr std::uint32_t kRpcBindProgram = 100000;
inline constexpr std::uint32_t kRpcBindVersion = 3;
inline constexpr std::uint32_t kRpcBindProcedure = 3;
inline constexpr std::uint16_t kRpcBindPort = 111;
inline constexpr std::uint32_t kRpcDefaultTimeoutMs = 15000;
inline constexpr std::size_t kRpcPendingLimit = 25;
inline constexpr std::uint32_t kRpcMaxLookupRetries = 3;
inline constexpr std::uint32_t kOpaqueAuthMax = 400;

// An authentication field: only the null flavour is ever sent; a received body is skipped.
struct OpaqueAuth {
    std::uint32_t flavor = 0;
    std::uint32_t length = 0;
};
int XdrOpaqueAuth(XdrStream* s, void* record);

struct RpcCallHeader {
    std::uint32_t xid = 0;
    std::uint32_t messageType = 0;
    std::uint32_t rpcVersion = 2;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
    OpaqueAuth credential;
    OpaqueAuth verifier;
};
int XdrRpcCallHeader(XdrStream* s, void* record);

// A reply header. Decoding stops after the reply status when the call was denied, and after
// the accept status otherwise; Accepted() tells whether results follow.
struct RpcReplyHeader {
    std::uint32_t xid = 0;
    std::uint32_t messageType = 1;
    std::uint32_t replyStatus = 0;
    OpaqueAuth verifier;
    std::uint32_t acceptStatus = 0;
    bool Accepted() const { return messageType == 1 && replyStatus == 0 && acceptStatus == 0; }
};
int XdrRpcReplyHeader(XdrStream* s, void* record);

struct RpcCallInfo {
    std::uint32_t xid = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
    std::uint32_t messageType = 0;  // 0 call, 1 reply
};

// The workstation's software-version record: four values, one unit each.
struct SWVersion {
    std::uint8_t major;
    std::uint16_t minor;
    std::uint8_t release;
    std::uint16_t build;
};
int XdrSWVersion(XdrStream* s, void* record);

// The string coder without a practical length limit.
int XdrUnboundedString(XdrStream* s, void* record);

// Releases what decoding allocated in `object` and deletes it (the object must come from
// new). No object is a success.
template <class T>
int DeallocateObject(XdrCoder coder, T* object) {
    if (!object) return 1;
    const int result = orvelxdr::XdrFreeRecord(coder, object);
    delete object;
    return result;
}

// The base of every reply handler. Complete is called exactly once per call; the success flag
// says whether a reply's result decoded. The decoded result is valid only during Complete.
class RpcReplyHandler {
public:
    RpcReplyHandler(std::uint32_t timeoutMs, void* decodeTarget, XdrCoder coder)
        : timeoutMs(timeoutMs), decodeTarget(decodeTarget), coder(coder) {}
    virtual ~RpcReplyHandler() = default;
    virtual void Complete(std::uint32_t program, std::uint32_t procedure) = 0;
    // Empties the decode target before a decode.
    virtual void ResetResult() {}
    // Whether a successful call on this handler reports a result to its client (a handler that
    // only reports failures, or reports nothing, does not).
    virtual bool ReportsResult() const { return true; }

    std::uint32_t timeoutMs;
    void* decodeTarget;
    XdrCoder coder;
    bool success = false;
    void* owner = nullptr;  // the service client a derived handler reports for
    // Set by the RPC client for the one failure it completes, cleared after: the call failed is a
    // waiting call failed together with its program's others, not the call being placed (withOthers),
    // and a call of the same program that reports a result is in flight ahead of it (aheadOfResult).
    bool failedWithOthers = false;
    bool failedAheadOfResult = false;
};

template <class T, int (*Coder)(XdrStream*, void*)>
class TypedReplyHandler : public RpcReplyHandler {
public:
    TypedReplyHandler() : RpcReplyHandler(kRpcDefaultTimeoutMs, &result, Coder) {}
    void ResetResult() override { result = T{}; }
    virtual void Extra() {}
    T result{};
};

using ReturnStatusReplyHandler = TypedReplyHandler<orvelxdr::ReturnStatus, orvelxdr::XdrReturnStatus>;
using AttributeSeqReplyHandler = TypedReplyHandler<orvelxdr::AttributeSeq, orvelxdr::XdrAttributeSeq>;
using DocumentIdReplyHandler = TypedReplyHandler<orvelxdr::DocumentId, orvelxdr::XdrDocumentId>;
using FaultListReplyHandler = TypedReplyHandler<orvelxdr::FaultList, orvelxdr::XdrFaultList>;
using ExternalVersionStructReplyHandler =
    TypedReplyHandler<orvelxdr::ExternalVersionStruct, orvelxdr::XdrExternalVersionStruct>;
using PlatformVersionStructReplyHandler =
    TypedReplyHandler<orvelxdr::PlatformVersionStruct, orvelxdr::XdrPlatformVersionStruct>;
using SWVersionReplyHandler = TypedReplyHandler<SWVersion, XdrSWVersion>;
using ReturnStatusCallbackReplyHandler =
    TypedReplyHandler<orvelxdr::ReturnStatusCallback, orvelxdr::XdrReturnStatusCallback>;
using SOAStatusReplyHandler = TypedReplyHandler<orvelxdr::SOAStatus, orvelxdr::XdrSOAStatus>;
using EnterPowerSaverModeStatusReplyHandler =
    TypedReplyHandler<orvelxdr::EnterPowerSaverModeStatus, orvelxdr::XdrEnterPowerSaverModeStatus>;
using PlatformAvailabilityListReplyHandler =
    TypedReplyHandler<orvelxdr::PlatformAvailabilityList, orvelxdr::XdrPlatformAvailabilityList>;
using BooleanReplyHandler = TypedReplyHandler<std::uint32_t, orvelxdr::XdrBoolean>;
using ReturnStatusCallbackStructReplyHandler =
    TypedReplyHandler<orvelxdr::ReturnStatusCallbackStruct, orvelxdr::XdrReturnStatusCallbackStruct>;
using ESSPlatformManagerAVPSeqReplyHandler =
    TypedReplyHandler<orvelxdr::ESSPlatformManagerAVPSeq, orvelxdr::XdrESSPlatformManagerAVPSeq>;
using ESSPMConfigAVPSeqReplyHandler = TypedReplyHandler<orvelxdr::ESSPMConfigAVPSeq, orvelxdr::XdrESSPMConfigAVPSeq>;
using InstallRequestReturnReplyHandler =
    TypedReplyHandler<orvelxdr::InstallRequestReturn, orvelxdr::XdrInstallRequestReturn>;

// For calls without a result: any accepted reply is a success.
class NoResultReplyHandler : public RpcReplyHandler {
public:
    NoResultReplyHandler() : RpcReplyHandler(kRpcDefaultTimeoutMs, nullptr, orvelxdr::XdrVoid) {}
};

// A reactive task that owns one timer and runs an action when it expires.
class TimerTask : public tkv::ReactiveTask {
public:
    TimerTask(ProtocolStack& stack, std::string taskName, std::string timerName, std::function<void()> onExpiry);
    ~TimerTask() override;
    int React(int eventIndex, int value) override;
    tkv::Timer& timer() { return timer_; }

private:
    tkv::Timer timer_;
    std::function<void()> onExpiry_;
};

// A reactive task that drains one channel into a handler.
class ChannelMonitor : public tkv::ReactiveTask {
public:
    ChannelMonitor(tkv::Runtime& runtime, std::string name, tkv::Channel& channel,
                   std::function<void(Packet*)> handler);
    ~ChannelMonitor() override;
    int React(int eventIndex, int value) override;

private:
    tkv::Channel& channel_;
    std::function<void(Packet*)> handler_;
};

class RpcClient;

// One call, from RpcCall until its handler completes.
class RpcPendingCall : public tkv::Message {
public:
    RpcPendingCall(RpcClient& client, RpcCallInfo info, RpcReplyHandler* handler, Bytes buffer);
    ~RpcPendingCall() override;

    RpcCallInfo info;
    RpcReplyHandler* handler;  // not owned
    std::uint32_t timeoutMs;
    Bytes buffer;  // the encoded call, until it is sent
    bool sent = false;
    RpcClient& client;
    std::unique_ptr<TimerTask> timerTask;  // "Rpc ClientRT" with its "Rpc Timeout"
};

// One client per service program: port lookup, one call in flight, up to 25 waiting.
class RpcClient {
public:
    RpcClient(ProtocolStack& stack, std::uint16_t host, std::uint32_t program, std::uint32_t version);
    // Deletes everything silently; ClntDestroy reports the calls first.
    ~RpcClient();
    RpcClient(const RpcClient&) = delete;
    RpcClient& operator=(const RpcClient&) = delete;

    static RpcClient* ClntCreate(ProtocolStack& stack, std::uint16_t host, std::uint32_t program,
                                 std::uint32_t version);
    static void ClntCall(ProtocolStack& stack, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                         const void* arguments, XdrCoder coder, RpcReplyHandler* handler);
    // Destroys the program's client; its waiting and in-flight calls complete as failures.
    static void ClntDestroy(ProtocolStack& stack, std::uint32_t program);
    static RpcClient* Find(ProtocolStack& stack, std::uint32_t program);

    // Forgets the remote port and any lookup in progress.
    void ForgetBinding();
    // Completes every waiting call as a failure, in order; the call in flight keeps its time-out.
    // Each handler learns for its failure that the call failed with the others, and whether a call
    // reporting a result is in flight ahead of it.
    void FailPendingCalls();

    std::uint32_t program() const { return program_; }
    std::uint16_t host() const { return host_; }
    std::uint16_t localPort() const { return localPort_; }
    std::uint16_t remotePort() const { return remotePort_; }
    bool lookupInProgress() const { return lookup_; }
    std::size_t waiting() const { return pending_.size(); }
    std::size_t inFlight() const { return inFlight_.size(); }

    // The port named by a lookup answer text, 0 when the text is not a valid answer.
    static std::uint16_t ParseLookupAnswer(const char* text);

private:
    friend class RpcPendingCall;
    void Call(std::uint32_t version, std::uint32_t procedure, const void* arguments, XdrCoder coder,
              RpcReplyHandler* handler);
    void Queue(RpcPendingCall* call);
    void SendCall(RpcPendingCall* call);
    void SendNext();
    bool SendLookup();
    void StartLookup(std::uint32_t timeoutMs);
    void OnLookupTimeout();
    void OnCallTimeout(RpcPendingCall* call);
    void OnNotify(Packet* packet);
    void OnStatus(Packet* packet);
    void OnLookupAnswer(Packet* packet);
    void OnReply(Packet* packet);
    void Fail(RpcPendingCall* call);
    void RemoveInFlight(RpcPendingCall* call);

    ProtocolStack& stack_;
    std::uint32_t program_;
    std::uint32_t version_;
    std::uint16_t localPort_ = 0;
    std::uint16_t remotePort_ = 0;
    std::uint16_t host_;
    std::deque<RpcPendingCall*> pending_;  // the "pendingReqChannel"
    tkv::Channel notifyChannel_;
    tkv::Channel statusChannel_;
    std::unique_ptr<ChannelMonitor> notifyChannelMonitor_;
    std::unique_ptr<ChannelMonitor> statusMonitor_;
    TransportEndpoint* endpoint_ = nullptr;
    std::list<RpcPendingCall*> inFlight_;
    RpcPendingCall* placing_ = nullptr;  // the call Call is handing over, while it does
    bool lookup_ = false;
    std::uint8_t lookupCount_ = 0;
    std::uint32_t lookupTimeoutMs_ = kRpcDefaultTimeoutMs;
    std::unique_ptr<TimerTask> lookupTimer_;
};

// The entry of every service call: encodes the call before it returns; the handler's Complete
// reports the outcome (possibly before RpcCall returns).
void RpcCall(ProtocolStack& stack, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
             const void* arguments, XdrCoder coder, RpcReplyHandler* handler);
// Per-host operations: forget every binding of the host's clients; fail their waiting calls.
void ForgetBinding(ProtocolStack& stack, std::uint16_t host);
void FailPendingCalls(ProtocolStack& stack, std::uint16_t host);

// --- server side ---

// One call handed to a server task. The stream stands after the call header; the task decodes
// the arguments from it, answers with Rpc::Reply and deletes the request.
class RpcRequest : public tkv::Message {
public:
    RpcRequest(Bytes data, std::uint16_t headerLength, RpcCallInfo info, std::uint16_t callerAddress,
               std::uint16_t callerPort);
    RpcRequest(const RpcRequest&) = delete;
    RpcRequest& operator=(const RpcRequest&) = delete;

    XdrStream stream;
    RpcCallInfo info;
    std::uint16_t callerAddress;
    std::uint16_t callerPort;

private:
    Bytes buffer_;
};

struct OpenRequest {
    std::uint32_t xid;
    std::uint16_t callerAddress;
    std::uint16_t destinationAddress;
    std::uint16_t callerPort;
    std::uint16_t localPort;
    std::unique_ptr<Packet> packet;
};

class RpcServer {
public:
    RpcServer(ProtocolStack& stack, std::uint32_t program, tkv::Channel* requests);
    ~RpcServer();
    RpcServer(const RpcServer&) = delete;
    RpcServer& operator=(const RpcServer&) = delete;

    struct Registration {
        std::uint32_t program;
        std::uint32_t version;
        std::uint16_t port;
    };
    std::uint32_t program() const { return program_; }
    const std::optional<Registration>& registration() const { return registration_; }
    std::size_t openRequests() const { return open_.size(); }

private:
    friend void ServerBindImpl(ProtocolStack&, std::uint32_t, tkv::Channel*);
    friend void ServerUnbindImpl(ProtocolStack&, std::uint32_t, tkv::Channel*);
    friend void ReplyImpl(ProtocolStack&, RpcRequest*, const void*, XdrCoder);
    void ProcessRequest(Packet* packet);
    void ProcessSendStatus(Packet* packet);

    ProtocolStack& stack_;
    tkv::Channel statusChannel_;
    tkv::Channel svcChannel_;
    std::optional<Registration> registration_;
    std::list<OpenRequest> open_;
    TransportEndpoint* endpoint_ = nullptr;
    std::unique_ptr<ChannelMonitor> svcChannelMonitorRT_;
    std::unique_ptr<ChannelMonitor> statusChannelMonitorRT_;
    std::uint32_t program_;
    tkv::Channel* requests_;
};

// The port-lookup service on port 111.
class RpcBind : public tkv::ReactiveTask {
public:
    explicit RpcBind(ProtocolStack& stack);
    ~RpcBind() override;
    int React(int eventIndex, int value) override;

    struct Entry {
        std::uint32_t program;
        std::uint32_t version;
        std::uint16_t port;
    };
    // Refused (false) when the port is registered already.
    bool Register(std::uint32_t program, std::uint32_t version, std::uint16_t port);
    void Unregister(std::uint16_t port);
    std::uint16_t Lookup(std::uint32_t program, std::uint32_t version) const;
    const std::list<Entry>& entries() const { return registry_; }

private:
    void Answer(Packet* call);

    ProtocolStack& stack_;
    tkv::Channel svcChannel_;
    tkv::Channel statusChannel_;
    TransportEndpoint* endpoint_ = nullptr;
    std::list<Entry> registry_;  // newest first
};

namespace Rpc {
// Creates and registers the program's server; its calls go into `requests`.
void ServerBind(ProtocolStack& stack, std::uint32_t program, tkv::Channel* requests);
void ServerUnbind(ProtocolStack& stack, std::uint32_t program);
// Unbinds only the server of `program` whose calls go into `requests`: a task that was replaced
// by a newer server of the same program leaves the newer one bound.
void ServerUnbind(ProtocolStack& stack, std::uint32_t program, tkv::Channel* requests);
// Answers one request (no record and XdrVoid for a call without a result).
void Reply(ProtocolStack& stack, RpcRequest* request, const void* result, XdrCoder coder);
}  // namespace Rpc

}  // namespace tkv::proto
