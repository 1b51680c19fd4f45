// RPC test helpers: a server task that answers (or holds) calls with "argument + 1", and a
// reply handler that records every completion.
#pragma once

#include <vector>

#include "BackToBack.h"
#include "protocols/Rpc.h"

namespace tkv::proto::test {

inline constexpr std::uint32_t kTestProgram = 0x20000004;
inline constexpr std::uint32_t kTestProcedure = 7;

class ValueHandler : public TypedReplyHandler<std::uint32_t, orvelxdr::XdrLongNatural> {
public:
    struct Outcome {
        bool success;
        std::uint32_t value;
    };
    // The value is copied whatever the outcome, so it means something only when success is true.
    void Complete(std::uint32_t, std::uint32_t) override { outcomes.push_back({success, result}); }
    std::vector<Outcome> outcomes;
};

// A server task stand-in: every request that arrives is answered at once, or held.
class TestServer : public tkv::ReactiveTask {
public:
    TestServer(ProtocolStack& stack, std::uint32_t program = kTestProgram)
        : ReactiveTask(stack.runtime(), "TestServer", 0),
          stack_(stack),
          requests_(stack.runtime(), "requests", 50),
          program_(program) {
        // The channel is attached and the task started before the bind, because requests can
        // arrive as soon as the program is bound.
        Attach(requests_.MessageAvailable(), 0);
        Start();
        Rpc::ServerBind(stack, program, &requests_);
    }
    ~TestServer() override {
        Stop();
        // Requests still held belong to this object. A test that answers one itself must first
        // take it out of held, or it is deleted twice here.
        for (RpcRequest* r : held) delete r;
        Rpc::ServerUnbind(stack_, program_);
    }
    int React(int, int) override {
        auto* request = static_cast<RpcRequest*>(requests_.Get());
        // Takes at most one request per call and tolerates being run with an empty channel.
        if (!request) return 0;
        ++calls;
        if (hold)
            held.push_back(request);
        else
            Answer(request);
        return 0;
    }
    // Takes ownership of the request and deletes it, whether or not a reply could be sent. The
    // argument is read from where the request's stream stands, so 41 with the default add gives
    // 42.
    void Answer(RpcRequest* request, std::uint32_t add = 1) {
        std::uint32_t argument = 0;
        orvelxdr::XdrLongNatural(&request->stream, &argument);
        std::uint32_t result = argument + add;
        Rpc::Reply(stack_, request, &result, orvelxdr::XdrLongNatural);
        delete request;
    }
    void AnswerHeld() {
        // The list is moved out first, so a request held while the answers go out cannot disturb
        // the loop.
        auto requests = std::move(held);
        held.clear();
        for (RpcRequest* r : requests) Answer(r);
    }
    // Returns 0 when the program has no registered server, as after an unbind.
    std::uint16_t port() const {
        for (RpcServer* s : stack_.servers())
            if (s->program() == program_ && s->registration()) return s->registration()->port;
        return 0;
    }

    bool hold = false;
    int calls = 0;
    std::vector<RpcRequest*> held;

private:
    ProtocolStack& stack_;
    tkv::Channel requests_;
    std::uint32_t program_;
};

// The encoded call or reply bytes, as a peer would send them.
inline Bytes EncodeCall(std::uint32_t xid, std::uint32_t program, std::uint32_t procedure, std::uint32_t argument) {
    Bytes b(XdrBufferSize);
    RpcCallHeader h;
    h.xid = xid;
    h.program = program;
    h.version = 1;
    h.procedure = procedure;
    XdrStream s;
    s.Init(XdrEncode, b.data(), XdrBufferSize);
    XdrRpcCallHeader(&s, &h);
    orvelxdr::XdrLongNatural(&s, &argument);
    b.resize(s.used);
    return b;
}

// Reads four bytes, highest first: 0, 0, 0, 0x65 gives 101. The caller makes sure that offset + 3
// lies inside the buffer.
inline std::uint32_t Unit(const Bytes& b, std::size_t offset) {
    return (std::uint32_t{b[offset]} << 24) | (std::uint32_t{b[offset + 1]} << 16) |
           (std::uint32_t{b[offset + 2]} << 8) | b[offset + 3];
}

inline void AppendUnit(Bytes& b, std::uint32_t v) {
    // The shift has to be signed, since the loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace tkv::proto::test
