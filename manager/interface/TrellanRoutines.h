#pragma once
// The interface manager's side of TrellanRpcInterface: one method per procedure, with the
// parameters as the table's rows carry them (window, message, relay thread and key as the
// unsigned 32-bit values they are). The server dispatch decodes each request from its row and
// calls the method; the caller checks of the registration and forwarding procedures (the relay
// thread and the reply window belong to the caller, the reply message fits five digits) run in
// the dispatch before any of these methods. Each method runs on one of the server's threads.
//
// Every method has a default that does what an empty manager does (TRUE and nothing), so a
// test can override only what it watches.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "TrellanRelay.h"
#include "platform/Rpc.h"

namespace trellan {

inline constexpr std::size_t kXdrBufferSize = 1024;

// The arguments every registration and forwarding procedure shares.
struct RequestArgs {
    std::uint32_t replyWindow = 0;
    std::uint32_t replyMessage = 0;
    std::uint32_t relayThread = 0;
    std::uint16_t subOperation = 0;        // procedures 7, 9 and 10 to 30
    std::uint8_t flag = 0;                 // procedures 7 and 9
    const std::uint8_t* buffer = nullptr;  // kXdrBufferSize bytes (procedures 4 to 6, 8 to 30)
};

class TrellanRoutines {
public:
    virtual ~TrellanRoutines() = default;

    virtual void TakeText(const platform::rpc::Caller&, const std::string&) {}           // 0
    virtual bool StopServer(const platform::rpc::Caller&) { return false; }              // 1
    virtual bool TakeRpcUnion(const platform::rpc::Caller&, std::int32_t, std::int32_t,  // 2
                              const std::uint8_t* buffer, std::uint16_t subOperation) {
        (void)buffer, (void)subOperation;
        return true;
    }
    // 3: does nothing; *out is the out long.
    virtual bool NoOperation(const platform::rpc::Caller&, const std::uint8_t* buffer, std::int32_t, std::int32_t,
                             std::int32_t* out) {
        (void)buffer;
        *out = 0;
        return true;
    }
    // 4, 5, 6, 7, 8, 9: the registrations, by procedure number.
    virtual bool Register(const platform::rpc::Caller&, std::uint16_t procedure, const RequestArgs&) {
        (void)procedure;
        return true;
    }
    // 10 to 30: the forwarding family, by procedure number.
    virtual bool Forward(const platform::rpc::Caller&, std::uint16_t procedure, const RequestArgs&) {
        (void)procedure;
        return true;
    }
    // 31 and 32: the record array in and out.
    virtual bool QueryConfiguration(const platform::rpc::Caller&, ReplyRecord& record, std::uint16_t subOperation) {
        (void)record, (void)subOperation;
        return false;
    }
    virtual bool Control(const platform::rpc::Caller&, ReplyRecord& record, std::uint16_t subOperation) {
        (void)record, (void)subOperation;
        return false;
    }
    // 33: the record the key names, moved out; false with out zeroed when it is not the caller's
    // or not there.
    virtual bool FetchReply(const platform::rpc::Caller&, ReplyRecord& out, std::uint32_t key) {
        (void)key;
        out.fill(0);
        return false;
    }
    virtual std::int32_t AddClient(const platform::rpc::Caller&) { return 0; }       // 34
    virtual std::int32_t RemoveClient(const platform::rpc::Caller&) { return 0; }    // 35
    virtual bool CloseCall(const platform::rpc::Caller&) { return true; }            // 36
    virtual std::int32_t GetClientCount(const platform::rpc::Caller&) { return 0; }  // 37
    virtual bool Ping(const platform::rpc::Caller&) { return true; }                 // 38
};

}  // namespace trellan
