/*
 * Carries messages between endpoints, addressed by 16-bit port, over a network layer that moves
 * single packets. Outgoing messages wait in an endpoint's transmit channel; its task takes one at
 * a time, cuts it into numbered pieces and gives the message back to the user's status channel
 * with the outcome. Incoming packets are parsed by the transport, matched to an endpoint by
 * destination port, queued, and joined again by the endpoint's task before they reach the user's
 * receive channel. An endpoint must be created, then bound, and should be unbound before it is
 * closed. Packets are passed on by raw pointer, and whoever holds one last deletes it.
 */
#include "protocols/Transport.h"

#include <algorithm>

#include "protocols/Network.h"
#include "protocols/ProtocolStack.h"
#include "runtime/ReferenceClock.h"
#include "trace/Trace.h"

namespace tkv::proto {

namespace {

// The length field is taken from the packet's payload and the ports from its fields, so both must
// be set before this call. The header values are mirrored into the packet's own fields because
// Status later reads the message id from there.
void BuildHeader(Packet* packet, std::uint8_t packetType, std::uint16_t messageId, std::uint16_t fragment) {
    std::uint8_t* h = packet->transportHeader;
    h[0] = 2;
    h[1] = 0;
    h[2] = packetType;
    h[3] = 0;
    PutU16(h + 4, packet->sourcePort);
    PutU16(h + 6, packet->destinationPort);
    PutU16(h + 8, static_cast<std::uint16_t>(packet->payloadLength() + kLtpHeaderLength));
    PutU16(h + 10, messageId);
    PutU16(h + 12, fragment);
    packet->transportHeaderLength = kLtpHeaderLength;
    packet->messageId = messageId;
    packet->packetType = packetType;
    packet->messageType = 0;
    packet->fragment = fragment;
}

}  // namespace

// --- Transport ---

Transport::Transport(ProtocolStack& stack, std::string name, Network* network)
    : stack_(stack), name_(std::move(name)), network_(network) {}

// The transport owns its endpoints. They are unbound first because the LtpEndpointV2 destructor
// traces a complaint when it finds any state but Unbound.
Transport::~Transport() {
    for (TransportEndpoint* endpoint : endpoints_) {
        endpoint->Unbind();
        delete endpoint;
    }
    endpoints_.clear();
}

// Compares addresses only, so a pointer to an endpoint already closed can be tested without being
// dereferenced. Null is not held.
bool Transport::Holds(const TransportEndpoint* endpoint) const {
    return endpoint && std::find(endpoints_.begin(), endpoints_.end(), endpoint) != endpoints_.end();
}

// If two endpoints were given the same port, the newest is found, because CreateEndpoint adds at
// the front of the list.
TransportEndpoint* Transport::FindByPort(std::uint16_t port) const {
    for (TransportEndpoint* endpoint : endpoints_)
        if (endpoint->port() == port && endpoint->state() != TransportEndpoint::New) return endpoint;
    return nullptr;
}

// Port 0 asks for an automatic number; any other is taken as given, without a check for an
// endpoint already using it. Returns the port bound, or 0 on failure.
std::uint16_t Transport::Bind(TransportEndpoint* endpoint, std::uint16_t port) {
    if (!Holds(endpoint)) {
        stack_.tracer().TraceMessage("Unable to Bind Endpoint to Transport", kTraceNormal);
        return 0;
    }
    if (port == 0) {
        if (nextPort_ == 0) {  // every automatic port has been handed out once
            stack_.tracer().TraceMessage("Unable to Bind Endpoint to Transport", kTraceNormal);
            return 0;
        }
        // Unbind and Close do not give a number back, so automatic ports are used up over the life
        // of the transport even when their endpoints are gone.
        port = nextPort_++;
    }
    endpoint->Bind(port);
    return port;
}

void Transport::Unbind(TransportEndpoint* endpoint) {
    if (!Holds(endpoint)) {
        stack_.tracer().TraceMessage("Unable to UnBind Endpoint to Transport", kTraceNormal);
        return;
    }
    endpoint->Unbind();
}

// Deletes the endpoint, so the caller's pointer is dead afterwards. The user's two channels are
// not touched and remain the caller's to free.
void Transport::Close(TransportEndpoint* endpoint) {
    if (!Holds(endpoint)) {
        stack_.tracer().TraceMessage("Unable to Close Transport Endpoint", kTraceNormal);
        return;
    }
    endpoints_.remove(endpoint);
    delete endpoint;
}

std::uint16_t Transport::NetworkOverhead() const {
    if (!network_) {
        stack_.tracer().TraceMessage("Unregistered network in Transport::NetworkOverhead", kTraceNormal);
        return 0;
    }
    return network_->overhead();
}

// --- LtpTransport ---

LtpTransport::LtpTransport(ProtocolStack& stack, Network* network) : Transport(stack, "Ltp", network) {}

// The endpoint returned belongs to this transport and is released through Close, not by the
// caller. It gets no packets until it is bound, since FindByPort passes over endpoints in state
// New.
TransportEndpoint* LtpTransport::CreateEndpoint(Channel* receive, Channel* status, int version, int, int priority) {
    if (version != 2) {
        stack_.tracer().TraceMessage("Unsupported version of Ltp Protocol", kTraceNormal);
        return nullptr;
    }
    auto* endpoint = new LtpEndpointV2(stack_, *this, receive, status, priority);
    endpoints_.push_front(endpoint);
    return endpoint;
}

void LtpTransport::Send(Packet* packet) {
    if (!network_) {
        stack_.tracer().TraceMessage("Unregistered network in LtpTransport Send", kTraceNormal);
        delete packet;
        return;
    }
    network_->Send(packet);
}

void LtpTransport::Notify(Packet* packet) {
    const std::uint8_t* frame = packet->frame();
    const std::uint16_t length = packet->frameLength();
    // A null or short frame gives a total of 0, so the one test below rejects it too and the
    // length field is not read out of bounds. A frame longer than its stated total is accepted.
    const std::uint16_t total = frame && length >= kLnpHeaderLength ? GetU16(frame + 4) : 0;
    if (!frame || total < kLnpHeaderLength + kLtpHeaderLength || total > length) {
        stack_.tracer().TraceMessage("LtpTransport packet too short - discarding packet", kTraceNormal);
        delete packet;
        return;
    }
    packet->sourceAddress = GetU16(frame + 0);
    packet->destinationAddress = GetU16(frame + 2);
    const std::uint8_t* h = frame + kLnpHeaderLength;
    packet->version = h[0];
    packet->messageType = h[1];
    packet->packetType = h[2];
    packet->sourcePort = GetU16(h + 4);
    packet->destinationPort = GetU16(h + 6);
    packet->transportHeaderLength = GetU16(h + 8);
    packet->messageId = GetU16(h + 10);
    packet->fragment = GetU16(h + 12);
    // At this point the field holds header plus payload, as BuildHeader wrote it. The test against
    // kLtpHeaderLength keeps the subtraction below from wrapping; a length equal to it is valid
    // and gives an empty payload.
    if (packet->transportHeaderLength < kLtpHeaderLength || packet->transportHeaderLength > total - kLnpHeaderLength) {
        stack_.tracer().TraceMessage("LtpTransport length field out of range - discarding packet", kTraceNormal);
        delete packet;
        return;
    }
    packet->SetPayload(packet->buffer(), kLnpHeaderLength + kLtpHeaderLength,
                       static_cast<std::uint16_t>(packet->transportHeaderLength - kLtpHeaderLength));
    TransportEndpoint* endpoint = FindByPort(packet->destinationPort);
    if (!endpoint) {
        stack_.tracer().TraceMessage("Unregistered session dest in LtpTransport::Notify", kTraceNormal);
        delete packet;
        return;
    }
    endpoint->Notify(packet);
}

// The packet is one sent from here and coming back with its outcome, so its endpoint is found by
// source port, where Notify uses the destination port.
void LtpTransport::Status(Packet* packet) {
    TransportEndpoint* endpoint = FindByPort(packet->sourcePort);
    if (!endpoint) {
        stack_.tracer().TraceMessage("Unregistered session dest in LtpTransport::Status", kTraceNormal);
        delete packet;
        return;
    }
    endpoint->Status(packet);
}

// --- LtpEndpointV2 ---

LtpEndpointV2::LtpEndpointV2(ProtocolStack& stack, Transport& transport, Channel* receive, Channel* status,
                             int priority)
    : ReactiveTask(stack.runtime(), "ltpEndpointV2", priority),
      stack_(stack),
      transport_(transport),
      userReceive_(receive),
      userStatus_(status),
      txChannel_(std::make_unique<Channel>(stack.runtime(), "ltpTxchannel", kLtpQueueDepth)),
      rxChannel_(std::make_unique<Channel>(stack.runtime(), "ltpRxchannel", kLtpQueueDepth)) {
    // The indexes given here are the eventIndex values React tells apart: 0 to transmit, 1 to
    // receive.
    Attach(txChannel_->MessageAvailable(), 0);
    Attach(rxChannel_->MessageAvailable(), 1);
}

LtpEndpointV2::~LtpEndpointV2() {
    if (state_ != Unbound)
        stack_.tracer().TraceMessage("Unable to delete LtpV2 endpoint - not in unbound state", kTraceNormal);
    // The task is stopped before anything React uses is freed. A message still waiting for its
    // status is deleted here and not reported to the user.
    Stop();
    delete sending_;
    for (Reassembly& entry : reassembly_)
        for (Packet* fragment : entry.fragments) delete fragment;
    reassembly_.clear();
    txChannel_.reset();
    rxChannel_.reset();
}

void LtpEndpointV2::Bind(std::uint16_t port) {
    TransportEndpoint::Bind(port);
    Start();
}

void LtpEndpointV2::Unbind() {
    TransportEndpoint::Unbind();
    Deactivate();
}

// Status 1 means the message was delivered, 0 that it was not. The packet passes to the status
// channel, or is deleted when the user gave none.
void LtpEndpointV2::ToUserStatus(Packet* packet, std::uint32_t status) {
    packet->status = status;
    if (userStatus_)
        userStatus_->Put(packet);
    else
        delete packet;
}

// Takes over the packet. A message refused here, because the endpoint is not bound or the queue is
// full, comes back through the status channel with 0, possibly before this call returns.
void LtpEndpointV2::Send(Packet* packet) {
    if (!packet) return;
    if (state_ != Bound) {
        stack_.tracer().TraceMessage("LtpEndpointV2 not in Bound state - unable to tx message", kTraceNormal);
        ToUserStatus(packet, 0);
        return;
    }
    if (txChannel_->count() >= kLtpQueueDepth) {
        stack_.tracer().TraceMessage("Transmit Queue Depth exceeded in LtpEndpointV2 - dropping packet", kTraceNormal);
        ToUserStatus(packet, 0);
        return;
    }
    txChannel_->Put(packet);
}

int LtpEndpointV2::React(int eventIndex, int) {
    if (eventIndex == 0) {
        TransmitNext();
    } else if (eventIndex == 1) {
        if (Message* message = rxChannel_->Get()) {
            Receive(static_cast<Packet*>(message));
            // One packet is handled per pass, and firing again brings the task back for the next.
            // A pass that finds the channel empty does not fire, which ends the chain.
            rxChannel_->MessageAvailable().Fire();
        }
    }
    return 0;
}

void LtpEndpointV2::TransmitNext() {
    // Only one message is in flight, because its id, counters and sending_ exist once per
    // endpoint. An event ignored here is made up for when Status fires it again.
    if (busy_) return;
    Message* message = txChannel_->Get();
    if (!message) return;
    inFlightId_ = nextMessageId_++;
    busy_ = true;
    fragmentsSent_ = fragmentStatuses_ = 0;
    failedFragments_ = false;
    SendMessage(static_cast<Packet*>(message));
    // After a local message busy_ is already clear, so this starts the next one. After a remote
    // one the extra pass normally just returns at the busy_ test.
    txChannel_->MessageAvailable().Fire();
}

void LtpEndpointV2::SendMessage(Packet* message) {
    const std::uint16_t total = message->payloadLength();
    const bool local = message->destinationAddress == kAddressLocalHost;
    std::uint32_t offset = 0;
    std::uint16_t fragment = 0;
    // With a maxPayload_ of 1000, a 2500-byte message gives fragments 0 and 1 of 1000 bytes here
    // and leaves 500 for the last piece, fragment 2. A message of exactly 1000 bytes, or an empty
    // one, skips the loop and travels as a single last piece.
    while (total - offset > maxPayload_) {
        auto* piece = new Packet(*message);
        piece->SetPayload(message->buffer(), message->payloadOffset() + offset, maxPayload_);
        BuildHeader(piece, kLtpPacketMore, inFlightId_, fragment++);
        // Counts only the pieces before the last, to match fragmentStatuses_, which Status raises
        // for the same kind.
        ++fragmentsSent_;
        offset += maxPayload_;
        transport_.Send(piece);
    }
    // The last piece travels in a packet of its own; the message keeps its whole payload and
    // returns to the user with the outcome.
    auto* last = new Packet(*message);
    last->SetPayload(message->buffer(), message->payloadOffset() + offset, static_cast<std::uint16_t>(total - offset));
    BuildHeader(last, kLtpPacketLast, inFlightId_, fragment);
    BuildHeader(message, kLtpPacketLast, inFlightId_, fragment);
    if (local) {
        // The local host always receives: the message is delivered at once.
        transport_.Send(last);
        busy_ = false;
        ToUserStatus(message, 1);
        return;
    }
    // Set before the send, so that a status arriving before Send returns finds the whole message
    // and not just its last piece.
    sending_ = message;
    transport_.Send(last);
}

void LtpEndpointV2::Status(Packet* packet) {
    if (packet->transportHeader[1] != 0) {
        stack_.tracer().TraceMessage("Unrecognized Command in LtpEndpointV2::Status", kTraceNormal);
        delete packet;
        return;
    }
    // Pieces before the last only leave their mark in the counters; the user hears once per
    // message, when the last piece's status arrives.
    if (packet->transportHeader[2] == kLtpPacketMore) {
        ++fragmentStatuses_;
        if (packet->status != 1) failedFragments_ = true;
        delete packet;
        return;
    }
    if (packet->messageId != inFlightId_)
        stack_.tracer().TraceMessage("Incorrect Msg Id Statused in LtpEndpointV2::Status", kTraceNormal);
    if (fragmentStatuses_ != fragmentsSent_)
        stack_.tracer().TraceMessage("Incorrect Number of Fragments in LtpEndpointV2::Status", kTraceNormal);
    // A message arrives only whole: one lost fragment loses it.
    const std::uint32_t status = (packet->status == 1 && !failedFragments_) ? 1 : 0;
    // The user gets back the whole message. If none is held, the status packet itself is handed
    // on, and for that reason it is deleted only in the other case.
    Packet* message = sending_ ? sending_ : packet;
    if (sending_) delete packet;
    sending_ = nullptr;
    busy_ = false;
    ToUserStatus(message, status);
    // busy_ must be clear by now, or TransmitNext would return at once and the queued messages
    // would stay where they are.
    txChannel_->MessageAvailable().Fire();
}

// Only queues the packet; checks and reassembly run later in the endpoint's own task. With a full
// queue the packet is dropped and the sender is not told.
void LtpEndpointV2::Notify(Packet* packet) {
    if (rxChannel_->count() >= kLtpQueueDepth) {
        stack_.tracer().TraceMessage("Receive Queue Depth exceeded in LtpEndpointV2 - dropping packet", kTraceNormal);
        delete packet;
        return;
    }
    rxChannel_->Put(packet);
}

void LtpEndpointV2::DropReassembly(std::list<Reassembly>::iterator entry) {
    for (Packet* fragment : entry->fragments) delete fragment;
    reassembly_.erase(entry);
}

void LtpEndpointV2::AgeReassemblies() {
    const std::uint64_t now = stack_.clock().clock().Unwrapped();
    for (auto it = reassembly_.begin(); it != reassembly_.end();) {
        // Taken before the entry can be erased, since erasing invalidates its iterator.
        auto next = std::next(it);
        // Age counts from the first fragment, and later ones do not renew it. No timer drives
        // this: Receive calls it, so an old entry stays until another acceptable packet comes in.
        if (now - it->startedMs >= kReassemblyAgeMs) {
            stack_.tracer().TraceMessage("Incomplete message timed out in LtpEndpointV2 - dropped", kTraceNormal);
            DropReassembly(it);
        }
        it = next;
    }
}

void LtpEndpointV2::Receive(Packet* packet) {
    Tracer& tracer = stack_.tracer();
    if (packet->version != version_) {
        tracer.TraceMessage("LtpTransport version mismatch - discarding packet", kTraceNormal);
        delete packet;
        return;
    }
    if (packet->messageType != 0) {
        tracer.TraceMessage("Unsupported msg type in LtpTransport", kTraceNormal);
        delete packet;
        return;
    }
    if (state_ != Bound) {
        tracer.TraceMessage("LtpEndpointV2 not in Bound state - deleting rxed msg", kTraceNormal);
        delete packet;
        return;
    }
    if (packet->packetType != kLtpPacketMore && packet->packetType != kLtpPacketLast) {
        tracer.TraceMessage("Unsupported Packet Type in LtpEndpointV2::Dispatch", kTraceNormal);
        delete packet;
        return;
    }
    // Runs before the search, so that an expired message is not continued and the iterator found
    // below is not erased under it.
    AgeReassemblies();
    auto entry = std::find_if(reassembly_.begin(), reassembly_.end(), [&](const Reassembly& r) {
        return r.address == packet->sourceAddress && r.port == packet->sourcePort && r.messageId == packet->messageId;
    });
    // Fragments must arrive in order, starting at 0. With 0 and 1 held, 2 is expected: a second
    // copy of 1 is ignored, while 3 drops the whole message. Its later fragments then find no
    // entry, fail against 0 and are dropped as well.
    const std::uint16_t expected = entry == reassembly_.end() ? 0 : entry->nextFragment;
    if (entry != reassembly_.end() && packet->fragment < expected) {
        // A repeated fragment of a message being reassembled: the first copy counts.
        delete packet;
        return;
    }
    if (packet->fragment != expected) {
        tracer.TraceMessage("Missing packet fragment in LtpEndpointV2 - message dropped", kTraceNormal);
        if (entry != reassembly_.end()) DropReassembly(entry);
        delete packet;
        return;
    }
    if (packet->packetType == kLtpPacketMore) {
        if (entry == reassembly_.end()) {
            reassembly_.push_back(Reassembly{packet->sourceAddress,
                                             packet->sourcePort,
                                             packet->messageId,
                                             0,
                                             stack_.clock().clock().Unwrapped(),
                                             0,
                                             {}});
            entry = std::prev(reassembly_.end());
        }
        // The entry now owns the packet, and DropReassembly frees it.
        entry->fragments.push_back(packet);
        entry->bytes += packet->payloadLength();
        ++entry->nextFragment;
        return;
    }
    // A last piece with no entry has fragment number 0 here, so it is a complete message and goes
    // up without copying.
    if (entry == reassembly_.end()) {
        if (userReceive_)
            userReceive_->Put(packet);
        else
            delete packet;
        return;
    }
    // Added in 32 bits because a payload length has only 16. With 65000 bytes held, a last piece
    // of 535 still fits, and one of 536 makes 65536 and loses the message.
    const std::uint32_t size = entry->bytes + packet->payloadLength();
    if (size > 0xFFFF) {
        tracer.TraceMessage("Unable to Merge packet fragments in LtpEndpointV2", kTraceNormal);
        DropReassembly(entry);
        delete packet;
        return;
    }
    auto merged = std::make_shared<Bytes>();
    merged->reserve(size);
    // Arrival order is message order, because anything out of sequence was turned away above, so
    // the payloads can simply be appended.
    for (Packet* fragment : entry->fragments)
        merged->insert(merged->end(), fragment->payload(), fragment->payload() + fragment->payloadLength());
    merged->insert(merged->end(), packet->payload(), packet->payload() + packet->payloadLength());
    // Copies the first fragment for its addresses, ports and message id, which must happen before
    // DropReassembly deletes it. That fragment was marked as having more to follow, so the type is
    // changed below.
    auto* message = new Packet(*entry->fragments.front());
    message->SetPayload(std::move(merged), 0, static_cast<std::uint16_t>(size));
    message->packetType = kLtpPacketLast;
    DropReassembly(entry);
    delete packet;
    if (userReceive_)
        userReceive_->Put(message);
    else
        delete message;
}

}  // namespace tkv::proto
