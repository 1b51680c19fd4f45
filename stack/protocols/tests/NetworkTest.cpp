// The network layer and the driver binding: header bytes, routing, the local-host turn-around,
// forwarding, driver statuses and received-frame checks.
#include <gtest/gtest.h>

#include "BackToBack.h"
#include "protocols/Network.h"
#include "protocols/Transport.h"

namespace tkv::proto::test {
namespace {

using Frame = std::vector<std::uint8_t>;

// Hands the frame over as the driver would, with its address as an integer. The tests below expect
// 1 for a frame taken in and 0 for one ignored.
std::intptr_t Deliver(StackUnderTest& s, const Frame& frame) {
    return s.stack->OnDriverPacket(frame.size(), reinterpret_cast<std::intptr_t>(frame.data()));
}

TEST(NetworkTest, HeaderBytesOfASmallMessage) {
    StackUnderTest s(PcOptions());
    EndpointUser user(*s.stack);
    // The expected bytes below contain this port as 0x10 0x00, so a different first port would
    // fail here with a clearer message.
    ASSERT_EQ(user.port(), 4096);
    user.Send(kAddressIot, 69, {'a', 'b'});
    ASSERT_EQ(s.driver.frames.size(), 1u);
    // Lengths are 0x1C = 12 + 14 + 2 for the whole frame and 0x10 = 14 + 2 for the transport part.
    // Ports are 0x1000 (4096) and 0x45 (69), high byte first.
    const Frame expected = {0x00, 0x03, 0x00, 0x01, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x04,              // LNP
                            0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x45, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,  // LTP
                            'a',  'b'};
    EXPECT_EQ(s.driver.frames[0].bytes, expected);
    EXPECT_EQ(s.driver.frames[0].id, 1u);
    // A packet handed to the driver is announced to the client window.
    ASSERT_FALSE(s.windows.posted.empty());
    // The second value tells the direction: 1 for a packet sent, 0 for one received, as the driver
    // packet test further down expects.
    EXPECT_EQ(s.windows.posted.back(), (std::pair<std::uintptr_t, std::intptr_t>{0, 1}));
}

TEST(NetworkTest, SequenceRisesAndWrapsAfter65535) {
    StackUnderTest s(PcOptions());
    EndpointUser user(*s.stack);
    // Starting two below the wrap lets three messages show 65534, 65535 and then 0.
    s.stack->network()->SetSequence(65534);
    for (int i = 0; i < 3; ++i) {
        user.Send(kAddressIot, 69, {1});
        // Each message is acknowledged so the next one leaves.
        s.stack->OnDriverStatus(1, static_cast<std::intptr_t>(s.driver.frames.back().id));
    }
    ASSERT_EQ(s.driver.frames.size(), 3u);
    EXPECT_EQ(GetU16(&s.driver.frames[0].bytes[6]), 65534);
    EXPECT_EQ(GetU16(&s.driver.frames[1].bytes[6]), 65535);
    EXPECT_EQ(GetU16(&s.driver.frames[2].bytes[6]), 0);
}

TEST(NetworkTest, LocalHostComesBackUpWithoutTheDriver) {
    StackUnderTest s(PcOptions());
    EndpointUser a(*s.stack), b(*s.stack);
    a.Send(kAddressLocalHost, b.port(), {9, 8, 7});
    // There is a driver here, yet the local address must not use it. The whole trip happens inside
    // Send, so no pump or clock step is needed.
    EXPECT_TRUE(s.driver.frames.empty());
    ASSERT_EQ(b.received.size(), 1u);
    // The receiver sees the local-host address as the source, not the stack's own address, so an
    // answer sent to it turns around in the same way.
    EXPECT_EQ(b.received[0].address, kAddressLocalHost);
    EXPECT_EQ(b.received[0].port, a.port());
    EXPECT_EQ(b.received[0].payload, (Bytes{9, 8, 7}));
    ASSERT_EQ(a.statuses.size(), 1u);
    // The sender is told of the delivery although no driver status was ever reported.
    EXPECT_EQ(a.statuses[0].status, 1u);
}

TEST(NetworkTest, ReceivedFramesAreForwardedOrTakenUp) {
    struct Case {
        std::uint16_t ownAddress;
        std::vector<std::uint16_t> alsoOwn;
        std::uint16_t destination;
        bool forwarded;
    };
    // A frame is taken up when its destination is the own address or one of the additional ones,
    // and forwarded otherwise. The last row lists the own address a second time among the
    // additional ones, which must change nothing.
    const Case cases[] = {{3, {}, 0, true},
                          {3, {}, 1, true},
                          {3, {}, 2, true},
                          {3, {}, 3, false},
                          {4, {}, 4, false},
                          // The machine's node: one stack answering for three addresses.
                          {1, {0, 2}, 0, false},
                          {1, {0, 2}, 1, false},
                          {1, {0, 2}, 2, false},
                          {1, {0, 2}, 3, true},
                          {1, {0, 1, 2}, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "own " << c.ownAddress << " dest " << c.destination);
        StackOptions options = PcOptions();
        options.ownAddress = c.ownAddress;
        options.alsoOwn = c.alsoOwn;
        // The own addresses are in the routing table as well, so the rows taken up show that
        // ownership is decided before routing.
        options.routes = {0, 1, 2, 3};
        StackUnderTest s(options);
        EndpointUser user(*s.stack);
        const Frame frame = MakeFrame(1, c.destination, 5000, user.port(), 4, 0, 0, {1, 2, 3});
        EXPECT_EQ(Deliver(s, frame), 1);
        if (c.forwarded) {
            ASSERT_EQ(s.driver.frames.size(), 1u);
            // Forwarding leaves the frame byte for byte as it came; even the sequence number stays
            // the sender's.
            EXPECT_EQ(s.driver.frames[0].bytes, frame);
            EXPECT_TRUE(user.received.empty());
            // Its status is taken at the network layer; nothing reaches the transport.
            s.stack->OnDriverStatus(1, static_cast<std::intptr_t>(s.driver.frames[0].id));
            EXPECT_FALSE(s.Traced("Unregistered session dest in LtpTransport::Status"));
        } else {
            EXPECT_TRUE(s.driver.frames.empty());
            ASSERT_EQ(user.received.size(), 1u);
            EXPECT_EQ(user.received[0].payload, (Bytes{1, 2, 3}));
        }
        // Holds for both outcomes: a forwarded frame is released by its status, and one taken up
        // never reached the driver.
        EXPECT_EQ(s.stack->driver()->InFlight(), 0u);
    }
}

TEST(NetworkTest, RoutingFailuresAreTracedAndReportedNotDelivered) {
    struct Case {
        const char* name;
        bool withDriver;
        std::uint16_t destination;
        std::size_t payload;
        const char* trace;
    };
    // The first row has no driver to send through; the second has one, but address 9 is not among
    // the routes of PcOptions.
    const Case cases[] = {
        {"stand alone", false, 1, 4, "Undefined tx destAddress in LnpNetwork"},
        {"no route", true, 9, 4, "No entry in LnpNetwork routing table - transmit path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackUnderTest s(PcOptions(), c.withDriver);
        EndpointUser user(*s.stack);
        user.Send(c.destination, 69, Bytes(c.payload, 1));
        EXPECT_TRUE(s.driver.frames.empty());
        EXPECT_TRUE(s.Traced(c.trace));
        // The endpoint is not left busy: the message comes back failed and the next one leaves.
        ASSERT_EQ(user.statuses.size(), 1u);
        EXPECT_EQ(user.statuses[0].status, 0u);
        // An endpoint left busy would keep later messages waiting for a status that cannot come.
        EXPECT_FALSE(static_cast<LtpEndpointV2*>(user.endpoint())->busy());
    }
}

TEST(NetworkTest, DriverStatusKinds) {
    StackUnderTest s(PcOptions());
    EndpointUser user(*s.stack);
    user.Send(kAddressIot, 69, {1});
    ASSERT_EQ(s.driver.frames.size(), 1u);
    const auto id = static_cast<std::intptr_t>(s.driver.frames[0].id);
    // An unknown id changes nothing.
    EXPECT_EQ(s.stack->OnDriverStatus(1, id + 5), 0);
    // The packet must stay in flight, or its real status at the end of this test would find
    // nothing to complete.
    EXPECT_EQ(s.stack->driver()->InFlight(), 1u);
    EXPECT_TRUE(user.statuses.empty());
    // A link event is passed to the client window.
    s.windows.posted.clear();
    s.stack->OnDriverStatus(0, 2);
    ASSERT_EQ(s.windows.posted.size(), 1u);
    // For kind 0 the second argument is the event itself, not a frame id, and is passed on
    // unchanged beside 77.
    EXPECT_EQ(s.windows.posted[0], (std::pair<std::uintptr_t, std::intptr_t>{77, 2}));
    // Other kinds are traced.
    s.stack->OnDriverStatus(9, id);
    EXPECT_TRUE(s.Traced("Unknown OnDriverStatus"));
    // Kind 2: given up.
    s.stack->OnDriverStatus(2, id);
    // Exactly one status has come back, so the unknown kind reported just before, with the same
    // id, did not complete the packet.
    ASSERT_EQ(user.statuses.size(), 1u);
    EXPECT_EQ(user.statuses[0].status, 0u);
    EXPECT_EQ(s.stack->driver()->InFlight(), 0u);
}

TEST(NetworkTest, PurgeReportsEveryPacketInFlightAsLost) {
    StackUnderTest s(PcOptions());
    // Two endpoints are needed to get two packets in flight, because an endpoint holds its next
    // message back until the previous one has its status.
    EndpointUser a(*s.stack), b(*s.stack);
    a.Send(kAddressIot, 69, {1});
    b.Send(kAddressEss, 69, {2});
    EXPECT_EQ(s.stack->driver()->InFlight(), 2u);
    s.stack->Purge();
    EXPECT_EQ(s.stack->driver()->InFlight(), 0u);
    ASSERT_EQ(a.statuses.size(), 1u);
    ASSERT_EQ(b.statuses.size(), 1u);
    EXPECT_EQ(a.statuses[0].status, 0u);
    EXPECT_EQ(b.statuses[0].status, 0u);
}

TEST(NetworkTest, DriverPacketsIgnoredWhenNotStartedOrOutOfSize) {
    StackUnderTest s(PcOptions());
    EndpointUser user(*s.stack);
    const Frame good = MakeFrame(1, 3, 5000, user.port(), 4, 0, 0, {1});
    // 26 bytes are the two headers, 12 + 14, so the frame comes to 601 bytes, which is refused.
    Frame big = MakeFrame(1, 3, 5000, user.port(), 4, 0, 0, Bytes(601 - 26, 0));
    ASSERT_EQ(big.size(), 601u);
    EXPECT_EQ(Deliver(s, big), 0);
    // The pointer is good and only the length is zero, so the refusal rests on the length.
    EXPECT_EQ(s.stack->OnDriverPacket(0, reinterpret_cast<std::intptr_t>(good.data())), 0);
    s.stack->SetStarted(false);
    EXPECT_EQ(Deliver(s, good), 0);
    EXPECT_TRUE(user.received.empty());
    s.stack->SetStarted(true);
    s.windows.posted.clear();
    // The same frame that was refused while stopped now gets through, so the refusal came from the
    // stack's state and not from the frame.
    EXPECT_EQ(Deliver(s, good), 1);
    EXPECT_EQ(user.received.size(), 1u);
    ASSERT_EQ(s.windows.posted.size(), 1u);
    EXPECT_EQ(s.windows.posted[0], (std::pair<std::uintptr_t, std::intptr_t>{0, 0}));
}

TEST(NetworkTest, ShortOrOverclaimingFramesAreDroppedWithoutOverRead) {
    StackUnderTest s(PcOptions());
    EndpointUser user(*s.stack);
    // Four payload bytes make a frame of 30 bytes with a transport length of 18; each case below
    // cuts it or changes one length.
    const Frame good = MakeFrame(1, 3, 5000, user.port(), 4, 0, 0, {1, 2, 3, 4});
    struct Case {
        const char* name;
        std::function<Frame()> make;
    };
    const Case cases[] = {
        {"shorter than the network header", [&] { return Frame(good.begin(), good.begin() + 11); }},
        {"shorter than both headers", [&] { return Frame(good.begin(), good.begin() + 25); }},
        {"total length beyond the frame",
         [&] {
             Frame f = good;
             // Claims 31 bytes where 30 arrived, the smallest overclaim.
             PutU16(&f[4], static_cast<std::uint16_t>(f.size() + 1));
             return f;
         }},
        {"transport length beyond the frame",
         [&] {
             Frame f = good;
             // One more than the true 18, while the network header's total length stays correct,
             // so the transport has to check its own length field.
             PutU16(&f[12 + 8], 19);
             return f;
         }},
        {"transport length below its header",
         [&] {
             Frame f = good;
             // One less than the 14-byte transport header; subtracting the header from it would
             // give a negative payload size.
             PutU16(&f[12 + 8], 13);
             return f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so the sanitizer sees any read past its end.
        const Frame frame = c.make();
        auto exact = std::make_unique<std::uint8_t[]>(frame.size());
        std::copy(frame.begin(), frame.end(), exact.get());
        s.stack->OnDriverPacket(frame.size(), reinterpret_cast<std::intptr_t>(exact.get()));
        EXPECT_TRUE(user.received.empty());
    }
    // The untouched frame still arrives, so the bad ones left the endpoint in working order.
    Deliver(s, good);
    EXPECT_EQ(user.received.size(), 1u);
}

TEST(NetworkTest, VersionMismatchIsTracedButProcessed) {
    StackUnderTest s(PcOptions());
    EndpointUser user(*s.stack);
    Frame frame = MakeFrame(1, 3, 5000, user.port(), 4, 0, 0, {5});
    // MakeFrame writes 2 here; any other value is reported, but the frame is still delivered.
    frame[10] = 3;
    Deliver(s, frame);
    EXPECT_TRUE(s.Traced("LnpNetwork Version Mismatch"));
    EXPECT_EQ(user.received.size(), 1u);
}

}  // namespace
}  // namespace tkv::proto::test
