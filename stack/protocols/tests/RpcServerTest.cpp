// The RPC server and the port lookup: lookup answers, program checks, matching replies to
// their callers, unbinding and registration.
#include <gtest/gtest.h>

#include "RpcFixture.h"
#include "protocols/Network.h"

namespace tkv::proto::test {
namespace {

// Builds a port lookup as a peer would send it: the call header addressed to the lookup program,
// then the program and version being asked about.
Bytes LookupCall(std::uint32_t xid, std::uint32_t program, std::uint32_t version) {
    Bytes b(XdrBufferSize);
    RpcCallHeader h;
    h.xid = xid;
    h.program = kRpcBindProgram;
    h.version = kRpcBindVersion;
    h.procedure = kRpcBindProcedure;
    XdrStream s;
    s.Init(XdrEncode, b.data(), XdrBufferSize);
    XdrRpcCallHeader(&s, &h);
    orvelxdr::XdrLongNatural(&s, &program);
    orvelxdr::XdrLongNatural(&s, &version);
    b.resize(s.used);
    // The buffer is cut to the encoded length before it grows again, so the 16 zero bytes directly
    // follow the version.
    b.resize(b.size() + 16, 0);
    return b;
}

// The text of a lookup answer, after its 24-byte reply header.
std::string AnswerText(const Bytes& reply) {
    if (reply.size() < 28) return "<short>";
    const std::uint32_t length = Unit(reply, 24);
    return std::string(reply.begin() + 28, reply.begin() + 28 + length);
}

// The answer's text is the stack's own address, a zero, then the port's low and high bytes. Port
// 4096 is 0x1000, so it ends in "0.16". An unknown program still gets an answer, with port 0.
TEST(RpcBindTest, AnswersCarryTheLowThenTheHighByte) {
    struct Case {
        std::uint16_t ownAddress;
        std::uint32_t program;
        const char* text;
    };
    const Case cases[] = {
        {3, kTestProgram, "3.0.0.16"},  // port 4096
        {3, 0x20000099, "3.0.0.0"},     // unknown program
        {4, kTestProgram, "4.0.0.16"},  // over a Remote connection
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StackOptions options = PcOptions();
        options.ownAddress = c.ownAddress;
        // Each case builds a new stack, so the server gets port 4096 every time.
        StackUnderTest s(options, false);
        TestServer server(*s.stack);
        ASSERT_EQ(server.port(), 4096);
        EndpointUser user(*s.stack);
        user.Send(kAddressLocalHost, 111, LookupCall(77, c.program, 1));
        ASSERT_EQ(user.received.size(), 1u);
        const Bytes& reply = user.received[0].payload;
        EXPECT_EQ(user.received[0].port, 111);
        EXPECT_EQ(Unit(reply, 0), 77u);
        EXPECT_EQ(Unit(reply, 4), 1u);
        EXPECT_EQ(AnswerText(reply), c.text);
    }
}

// Uses a port whose two bytes are both non-zero, so swapped bytes would show. 0x1234 has low byte
// 0x34 (52) and high byte 0x12 (18); parsing turns them back into 18 * 256 + 52 = 4660.
TEST(RpcBindTest, PortHighByteIsTheFourthField) {
    StackUnderTest s(PcOptions(), false);
    s.stack->EnsureRpcBind().Register(0x20000050, 1, 0x1234);
    EXPECT_FALSE(s.stack->rpcBind()->Register(0x20000051, 1, 0x1234));  // the port is taken
    EndpointUser user(*s.stack);
    user.Send(kAddressLocalHost, 111, LookupCall(1, 0x20000050, 1));
    ASSERT_EQ(user.received.size(), 1u);
    EXPECT_EQ(AnswerText(user.received[0].payload), "3.0.52.18");
    EXPECT_EQ(RpcClient::ParseLookupAnswer("3.0.52.18"), 0x1234);
}

// The server runs on the machine side and the tests call it from the pc side, with Pump moving the
// traffic between them. b2b must be declared before server, which keeps a reference to the
// machine's stack and uses it in its destructor.
class RpcServerTest : public testing::Test {
protected:
    RpcServerTest() : server(*b2b.machine.stack) {}
    BackToBack b2b;
    TestServer server;
};

// The second call differs in its xid and program number only and is answered, which shows that the
// first was dropped for its program and not for a broken path. Procedure 1 is accepted although it
// is not kTestProcedure.
TEST_F(RpcServerTest, CallNamingAnotherProgramGetsNoAnswer) {
    EndpointUser caller(*b2b.pc.stack);
    caller.Send(kAddressIot, server.port(), EncodeCall(1, 0x20000099, 1, 5));
    b2b.Pump();
    EXPECT_EQ(server.calls, 0);
    EXPECT_TRUE(caller.received.empty());
    caller.Send(kAddressIot, server.port(), EncodeCall(2, kTestProgram, 1, 5));
    b2b.Pump();
    EXPECT_EQ(server.calls, 1);
    ASSERT_EQ(caller.received.size(), 1u);
}

// With equal xids the server cannot tell the callers apart by xid alone, so each reply has to
// follow its own request. The arguments 100 and 200 make a mix-up visible as 101 and 201 at the
// wrong caller.
TEST_F(RpcServerTest, RepliesReachTheirOwnCallersOnce) {
    struct Case {
        const char* name;
        std::uint32_t xidA;
        std::uint32_t xidB;
    };
    const Case cases[] = {{"different xids", 10, 11}, {"the same xid", 10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New callers for each case start with empty received lists, while the server is shared by
        // both cases.
        EndpointUser a(*b2b.pc.stack), b(*b2b.pc.stack);
        server.hold = true;
        a.Send(kAddressIot, server.port(), EncodeCall(c.xidA, kTestProgram, 1, 100));
        b.Send(kAddressIot, server.port(), EncodeCall(c.xidB, kTestProgram, 1, 200));
        b2b.Pump();
        ASSERT_EQ(server.held.size(), 2u);
        // Answered in the other order.
        RpcRequest* first = server.held[0];
        RpcRequest* second = server.held[1];
        // Answer deletes the requests, so they must leave held first.
        server.held.clear();
        server.Answer(second);
        server.Answer(first);
        b2b.Pump();
        ASSERT_EQ(a.received.size(), 1u);
        ASSERT_EQ(b.received.size(), 1u);
        EXPECT_EQ(Unit(a.received[0].payload, 0), c.xidA);
        EXPECT_EQ(Unit(a.received[0].payload, 24), 101u);
        EXPECT_EQ(Unit(b.received[0].payload, 0), c.xidB);
        EXPECT_EQ(Unit(b.received[0].payload, 24), 201u);
        EXPECT_EQ(a.received[0].port, server.port());
    }
}

// Seven units of four bytes: the xid, 1 for a reply, 0 for accepted, an empty verifier (flavor and
// length), 0 for success, and the result 0x10 + 1 = 0x11.
TEST_F(RpcServerTest, ReplyHeaderBytes) {
    EndpointUser caller(*b2b.pc.stack);
    caller.Send(kAddressIot, server.port(), EncodeCall(0x01020304, kTestProgram, 1, 0x10));
    b2b.Pump();
    ASSERT_EQ(caller.received.size(), 1u);
    const Bytes expected = {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                            0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11};
    EXPECT_EQ(caller.received[0].payload, expected);
}

TEST_F(RpcServerTest, ReplyAfterUnbindIsTracedAndNotSent) {
    EndpointUser caller(*b2b.pc.stack);
    server.hold = true;
    caller.Send(kAddressIot, server.port(), EncodeCall(3, kTestProgram, 1, 1));
    b2b.Pump();
    ASSERT_EQ(server.held.size(), 1u);
    // Read before the unbind, because port() returns 0 afterwards and the last call still needs
    // the old number.
    const std::uint16_t port = server.port();
    // The fixture's destructor unbinds the same program again, so unbinding has to tolerate a
    // program that is no longer bound.
    Rpc::ServerUnbind(*b2b.machine.stack, kTestProgram);
    EXPECT_EQ(b2b.machine.stack->rpcBind()->Lookup(kTestProgram, 1), 0);
    RpcRequest* request = server.held[0];
    server.held.clear();
    server.Answer(request);
    b2b.Pump();
    EXPECT_TRUE(caller.received.empty());
    EXPECT_TRUE(b2b.machine.Traced("Rpc::Reply: Unable to find the request match the programId:0x20000004 ,@0 "));
    // The port is gone too.
    caller.Send(kAddressIot, port, EncodeCall(4, kTestProgram, 1, 1));
    b2b.Pump();
    EXPECT_TRUE(b2b.machine.Traced("Unregistered session dest in LtpTransport::Notify"));
}

// Calls Rpc::Reply directly instead of Answer, so the request object stays with the test. A failed
// encoding closes the server's entry for it but does not free it.
TEST_F(RpcServerTest, ResultThatCannotBeEncodedSendsNothingAndClosesTheRequest) {
    EndpointUser caller(*b2b.pc.stack);
    server.hold = true;
    caller.Send(kAddressIot, server.port(), EncodeCall(5, kTestProgram, 1, 1));
    b2b.Pump();
    RpcRequest* request = server.held[0];
    server.held.clear();
    // An encoder reports failure by returning 0.
    auto failing = [](XdrStream*, void*) -> int { return 0; };
    Rpc::Reply(*b2b.machine.stack, request, nullptr, failing);
    EXPECT_TRUE(b2b.machine.Traced("RpcServer::SvcSendReply cannot serialize"));
    EXPECT_EQ(b2b.machine.stack->servers().front()->openRequests(), 0u);
    // A second answer finds no request.
    Rpc::Reply(*b2b.machine.stack, request, nullptr, orvelxdr::XdrVoid);
    EXPECT_TRUE(b2b.machine.Traced("RpcServer::SvcSendReply: Unable to find request, no reply sent"));
    // Deleted only now, because the second reply above still needs a live pointer.
    delete request;
    b2b.Pump();
    EXPECT_TRUE(caller.received.empty());
}

TEST_F(RpcServerTest, UndecodableCallsAreDropped) {
    EndpointUser caller(*b2b.pc.stack);
    Bytes call = EncodeCall(6, kTestProgram, 1, 1);
    // Byte 28 is the top byte of the credential length, after six header units and the credential
    // flavor. Setting it to 0x10 makes the length 0x10000000.
    call[28] = 0x10;  // a credential length beyond the limit
    caller.Send(kAddressIot, server.port(), call);
    // Ten bytes end inside the third header unit, so the header itself cannot be read.
    caller.Send(kAddressIot, server.port(), Bytes(10, 0));
    b2b.Pump();
    EXPECT_EQ(server.calls, 0);
    EXPECT_TRUE(caller.received.empty());
}

// A null channel makes the bind return before it adds a server or creates the lookup service.
TEST(RpcServerBind, MissingChannelDoesNothing) {
    StackUnderTest s(PcOptions(), false);
    Rpc::ServerBind(*s.stack, kTestProgram, nullptr);
    EXPECT_TRUE(s.stack->servers().empty());
    EXPECT_EQ(s.stack->rpcBind(), nullptr);
}

}  // namespace
}  // namespace tkv::proto::test
