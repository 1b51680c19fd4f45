// The call and reply headers against an independent ONC RPC coder (libtirpc), byte for byte,
// as they leave and enter the stack.
#include <gtest/gtest.h>
#include <rpc/rpc.h>

#include "RpcFixture.h"

namespace tkv::proto::test {
namespace {

Bytes TirpcCall(std::uint32_t xid, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                const opaque_auth& credential, const std::vector<std::uint32_t>& arguments) {
    char buffer[1024];
    XDR x;
    xdrmem_create(&x, buffer, sizeof buffer, XDR_ENCODE);
    rpc_msg msg{};
    msg.rm_xid = xid;
    msg.rm_direction = CALL;
    msg.rm_call.cb_rpcvers = 2;
    msg.rm_call.cb_prog = program;
    msg.rm_call.cb_vers = version;
    msg.rm_call.cb_proc = procedure;
    msg.rm_call.cb_cred = credential;
    msg.rm_call.cb_verf = _null_auth;
    EXPECT_TRUE(xdr_callmsg(&x, &msg));
    for (std::uint32_t a : arguments) {
        u_int v = a;
        EXPECT_TRUE(xdr_u_int(&x, &v));
    }
    const Bytes out(buffer, buffer + xdr_getpos(&x));
    xdr_destroy(&x);
    return out;
}

std::uint32_t g_result = 0;
bool_t EncodeResult(XDR* x, void*, ...) {
    u_int v = g_result;
    return xdr_u_int(x, &v);
}

Bytes TirpcReply(std::uint32_t xid, std::uint32_t result) {
    char buffer[1024];
    XDR x;
    xdrmem_create(&x, buffer, sizeof buffer, XDR_ENCODE);
    rpc_msg msg{};
    msg.rm_xid = xid;
    msg.rm_direction = REPLY;
    msg.rm_reply.rp_stat = MSG_ACCEPTED;
    msg.acpted_rply.ar_verf = _null_auth;
    msg.acpted_rply.ar_stat = SUCCESS;
    g_result = result;
    msg.acpted_rply.ar_results.where = nullptr;
    msg.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(EncodeResult);
    EXPECT_TRUE(xdr_replymsg(&x, &msg));
    const Bytes out(buffer, buffer + xdr_getpos(&x));
    xdr_destroy(&x);
    return out;
}

void Deliver(StackUnderTest& s, const std::vector<std::uint8_t>& frame) {
    s.stack->OnDriverPacket(frame.size(), reinterpret_cast<std::intptr_t>(frame.data()));
}

TEST(RpcGoldenTest, LookupCallAndReplyMatchTheReferenceCoder) {
    StackUnderTest s(PcOptions());
    RpcClient* client = RpcClient::ClntCreate(*s.stack, kAddressIot, kTestProgram, 1);
    ValueHandler h;
    std::uint32_t argument = 0xCAFE;
    RpcCall(*s.stack, kTestProgram, 1, kTestProcedure, &argument, orvelxdr::XdrLongNatural, &h);
    // The call took xid 0 when it was encoded; the lookup takes 1. The lookup carries program
    // and version, then 16 zero bytes.
    ASSERT_EQ(s.driver.frames.size(), 1u);
    const Bytes lookup(s.driver.frames[0].bytes.begin() + 26, s.driver.frames[0].bytes.end());
    Bytes expectedLookup = TirpcCall(1, 100000, 3, 3, _null_auth, {kTestProgram, 1});
    expectedLookup.resize(expectedLookup.size() + 16, 0);
    EXPECT_EQ(lookup, expectedLookup);
    s.stack->OnDriverStatus(1, static_cast<std::intptr_t>(s.driver.frames[0].id));

    // The answer names port 4098; the call goes out.
    Bytes answer = TirpcReply(1, 0);
    ASSERT_EQ(answer.size(), 28u);
    answer.resize(24);  // the header; the text takes the result's place
    const std::string text = "3.0.2.16";
    AppendUnit(answer, static_cast<std::uint32_t>(text.size()));
    answer.insert(answer.end(), text.begin(), text.end());
    Deliver(s, MakeFrame(1, 3, 111, client->localPort(), 4, 0, 0, answer));
    EXPECT_EQ(client->remotePort(), 4098);
    ASSERT_EQ(s.driver.frames.size(), 2u);
    const Bytes call(s.driver.frames[1].bytes.begin() + 26, s.driver.frames[1].bytes.end());
    EXPECT_EQ(call, TirpcCall(0, kTestProgram, 1, kTestProcedure, _null_auth, {0xCAFE}));
    EXPECT_EQ(GetU16(&s.driver.frames[1].bytes[12 + 6]), 4098);

    // The reference coder's reply completes the call with its result.
    Deliver(s, MakeFrame(1, 3, 4098, client->localPort(), 4, 1, 0, TirpcReply(0, 0xBEEF)));
    ASSERT_EQ(h.outcomes.size(), 1u);
    EXPECT_TRUE(h.outcomes[0].success);
    EXPECT_EQ(h.outcomes[0].value, 0xBEEFu);
}

TEST(RpcGoldenTest, ServerReplyMatchesAndCredentialsAreSkipped) {
    StackUnderTest s(PcOptions(), false);
    TestServer server(*s.stack);
    EndpointUser caller(*s.stack);
    // A call with a non-empty credential, as another ONC RPC peer might send.
    char body[12] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    opaque_auth unix{};
    unix.oa_flavor = AUTH_UNIX;
    unix.oa_base = body;
    unix.oa_length = sizeof body;
    caller.Send(kAddressLocalHost, server.port(), TirpcCall(0x55, kTestProgram, 1, kTestProcedure, unix, {41}));
    ASSERT_EQ(server.calls, 1);
    ASSERT_EQ(caller.received.size(), 1u);
    EXPECT_EQ(caller.received[0].payload, TirpcReply(0x55, 42));
}

}  // namespace
}  // namespace tkv::proto::test
