/*
 * Answers the machine's remote calls and passes their arguments on to the client window. A task's
 * Run takes requests from its channel and gives each to HandleCallback, which finds the routine's
 * row in a constant table, decodes the argument, sends the window message, replies and frees the
 * record. The row decides the coder, the message and the kind of answer, so most routines need no
 * code of their own. Both server tasks share this path and differ only in name and program number.
 */
#include "services/CallbackServer.h"

#include <type_traits>

#include "protocols/Packet.h"
#include "services/ServiceClients.h"
#include "services/ServiceMessages.h"
#include "services/ServiceTypes.h"

namespace tkv::svc {

namespace {

// A null coder is what HandleCallback tests to skip decoding.
template <class T>
constexpr XdrCoder ArgumentCoder(XdrCoder coder) {
    return std::is_same_v<T, types::None> ? nullptr : coder;
}
// sizeof is at least 1 for any type, so None needs its 0 spelled out.
template <class T>
constexpr std::size_t ArgumentSize() {
    return std::is_same_v<T, types::None> ? 0 : sizeof(T);
}

// One type name in the table file yields the row's text, its coder and its record size, so these
// three cannot disagree.
const CallbackRow kCallbackRows[] = {
#define CALLBACK(routine, type, message, code, answer) \
    {routine,                                          \
     #type,                                            \
     ArgumentCoder<types::type>(types::Xdr##type),     \
     ArgumentSize<types::type>(),                      \
     CallbackMessage::message,                         \
     code,                                             \
     CallbackAnswer::answer},
#include "services/tables/callbacks.def"
#undef CALLBACK
};

constexpr std::uint32_t kRdtRoutine4Notify = 31;

bool FromMachineOrLocalHost(std::uint16_t address) { return address <= 2 || address == tkv::proto::kAddressLocalHost; }

}  // namespace

const CallbackRow* CallbackTable(std::size_t* count) {
    *count = std::size(kCallbackRows);
    return kCallbackRows;
}

const CallbackRow* FindCallback(std::uint32_t routine) {
    for (const CallbackRow& row : kCallbackRows) {
        if (row.routine == routine) return &row;
    }
    return nullptr;
}

void HandleCallback(std::uint32_t program, std::uint32_t version, std::uint32_t routine, std::uint16_t callerAddress,
                    XdrStream* arguments, HWND window, const CallbackReply& reply) {
    const CallbackRow* row = FindCallback(routine);
    // A refused call is still answered, so the caller is not left waiting, and nothing is read
    // from its arguments.
    if (version != 1 || row == nullptr || !FromMachineOrLocalHost(callerAddress)) {
        reply(nullptr, orvelxdr::XdrVoid);
        return;
    }
    void* record = nullptr;
    bool decoded = true;
    if (row->coder != nullptr) {
        record = orvelxdr::XdrAllocate(row->size);  // zero-filled
        // A failed allocation or decode sends no message, but the call goes on to its answer
        // below.
        decoded = record != nullptr && row->coder(arguments, record) != 0;
        if (decoded && (row->message == CallbackMessage::Event || row->message == CallbackMessage::Notify)) {
            UINT message = row->message == CallbackMessage::Event ? WM_TKV_MACHINE_EVENT : WM_TKV_MACHINE_NOTIFY;
            WPARAM code = row->code;
            // Rows are found by routine number alone, whichever program was called, so the case
            // that depends on the program is settled here: routine 4 of kRdtProgram goes out as a
            // notification with code 31 in place of the row's message and code.
            if (program == kRdtProgram && routine == 4) {
                message = WM_TKV_MACHINE_NOTIFY;
                code = kRdtRoutine4Notify;
            }
            // The pointer is good only during this message; a receiver that needs the data later
            // must copy it.
            SendToWindow(window, message, code, reinterpret_cast<LPARAM>(record));
        }
    }
    // A version answer is given even when decoding failed, whereas a Status0 row then falls
    // through to the empty answer, so status 0 is not reported for an argument that was not read.
    if (row->answer == CallbackAnswer::Version) {
        types::SWVersion version{};  // the workstation gives no version values: all zero
        reply(&version, types::XdrSWVersion);
    } else if (row->answer == CallbackAnswer::Status0 && decoded) {
        types::ReturnStatus status = 0;
        reply(&status, types::XdrReturnStatus);
    } else {
        reply(nullptr, orvelxdr::XdrVoid);
    }
    // A record that was only partly decoded is freed too. What the coder allocated inside it goes
    // first, since those pointers live in the record itself.
    if (record != nullptr) {
        orvelxdr::XdrFreeRecord(row->coder, record);
        orvelxdr::XdrRelease(record);
    }
}

CallbackServerTask::CallbackServerTask(tkv::proto::ProtocolStack& stack, const char* name, std::uint32_t program,
                                       std::function<HWND()> clientWindow)
    : tkv::ServerTask(stack.runtime(), name, 100, 65535, 1024),
      stack_(stack),
      program_(program),
      clientWindow_(std::move(clientWindow)) {}

// The window is asked for anew with each request, so a changed window takes effect at the next
// one. The request is deleted last because both the argument stream and the reply use it.
void CallbackServerTask::Run() {
    while (tkv::Message* message = channel().Get()) {
        auto* request = dynamic_cast<tkv::proto::RpcRequest*>(message);
        if (request == nullptr) {
            delete message;
            continue;
        }
        HandleCallback(request->info.program, request->info.version, request->info.procedure, request->callerAddress,
                       &request->stream, clientWindow_ ? clientWindow_() : 0, [&](const void* result, XdrCoder coder) {
                           tkv::proto::Rpc::Reply(stack_, request, result, coder);
                       });
        delete request;
    }
}

TKVServerTask::TKVServerTask(tkv::proto::ProtocolStack& stack, std::function<HWND()> clientWindow)
    : CallbackServerTask(stack, "TKVServerTask", kTkvProgram, std::move(clientWindow)) {}

RDTServerTask::RDTServerTask(tkv::proto::ProtocolStack& stack, std::function<HWND()> clientWindow)
    : CallbackServerTask(stack, "RDTServerTask", kRdtProgram, std::move(clientWindow)) {}

}  // namespace tkv::svc
