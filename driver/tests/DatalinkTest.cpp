// The datalink engine on an in-memory port and a hand-stepped clock.
#include <gtest/gtest.h>
#include <optional>

#include <thread>

#include "tests/DatalinkFixture.h"

namespace corbel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Frame(const Bytes& payload, std::uint8_t bits) { return BuildDataFrame(payload.data(), payload.size(), bits); }

// ---- framing

struct FrameOut {
    const char* name;
    std::size_t length;
    std::uint8_t header;  // expected, with the first frame's sync bit
    std::uint8_t lengthByte;
};
void PrintTo(const FrameOut& c, std::ostream* os) { *os << c.name; }

class OutgoingFrames : public DatalinkTest, public ::testing::WithParamInterface<FrameOut> {};

TEST_P(OutgoingFrames, AreFramedWithLengthBitsAndCheckByte) {
    const FrameOut& c = GetParam();
    Make();
    Bytes payload = Payload(c.length);
    driver->QueuePacket(payload.data(), payload.size(), 7);
    Pass();
    auto frames = TakeDataFrames();
    ASSERT_EQ(frames.size(), 1u);
    const Bytes& f = frames[0];
    ASSERT_EQ(f.size(), c.length + 3);
    EXPECT_EQ(f[0], c.header);
    EXPECT_EQ(f[1], c.lengthByte);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), f.begin() + 2));
    EXPECT_EQ(f.back(), Lrc(f.data(), f.size() - 1));
    if (c.length == 1) {
        EXPECT_EQ(f.back(), f[0] ^ 0x01 ^ payload[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(, OutgoingFrames,
                         ::testing::Values(FrameOut{"one", 1, 0x40, 0x01}, FrameOut{"255", 255, 0x40, 0xFF},
                                           FrameOut{"256", 256, 0x50, 0x00}, FrameOut{"max", 600, 0x60, 0x58}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FrameIn {
    const char* name;
    Bytes wire;
    std::size_t delivered;  // payload length delivered, 0 for none
    int replyHeader;        // the control byte the driver answers with, -1 for none
    const char* trace;
    int purges;
};
void PrintTo(const FrameIn& c, std::ostream* os) { *os << c.name; }

Bytes Corrupt(Bytes frame) {
    frame.back() ^= 0x5A;
    return frame;
}

Bytes Announce(std::size_t length) {
    return {static_cast<std::uint8_t>(((length >> 8) & 3) << 4), static_cast<std::uint8_t>(length)};
}

class IncomingFrames : public DatalinkTest, public ::testing::WithParamInterface<FrameIn> {};

TEST_P(IncomingFrames, AreCheckedAcknowledgedAndDelivered) {
    const FrameIn& c = GetParam();
    Make();
    Receive(c.wire);
    ASSERT_EQ(notify.packets.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
        EXPECT_EQ(notify.packets[0].size(), c.delivered);
        EXPECT_TRUE(std::equal(notify.packets[0].begin(), notify.packets[0].end(), c.wire.begin() + 2));
    }
    Pass();
    auto writes = port.TakeWrites();
    if (c.replyHeader < 0) {
        EXPECT_TRUE(writes.empty());
    } else {
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0], Bytes{static_cast<std::uint8_t>(c.replyHeader)});
    }
    if (*c.trace) {
        EXPECT_TRUE(traces.Contains(c.trace)) << c.trace;
    }
    EXPECT_EQ(port.inputPurges, c.purges);
    EXPECT_EQ(driver->ReceiveState(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , IncomingFrames,
    ::testing::Values(FrameIn{"one_byte", Frame({0xAB}, 0x00), 1, 0x01, "LRC  OK", 0},
                      FrameIn{"max", BuildDataFrame(Bytes(600, 0x3C).data(), 600, 0x00), 600, 0x01, "LRC  OK", 0},
                      FrameIn{"echo_bits_in_ack", Frame({1, 2, 3}, 0x04), 3, 0x05, "", 0},
                      FrameIn{"over_max", Announce(601), 0, -1, "ProcessLength - data length exceeded", 1},
                      FrameIn{"largest_announced", Announce(1023), 0, -1, "ProcessLength - data length exceeded", 1},
                      FrameIn{"bad_check", Corrupt(Frame({9, 8, 7}, 0x0C)), 0, 0x0E, "Invalid LRC", 1},
                      FrameIn{"bit7_ignored", Bytes{0x80 | 0x03}, 0, 0x13, "Rcvd Ping Command", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatalinkTest, AllByteValuesPassInBothDirections) {
    Make();
    Bytes payload(256);
    for (int i = 0; i < 256; ++i) payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    Receive(Frame(payload, 0x40));
    ASSERT_EQ(notify.packets.size(), 1u);
    EXPECT_EQ(notify.packets[0], payload);
    driver->QueuePacket(payload.data(), payload.size(), 1);
    Pass();  // the ACK
    Pass();
    auto frames = TakeDataFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frames[0].begin() + 2));
}

// A frame the line idle test holds back does not wait for the writer's next full wait: the pass
// says when the line will have been quiet long enough, and a pass then sends it.
TEST_F(DatalinkTest, APassNamesWhenAFrameHeldBackForTheLineMayGo) {
    struct Case {
        const char* name;
        bool ack;             // a frame received: an ACK pending
        bool packet;          // a packet queued
        bool outputBusy;      // the port's output queue is not empty
        std::uint32_t retry;  // what the pass right after an idle pass answers
        std::size_t bytes;    // the size of what the pass at that time writes first
    } cases[] = {
        {"an ACK right after an idle pass", true, false, false, kLineQuietMs + 1, 1},
        {"a packet right after an idle pass", false, true, false, kLineQuietMs + 1, 4},
        {"an ACK while the output drains", true, false, true, kLineQuietMs + 1, 1},
        {"nothing to send", false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        Pass();  // an idle test succeeds now
        if (c.ack) Receive(Frame({7}, 0x40));
        if (c.packet) driver->QueuePacket(Payload(1).data(), 1, 5);
        port.TakeWrites();
        port.outputEmpty = !c.outputBusy;
        EXPECT_EQ(driver->WritePass(), c.retry);
        EXPECT_TRUE(port.TakeWrites().empty());
        port.outputEmpty = true;
        ms += c.retry;
        driver->WritePass();
        const auto writes = port.TakeWrites();
        if (c.bytes == 0) {
            EXPECT_TRUE(writes.empty());
        } else {
            ASSERT_FALSE(writes.empty());
            EXPECT_EQ(writes[0].size(), c.bytes);
        }
    }
}

// The packet queued behind an ACK: the ACK's own idle test holds it back, for the rest of the
// quiet time only.
TEST_F(DatalinkTest, APacketQueuedBehindAnAckGoesOnceTheLineIsQuiet) {
    Make();
    Pass();
    ms += kLineQuietMs + 1;
    Receive(Frame({7}, 0x40));
    driver->QueuePacket(Payload(3).data(), 3, 9);
    port.TakeWrites();
    const std::uint32_t retry = driver->WritePass();  // the ACK and its two gaps
    auto writes = port.TakeWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], Bytes{0x01});
    ASSERT_GT(retry, 0u);
    EXPECT_LE(retry, kLineQuietMs + 1);
    ms += retry;
    EXPECT_EQ(driver->WritePass(), 0u);
    EXPECT_EQ(TakeDataFrames().size(), 1u);
}

TEST_F(DatalinkTest, FrameArrivingInFragmentsIsAssembled) {
    Make();
    Bytes frame = Frame(Payload(40), 0x00);
    for (std::size_t i = 0; i < frame.size(); i += 9) {
        port.Feed(Bytes(frame.begin() + i, frame.begin() + std::min(frame.size(), i + 9)));
        PollAll();
    }
    ASSERT_EQ(notify.packets.size(), 1u);
    EXPECT_EQ(notify.packets[0], Payload(40));
}

TEST_F(DatalinkTest, AnnouncedLengthZeroStallsUntilTheRemainderTimer) {
    Make();
    Receive(Announce(0));
    EXPECT_EQ(driver->ReceiveState(), 2);
    Step(9);  // 900 ms after the header: still waiting
    EXPECT_EQ(driver->ReceiveState(), 2);
    EXPECT_EQ(port.inputPurges, 0);
    Step(1);
    EXPECT_EQ(driver->ReceiveState(), 0);
    EXPECT_EQ(port.inputPurges, 1);
    // The line works again afterwards.
    Receive(Frame({5}, 0x00));
    EXPECT_EQ(notify.packets.size(), 1u);
}

// ---- acknowledgement and sequence

TEST_F(DatalinkTest, SyncBitUntilFirstAckThenAlternatingSequence) {
    Make();
    std::vector<std::uint8_t> headers;
    for (std::uint32_t id = 1; id <= 4; ++id) {
        Bytes p = Payload(10, static_cast<std::uint8_t>(id));
        driver->QueuePacket(p.data(), p.size(), id);
    }
    for (int i = 0; i < 4; ++i) {
        Pass();
        auto frames = TakeDataFrames();
        ASSERT_EQ(frames.size(), 1u) << i;
        headers.push_back(frames[0][0]);
        Receive({AckFor(frames[0][0])});
    }
    EXPECT_EQ(headers, (std::vector<std::uint8_t>{0x40, 0x00, 0x08, 0x00}));
    auto statuses = notify.TakeStatuses();
    EXPECT_EQ(statuses, (std::vector<Status>{{1, 1, false}, {1, 2, false}, {1, 3, false}, {1, 4, false}}));
    EXPECT_EQ(driver->SyncFlag(), 0);
}

TEST_F(DatalinkTest, OutOfSequenceAckIsRefusedAndPacketStays) {
    Make();
    Bytes p = Payload(5);
    driver->QueuePacket(p.data(), p.size(), 1);
    Pass();
    Receive({0x01});  // clears sync; the next frame has sequence bit 0 again
    driver->QueuePacket(p.data(), p.size(), 2);
    Pass();
    port.TakeWrites();
    Receive({0x09});  // sequence bit 8, but 0 is awaited
    EXPECT_TRUE(traces.Contains("Invalid Ack Msg"));
    EXPECT_TRUE(driver->WaitingForAck());
    EXPECT_EQ(driver->QueuedPackets(), 1u);
    Receive({0x01});
    EXPECT_FALSE(driver->WaitingForAck());
    EXPECT_EQ(driver->QueuedPackets(), 0u);
}

TEST_F(DatalinkTest, RepeatedFrameIsAcknowledgedButNotDeliveredTwice) {
    Make();
    Bytes p = Payload(12);
    Receive(Frame(p, 0x00));
    Pass();
    EXPECT_EQ(port.TakeWrites(), (std::vector<Bytes>{{0x01}}));
    Receive(Frame(p, 0x04));  // the repeat, its ACK lost
    Pass();
    EXPECT_EQ(port.TakeWrites(), (std::vector<Bytes>{{0x05}}));
    EXPECT_EQ(notify.packets.size(), 1u);
    EXPECT_TRUE(traces.Contains("Invalid Rx Sequence(04)"));
    Receive(Frame(Payload(3), 0x08));  // the next one is taken
    EXPECT_EQ(notify.packets.size(), 2u);
}

TEST_F(DatalinkTest, ReceivedSyncFrameResetsBothSequenceBits) {
    Make();
    Bytes p = Payload(4);
    // Bring both bits to 8: one exchange each way after sync.
    driver->QueuePacket(p.data(), p.size(), 1);
    Pass();
    Receive({0x01});
    driver->QueuePacket(p.data(), p.size(), 2);
    Pass();
    Receive({0x01});
    ASSERT_EQ(driver->QueuedPackets(), 0u);
    Receive(Frame(p, 0x00));
    ASSERT_EQ(notify.packets.size(), 1u);
    // The far end restarts: its sync frame is delivered, and both our bits go back to 0.
    Receive(Frame(p, 0x48));
    EXPECT_EQ(notify.packets.size(), 2u);
    Receive(Frame(p, 0x00));
    EXPECT_EQ(notify.packets.size(), 3u);
    port.TakeWrites();
    driver->QueuePacket(p.data(), p.size(), 3);
    Pass();
    Pass();
    auto frames = TakeDataFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][0], 0x00);
}

// Our sync frame is under way while the far end has a frame of its own under way. The far end
// restarts both its bits when it hears our sync frame and counts its frame under way as the
// first of the new sequence; our bits must land where its next frames will be.
struct Restart {
    const char* name;
    int before;      // header of a far-end frame taken before our sync frame goes, -1 none
    int aheadOfAck;  // the same, but our sync frame goes before its ACK, -1 none
    int underWay;    // header of the far-end frame arriving before our sync frame's ACK, -1 none
    std::vector<std::pair<std::uint8_t, bool>> after;  // far-end frames after the ACK: delivered?
};
void PrintTo(const Restart& c, std::ostream* os) { *os << c.name; }

class Restarts : public DatalinkTest, public ::testing::WithParamInterface<Restart> {};

TEST_P(Restarts, LeaveBothEndsInStep) {
    const Restart& c = GetParam();
    Make();
    std::uint8_t seed = 1;
    std::size_t delivered = 0;
    auto farEnd = [&](int header, bool deliver) {
        Receive(Frame(Payload(5, seed++), static_cast<std::uint8_t>(header)));
        if (deliver) ++delivered;
        EXPECT_EQ(notify.packets.size(), delivered) << "far-end frame " << header;
        Pass();
        port.TakeWrites();
    };
    if (c.before >= 0) farEnd(c.before, true);
    Bytes p = Payload(6);
    driver->QueuePacket(p.data(), p.size(), 1);
    if (c.aheadOfAck >= 0) {
        Receive(Frame(Payload(5, seed++), static_cast<std::uint8_t>(c.aheadOfAck)));
        ++delivered;
        ms += 20;
        driver->SendPacket();  // the writer was past its ACK step when the frame came
    }
    Pass();
    auto writes = port.TakeWrites();
    // Our sync frame, then (when the far end's frame came late) the ACK for that frame.
    ASSERT_EQ(writes.size(), c.aheadOfAck >= 0 ? 2u : 1u);
    ASSERT_EQ(writes[0][0], kSyncBit);
    if (c.aheadOfAck >= 0) {
        EXPECT_EQ(writes[1], Bytes{AckFor(static_cast<std::uint8_t>(c.aheadOfAck))});
    }
    if (c.underWay >= 0) farEnd(c.underWay, true);
    Receive({0x01});  // the ACK of our sync frame
    EXPECT_EQ(driver->SyncFlag(), 0);
    for (const auto& [header, deliver] : c.after) farEnd(header, deliver);
    // The far end took our sync frame without toggling: our next frame has bit 0 again.
    driver->QueuePacket(p.data(), p.size(), 2);
    Pass();
    auto frames = TakeDataFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][0], 0x00);
}

INSTANTIATE_TEST_SUITE_P(
    , Restarts,
    ::testing::Values(Restart{"nothing_under_way", -1, -1, -1, {{0x00, true}}},
                      Restart{"far_end_frame_settled_before", 0x00, -1, -1, {{0x00, true}}},
                      // Both ends started at once: its sync frame ended our sync before our frame's ACK came.
                      Restart{"far_end_sync_frame", -1, -1, 0x40, {{0x08, true}}},
                      // Sent with bit 0 before it heard ours: it takes our ACK for it as the new first.
                      Restart{"far_end_frame_bit_0", -1, -1, 0x00, {{0x08, true}}},
                      Restart{"far_end_frame_acknowledged_after", -1, 0x00, -1, {{0x08, true}}},
                      // Sent with bit 8: our ACK is refused there, the frame comes again with bit 0.
                      Restart{"far_end_frame_bit_8", 0x00, -1, 0x08, {{0x04, false}, {0x08, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Our sync frame's first ACK is late, so it goes again; the far end's frames flowed in between
// and were settled before it heard the second copy, which restarted its sequence once more.
TEST_F(DatalinkTest, ASyncFrameSentAgainIsSettledByTheLastCopysAck) {
    Make();
    Bytes p = Payload(6);
    driver->QueuePacket(p.data(), p.size(), 1);
    Pass();
    ASSERT_EQ(TakeDataFrames().size(), 1u);
    Receive(Frame(Payload(5, 1), 0x00));  // sent and settled while our first copy's ACK is late
    ASSERT_EQ(notify.packets.size(), 1u);
    std::vector<std::uint8_t> resent;
    for (int i = 0; i < 60 && resent.empty(); ++i) {
        Step();
        Pass();
        for (auto& f : TakeDataFrames()) resent.push_back(f[0]);
    }
    ASSERT_EQ(resent, (std::vector<std::uint8_t>{kSyncBit | kRetransmitBit}));
    Receive({0x01});  // the first copy's late ACK: the far end has restarted again since
    EXPECT_TRUE(driver->WaitingForAck());
    Receive({0x05});
    EXPECT_FALSE(driver->WaitingForAck());
    Receive(Frame(Payload(5, 2), 0x00));  // its first frame after the restart
    EXPECT_EQ(notify.packets.size(), 2u);
    EXPECT_EQ(notify.TakeStatuses(), (std::vector<Status>{{1, 1, false}}));
}

// After a loss of the link the far end sends its packet under way again, and that copy stops
// half-way. Our sync frame must not go while the cut frame is coming in: the far end's ACK of it
// would be read as the cut frame's missing bytes, and the far end, which restarts its sequence on
// hearing our sync frame, sends the packet again with bit 0, which we still expect as bit 8.
TEST_F(DatalinkTest, ASyncFrameWaitsForAFrameComingInToEnd) {
    Make();
    Bytes p = Payload(6);
    driver->QueuePacket(p.data(), p.size(), 1);
    Pass();
    Receive({0x01});
    Receive(Frame(Payload(5, 1), 0x00));  // its first packet: bit 8 expected next
    ASSERT_EQ(notify.packets.size(), 1u);
    Pass();
    for (int i = 0; i < 200 && driver->SyncFlag() == 0; ++i) {  // silence until the link is lost
        Step();
        port.TakeWrites();
        Pass();
    }
    ASSERT_EQ(driver->SyncFlag(), kSyncBit);
    notify.TakeStatuses();
    // The far end hears again: it answers pings and every data frame at once.
    std::vector<std::uint8_t> sent;
    int step = -1, firstSentAt = -1;
    auto farEnd = [&] {
        for (const Bytes& w : port.TakeWrites()) {
            if (w.size() == 1 && IsPingRequest(w[0])) Receive({PingAnswerFor(w[0])});
            if (w.size() > 1) {
                if (sent.empty()) firstSentAt = step;
                sent.push_back(w[0]);
                Receive({AckFor(w[0])});
            }
        }
    };
    farEnd();
    ASSERT_EQ(driver->PingMiss(), 0);

    const Bytes x = Payload(84, 2);
    Bytes cut = Frame(x, kSequenceBit | kRetransmitBit);
    cut.resize(cut.size() / 2);
    Receive(cut);
    driver->QueuePacket(p.data(), p.size(), 2);
    // 1400 ms after the cut copy the far end sends the packet again, in its restarted sequence.
    for (step = 0; step < 40; ++step) {
        Pass();
        farEnd();
        if (step == 14) Receive(Frame(x, kRetransmitBit));
        Step();
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0] & (kSyncBit | kRetransmitBit), kSyncBit);
    // Held until the remainder timer ended the cut frame, 1000 ms after its header.
    EXPECT_GE(firstSentAt, 10);
    EXPECT_LE(firstSentAt, 12);
    ASSERT_EQ(notify.packets.size(), 2u);
    EXPECT_EQ(notify.packets[1], x);
    Receive(Frame(Payload(5, 3), kSequenceBit));  // its next packet
    EXPECT_EQ(notify.packets.size(), 3u);
    auto statuses = notify.TakeStatuses();
    std::erase_if(statuses, [](const Status& st) { return st.w == kStatusLink; });
    EXPECT_EQ(statuses, (std::vector<Status>{{1, 2, false}}));
}

// The far end hears every copy of our sync frame and restarts its sequence at each, but its ACKs
// are lost. A frame it then sends (bit 0, while we still expect bit 8) cannot be told from a
// repeat: it gets no ACK until an ACK settles our sync, and is taken when it comes again.
struct SyncInDoubt {
    const char* name;
    // Our data frames whose ACK is lost; the far end's frame comes after the last of them (after
    // the give-up when that is the third).
    int copiesUnheard;
};
void PrintTo(const SyncInDoubt& c, std::ostream* os) { *os << c.name; }

class SyncsInDoubt : public DatalinkTest, public ::testing::WithParamInterface<SyncInDoubt> {};

TEST_P(SyncsInDoubt, HoldBackTheFarEndsFramesUntilSettled) {
    const SyncInDoubt& c = GetParam();
    Make();
    Bytes p = Payload(6);
    driver->QueuePacket(p.data(), p.size(), 1);
    Pass();
    Receive({0x01});
    Receive(Frame(Payload(5, 1), 0x00));  // bit 8 expected next
    Pass();
    port.TakeWrites();
    notify.TakeStatuses();
    driver->SetSync();
    driver->QueuePacket(p.data(), p.size(), 2);
    driver->QueuePacket(p.data(), p.size(), 3);

    const Bytes x = Payload(40, 2);
    int copies = 0;
    bool frameSent = false, settled = false;
    std::vector<Bytes> answers;  // what we wrote back once the far end's frame was in
    std::vector<Status> statuses;
    for (int i = 0; i < 120 && !settled; ++i) {
        Pass();
        for (const Bytes& w : port.TakeWrites()) {
            if (w.size() == 1) {
                if (frameSent) answers.push_back(w);
                continue;
            }
            ASSERT_TRUE(w[0] & kSyncBit);
            if (++copies > c.copiesUnheard) Receive({AckFor(w[0])});
        }
        for (const Status& st : notify.TakeStatuses()) statuses.push_back(st);
        settled = !statuses.empty() && statuses.back().w == kStatusAcked;
        if (!frameSent && copies == c.copiesUnheard && !settled && (c.copiesUnheard < 3 || !statuses.empty())) {
            Receive(Frame(x, 0x00));
            frameSent = true;
            EXPECT_EQ(notify.packets.size(), 1u);
        }
        Step();
    }
    ASSERT_TRUE(frameSent);
    ASSERT_TRUE(settled);
    EXPECT_EQ(statuses.back(), (Status{1, c.copiesUnheard < 3 ? 2 : 3, false}));
    // An ACK would settle the frame at the far end (its restarted bit 0 matches): never delivered.
    EXPECT_TRUE(answers.empty());
    if (answers.empty()) Receive(Frame(x, kRetransmitBit));  // its copy, its ACK wait run out
    ASSERT_EQ(notify.packets.size(), 2u);
    EXPECT_EQ(notify.packets[1], x);
    Pass();
    EXPECT_EQ(port.TakeWrites(), (std::vector<Bytes>{{0x05}}));
    Receive(Frame(Payload(5, 3), kSequenceBit));
    EXPECT_EQ(notify.packets.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(, SyncsInDoubt,
                         ::testing::Values(SyncInDoubt{"while_a_copy_sent_again_awaits_its_ack", 2},
                                           SyncInDoubt{"after_a_give_up", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The far end as the machine runs it: its expected bit and its own sequence bit, reset by the
// sync rule (a data frame with the sync bit, or the ACK of its own sync frame), and what it
// delivered of ours.
struct FarEnd {
    std::uint8_t rx = 0, tx = 0;
    bool syncOut = false;  // its own sync frame awaits our ACK
    std::vector<Bytes> delivered;
    // Takes one of our writes; returns its answer (an ACK), if any.
    std::optional<std::uint8_t> Hear(const Bytes& w) {
        if (w.size() == 1) {
            if ((w[0] & kTypeMask) == kFrameAck && syncOut && !(w[0] & kSyncBit)) {
                rx = tx = 0;
                syncOut = false;
            }
            return std::nullopt;
        }
        const std::uint8_t h = w[0];
        if (h & kSyncBit) {
            rx = tx = 0;
            delivered.emplace_back(w.begin() + 2, w.end() - 1);
        } else if ((h & kSequenceBit) == rx) {
            rx ^= kSequenceBit;
            delivered.emplace_back(w.begin() + 2, w.end() - 1);
        }
        return AckFor(h);
    }
};

// The far end restarts its sequence (its sync frame) while a copy of our frame, whose first copy
// it took and whose ACK was lost, is under way. It answers that copy in its old sequence and
// restarts only when it hears our ACK of its sync frame; the copy's ACK then must not move our
// bit, or our next frame goes with the bit it takes for a repeat: acknowledged, never delivered.
// When its sync frame comes before the copy goes, our ACK of it goes first and the copy is taken
// in the new sequence (delivered again, the repeat a resynchronisation allows).
struct FarRestart {
    const char* name;
    bool underTheCopy;  // its sync frame arrives while the copy is being sent, else before
};
void PrintTo(const FarRestart& c, std::ostream* os) { *os << c.name; }

class FarRestarts : public DatalinkTest, public ::testing::WithParamInterface<FarRestart> {};

TEST_P(FarRestarts, LeaveOurNextFrameInTheFarEndsNewSequence) {
    const FarRestart& c = GetParam();
    Make();
    FarEnd far;
    std::vector<std::uint8_t> acks;  // the far end's answers, handed to us later
    auto toFar = [&] {
        for (const Bytes& w : port.TakeWrites())
            if (auto a = far.Hear(w)) acks.push_back(*a);
    };
    auto acksIn = [&] {
        for (std::uint8_t a : acks) Receive({a});
        acks.clear();
    };
    const Bytes p1 = Payload(6, 1), p2 = Payload(7, 2), p3 = Payload(8, 3);
    driver->QueuePacket(p1.data(), p1.size(), 1);
    Pass();
    toFar();
    acksIn();  // our sync settled
    driver->QueuePacket(p2.data(), p2.size(), 2);
    Pass();
    toFar();
    acks.clear();  // taken there; its ACK is lost
    ASSERT_EQ(far.delivered.size(), 2u);
    for (int i = 0; i < 15; ++i) Step();  // the ACK wait runs out
    Pass();
    ASSERT_TRUE(port.TakeWrites().empty());

    far.syncOut = true;
    const Bytes s = Frame(Payload(5, 9), kSyncBit);
    bool fed = false;
    if (c.underTheCopy) {
        onSleep = [&](std::uint32_t) {
            if (fed) return;
            fed = true;  // the writer's pause before the copy goes
            Receive(s);
        };
    } else {
        Receive(s);
    }
    for (int i = 0; i < 4; ++i) {
        Pass();
        toFar();
    }
    onSleep = nullptr;
    ASSERT_EQ(notify.packets.size(), 1u);
    EXPECT_FALSE(far.syncOut) << "our ACK of its sync frame went";
    acksIn();
    EXPECT_EQ(notify.TakeStatuses(), (std::vector<Status>{{1, 1, false}, {1, 2, false}}));
    driver->QueuePacket(p3.data(), p3.size(), 3);
    Pass();
    toFar();
    acksIn();
    ASSERT_FALSE(far.delivered.empty());
    EXPECT_EQ(far.delivered.back(), p3) << "our next frame was taken for a repeat";
    EXPECT_EQ(notify.TakeStatuses(), (std::vector<Status>{{1, 3, false}}));
}

INSTANTIATE_TEST_SUITE_P(, FarRestarts,
                         ::testing::Values(FarRestart{"its_sync_frame_under_our_copy", true},
                                           FarRestart{"its_sync_frame_before_our_copy", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An ACK that comes while our frame waits in the writer's pause, before it is on the line,
// cannot answer it: a stale ACK. Taken for our sync frame (any ACK without the sync bit settles
// one), it would reset our expected bit while the far end had not restarted, and its packet
// under way would be delivered again. It is refused; the frame's own ACK settles it.
TEST_F(DatalinkTest, AnAckBeforeTheFrameIsOnTheLineIsRefused) {
    Make();
    Bytes p = Payload(6);
    driver->QueuePacket(p.data(), p.size(), 1);
    bool fed = false;
    onSleep = [&](std::uint32_t) {
        if (fed) return;
        fed = true;
        Receive({0x09});
    };
    Pass();
    onSleep = nullptr;
    ASSERT_TRUE(fed);
    auto frames = TakeDataFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][0] & kSyncBit, kSyncBit);
    EXPECT_TRUE(driver->WaitingForAck());
    EXPECT_EQ(driver->SyncFlag(), kSyncBit);
    EXPECT_TRUE(traces.Contains("Invalid Ack Msg"));
    EXPECT_TRUE(notify.TakeStatuses().empty());
    Receive({0x01});
    EXPECT_FALSE(driver->WaitingForAck());
    EXPECT_EQ(driver->SyncFlag(), 0);
    EXPECT_EQ(notify.TakeStatuses(), (std::vector<Status>{{1, 1, false}}));
}

// ---- retransmission

TEST_F(DatalinkTest, UnacknowledgedPacketGoesThreeTimesThenIsDropped) {
    Make();
    Bytes p = Payload(8);
    driver->QueuePacket(p.data(), p.size(), 41);
    driver->QueuePacket(p.data(), p.size(), 42);
    std::vector<std::uint8_t> headers;
    for (int i = 0; i < 60 && headers.size() < 4; ++i) {
        Pass();
        for (auto& f : TakeDataFrames()) headers.push_back(f[0]);
        Step();
    }
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[0], 0x40);
    EXPECT_EQ(headers[1], 0x44);
    EXPECT_EQ(headers[2], 0x44);
    // The next packet starts afresh with its first transmission (resynchronised).
    EXPECT_EQ(headers[3] & kRetransmitBit, 0);
    EXPECT_EQ(headers[3] & kSyncBit, kSyncBit);
    auto statuses = notify.TakeStatuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), Status{2, 41, false}), 1);
    EXPECT_EQ(notify.retransmitDialogs, 1);
    EXPECT_TRUE(traces.Contains("Packet Timeout - Deleting"));
    EXPECT_EQ(port.outputPurges, 1);
}

TEST_F(DatalinkTest, AckWaitIsAckTimeoutValueOnTheReferenceClock) {
    settings = {{"AckTimeoutValue", 700}};
    Make();
    Bytes p = Payload(8);
    driver->QueuePacket(p.data(), p.size(), 1);
    Pass();
    TakeDataFrames();
    int steps = 0;
    while (TakeDataFrames().empty() && steps < 100) {
        Step();
        ++steps;
        Pass();
        Pass();
    }
    EXPECT_EQ(steps, 7);
}

TEST_F(DatalinkTest, LateAckForTheCopyAlreadySentIsTakenNotResent) {
    Make();
    Bytes p = Payload(8);
    driver->QueuePacket(p.data(), p.size(), 5);
    Pass();
    TakeDataFrames();
    Step(15);  // the ACK wait runs out
    driver->CheckAckTimeout();
    Receive({0x01});  // the ACK arrives before the resend
    Pass();
    EXPECT_TRUE(TakeDataFrames().empty());
    EXPECT_EQ(notify.TakeStatuses(), (std::vector<Status>{{1, 5, false}}));
    EXPECT_EQ(driver->RetransmitCount(), 0);
}

// A late ACK that reaches us when no frame awaits one: the far end sent it for a copy of a
// packet already settled. Taking it would move our sequence bit (or end the sync) behind the far
// end's back, and the next packet would be acknowledged as a repeat and never delivered.
struct StrayAck {
    const char* name;
    bool giveUp;            // the packet before was given up (sync set) rather than acknowledged
    std::uint8_t expected;  // header of the next packet's frame: what the far end awaits
};
void PrintTo(const StrayAck& c, std::ostream* os) { *os << c.name; }

class StrayAcks : public DatalinkTest, public ::testing::WithParamInterface<StrayAck> {};

TEST_P(StrayAcks, MoveNoSequenceBit) {
    const StrayAck& c = GetParam();
    Make();
    Bytes p = Payload(6);
    auto sendOne = [&](std::uint32_t id) {
        driver->QueuePacket(p.data(), p.size(), id);
        Pass();
        auto frames = TakeDataFrames();
        EXPECT_EQ(frames.size(), 1u) << id;
        return frames.empty() ? std::uint8_t{0xFF} : frames[0][0];
    };
    EXPECT_EQ(sendOne(1), 0x40);
    Receive({0x01});  // sync over, both bits 0
    // Packet 2: the far end takes it (expecting 8 next) but its ACK is late; the ACK wait runs out.
    EXPECT_EQ(sendOne(2), 0x00);
    std::vector<std::uint8_t> resent;
    for (int i = 0; i < 60 && resent.size() < (c.giveUp ? 2u : 1u); ++i) {
        Step();
        Pass();
        for (auto& f : TakeDataFrames()) resent.push_back(f[0]);
    }
    ASSERT_EQ(resent.size(), c.giveUp ? 2u : 1u);
    if (c.giveUp) {
        for (int i = 0; i < 60 && driver->WaitingForAck(); ++i) {
            Step();
            Pass();
        }
        ASSERT_FALSE(driver->WaitingForAck());
        ASSERT_EQ(driver->SyncFlag(), kSyncBit);
    } else {
        Receive({0x05});  // the repeat's ACK; then packet 3 (bit 8) goes through as well
        EXPECT_EQ(sendOne(3), 0x08);
        Receive({0x09});
    }
    notify.TakeStatuses();
    Receive({0x01});  // the late ACK of packet 2's first copy
    EXPECT_EQ(sendOne(4), c.expected);
    EXPECT_EQ(driver->QueuedPackets(), 1u);
    EXPECT_TRUE(notify.TakeStatuses().empty());
}

INSTANTIATE_TEST_SUITE_P(, StrayAcks,
                         ::testing::Values(StrayAck{"after_an_acknowledged_repeat", false, 0x00},
                                           StrayAck{"after_a_give_up", true, 0x40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatalinkTest, NakChangesNothingUntilTheAckWaitRunsOut) {
    Make();
    Bytes p = Payload(8);
    driver->QueuePacket(p.data(), p.size(), 5);
    Pass();
    TakeDataFrames();
    Receive({0x02});
    EXPECT_TRUE(traces.Contains("Rcvd NAK"));
    Pass();
    EXPECT_TRUE(TakeDataFrames().empty());
    EXPECT_TRUE(driver->WaitingForAck());
}

// ---- ping and loss

struct PingCase {
    const char* name;
    std::uint8_t received;
    int answer;  // -1: none
};
void PrintTo(const PingCase& c, std::ostream* os) { *os << c.name; }

class PingFrames : public DatalinkTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(PingFrames, AreAnsweredAndResetTheMissCount) {
    const PingCase& c = GetParam();
    Make();
    driver->SetPingMiss(3);
    Receive({c.received});
    auto writes = port.TakeWrites();
    if (c.answer < 0)
        EXPECT_TRUE(writes.empty());
    else
        EXPECT_EQ(writes, (std::vector<Bytes>{{static_cast<std::uint8_t>(c.answer)}}));
    EXPECT_EQ(notify.TakeStatuses(), (std::vector<Status>{{0, 3, false}}));
    EXPECT_EQ(driver->PingMiss(), 0);
}

INSTANTIATE_TEST_SUITE_P(, PingFrames,
                         ::testing::Values(PingCase{"request", 0x03, 0x13}, PingCase{"request_echo_bits", 0x0F, 0x1F},
                                           PingCase{"request_bit2", 0x07, 0x17}, PingCase{"answer", 0x13, -1},
                                           PingCase{"answer_echo_bits", 0x1F, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatalinkTest, PingRequestIsNotAnsweredWhileTheLineIsBusy) {
    Make();
    port.outputEmpty = false;
    Receive({0x03});
    EXPECT_TRUE(port.TakeWrites().empty());
    EXPECT_EQ(driver->PingMiss(), 0);
}

// Runs the clock for `seconds`, with a writer pass every step, and returns when each ping
// request went out (ms since creation) and when each loss was posted.
struct Timeline {
    std::vector<int> pings;
    std::vector<int> losses;
};

class PingTimeline : public DatalinkTest {
protected:
    Timeline Run(int seconds, const std::function<void(int)>& at = {}) {
        Timeline t;
        for (int step = 1; step <= seconds * 10; ++step) {
            Step();
            const int now = step * 100;
            Pass();
            for (auto& w : port.TakeWrites())
                if (w == Bytes{0x03}) t.pings.push_back(now);
            for (auto& s : notify.TakeStatuses())
                if (s == Status{0, 2, false}) t.losses.push_back(now);
            if (at) at(now);
        }
        return t;
    }
};

TEST_F(PingTimeline, LossIsDeclaredOnTheFourthMissedPingThenEverySecond) {
    Make();
    Timeline t = Run(13);
    EXPECT_EQ(t.pings, (std::vector<int>{4000, 8000, 9000, 10000, 11000, 12000, 13000}));
    EXPECT_EQ(t.losses, (std::vector<int>{10000, 11000, 12000, 13000}));
    EXPECT_EQ(driver->SyncFlag(), kSyncBit);
}

TEST_F(PingTimeline, ReceivedPingKeepsTheLinkAlive) {
    Make();
    Timeline t = Run(20, [&](int now) {
        if (now % 3000 == 0) Receive({0x13});
    });
    EXPECT_TRUE(t.losses.empty());
    EXPECT_FALSE(t.pings.empty());
}

TEST_F(PingTimeline, SwitchedOffNeverDeclaresLoss) {
    settings = {{"DataLinkPing", 0}};
    Make();
    Timeline t = Run(30);
    EXPECT_TRUE(t.pings.empty());
    EXPECT_TRUE(t.losses.empty());
    EXPECT_EQ(driver->PingMiss(), 0);
}

TEST_F(PingTimeline, HeldLinkNeitherPingsNorSends) {
    Make();
    driver->SetLinkHeld(true);
    Bytes p = Payload(3);
    driver->QueuePacket(p.data(), p.size(), 1);
    port.Feed(Frame(p, 0x00));
    Timeline t = Run(20);
    EXPECT_TRUE(t.pings.empty());
    EXPECT_TRUE(t.losses.empty());
    EXPECT_TRUE(notify.packets.empty());
    EXPECT_FALSE(port.input.empty());
}

TEST_F(PingTimeline, LossFlushesTheQueueAndResetsRetransmissions) {
    settings = {{"AckTimeoutValue", 5000}};
    Make();
    Bytes p = Payload(6);
    for (std::uint32_t id = 1; id <= 3; ++id) driver->QueuePacket(p.data(), p.size(), id);
    // Packet 1 goes, times out once and goes again; then the loss comes at 10 s.
    std::vector<std::uint8_t> headers;
    std::vector<Status> atLoss;
    for (int step = 1; step <= 120 && atLoss.empty(); ++step) {
        Step();
        Pass();
        for (auto& f : TakeDataFrames()) headers.push_back(f[0]);
        atLoss = notify.TakeStatuses();
    }
    EXPECT_EQ(headers, (std::vector<std::uint8_t>{0x40, 0x44}));
    EXPECT_EQ(atLoss, (std::vector<Status>{{0, 2, false}, {2, 1, true}, {2, 2, true}, {2, 3, true}}));
    EXPECT_EQ(driver->QueuedPackets(), 0u);
    EXPECT_FALSE(driver->WaitingForAck());
    EXPECT_EQ(driver->RetransmitCount(), 0);
    driver->QueuePacket(p.data(), p.size(), 9);
    Pass();
    Pass();
    auto frames = TakeDataFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][0], 0x40);  // sync, first transmission
}

TEST_F(PingTimeline, RemoteLossPulsesDtr) {
    Make(kRemote);
    Run(10);
    EXPECT_EQ(port.dtrPulses, 1);
    EXPECT_TRUE(traces.Contains("Dropping Line"));
}

// ---- queueing

TEST_F(DatalinkTest, QueueHoldsTwentyFourPackets) {
    Make();
    Bytes p = Payload(2);
    for (std::uint32_t id = 1; id <= 25; ++id) driver->QueuePacket(p.data(), p.size(), id);
    EXPECT_EQ(driver->QueuedPackets(), 24u);
    EXPECT_TRUE(traces.Contains("Max Datalink Queue Size of 24 Reached"));
    EXPECT_EQ(notify.TakeStatuses(), (std::vector<Status>{{2, 25, false}}));
}

struct Refusal {
    const char* name;
    std::size_t length;
    bool lockRefused;
    const char* trace;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedPackets : public DatalinkTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedPackets, AreReportedDropped) {
    const Refusal& c = GetParam();
    Make();
    Bytes p(700, 1);
    queueLock.refuse = c.lockRefused;
    driver->QueuePacket(p.data(), c.length, 77);
    queueLock.refuse = false;
    EXPECT_EQ(notify.TakeStatuses(), (std::vector<Status>{{2, 77, false}}));
    EXPECT_EQ(driver->QueuedPackets(), 0u);
    EXPECT_TRUE(traces.Contains(c.trace));
}

INSTANTIATE_TEST_SUITE_P(, RefusedPackets,
                         ::testing::Values(Refusal{"empty", 0, false, "Invalid Length"},
                                           Refusal{"too_long", 601, false, "Invalid Length"},
                                           Refusal{"lock_timeout", 10, true, "Cannot Queue Packet, Mutex Timeout!"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatalinkTest, FlushReportsAfterReleasingTheQueueLock) {
    Make();
    Bytes p = Payload(2);
    for (std::uint32_t id = 1; id <= 3; ++id) driver->QueuePacket(p.data(), p.size(), id);
    // The stack's handler queues the next packet from another thread while it handles the status.
    std::vector<bool> lockHeld;
    notify.onSend = [&](std::uintptr_t, std::intptr_t) {
        lockHeld.push_back(queueLock.held());
        std::thread other([&] { driver->QueuePacket(p.data(), p.size(), 100); });
        other.join();
    };
    driver->Flush();
    notify.onSend = nullptr;
    EXPECT_EQ(lockHeld, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(driver->QueuedPackets(), 3u);
    EXPECT_EQ(traces.Count("Flushing - Removed Packet"), 3);
}

TEST_F(DatalinkTest, InvalidTimerIndexIsTraced) {
    Make();
    driver->React(3, 1);
    EXPECT_TRUE(traces.Contains("Invalid Serial Driver Reactive Task Message"));
}

TEST_F(DatalinkTest, SettingsAreReadAtCreation) {
    settings = {{"MessageGap", 9}, {"AckTimeoutValue", 2500}};
    Make();
    EXPECT_EQ(driver->messageGap(), 9u);
    EXPECT_EQ(driver->remoteDelay(), 9u);  // defaults to the gap
    EXPECT_EQ(driver->ackTimeout(), 2500u);
    EXPECT_TRUE(driver->PingSwitch());
}

TEST_F(DatalinkTest, MonitorWritesReceivedBytesWhenOn) {
    Make();
    Receive({0x13});
    EXPECT_TRUE(monitorLines.empty());
    driver->SetMonitor(true);
    ms = 1234;
    Receive({0x13});
    Receive(Frame({0xAA}, 0x00));
    ASSERT_EQ(monitorLines.size(), 2u);
    EXPECT_EQ(monitorLines[0], "1234 <<13 ");
    EXPECT_EQ(monitorLines[1], "1234 <<00 01 aa ab ");
}

TEST_F(DatalinkTest, ClosedPortHoldsTheLink) {
    Make();
    port.Close();
    EXPECT_TRUE(driver->Held());
    port.Feed({0x03});
    EXPECT_FALSE(driver->Poll());
}

}  // namespace
}  // namespace corbel::test
