// The transport: fragmentation, message ids, the one-message-in-flight rule and its queue,
// reassembly (in order and complete only), and the endpoint and port bookkeeping.
#include <gtest/gtest.h>

#include "BackToBack.h"
#include "protocols/Network.h"
#include "protocols/Transport.h"

namespace tkv::proto::test {
namespace {

using Frame = std::vector<std::uint8_t>;

// Passes the frame's address packed into an integer, as the driver interface wants it. Several
// tests pass a temporary frame that dies at the end of the statement, so the stack must have
// finished with the bytes when this returns.
void Deliver(StackUnderTest& s, const Frame& frame) {
    s.stack->OnDriverPacket(frame.size(), reinterpret_cast<std::intptr_t>(frame.data()));
}

// Reports success (status 1) for the frames present at the call. The ids are copied out first
// because a status can make the stack send a queued message, which grows `driver.frames` and would
// invalidate a loop running over it.
void AckAll(StackUnderTest& s) {
    std::vector<std::uint32_t> ids;
    for (const auto& f : s.driver.frames) ids.push_back(f.id);
    for (auto id : ids) s.stack->OnDriverStatus(1, static_cast<std::intptr_t>(id));
}

// A frame is 12 bytes of network header, 14 of transport header, then payload, hence the 26 below.
// Type 4 marks the last fragment and type 1 one with more to follow.
TEST(TransportTest, MessagesAreCutInto574ByteFragments) {
    struct Piece {
        std::uint16_t payload;
        std::uint8_t type;
        std::uint16_t fragment;
    };
    struct Case {
        std::size_t size;
        std::vector<Piece> pieces;
    };
    // The sizes sit on the edges of the cut: an empty message still costs one packet, 574 fits in
    // one, 575 spills a single byte into a second, and 1722 (3 x 574) ends on a full fragment with
    // no empty one after it.
    const Case cases[] = {
        {0, {{0, 4, 0}}},
        {574, {{574, 4, 0}}},
        {575, {{574, 1, 0}, {1, 4, 1}}},
        {1024, {{574, 1, 0}, {450, 4, 1}}},
        {1722, {{574, 1, 0}, {574, 1, 1}, {574, 4, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // A new stack for each size keeps the expected message id at 0.
        StackUnderTest s(PcOptions());
        EndpointUser user(*s.stack);
        const Bytes payload = Pattern(c.size);
        user.Send(kAddressIot, 111, payload);
        ASSERT_EQ(s.driver.frames.size(), c.pieces.size());
        Bytes joined;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const Frame& f = s.driver.frames[i].bytes;
            const std::uint8_t* h = &f[12];
            EXPECT_EQ(f.size(), 26u + c.pieces[i].payload);
            EXPECT_EQ(GetU16(&f[4]), f.size());
            EXPECT_EQ(h[2], c.pieces[i].type);
            // The transport's length field counts its own header too: the 450-byte tail of the
            // 1024 case carries 464.
            EXPECT_EQ(GetU16(h + 8), c.pieces[i].payload + 14);
            EXPECT_EQ(GetU16(h + 10), 0);  // the first message of the endpoint
            EXPECT_EQ(GetU16(h + 12), c.pieces[i].fragment);
            joined.insert(joined.end(), f.begin() + 26, f.end());
        }
        EXPECT_EQ(joined, payload);
        // The message is reported once, whole, after its last packet's status.
        AckAll(s);
        ASSERT_EQ(user.statuses.size(), 1u);
        EXPECT_EQ(user.statuses[0].status, 1u);
        EXPECT_EQ(user.statuses[0].payload, payload);
    }
}

// The driver's status for a message's packet, not the send call, is what releases the next
// message. Ids count up from 0 per endpoint and sit at offset 10 of the transport header.
TEST(TransportTest, OneMessageInFlightAndIdsCount) {
    StackUnderTest s(PcOptions());
    EndpointUser user(*s.stack);
    user.Send(kAddressIot, 69, {1});
    user.Send(kAddressIot, 69, {2});
    ASSERT_EQ(s.driver.frames.size(), 1u);  // the second waits for the first's status
    s.stack->OnDriverStatus(1, static_cast<std::intptr_t>(s.driver.frames[0].id));
    ASSERT_EQ(s.driver.frames.size(), 2u);
    EXPECT_EQ(GetU16(&s.driver.frames[0].bytes[12 + 10]), 0);
    EXPECT_EQ(GetU16(&s.driver.frames[1].bytes[12 + 10]), 1);
    EXPECT_EQ(s.driver.frames[1].bytes[26], 2);
}

// One message is in flight and forty wait, so the 42nd send is the first to be refused. The
// refusal arrives during the send itself, as status 0 with the payload handed back.
TEST(TransportTest, FortyWaitingMessagesFillTheQueue) {
    StackUnderTest s(PcOptions());
    EndpointUser user(*s.stack);
    user.Send(kAddressIot, 69, {0});  // in flight
    for (int i = 1; i <= 40; ++i) user.Send(kAddressIot, 69, {static_cast<std::uint8_t>(i)});
    EXPECT_TRUE(user.statuses.empty());
    user.Send(kAddressIot, 69, {41});
    ASSERT_EQ(user.statuses.size(), 1u);
    EXPECT_EQ(user.statuses[0].status, 0u);
    EXPECT_EQ(user.statuses[0].payload, (Bytes{41}));
    EXPECT_TRUE(s.Traced("Transmit Queue Depth exceeded in LtpEndpointV2 - dropping packet"));
    // The forty waiting ones all leave, in order.
    for (int i = 0; i < 41; ++i) {
        // Each status lets exactly one more message out, so before status i there are i + 1
        // frames. The payload byte equals the send order, which proves first in, first out.
        ASSERT_EQ(s.driver.frames.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(s.driver.frames[i].bytes[26], i);
        s.stack->OnDriverStatus(1, static_cast<std::intptr_t>(s.driver.frames[i].id));
    }
}

// The endpoint is unbound behind its user's back. The send must then fail at once with status 0
// and put nothing on the wire.
TEST(TransportTest, UnboundEndpointRefusesSendsAndReceipts) {
    StackUnderTest s(PcOptions());
    EndpointUser user(*s.stack);
    s.stack->transport()->Unbind(user.endpoint());
    user.Send(kAddressIot, 69, {1});
    ASSERT_EQ(user.statuses.size(), 1u);
    EXPECT_EQ(user.statuses[0].status, 0u);
    EXPECT_TRUE(s.Traced("LtpEndpointV2 not in Bound state - unable to tx message"));
    EXPECT_TRUE(s.driver.frames.empty());
}

TEST(TransportTest, PortsAndEndpointBookkeeping) {
    StackUnderTest s(PcOptions());
    Transport* t = s.stack->FindTransport("Ltp");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(s.stack->FindTransport("Udp"), nullptr);
    // The third argument is the protocol version: 1 is refused with a null endpoint, 2 is accepted
    // below.
    EXPECT_EQ(t->CreateEndpoint(nullptr, nullptr, 1, 5000, 30), nullptr);
    EXPECT_TRUE(s.Traced("Unsupported version of Ltp Protocol"));
    EXPECT_EQ(t->NetworkOverhead(), 12);
    TransportEndpoint* a = t->CreateEndpoint(nullptr, nullptr, 2, 5000, 30);
    TransportEndpoint* b = t->CreateEndpoint(nullptr, nullptr, 2, 5000, 30);
    // Port 0 asks for an automatic port, counted up from 4096. An explicit port such as 69 is
    // granted as asked and does not advance that count, so the next automatic one is 4097 even
    // though 4096 has been given up by then.
    EXPECT_EQ(t->Bind(a, 0), 4096);
    EXPECT_EQ(t->Bind(b, 69), 69);
    t->Unbind(a);
    t->Close(a);
    // Automatic ports are never handed out twice.
    TransportEndpoint* c = t->CreateEndpoint(nullptr, nullptr, 2, 5000, 30);
    EXPECT_EQ(t->Bind(c, 0), 4097);
    // A second transport on the same stack and network. Its endpoint is unknown to `t`, which must
    // refuse both to bind it (port 0 means failure) and to close it.
    LtpTransport other(*s.stack, s.stack->network());
    TransportEndpoint* stranger = other.CreateEndpoint(nullptr, nullptr, 2, 5000, 30);
    EXPECT_EQ(t->Bind(stranger, 0), 0);
    EXPECT_TRUE(s.Traced("Unable to Bind Endpoint to Transport"));
    t->Close(stranger);
    EXPECT_TRUE(s.Traced("Unable to Close Transport Endpoint"));
    for (auto* e : {b, c}) {
        t->Unbind(e);
        t->Close(e);
    }
}

TEST(TransportTest, UnknownPortIsTraced) {
    StackUnderTest s(PcOptions());
    // No endpoint has been created here, so nothing is bound to port 4444.
    Deliver(s, MakeFrame(1, 3, 5000, 4444, 4, 0, 0, {1}));
    EXPECT_TRUE(s.Traced("Unregistered session dest in LtpTransport::Notify"));
}

// Both senders use id 7 on the same port, so a key without the sender would mix their fragments.
// Sender 2 finishes first and is therefore received first, although sender 1 started earlier.
TEST(TransportTest, ReassemblyIsKeyedBySenderAndMessageId) {
    StackUnderTest s(PcOptions());
    EndpointUser user(*s.stack);
    const Bytes a = Pattern(1000, 1), b = Pattern(900, 2);
    auto piece = [](const Bytes& m, std::size_t from, std::size_t to) {
        return Bytes(m.begin() + from, m.begin() + to);
    };
    // Same message id and port from two senders, interleaved.
    Deliver(s, MakeFrame(1, 3, 5000, user.port(), 1, 7, 0, piece(a, 0, 574)));
    Deliver(s, MakeFrame(2, 3, 5000, user.port(), 1, 7, 0, piece(b, 0, 574)));
    Deliver(s, MakeFrame(2, 3, 5000, user.port(), 4, 7, 1, piece(b, 574, 900)));
    Deliver(s, MakeFrame(1, 3, 5000, user.port(), 4, 7, 1, piece(a, 574, 1000)));
    ASSERT_EQ(user.received.size(), 2u);
    EXPECT_EQ(user.received[0].address, 2);
    EXPECT_EQ(user.received[0].payload, b);
    EXPECT_EQ(user.received[1].address, 1);
    EXPECT_EQ(user.received[1].payload, a);
}

TEST(TransportTest, OnlyInOrderCompleteMessagesAreDelivered) {
    const Bytes m = Pattern(1500, 3);
    // Builds fragment n of the 1500-byte message: 0 covers bytes 0 to 574, 1 up to 1148, and 2 the
    // remaining 352, typed 4 because it reaches the end. Port 4096 is fixed since no user exists
    // yet; it holds because each case starts a new stack, whose first automatic port that is.
    auto frag = [&](std::uint16_t n, std::uint16_t id = 1) {
        const std::size_t from = n * 574u, to = std::min<std::size_t>(m.size(), from + 574);
        return MakeFrame(1, 3, 5000, 4096, to == m.size() ? 4 : 1, id, n, Bytes(m.begin() + from, m.begin() + to));
    };
    struct Case {
        const char* name;
        std::vector<int> order;  // fragment numbers in arrival order
        bool delivered;
    };
    // A gap loses the whole message; nothing is reordered. In "swapped", fragment 1 has no message
    // to join, 0 then opens one, and 2 arrives where 1 was due. Repeating the fragment just taken
    // is harmless and does not count as a gap.
    const Case cases[] = {
        {"in order", {0, 1, 2}, true},
        {"middle lost", {0, 2}, false},
        {"head lost", {1, 2}, false},
        {"swapped", {1, 0, 2}, false},
        {"repeated fragment", {0, 0, 1, 1, 2}, true},
        // The last fragment again once its message went up: it starts nothing and is dropped.
        {"last fragment repeated after the message", {0, 1, 2, 2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackUnderTest s(PcOptions());
        EndpointUser user(*s.stack);
        for (int n : c.order) Deliver(s, frag(static_cast<std::uint16_t>(n)));
        if (c.delivered) {
            ASSERT_EQ(user.received.size(), 1u);
            EXPECT_EQ(user.received[0].payload, m);
        } else {
            EXPECT_TRUE(user.received.empty());
            EXPECT_TRUE(s.Traced("Missing packet fragment in LtpEndpointV2 - message dropped"));
        }
        // Delivered or dropped, no partial message may stay behind.
        EXPECT_EQ(static_cast<LtpEndpointV2*>(user.endpoint())->reassemblies(), 0u);
        // The endpoint still takes the next message whole.
        for (int n : {0, 1, 2}) Deliver(s, frag(static_cast<std::uint16_t>(n), 2));
        // The second message, id 2, always arrives, so the total is two after a delivered case and
        // one after a dropped one.
        EXPECT_EQ(user.received.size(), c.delivered ? 2u : 1u);
    }
}

// The abandoned first fragment must not be held for good. The count is read only after a packet
// from another sender, so the test does not tell whether time alone or that arrival clears it. The
// one message received is that sender's single-fragment one.
TEST(TransportTest, IncompleteReassemblyAgesOut) {
    StackUnderTest s(PcOptions());
    EndpointUser user(*s.stack);
    Deliver(s, MakeFrame(1, 3, 5000, user.port(), 1, 1, 0, Bytes(574, 1)));
    auto* endpoint = static_cast<LtpEndpointV2*>(user.endpoint());
    EXPECT_EQ(endpoint->reassemblies(), 1u);
    for (int i = 0; i < 300; ++i) s.Step();  // 30 s
    Deliver(s, MakeFrame(2, 3, 5000, user.port(), 4, 1, 0, {1}));
    EXPECT_EQ(endpoint->reassemblies(), 0u);
    EXPECT_EQ(user.received.size(), 1u);
}

// Each case spoils one byte of a frame that would otherwise be delivered. Bytes 12 to 14 are the
// first three of the transport header, and packet type 2 is neither of the two the sender uses.
TEST(TransportTest, BadHeadersAreDropped) {
    struct Case {
        const char* name;
        std::size_t byte;
        std::uint8_t value;
        const char* trace;
    };
    const Case cases[] = {
        {"version", 12, 3, "LtpTransport version mismatch - discarding packet"},
        {"message type", 13, 1, "Unsupported msg type in LtpTransport"},
        {"packet type", 14, 2, "Unsupported Packet Type in LtpEndpointV2::Dispatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackUnderTest s(PcOptions());
        EndpointUser user(*s.stack);
        Frame f = MakeFrame(1, 3, 5000, user.port(), 4, 0, 0, {1});
        f[c.byte] = c.value;
        Deliver(s, f);
        EXPECT_TRUE(user.received.empty());
        EXPECT_TRUE(s.Traced(c.trace));
    }
}

// Joins two whole stacks, so both fragmenting and reassembly run on real frames. The 1024 bytes
// travel as two fragments of 574 and 450.
TEST(TransportTest, BackToBackLargeMessageAndALostFragment) {
    BackToBack b2b;
    EndpointUser pcUser(*b2b.pc.stack), machineUser(*b2b.machine.stack);
    const Bytes m = Pattern(1024, 5);
    pcUser.Send(kAddressIot, machineUser.port(), m);
    b2b.Pump();
    ASSERT_EQ(machineUser.received.size(), 1u);
    EXPECT_EQ(machineUser.received[0].payload, m);
    EXPECT_EQ(machineUser.received[0].address, kAddressPc);
    ASSERT_EQ(pcUser.statuses.size(), 1u);
    EXPECT_EQ(pcUser.statuses[0].status, 1u);
    // The driver gives up the first fragment: the message is lost and its sender is told so.
    int n = 0;
    // Installed after the first transfer, so the count starts with the second message and only its
    // first fragment is dropped. The receiver's total therefore stays at one, and the sender gets
    // status 0 for the whole message.
    b2b.policy = [&](const BackToBack::WireFrame&) {
        return n++ == 0 ? BackToBack::Fate::Drop : BackToBack::Fate::Deliver;
    };
    pcUser.Send(kAddressIot, machineUser.port(), m);
    b2b.Pump();
    EXPECT_EQ(machineUser.received.size(), 1u);
    ASSERT_EQ(pcUser.statuses.size(), 2u);
    EXPECT_EQ(pcUser.statuses[1].status, 0u);
}

}  // namespace
}  // namespace tkv::proto::test
