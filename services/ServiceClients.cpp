/*
 * Sends service calls and turns each outcome into one window message. ServiceApi::Call hands a
 * handler to the RPC entry, and the handler's Complete later reads the success flag and reports a
 * result or a failure. The two are linked by insideCall_ and refused_: a failure completed while
 * Call is still running is noted there and makes Call return 0. Services, clients and handlers
 * come from table files expanded by macros.
 */
#include "services/ServiceClients.h"

#include <cstring>

#include "platform/Messages.h"

namespace tkv::svc {

namespace {
const ServiceInfo kServiceTable[] = {
#define SERVICE(key, constant, number, host, resultMessage, failureId) \
    {#key, #constant, number, host, resultMessage, failureId},
#include "services/tables/services.def"
#undef SERVICE
};
}  // namespace

// The enum and the table expand the same services.def, so a key's value is its row's index: the
// third entry is key 2 and row 2.
const ServiceInfo& Service(ServiceKey key) { return kServiceTable[static_cast<int>(key)]; }

const ServiceInfo* ServiceTable(std::size_t* count) {
    *count = std::size(kServiceTable);
    return kServiceTable;
}

// SendMessage returns only when the window has handled the message, so a caller may free or reuse
// the record afterwards.
LRESULT SendToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == 0) return 0;
    return ::SendMessage(window, message, wParam, lParam);
}

bool ServiceReplyHandler::ReportsResult() const {
    return mode == Report::Result || mode == Report::ShutdownFaults || mode == Report::Ping;
}

ServiceReplyHandler::ServiceReplyHandler(ClientBase& client, Report mode, std::uintptr_t kind, std::uint32_t timeoutMs,
                                         void* target, XdrCoder coder)
    : ReplyHandlerBase(timeoutMs, target, coder), client(client), mode(mode), kind(kind) {
    owner = &client;
}

void ServiceReplyHandler::Complete(std::uint32_t, std::uint32_t) {
    const bool ok = success;
    success = false;
    const ServiceInfo& service = Service(client.key);
    const HWND window = client.window.load();
    if (ok) {
        switch (mode) {
            case Report::Result:
            case Report::ShutdownFaults: SendToWindow(window, service.resultMessage, kind, ResultRecord()); break;
            case Report::Notify: SendToWindow(window, WM_TKV_MACHINE_NOTIFY, kind, ResultRecord()); break;
            case Report::Ping: SendToWindow(window, service.resultMessage, kind, 0); break;
            case Report::FailureOnly:
            case Report::Silent: break;
        }
        return;
    }
    // Mark 2 and the export's 0 belong to the export's own call: another waiting call failed
    // while it runs is marked as it would be outside.
    std::intptr_t mark = kFailedAfterSend;
    // The order of the tests decides the mark. A FailureOnly call that fails inside Call gets
    // kFailedBeforeReturn; failing later, it gets kFailedNoResultCall. A Result call failing later
    // gets kFailedAheadOfInFlight if failedAheadOfResult is set, otherwise kFailedAfterSend.
    if (client.api.InsideCall() && !failedWithOthers) {
        mark = kFailedBeforeReturn;
        client.api.NoteRefused();
    } else if (!ReportsResult()) {
        mark = kFailedNoResultCall;
    } else if (failedAheadOfResult) {
        mark = kFailedAheadOfInFlight;
    }
    SendToWindow(window, WM_TKV_CALL_FAILED, service.failureId, mark);
}

// The two parts are freed differently because ResultRecord takes the items from XdrAllocate and
// the list itself from new.
void ShutdownFaultHandler::Release::operator()(types::DiagSDFaultSeq* seq) const {
    if (!seq) return;
    if (seq->items) orvelxdr::XdrRelease(seq->items);
    delete seq;
}

ShutdownFaultHandler::~ShutdownFaultHandler() = default;

// The window gets a pointer to the copy, which outlasts a reset of result but not the next
// successful reply.
LPARAM ShutdownFaultHandler::ResultRecord() {
    // Replace the previous copy with the reply's list: the elements are flat records.
    auto fresh = std::unique_ptr<types::DiagSDFaultSeq, Release>(new types::DiagSDFaultSeq{});
    // Only the low 16 bits count: 0x10002 gives 2 elements, and 0x10000 gives an empty list whose
    // items stay null.
    const std::uint32_t count = result.count & 0xFFFF;
    fresh->count = count;
    if (count != 0) {
        fresh->items =
            static_cast<types::DiagSDFaultSeq_Item*>(orvelxdr::XdrAllocate(sizeof(types::DiagSDFaultSeq_Item) * count));
        std::memcpy(fresh->items, result.items, sizeof(types::DiagSDFaultSeq_Item) * count);
    }
    copy_ = std::move(fresh);
    return reinterpret_cast<LPARAM>(copy_.get());
}

// The first CLIENT entry of clients.def gets the core window and the rest the client window, so
// moving an entry to the top changes who receives its messages.
ServiceApi::ServiceApi(ServiceRpc& rpc, HWND coreWindow, HWND clientWindow) : rpc_(rpc) {
    bool first = true;
#define CLIENT(cls, service)                                                   \
    c_##cls = std::make_unique<cls>(*this, first ? coreWindow : clientWindow); \
    first = false;
#define HANDLER(cls, slot, type, kind, timeoutMs, mode)
#define END_CLIENT(cls)
#include "services/tables/clients.def"
#undef CLIENT
#undef HANDLER
#undef END_CLIENT
}

ServiceApi::~ServiceApi() = default;

// Complete loads the window when it reports, so calls already under way also report to the new
// one.
void ServiceApi::AimDiagClient(HWND window) { c_DiagClient->window.store(window); }

// A window handling a failure message may make another call before this one returns. Only the
// outermost call clears refused_, so a refusal noted for it survives until it has been read.
int ServiceApi::Call(ServiceReplyHandler& handler, ServiceKey service, std::uint32_t routine, const void* arguments,
                     XdrCoder coder) {
    ++insideCall_;
    const bool outer = insideCall_ == 1;
    if (outer) refused_ = false;
    // Completing here, while insideCall_ is above 0, gives the usual failure message and return
    // value. Calls coded with XdrVoid carry no argument, so null is valid for them.
    if (arguments == nullptr && coder != orvelxdr::XdrVoid) {
        // Nothing to encode: the call cannot be sent.
        handler.success = false;
        handler.Complete(Service(service).program, routine);
    } else {
        rpc_.Call(Service(service).program, routine, arguments, coder, &handler);
    }
    const bool refused = refused_;
    if (outer) refused_ = false;
    --insideCall_;
    return refused ? 0 : 1;
}

}  // namespace tkv::svc
