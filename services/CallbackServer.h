// The call-back servers: the machine's events and notifications arrive as calls of
// TKV_PROGRAM and RDT_PROGRAM; each call's argument reaches the client window as
// WM_TKV_MACHINE_EVENT or WM_TKV_MACHINE_NOTIFY with the routine's code, then is answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/Types.h"
#include "protocols/ProtocolStack.h"
#include "protocols/Rpc.h"
#include "runtime/ServerTask.h"

namespace tkv::svc {

enum class CallbackMessage { Event, Notify, Ack, Quiet };
enum class CallbackAnswer { Void, Version, Status0 };

struct CallbackRow {
    std::uint32_t routine;
    const char* argumentType;
    XdrCoder coder;    // null: no argument is decoded
    std::size_t size;  // of the argument record
    CallbackMessage message;
    std::uint32_t code;
    CallbackAnswer answer;
};

const CallbackRow* CallbackTable(std::size_t* count);
// The row of a routine, or null for an unknown routine.
const CallbackRow* FindCallback(std::uint32_t routine);

// Handles one call-back: checks the version, decodes the argument from `arguments`, sends the
// window its message while the record is alive, and answers through `reply` exactly once.
// Calls from an address that is not one of the machine's modules (0 to 2) or the local host
// get the empty answer and reach no window.
using CallbackReply = std::function<void(const void* result, XdrCoder coder)>;
void HandleCallback(std::uint32_t program, std::uint32_t version, std::uint32_t routine, std::uint16_t callerAddress,
                    XdrStream* arguments, HWND window, const CallbackReply& reply);

// The server task of one call-back program, polled by the stack's read thread.
class CallbackServerTask : public tkv::ServerTask {
public:
    CallbackServerTask(tkv::proto::ProtocolStack& stack, const char* name, std::uint32_t program,
                       std::function<HWND()> clientWindow);
    // Answers every request waiting in the channel, in arrival order.
    void Run() override;
    std::uint32_t program() const { return program_; }

private:
    tkv::proto::ProtocolStack& stack_;
    std::uint32_t program_;
    std::function<HWND()> clientWindow_;
};

class TKVServerTask : public CallbackServerTask {
public:
    TKVServerTask(tkv::proto::ProtocolStack& stack, std::function<HWND()> clientWindow);
};

class RDTServerTask : public CallbackServerTask {
public:
    RDTServerTask(tkv::proto::ProtocolStack& stack, std::function<HWND()> clientWindow);
};

}  // namespace tkv::svc
