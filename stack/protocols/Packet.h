// The packet in which every transport message or fragment travels through the layers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/Message.h"

namespace tkv::proto {

using Bytes = std::vector<std::uint8_t>;

// Network addresses.
inline constexpr std::uint16_t kAddressEss = 0;
inline constexpr std::uint16_t kAddressIot = 1;
inline constexpr std::uint16_t kAddressUi = 2;
inline constexpr std::uint16_t kAddressPc = 3;
inline constexpr std::uint16_t kAddressPcRemote = 4;
inline constexpr std::uint16_t kAddressLocalHost = 127;

inline constexpr std::uint16_t kLnpHeaderLength = 12;
inline constexpr std::uint16_t kLtpHeaderLength = 14;
inline constexpr std::uint16_t kMaxPacketSize = 600;

// Big-endian helpers for the wire headers.
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// A packet to send carries a view (offset, length) into a payload buffer that it shares with its
// copies and, for fragments, with the other fragments of its message. A received packet carries
// the whole received frame and views its payload inside it. Buffers are freed with the last
// packet that refers to them.
class Packet : public tkv::Message {
public:
    // A received packet, all empty.
    Packet() = default;
    // A packet to send; it takes over the payload.
    Packet(std::uint16_t destination, std::uint16_t sourcePort, std::uint16_t destinationPort, Bytes payload);
    // A second packet with the same addresses, ports, headers and payload (shared).
    Packet(const Packet& other) = default;
    Packet& operator=(const Packet&) = delete;

    // A received packet over a copy of `bytes`.
    static Packet* Received(const std::uint8_t* bytes, std::uint16_t length);

    const std::uint8_t* payload() const { return data_ ? data_->data() + payloadOffset_ : nullptr; }
    std::uint16_t payloadLength() const { return payloadLength_; }
    // The payload as a new vector.
    Bytes PayloadCopy() const;
    // Makes this packet view [offset, offset + length) of `data`.
    void SetPayload(std::shared_ptr<const Bytes> data, std::uint32_t offset, std::uint16_t length);
    const std::shared_ptr<const Bytes>& buffer() const { return data_; }
    std::uint32_t payloadOffset() const { return payloadOffset_; }

    // The received frame (network header first), or null for a packet to send.
    const std::uint8_t* frame() const { return received_ && data_ ? data_->data() : nullptr; }
    std::uint16_t frameLength() const { return received_ && data_ ? static_cast<std::uint16_t>(data_->size()) : 0; }
    bool received() const { return received_; }

    // Turns a packet built for sending into one that looks received: one buffer holding the
    // network header, the transport header and the payload. Used by the local turn-around.
    void Flatten();

    std::uint32_t status = 0;  // 1 delivered, 0 not delivered
    std::uint16_t sourceAddress = 0;
    std::uint16_t destinationAddress = 0;
    std::uint16_t networkHeaderLength = 0;  // 12 once built; on receipt the total length read
    std::uint8_t networkHeader[kLnpHeaderLength] = {};
    std::uint16_t transportHeaderLength = 0;  // 14 once built; on receipt its length field
    std::uint16_t messageId = 0;
    std::uint8_t transportHeader[kLtpHeaderLength] = {};
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    // Fields read from a received transport header.
    std::uint8_t version = 0;
    std::uint8_t messageType = 0;
    std::uint8_t packetType = 0;
    std::uint16_t fragment = 0;

private:
    std::shared_ptr<const Bytes> data_;
    std::uint32_t payloadOffset_ = 0;
    std::uint16_t payloadLength_ = 0;
    bool received_ = false;
};

}  // namespace tkv::proto
