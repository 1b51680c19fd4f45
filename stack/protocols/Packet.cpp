/*
 * Builds packets for sending or from received bytes, and turns the first kind into the second for
 * local delivery.
 */
#include "protocols/Packet.h"

#include <algorithm>
#include <cstring>

namespace tkv::proto {

Packet::Packet(std::uint16_t destination, std::uint16_t srcPort, std::uint16_t dstPort, Bytes payload)
    : destinationAddress(destination), sourcePort(srcPort), destinationPort(dstPort) {
    // Read before the payload is moved away, and capped because lengths are 16 bits: 70000 bytes
    // give a view of 65535.
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(payload.size(), 0xFFFF));
    SetPayload(std::make_shared<const Bytes>(std::move(payload)), 0, length);
}

Packet* Packet::Received(const std::uint8_t* bytes, std::uint16_t length) {
    auto* packet = new Packet();
    packet->data_ = std::make_shared<const Bytes>(bytes, bytes + length);
    packet->received_ = true;
    return packet;
}

Bytes Packet::PayloadCopy() const {
    const std::uint8_t* p = payload();
    return p ? Bytes(p, p + payloadLength_) : Bytes();
}

void Packet::SetPayload(std::shared_ptr<const Bytes> data, std::uint32_t offset, std::uint16_t length) {
    data_ = std::move(data);
    payloadOffset_ = offset;
    payloadLength_ = length;
}

void Packet::Flatten() {
    // A new buffer is needed because the old one may be shared with other packets. data_ is
    // replaced only after the copying, as payload() points into it.
    auto frame = std::make_shared<Bytes>();
    frame->reserve(kLnpHeaderLength + transportHeaderLength + payloadLength_);
    frame->insert(frame->end(), networkHeader, networkHeader + kLnpHeaderLength);
    frame->insert(frame->end(), transportHeader, transportHeader + transportHeaderLength);
    if (const std::uint8_t* p = payload()) frame->insert(frame->end(), p, p + payloadLength_);
    data_ = std::move(frame);
    payloadOffset_ = 0;
    // Left as Received leaves them: the payload view and header fields are empty until the frame
    // is parsed.
    payloadLength_ = 0;
    received_ = true;
    sourcePort = destinationPort = 0;
    networkHeaderLength = transportHeaderLength = 0;
}

}  // namespace tkv::proto
