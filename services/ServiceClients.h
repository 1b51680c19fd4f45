// The machine service client modules: the service table, the reply handlers that turn a call's
// outcome into a window message, the 20 client objects, and the object that holds them for one
// run of the stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Types.h"
#include "services/ServiceMessages.h"
#include "services/ServiceRpc.h"
#include "services/ServiceTypes.h"

namespace tkv::svc {

enum class ServiceKey {
#define SERVICE(key, constant, number, host, resultMessage, failureId) key,
#include "services/tables/services.def"
#undef SERVICE
};

struct ServiceInfo {
    const char* key;
    const char* programName;
    std::uint32_t program;
    int host;                     // outside Stand Alone; -1: no client
    std::uint32_t resultMessage;  // 0: none
    std::uint32_t failureId;
};
const ServiceInfo& Service(ServiceKey key);
// Every row of the service table, in table order.
const ServiceInfo* ServiceTable(std::size_t* count);

// How a handler reports a successful reply.
enum class Report {
    Result,          // the service's result message, the kind, the decoded record
    FailureOnly,     // nothing
    Silent,          // nothing (the reply is decoded and freed)
    ShutdownFaults,  // the result is copied first; the copy is reported
    Notify,          // WM_TKV_MACHINE_NOTIFY with the kind
    Ping,            // the service's result message, the ping kind, no record
};

class ServiceApi;

class ClientBase {
public:
    ClientBase(ServiceApi& api, ServiceKey key, HWND window) : api(api), key(key), window(window) {}
    ClientBase(const ClientBase&) = delete;
    ClientBase& operator=(const ClientBase&) = delete;
    ServiceApi& api;
    const ServiceKey key;
    std::atomic<HWND> window;
};

class ServiceReplyHandler : public ReplyHandlerBase {
public:
    ServiceReplyHandler(ClientBase& client, Report mode, std::uintptr_t kind, std::uint32_t timeoutMs, void* target,
                        XdrCoder coder);
    // Sends the call's one message. The success flag is this call's: it is cleared here, so a
    // later failure on the same handler never reads an earlier success.
    void Complete(std::uint32_t program, std::uint32_t procedure) override;
    // Result and ping handlers send the service's result message on success; the others do not.
    bool ReportsResult() const override;

    ClientBase& client;
    const Report mode;
    const std::uintptr_t kind;

protected:
    // The record a Result report points to.
    virtual LPARAM ResultRecord() { return reinterpret_cast<LPARAM>(decodeTarget); }
};

template <class T>
class ResultHandler : public ServiceReplyHandler {
public:
    ResultHandler(ClientBase& client, Report mode, std::uintptr_t kind, std::uint32_t timeoutMs, XdrCoder coder)
        : ServiceReplyHandler(client, mode, kind, timeoutMs, &result, coder) {}
    void ResetResult() override { result = T{}; }
    T result{};
};

class NoResultHandler : public ServiceReplyHandler {
public:
    NoResultHandler(ClientBase& client, Report mode, std::uintptr_t kind, std::uint32_t timeoutMs, XdrCoder)
        : ServiceReplyHandler(client, mode, kind, timeoutMs, nullptr, orvelxdr::XdrVoid) {}
};

// The shutdown-fault handler keeps its own copy of the last list it reported: replaced by each
// successful reply, kept when a call fails.
class ShutdownFaultHandler : public ResultHandler<types::DiagSDFaultSeq> {
public:
    using ResultHandler::ResultHandler;
    ~ShutdownFaultHandler() override;
    const types::DiagSDFaultSeq* copy() const { return copy_.get(); }

protected:
    LPARAM ResultRecord() override;

private:
    struct Release {
        void operator()(types::DiagSDFaultSeq* seq) const;
    };
    std::unique_ptr<types::DiagSDFaultSeq, Release> copy_;
};

template <class T, Report M>
struct HandlerType {
    using type = ResultHandler<T>;
};
template <Report M>
struct HandlerType<types::None, M> {
    using type = NoResultHandler;
};
template <>
struct HandlerType<types::DiagSDFaultSeq, Report::ShutdownFaults> {
    using type = ShutdownFaultHandler;
};

#define CLIENT(cls, service)                                        \
    class cls : public ClientBase {                                 \
    public:                                                         \
        static constexpr ServiceKey kService = ServiceKey::service; \
        cls(ServiceApi& api, HWND window) : ClientBase(api, ServiceKey::service, window) {}
#define HANDLER(cls, slot, rtype, kind, timeoutMs, mode) \
    HandlerType<types::rtype, Report::mode>::type slot{*this, Report::mode, kind, timeoutMs, types::Xdr##rtype};
#define END_CLIENT(cls) \
    }                   \
    ;
#include "services/tables/clients.def"
#undef CLIENT
#undef HANDLER
#undef END_CLIENT

// One run of the stack's service modules: the client objects, the RPC entry they call through,
// and the workstation's service id. Created by the stack's start, deleted by its termination.
// Every member is used under the stack lock.
class ServiceApi {
public:
    // Creates the client objects in their order: DiagClient with the core window, the others
    // with the client window.
    ServiceApi(ServiceRpc& rpc, HWND coreWindow, HWND clientWindow);
    ~ServiceApi();
    ServiceApi(const ServiceApi&) = delete;
    ServiceApi& operator=(const ServiceApi&) = delete;

    ServiceRpc& rpc() { return rpc_; }
    void SetTkvServiceId(std::uint32_t id) { tkvServiceId_.store(id); }
    std::uint32_t TkvServiceId() const { return tkvServiceId_.load(); }
    void AimDiagClient(HWND window);

    // One service call from an export: hands it to the RPC entry with the handler. 1 when the
    // call was taken, 0 when it failed before returning (that failure is reported with
    // kFailedBeforeReturn). A missing argument record fails the same way.
    int Call(ServiceReplyHandler& handler, ServiceKey service, std::uint32_t routine, const void* arguments,
             XdrCoder coder);
    // While an export hands its call over, a failure completed inside it is marked as such.
    bool InsideCall() const { return insideCall_ > 0; }
    void NoteRefused() { refused_ = true; }

#define CLIENT(cls, service) std::unique_ptr<cls> c_##cls;
#define HANDLER(cls, slot, type, kind, timeoutMs, mode)
#define END_CLIENT(cls)
#include "services/tables/clients.def"
#undef CLIENT
#undef HANDLER
#undef END_CLIENT

private:
    ServiceRpc& rpc_;
    std::atomic<std::uint32_t> tkvServiceId_{kTkvServiceIdLocal};
    int insideCall_ = 0;
    bool refused_ = false;
};

// Sends a message to a window (the platform's SendMessage); a null window is skipped.
LRESULT SendToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace tkv::svc
