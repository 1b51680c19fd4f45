// The services' edge to the RPC engine: the reply-handler base the engine completes, and the
// call entry the exports hand their calls to. The stack binds the entry to its RPC clients;
// tests bind it to a fake.
#pragma once

#include <cstdint>

#include "OrvelXdr.hpp"
#include "protocols/Rpc.h"

namespace tkv::svc {

inline constexpr std::uint32_t kDefaultTimeoutMs = 15000;

// The base of every reply handler: the RPC engine's. It clears `success` and calls ResetResult
// before it decodes a reply into `decodeTarget` with `coder`, sets `success` when the decode
// worked, calls Complete exactly once per call, then frees what the decode allocated.
using ReplyHandlerBase = tkv::proto::RpcReplyHandler;

// Where the exports send their calls. Enter and Leave bracket one export's entry into the
// stack, inside the stack lock.
class ServiceRpc {
public:
    virtual ~ServiceRpc() = default;
    virtual void Enter() {}
    virtual void Leave() {}
    // Encodes the call before it returns; the handler's Complete reports the outcome, possibly
    // before Call returns.
    virtual void Call(std::uint32_t program, std::uint32_t procedure, const void* arguments, XdrCoder coder,
                      ReplyHandlerBase* handler) = 0;
};

}  // namespace tkv::svc

namespace tkv::proto {
class ProtocolStack;
}

namespace tkv::svc {

// The entry bound to a stack's RPC clients: every export opens one entry into the stack (so
// local-host packets it produces are handled when it ends) and calls RpcCall with version 1.
class StackRpc : public ServiceRpc {
public:
    explicit StackRpc(tkv::proto::ProtocolStack& stack);
    ~StackRpc() override;
    void Enter() override;
    void Leave() override;
    void Call(std::uint32_t program, std::uint32_t procedure, const void* arguments, XdrCoder coder,
              ReplyHandlerBase* handler) override;

private:
    tkv::proto::ProtocolStack& stack_;
    int depth_ = 0;
    void* entry_ = nullptr;  // the outermost ProtocolStack::Entry
};

}  // namespace tkv::svc
