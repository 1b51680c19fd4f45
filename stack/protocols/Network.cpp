/*
 * Carries packets between the transport and the serial link. Send fills in the 12-byte network
 * header, and RoutePacket picks a driver from the routing table. Received frames come in through
 * Notify, which hands them to the transport or back to RoutePacket for forwarding. The driver
 * keeps a sent packet in flight until its status arrives, then passes it up through the network's
 * Status. Ownership moves with the pointer, so code that drops a packet must delete it.
 */
#include "protocols/Network.h"

#include <algorithm>
#include <cstring>

#include "protocols/ProtocolStack.h"
#include "protocols/Transport.h"
#include "trace/Trace.h"

namespace tkv::proto {

Network::Network(ProtocolStack& stack, std::string name, std::uint32_t ownAddress, std::uint16_t overhead)
    : stack_(stack), name_(std::move(name)), ownAddress_(ownAddress), overhead_(overhead) {}

Network::~Network() { routes_.clear(); }

// A route goes in at the front and FindRoute takes the first match, so a newer route hides an
// older one to the same destination.
void Network::AddRoute(std::uint16_t destination, std::uint16_t driverId) {
    routes_.insert(routes_.begin(), Route{destination, driverId});
}

// Removes only the newest match; an older route to the same destination then takes effect again.
void Network::RemoveRoute(std::uint16_t destination) {
    auto it =
        std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) { return r.destination == destination; });
    if (it != routes_.end()) routes_.erase(it);
}

void Network::AddOwnAddress(std::uint32_t address) {
    if (!IsOwnAddress(address)) alsoOwn_.push_back(address);
}

bool Network::IsOwnAddress(std::uint32_t address) const {
    return address == ownAddress_ || std::find(alsoOwn_.begin(), alsoOwn_.end(), address) != alsoOwn_.end();
}

// The result points into routes_, so it is valid only until the table next changes.
const Route* Network::FindRoute(std::uint16_t destination) const {
    for (const Route& route : routes_)
        if (route.destination == destination) return &route;
    return nullptr;
}

LnpNetwork::LnpNetwork(ProtocolStack& stack, std::uint32_t ownAddress)
    : Network(stack, "Lnp", ownAddress, kLnpHeaderLength) {}

void LnpNetwork::Send(Packet* packet) {
    std::uint8_t* h = packet->networkHeader;
    const bool local = packet->destinationAddress == kAddressLocalHost;
    packet->sourceAddress = local ? kAddressLocalHost : static_cast<std::uint16_t>(ownAddress_);
    PutU16(h + 0, packet->sourceAddress);
    PutU16(h + 2, packet->destinationAddress);
    // The length field counts the whole frame: a 14-byte transport header and 100 payload bytes
    // give 14 + 100 + 12 = 126.
    PutU16(h + 4,
           static_cast<std::uint16_t>(packet->transportHeaderLength + packet->payloadLength() + kLnpHeaderLength));
    PutU16(h + 6, sequence_++);
    h[8] = h[9] = 0;
    // Notify compares this byte with 2 on receipt.
    h[10] = 2;
    h[11] = 4;
    // Must be set before RoutePacket, which adds it to the size it checks.
    packet->networkHeaderLength = kLnpHeaderLength;
    if (local) {
        // Flatten copies the header bytes, so it has to follow the writes above. The packet may
        // already be handled and gone when TurnAround returns.
        packet->Flatten();
        stack_.TurnAround(packet);
        return;
    }
    RoutePacket(packet, false);
}

void LnpNetwork::RoutePacket(Packet* packet, bool forwarding) {
    Tracer& tracer = stack_.tracer();
    // A packet of ours that cannot leave comes back as not delivered, so that its endpoint is not
    // left waiting for a status; a frame being forwarded is simply dropped.
    auto fail = [&] {
        if (forwarding) {
            delete packet;
            return;
        }
        // Status calls the transport at once, so a failed send is reported before Send returns.
        packet->status = 0;
        Status(packet);
    };
    const Route* route = FindRoute(packet->destinationAddress);
    if (!route) {
        tracer.TraceMessage(forwarding ? "No entry in LnpNetwork routing table - receive path"
                                       : "No entry in LnpNetwork routing table - transmit path",
                            kTraceNormal);
        fail();
        return;
    }
    Driver* driver = stack_.FindDriver(route->driverId);
    if (!driver) {
        tracer.TraceMessage(
            forwarding ? "Undefined routing destAddress in LnpNetwork" : "Undefined tx destAddress in LnpNetwork",
            kTraceNormal);
        fail();
        return;
    }
    // When forwarding, networkHeaderLength already holds the total length read from the frame.
    // Otherwise the parts are added in 32 bits so that the sum cannot wrap: 65535 + 14 + 12 =
    // 65561 is still seen as too large, where 16 bits would give 25.
    const std::uint32_t size = forwarding ? packet->networkHeaderLength
                                          : std::uint32_t{packet->payloadLength()} + packet->transportHeaderLength +
                                                packet->networkHeaderLength;
    if (size > driver->maxPacketSize()) {
        tracer.TraceMessage(forwarding ? "LnpNetwork unable to route packet too large for driver"
                                       : "LnpNetwork unable to send packet too large for driver",
                            kTraceNormal);
        fail();
        return;
    }
    driver->Send(packet);
}

void LnpNetwork::Notify(Packet* packet) {
    const std::uint8_t* frame = packet->frame();
    const std::uint16_t length = packet->frameLength();
    // The fixed header must be complete before its fields are read.
    if (!frame || length < kLnpHeaderLength) {
        stack_.tracer().TraceMessage("LnpNetwork frame too short - discarding packet", kTraceNormal);
        delete packet;
        return;
    }
    packet->sourceAddress = GetU16(frame + 0);
    packet->destinationAddress = GetU16(frame + 2);
    packet->networkHeaderLength = GetU16(frame + 4);
    // The length field may be smaller than the frame but not larger: in a frame of 130 bytes, 126
    // is accepted, while 8 or 140 is discarded. TkvDriver::Send relies on this when it copies that
    // many bytes.
    if (packet->networkHeaderLength < kLnpHeaderLength || packet->networkHeaderLength > length) {
        stack_.tracer().TraceMessage("LnpNetwork length field exceeds frame - discarding packet", kTraceNormal);
        delete packet;
        return;
    }
    if (frame[10] != 2) stack_.tracer().TraceMessage("LnpNetwork Version Mismatch", kTraceNormal);
    if (!IsOwnAddress(packet->destinationAddress)) {
        RoutePacket(packet, true);
        return;
    }
    if (!transport_) {
        delete packet;
        return;
    }
    transport_->Notify(packet);
}

void LnpNetwork::Status(Packet* packet) {
    // A forwarded frame has no endpoint to report to.
    if (packet->received()) {
        delete packet;
        return;
    }
    if (!transport_) {
        stack_.tracer().TraceMessage("Undefined transport in LnpNetwork::Status member", kTraceNormal);
        delete packet;
        return;
    }
    transport_->Status(packet);
}

Driver::Driver(ProtocolStack& stack, std::string name, std::uint32_t id, std::uint16_t maxPacket)
    : stack_(stack), maxPacket_(maxPacket), name_(std::move(name)), id_(id) {
    stack_.drivers_.push_front(this);
}

// Unlinking here keeps FindDriver from returning a deleted driver, so the stack's list must
// outlive its drivers.
Driver::~Driver() { stack_.drivers_.remove(this); }

TkvDriver::TkvDriver(ProtocolStack& stack, DriverLibrary& library)
    : Driver(stack, "TkvDriver", 1, kMaxPacketSize), library_(library) {}

TkvDriver::~TkvDriver() {
    for (auto& [id, packet] : inFlight_) delete packet;
    inFlight_.clear();
}

void TkvDriver::Send(Packet* packet) {
    const std::uint32_t id = ++counter_;
    // The library gets the full 32-bit id, but the map uses its low 16 bits, as PacketStatus does:
    // id 65537 is stored under key 1.
    const auto key = static_cast<std::uint16_t>(id);
    // An id still in flight 65536 packets later has surely been lost.
    if (auto old = inFlight_.find(key); old != inFlight_.end()) {
        Packet* stale = old->second;
        // Taken out of the map before the status goes up, because the packet then belongs to the
        // layers above.
        inFlight_.erase(old);
        stale->status = 0;
        if (network_)
            network_->Status(stale);
        else
            delete stale;
    }
    // Recorded before the library call, so that even a status arriving during that call finds its
    // packet. The packet is not used after the call for the same reason.
    inFlight_[key] = packet;
    std::uint16_t length = 0;
    if (packet->received()) {
        // Forwarding: the received frame goes out again unchanged, as long as its header says.
        length = packet->networkHeaderLength;
        std::memcpy(transmit_, packet->frame(), length);
    } else {
        // The three parts are laid end to end: with a 14-byte transport header and 100 payload
        // bytes they start at 0, 12 and 26, and length ends at 126. They fit transmit_ because
        // RoutePacket has checked the sum against maxPacketSize, which is the size of this buffer.
        std::memcpy(transmit_, packet->networkHeader, kLnpHeaderLength);
        length = kLnpHeaderLength;
        std::memcpy(transmit_ + length, packet->transportHeader, packet->transportHeaderLength);
        length = static_cast<std::uint16_t>(length + packet->transportHeaderLength);
        if (packet->payloadLength()) std::memcpy(transmit_ + length, packet->payload(), packet->payloadLength());
        length = static_cast<std::uint16_t>(length + packet->payloadLength());
    }
    library_.TXEltPacket(transmit_, length, id);
    stack_.windows().PostClientStatus(0, 1);
}

void TkvDriver::PacketStatus(bool delivered, std::uint32_t packetId) {
    auto it = inFlight_.find(static_cast<std::uint16_t>(packetId));
    // A status for an id that was already reported, purged or replaced is ignored.
    if (it == inFlight_.end()) return;
    Packet* packet = it->second;
    inFlight_.erase(it);
    packet->status = delivered ? 1 : 0;
    if (network_)
        network_->Status(packet);
    else
        delete packet;
}

void TkvDriver::Purge() {
    // Starts from begin() on each pass, since a status may lead to calls that change the map and
    // invalidate a kept iterator.
    while (!inFlight_.empty()) {
        auto it = inFlight_.begin();
        Packet* packet = it->second;
        inFlight_.erase(it);
        packet->status = 0;
        if (network_)
            network_->Status(packet);
        else
            delete packet;
    }
}

}  // namespace tkv::proto
