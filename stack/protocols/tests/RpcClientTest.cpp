// The RPC client through two stacks back to back: port lookup, the queue and its limit,
// time-outs on the virtual clock, reply checks, and lost, repeated or reordered frames.
#include <gtest/gtest.h>

#include "RpcFixture.h"
#include "protocols/Network.h"
#include "protocols/Transport.h"

namespace tkv::proto::test {
namespace {

using Fate = BackToBack::Fate;

// Skips the 12-byte network header; the destination port is at offset 6 of the transport header
// that follows.
std::uint16_t DestinationPort(const BackToBack::WireFrame& f) { return GetU16(&f.bytes[12 + 6]); }

// The client lives in the PC's stack and the server in the machine's, and frames between them move
// only when a test pumps. Tests steer the wire through `fate` rather than the policy itself, so
// that the port log keeps working. `b2b` is declared before `server` and so outlives it.
class RpcClientTest : public testing::Test {
protected:
    RpcClientTest() : server(*b2b.machine.stack) {
        client = RpcClient::ClntCreate(*b2b.pc.stack, kAddressIot, kTestProgram, 1);
        // Watch what the service PC puts on the wire.
        b2b.policy = [this](const BackToBack::WireFrame& f) {
            // Ports are logged when the policy is asked. Later copies of a repeat, and everything
            // carried during ReleaseHeld, bypass the policy and are therefore not logged.
            if (f.fromPc) pcPorts.push_back(DestinationPort(f));
            return fate ? fate(f) : Fate::Deliver;
        };
    }
    void Call(std::uint32_t argument, ValueHandler& handler) {
        // The argument is gone once this returns, yet a queued call still carries its value later,
        // so it has to be encoded inside RpcCall.
        RpcCall(*b2b.pc.stack, kTestProgram, 1, kTestProcedure, &argument, orvelxdr::XdrLongNatural, &handler);
    }
    // Port 111 is the well-known port of the RPC port mapper, where the lookups go.
    int LookupsSent() const { return static_cast<int>(std::count(pcPorts.begin(), pcPorts.end(), 111)); }

    BackToBack b2b;
    TestServer server;
    RpcClient* client;
    std::vector<std::uint16_t> pcPorts;
    std::function<Fate(const BackToBack::WireFrame&)> fate;
};

TEST_F(RpcClientTest, FirstCallLooksThePortUpThenGoesOut) {
    ValueHandler h;
    Call(41, h);
    // Both hold before any frame is carried: the call itself starts the lookup and then waits for
    // the port.
    EXPECT_TRUE(client->lookupInProgress());
    EXPECT_EQ(client->waiting(), 1u);
    b2b.Pump();
    ASSERT_EQ(h.outcomes.size(), 1u);
    EXPECT_TRUE(h.outcomes[0].success);
    // The test server answers with the argument plus one, so the value also shows which call a
    // reply belongs to.
    EXPECT_EQ(h.outcomes[0].value, 42u);
    ASSERT_EQ(pcPorts.size(), 2u);
    EXPECT_EQ(pcPorts[0], 111);
    EXPECT_EQ(pcPorts[1], server.port());
    EXPECT_EQ(client->remotePort(), server.port());
    // Bound now: the next call goes straight out.
    ValueHandler h2;
    Call(1, h2);
    b2b.Pump();
    ASSERT_EQ(h2.outcomes.size(), 1u);
    EXPECT_EQ(h2.outcomes[0].value, 2u);
    // Still the single lookup of the first call, because the client kept the port it learned.
    EXPECT_EQ(LookupsSent(), 1);
}

TEST_F(RpcClientTest, TwentySixthWaitingCallFailsAtOnce) {
    fate = [](const BackToBack::WireFrame&) { return Fate::Hold; };
    std::vector<ValueHandler> handlers(26);
    // With the lookup held, no port is known and all 25 calls stay in the queue, which fills it.
    for (std::uint32_t i = 0; i < 25; ++i) Call(i, handlers[i]);
    b2b.Pump();
    for (std::uint32_t i = 0; i < 25; ++i) EXPECT_TRUE(handlers[i].outcomes.empty());
    Call(25, handlers[25]);
    // Refused inside the call, before any pumping, so the caller need not wait for a time-out.
    ASSERT_EQ(handlers[25].outcomes.size(), 1u);
    EXPECT_FALSE(handlers[25].outcomes[0].success);
    // The 25 that wait are unaffected and all complete, in order, once the line works.
    fate = nullptr;
    // The policy is off during the release, so this carries the lookup, its answer and the calls
    // that follow from it.
    b2b.ReleaseHeld();
    b2b.Pump();
    for (std::uint32_t i = 0; i < 25; ++i) {
        ASSERT_EQ(handlers[i].outcomes.size(), 1u) << i;
        EXPECT_TRUE(handlers[i].outcomes[0].success);
        EXPECT_EQ(handlers[i].outcomes[0].value, i + 1);
    }
}

TEST_F(RpcClientTest, TimeOutFailsTheCallAndSendsTheNext) {
    ValueHandler first, second;
    server.hold = true;
    Call(1, first);
    Call(2, second);
    b2b.Pump();
    // Only one call is out at a time; the second waits for the first to end.
    EXPECT_EQ(server.calls, 1);
    // 149 steps of 100 ms are 14.9 s, just short of the 15 s limit that the trace below shows as
    // @15000.
    b2b.Step(149);
    EXPECT_TRUE(first.outcomes.empty());
    ASSERT_TRUE(b2b.RunUntil([&] { return !first.outcomes.empty(); }, 5));
    EXPECT_FALSE(first.outcomes[0].success);
    EXPECT_TRUE(b2b.pc.Traced("Rpc Timeout->PN(0x20000004), RN(7), Remote P. (0x1000) @15000"));
    // The second call went out at once.
    EXPECT_EQ(server.calls, 2);
    server.hold = false;
    // The late answer to the first is dropped; the second completes.
    server.AnswerHeld();
    b2b.Pump();
    EXPECT_EQ(first.outcomes.size(), 1u);
    EXPECT_TRUE(b2b.pc.Traced("RpcClient::ProcessRpcCallReply: no request match xid"));
    ASSERT_EQ(second.outcomes.size(), 1u);
    EXPECT_TRUE(second.outcomes[0].success);
    EXPECT_EQ(second.outcomes[0].value, 3u);
}

TEST_F(RpcClientTest, RepliesThatAreNotAcceptedSuccessesFail) {
    struct Case {
        const char* name;
        // For an accepted reply these are message type 1, reply state 0, the verifier's flavour
        // and length, and then the accept status. So {1, 0, 0, 0, 4} is accepted with an empty
        // verifier but status 4, where only 0 means success.
        std::vector<std::uint32_t> units;  // after the xid
    };
    const Case cases[] = {
        {"denied, version mismatch", {1, 1, 0, 2, 2}},    {"denied, auth error", {1, 1, 1, 1}},
        {"program unavailable", {1, 0, 0, 0, 1}},         {"program version mismatch", {1, 0, 0, 0, 2, 1, 1}},
        {"garbage arguments", {1, 0, 0, 0, 4}},           {"a call, not a reply", {0, 2, 0, 0, 0}},
        {"accepted but result missing", {1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueHandler h;
        server.hold = true;
        Call(5, h);
        b2b.Pump();
        ASSERT_EQ(server.held.size(), 1u);
        RpcRequest* request = server.held.front();
        // The request is taken from the server without an answer, so that the test can send its
        // own reply first and let the server answer afterwards.
        server.held.clear();
        Bytes reply;
        AppendUnit(reply, request->info.xid);
        for (auto u : c.units) AppendUnit(reply, u);
        // A trailing unit that would read as a result when the checks were missing.
        if (std::string(c.name) != "accepted but result missing") AppendUnit(reply, 77);
        // Addressed as if the server had sent it, from its port to the client's, and given
        // straight to the PC's stack without crossing the wire.
        const auto frame = MakeFrame(1, 3, server.port(), client->localPort(), 4, 900, 0, reply);
        b2b.pc.stack->OnDriverPacket(frame.size(), reinterpret_cast<std::intptr_t>(frame.data()));
        // A bad reply with the right xid ends the call at once, with no clock step. The next round
        // uses the same client, so it must also be free for a new call.
        ASSERT_EQ(h.outcomes.size(), 1u);
        EXPECT_FALSE(h.outcomes[0].success);
        // The server's own answer comes too late and is dropped.
        server.Answer(request);
        b2b.Pump();
        EXPECT_EQ(h.outcomes.size(), 1u);
    }
}

TEST_F(RpcClientTest, CredentialBodiesDoNotShiftTheResult) {
    ValueHandler h;
    server.hold = true;
    Call(5, h);
    b2b.Pump();
    RpcRequest* request = server.held.front();
    server.held.clear();
    Bytes reply;
    AppendUnit(reply, request->info.xid);
    // Reply, accepted, verifier flavour 1 with 8 bytes of body, those 8 bytes, status 0, result
    // 1234. A decoder that did not skip the body would take 0xAAAAAAAA for the status.
    for (auto u : {1u, 0u, 1u, 8u, 0xAAAAAAAAu, 0xBBBBBBBBu, 0u, 1234u}) AppendUnit(reply, u);
    const auto frame = MakeFrame(1, 3, server.port(), client->localPort(), 4, 900, 0, reply);
    b2b.pc.stack->OnDriverPacket(frame.size(), reinterpret_cast<std::intptr_t>(frame.data()));
    ASSERT_EQ(h.outcomes.size(), 1u);
    EXPECT_TRUE(h.outcomes[0].success);
    EXPECT_EQ(h.outcomes[0].value, 1234u);
    // This request was taken off the held list and is never answered, so the test has to delete
    // it.
    delete request;
}

TEST_F(RpcClientTest, UnknownXidIsDroppedAndTheRightOneCompletes) {
    ValueHandler h;
    server.hold = true;
    Call(5, h);
    b2b.Pump();
    Bytes reply;
    // An xid that belongs to no call. The rest of the reply is a valid success with result 9, so
    // only the xid can keep it from completing the call.
    AppendUnit(reply, server.held.front()->info.xid + 100);
    for (auto u : {1u, 0u, 0u, 0u, 0u, 9u}) AppendUnit(reply, u);
    const auto frame = MakeFrame(1, 3, server.port(), client->localPort(), 4, 900, 0, reply);
    b2b.pc.stack->OnDriverPacket(frame.size(), reinterpret_cast<std::intptr_t>(frame.data()));
    EXPECT_TRUE(h.outcomes.empty());
    EXPECT_TRUE(b2b.pc.Traced("RpcClient::ProcessRpcCallReply: no request match xid"));
    server.AnswerHeld();
    b2b.Pump();
    ASSERT_EQ(h.outcomes.size(), 1u);
    // 6 is the server's own answer to 5; the stray reply would have given 9.
    EXPECT_EQ(h.outcomes[0].value, 6u);
}

TEST_F(RpcClientTest, DuplicatedFramesCompleteEachCallOnce) {
    // Applies in both directions, so lookups, calls and replies all arrive twice.
    fate = [](const BackToBack::WireFrame&) { return Fate::Duplicate; };
    server.hold = true;
    std::vector<ValueHandler> handlers(5);
    // Arguments 0, 10, 20, 30 and 40 give results 1 to 41 in steps of ten, so a reply credited to
    // the wrong call would show.
    for (std::uint32_t i = 0; i < 5; ++i) Call(i * 10, handlers[i]);
    for (std::uint32_t i = 0; i < 5; ++i) {
        b2b.Pump();
        // A repeated call that arrives while the first copy is being answered is not run twice.
        EXPECT_EQ(server.calls, static_cast<int>(i + 1));
        server.AnswerHeld();
        // Carries the doubled reply and also the next call, which leaves as soon as this one
        // completes.
        b2b.Pump();
        ASSERT_EQ(handlers[i].outcomes.size(), 1u);
        EXPECT_TRUE(handlers[i].outcomes[0].success);
        EXPECT_EQ(handlers[i].outcomes[0].value, i * 10 + 1);
    }
}

// A call or a reply the datalink repeats across a resynchronisation arrives again after the
// call was answered, while the client's next call is out. A repeated call is run again by the
// server and answered again; either way the second reply matches no call in flight (its xid is
// that of a completed call) and is dropped, and each call completes once, with its own reply.
TEST_F(RpcClientTest, ARepeatAfterTheAnswerCompletesNothingMore) {
    struct Case {
        const char* name;
        bool fromPc;  // the call repeated, else its reply
    };
    for (const Case& c : {Case{"reply repeated", false}, Case{"call repeated", true}}) {
        SCOPED_TRACE(c.name);
        ValueHandler warm;
        // Binding first keeps lookup traffic off the wire, so the frames matched below are just
        // calls and replies.
        Call(0, warm);
        b2b.Pump();  // bound
        ASSERT_EQ(warm.outcomes.size(), 1u);
        // The server and its counter are shared by both cases, so only the difference is checked.
        const int callsBefore = server.calls;
        bool once = false;
        fate = [&](const BackToBack::WireFrame& f) {
            // A call is known by its destination port and a reply by its source port, at offset 4
            // of the transport header; both are the server's port.
            const bool theFrame = f.fromPc == c.fromPc && (c.fromPc ? DestinationPort(f) == server.port()
                                                                    : GetU16(&f.bytes[12 + 4]) == server.port());
            // Only the first matching frame is repeated; the second call and its reply travel
            // normally.
            if (!theFrame || once) return Fate::Deliver;
            once = true;
            return Fate::Repeat;
        };
        ValueHandler first, second;
        Call(10, first);
        Call(20, second);  // waits for the first call's reply
        const int repeatedBefore = b2b.repeated;
        // With the call repeated, the first reply lets the second call out, and the copy then
        // reaches the server ahead of it. The copy's answer thus arrives while the second call is
        // in flight.
        b2b.Pump();
        fate = nullptr;
        EXPECT_EQ(b2b.repeated, repeatedBefore + 1);
        ASSERT_EQ(first.outcomes.size(), 1u);
        EXPECT_TRUE(first.outcomes[0].success);
        EXPECT_EQ(first.outcomes[0].value, 11u);
        ASSERT_EQ(second.outcomes.size(), 1u);
        EXPECT_TRUE(second.outcomes[0].success);
        EXPECT_EQ(second.outcomes[0].value, 21u);
        EXPECT_TRUE(b2b.pc.Traced("RpcClient::ProcessRpcCallReply: no request match xid"));
        // Three runs are the first call, its repeat and the second call; a repeated reply never
        // reaches the server, which leaves two.
        EXPECT_EQ(server.calls - callsBefore, c.fromPc ? 3 : 2);
    }
}

TEST_F(RpcClientTest, LostCallFailsAndTheNextGoesOut) {
    ValueHandler first, second;
    Call(1, first);
    b2b.Pump();  // bound
    int n = 0;
    // The counter moves only for frames from the PC, so the first of those, the call with argument
    // 2, is dropped.
    fate = [&](const BackToBack::WireFrame& f) { return f.fromPc && n++ == 0 ? Fate::Drop : Fate::Deliver; };
    ValueHandler lost;
    Call(2, lost);
    Call(3, second);
    b2b.Pump();
    ASSERT_EQ(lost.outcomes.size(), 1u);
    // The driver's lost status fails the call; no clock step and so no time-out is involved.
    EXPECT_FALSE(lost.outcomes[0].success);
    ASSERT_EQ(second.outcomes.size(), 1u);
    EXPECT_EQ(second.outcomes[0].value, 4u);
}

TEST_F(RpcClientTest, ReorderedFragmentsLoseTheCallUntilItTimesOut) {
    ValueHandler warm;
    Call(1, warm);
    b2b.Pump();
    // A call of about 1000 bytes travels in two fragments; they arrive swapped.
    struct Big {
        std::uint32_t values[240];
    } big{};
    // The first unit is the one the server would read as its argument; the other 239 stay zero and
    // only add length.
    big.values[0] = 10;
    auto coder = [](XdrStream* s, void* r) -> int {
        return orvelxdr::XdrVector(s, static_cast<Big*>(r)->values, 240, 4, orvelxdr::XdrLongNatural);
    };
    // Only the PC's frames are held, which catches the two fragments of the call.
    fate = [](const BackToBack::WireFrame& f) { return f.fromPc ? Fate::Hold : Fate::Deliver; };
    ValueHandler h;
    RpcCall(*b2b.pc.stack, kTestProgram, 1, kTestProcedure, &big, coder, &h);
    b2b.Pump();
    // Both fragments are out although neither has a status yet, so an endpoint does not wait
    // between fragments of one message.
    ASSERT_EQ(b2b.held.size(), 2u);
    fate = nullptr;
    b2b.ReleaseHeld();
    // Still only the warm-up call: the second fragment came first, and the message was not put
    // together.
    EXPECT_EQ(server.calls, 1);
    EXPECT_TRUE(b2b.machine.Traced("Missing packet fragment in LtpEndpointV2 - message dropped"));
    // Both fragments were reported delivered, so the client cannot know of the loss and must wait
    // for its time-out; 160 steps are 16 s, enough for the 15 s limit.
    ASSERT_TRUE(b2b.RunUntil([&] { return !h.outcomes.empty(); }, 160));
    EXPECT_FALSE(h.outcomes[0].success);
    ValueHandler after;
    // Shows that neither the client nor the receiving endpoint is left stuck by the incomplete
    // message.
    Call(7, after);
    b2b.Pump();
    ASSERT_EQ(after.outcomes.size(), 1u);
    EXPECT_EQ(after.outcomes[0].value, 8u);
}

TEST_F(RpcClientTest, UnknownProgramLookupFailsEveryWaitingCall) {
    // Nothing on the machine serves this program, so its lookup cannot yield a port.
    RpcClient::ClntCreate(*b2b.pc.stack, kAddressIot, 0x20000099, 1);
    std::vector<ValueHandler> handlers(3);
    std::uint32_t argument = 0;
    // The first call starts the lookup and the others wait for the same one, so its outcome
    // decides all three.
    for (auto& h : handlers) RpcCall(*b2b.pc.stack, 0x20000099, 1, 1, &argument, orvelxdr::XdrLongNatural, &h);
    b2b.Pump();
    for (auto& h : handlers) {
        ASSERT_EQ(h.outcomes.size(), 1u);
        EXPECT_FALSE(h.outcomes[0].success);
    }
    EXPECT_FALSE(RpcClient::Find(*b2b.pc.stack, 0x20000099)->lookupInProgress());
}

TEST_F(RpcClientTest, UnansweredLookupIsSentFourTimesThenTheCallsFailAt60s) {
    // The lookups are delivered and never answered.
    fate = [](const BackToBack::WireFrame& f) {
        // Vanish reports the lookup as delivered, so a resend can only come from the clock and not
        // from a lost status.
        return f.fromPc && DestinationPort(f) == 111 ? Fate::Vanish : Fate::Deliver;
    };
    RpcClient::ClntCreate(*b2b.pc.stack, kAddressIot, 0x20000011, 1);
    ValueHandler h;
    std::uint32_t argument = 0;
    RpcCall(*b2b.pc.stack, 0x20000011, 1, 1, &argument, orvelxdr::XdrLongNatural, &h);
    b2b.Pump();
    // 59.5 s pass without an outcome, and the next ten steps reach 60.5 s. Four lookups within 60
    // s come to 15 s each.
    b2b.Step(595);
    EXPECT_TRUE(h.outcomes.empty());
    ASSERT_TRUE(b2b.RunUntil([&] { return !h.outcomes.empty(); }, 10));
    EXPECT_FALSE(h.outcomes[0].success);
    EXPECT_EQ(LookupsSent(), 4);
    // A later call starts over with a full set of lookups.
    ValueHandler again;
    RpcCall(*b2b.pc.stack, 0x20000011, 1, 1, &argument, orvelxdr::XdrLongNatural, &again);
    // 70 s leave room for the full 60 s of a second round; the total then grows from 4 lookups to
    // 8.
    b2b.RunUntil([&] { return !again.outcomes.empty(); }, 700);
    EXPECT_EQ(LookupsSent(), 8);
}

TEST_F(RpcClientTest, ArgumentsBeyondTheBufferCannotBeSerialized) {
    struct Huge {
        std::uint32_t values[300];
    } huge{};
    auto coder = [](XdrStream* s, void* r) -> int {
        // 300 units of 4 bytes are 1200 bytes, more than the call buffer takes, while the 960
        // bytes of the fragment test above still fit.
        return orvelxdr::XdrVector(s, static_cast<Huge*>(r)->values, 300, 4, orvelxdr::XdrLongNatural);
    };
    ValueHandler h;
    RpcCall(*b2b.pc.stack, kTestProgram, 1, kTestProcedure, &huge, coder, &h);
    // The handler hears of the failure before RpcCall returns, although the port is not known yet,
    // so encoding does not wait for the lookup.
    ASSERT_EQ(h.outcomes.size(), 1u);
    EXPECT_FALSE(h.outcomes[0].success);
    EXPECT_TRUE(b2b.pc.Traced("RpcClient::ClntCall: cannot serialize routineId: 7"));
    EXPECT_TRUE(pcPorts.empty());
}

TEST_F(RpcClientTest, NoClientFailsEvenAfterAnEarlierSuccess) {
    ValueHandler h;
    Call(1, h);
    b2b.Pump();
    ASSERT_TRUE(h.success);
    std::uint32_t argument = 0;
    // The handler is reused on purpose: it still holds the success of the first call, which this
    // failure has to replace.
    RpcCall(*b2b.pc.stack, 0x20000077, 1, 1, &argument, orvelxdr::XdrLongNatural, &h);
    ASSERT_EQ(h.outcomes.size(), 2u);
    EXPECT_FALSE(h.outcomes[1].success);
    // The number after @ is the time in ms; it is 0 because this test never steps the clock.
    EXPECT_TRUE(b2b.pc.Traced("RPC-Cannot Find PN(0x20000077) @0 "));
}

TEST_F(RpcClientTest, DestroyedClientFailsItsCalls) {
    ValueHandler warm, inFlight, waiting;
    Call(1, warm);
    b2b.Pump();
    server.hold = true;
    Call(2, inFlight);
    Call(3, waiting);
    b2b.Pump();
    // Ends the call that is out as well as the one still queued. The fixture's `client` pointer
    // must not be used after this.
    RpcClient::ClntDestroy(*b2b.pc.stack, kTestProgram);
    ASSERT_EQ(inFlight.outcomes.size(), 1u);
    ASSERT_EQ(waiting.outcomes.size(), 1u);
    EXPECT_FALSE(inFlight.outcomes[0].success);
    EXPECT_FALSE(waiting.outcomes[0].success);
    EXPECT_EQ(RpcClient::Find(*b2b.pc.stack, kTestProgram), nullptr);
    server.AnswerHeld();
    b2b.Pump();  // the answer finds no endpoint
    // The late answer must not report to a handler a second time.
    EXPECT_EQ(inFlight.outcomes.size(), 1u);
}

TEST_F(RpcClientTest, ForgottenBindingFailsTheCallInFlightAtItsTimeOut) {
    ValueHandler warm, h;
    Call(1, warm);
    b2b.Pump();
    server.hold = true;
    Call(2, h);
    b2b.Pump();
    ForgetBinding(*b2b.pc.stack, kAddressIot);
    // Port 0 means not bound, so the next call has to look the port up again.
    EXPECT_EQ(client->remotePort(), 0);
    // The call already sent is left to run out its 15 s, as the server still holds it.
    ASSERT_TRUE(b2b.RunUntil([&] { return !h.outcomes.empty(); }, 160));
    EXPECT_FALSE(h.outcomes[0].success);
    EXPECT_EQ(LookupsSent(), 1);  // the time-out did not turn into a lookup
    server.hold = false;
    ValueHandler next;
    Call(3, next);
    b2b.Pump();
    // One lookup from the warm-up and one for this call, which found the binding gone.
    EXPECT_EQ(LookupsSent(), 2);
    ASSERT_EQ(next.outcomes.size(), 1u);
    EXPECT_EQ(next.outcomes[0].value, 4u);
}

TEST_F(RpcClientTest, FailPendingCallsOfAHost) {
    fate = [](const BackToBack::WireFrame&) { return Fate::Hold; };
    ValueHandler a, b;
    Call(1, a);
    Call(2, b);
    FailPendingCalls(*b2b.pc.stack, kAddressEss);  // another host: nothing
    EXPECT_TRUE(a.outcomes.empty());
    // Both calls are still waiting for the lookup, and both fail inside this call without a clock
    // step.
    FailPendingCalls(*b2b.pc.stack, kAddressIot);
    ASSERT_EQ(a.outcomes.size(), 1u);
    ASSERT_EQ(b.outcomes.size(), 1u);
    // The lookup ends along with the calls that needed it.
    EXPECT_FALSE(client->lookupInProgress());
}

TEST(RpcLookupAnswer, TextsAndPorts) {
    struct Case {
        const char* text;
        std::uint16_t port;
    };
    const std::string longText = "3.0.2.16" + std::string(100, ' ');
    const Case cases[] = {
        {"3.0.2.16", 4098}, {"4.0.0.16", 4096}, {"3.0.0.0", 0},        {"", 0},
        {"3.0.2", 0},       {"3.0.2.16.1", 0},  {"3.0.x.16", 0},       {"3.0.256.1", 0},
        {"3.0..16", 0},     {"3.0.2.16 ", 0},   {longText.c_str(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(RpcClient::ParseLookupAnswer(c.text), c.port) << c.text;
    EXPECT_EQ(RpcClient::ParseLookupAnswer(nullptr), 0);
}

TEST(RpcLocalHost, LookupAndCallThroughTheTurnAround) {
    // Without a driver, the lookup, the call and both answers can only travel through the
    // local-host turn-around.
    StackUnderTest s(PcOptions(), false);
    TestServer server(*s.stack);
    RpcClient* client = RpcClient::ClntCreate(*s.stack, kAddressLocalHost, kTestProgram, 1);
    ValueHandler h;
    std::uint32_t argument = 99;
    RpcCall(*s.stack, kTestProgram, 1, kTestProcedure, &argument, orvelxdr::XdrLongNatural, &h);
    // No pump and no clock step come before this: the whole exchange has run by the time RpcCall
    // returns.
    ASSERT_EQ(h.outcomes.size(), 1u);
    EXPECT_TRUE(h.outcomes[0].success);
    EXPECT_EQ(h.outcomes[0].value, 100u);
    EXPECT_FALSE(client->lookupInProgress());
    EXPECT_EQ(client->remotePort(), server.port());
}

}  // namespace
}  // namespace tkv::proto::test
