/*
 * Forwards the exports' calls to the RPC engine of one protocol stack, holding a single stack
 * entry open from the outermost Enter to its matching Leave.
 */
#include "services/ServiceRpc.h"

#include "protocols/ProtocolStack.h"

namespace tkv::svc {

StackRpc::StackRpc(tkv::proto::ProtocolStack& stack) : stack_(stack) {}

StackRpc::~StackRpc() { delete static_cast<tkv::proto::ProtocolStack::Entry*>(entry_); }

void StackRpc::Enter() {
    if (depth_++ == 0) entry_ = new tkv::proto::ProtocolStack::Entry(stack_);
}

void StackRpc::Leave() {
    if (--depth_ == 0) {
        auto* entry = static_cast<tkv::proto::ProtocolStack::Entry*>(entry_);
        // Cleared before the delete, so an Enter made while those packets are handled can store
        // its own entry.
        entry_ = nullptr;
        delete entry;  // local-host packets queued meanwhile are handled here
    }
}

void StackRpc::Call(std::uint32_t program, std::uint32_t procedure, const void* arguments, XdrCoder coder,
                    ReplyHandlerBase* handler) {
    tkv::proto::RpcCall(stack_, program, 1, procedure, arguments, coder, handler);
}

}  // namespace tkv::svc
