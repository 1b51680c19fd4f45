// The serial datalink: frame layout, header bits, sizes, waits and the driver's window messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corbel {

// Header bits 0-1: the frame type.
inline constexpr std::uint8_t kFrameData = 0;
inline constexpr std::uint8_t kFrameAck = 1;
inline constexpr std::uint8_t kFrameNak = 2;
inline constexpr std::uint8_t kFramePing = 3;
inline constexpr std::uint8_t kTypeMask = 0x03;

inline constexpr std::uint8_t kRetransmitBit = 0x04;  // second and third transmission
inline constexpr std::uint8_t kSequenceBit = 0x08;    // the sender's alternating bit
inline constexpr std::uint8_t kEchoBits = kRetransmitBit | kSequenceBit;
inline constexpr std::uint8_t kLengthHighBits = 0x30;  // payload length bits 8-9
inline constexpr std::uint8_t kPingAnswerBit = 0x10;
inline constexpr std::uint8_t kSyncBit = 0x40;

inline constexpr std::uint8_t kPingRequest = 0x03;
inline constexpr std::uint8_t kPingAnswer = 0x13;

inline constexpr std::size_t kMaxPayload = 600;
inline constexpr std::size_t kFrameOverhead = 3;  // header, length byte, check byte
inline constexpr std::size_t kMaxFrame = kMaxPayload + kFrameOverhead;
inline constexpr std::size_t kQueueLimit = 24;
inline constexpr int kMaxTransmissions = 3;
inline constexpr int kLossMissCount = 3;  // loss when the miss count goes above this

// Timers (on the driver's reference clock) and waits, in milliseconds.
inline constexpr std::uint32_t kPingPeriodMs = 4000;
inline constexpr std::uint32_t kPingPeriodMissedMs = 1000;
inline constexpr std::uint32_t kRemainderMs = 1000;
inline constexpr std::uint32_t kQueueWaitMs = 2000;   // queueing and taking the head
inline constexpr std::uint32_t kRemoveWaitMs = 1000;  // removing the head and flushing
inline constexpr std::uint32_t kClockLockWaitMs = 10000;
inline constexpr std::uint32_t kDataTxEmptyWaitMs = 1000;
inline constexpr std::uint32_t kControlTxEmptyWaitMs = 5;
inline constexpr std::uint32_t kPingAnswerPauseMs = 5;
inline constexpr std::uint32_t kLineQuietMs = 10;

// Window messages of the driver.
inline constexpr std::uint32_t WM_DRIVER_STATUS = 1036;       // WM_USER + 12
inline constexpr std::uint32_t WM_DRIVER_PACKET = 1040;       // WM_USER + 16
inline constexpr std::uint32_t WM_CORBEL_RETRANSMITS = 1124;  // to the driver's own window

// WM_DRIVER_STATUS (wParam, lParam).
inline constexpr std::uintptr_t kStatusLink = 0;     // lParam: kLinkLost or kLinkPing
inline constexpr std::uintptr_t kStatusAcked = 1;    // lParam: packet id
inline constexpr std::uintptr_t kStatusDropped = 2;  // lParam: packet id
inline constexpr std::intptr_t kLinkLost = 2;
inline constexpr std::intptr_t kLinkPing = 3;

// The exclusive or of the bytes: the check byte of a data frame is this over header, length
// byte and payload.
inline std::uint8_t Lrc(const std::uint8_t* bytes, std::size_t n) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i) x ^= bytes[i];
    return x;
}

// The header of a data frame carrying `length` payload bytes, with the control bits given.
inline std::uint8_t DataHeader(std::size_t length, std::uint8_t controlBits) {
    return static_cast<std::uint8_t>(((length >> 8) & 0x03) << 4) |
           static_cast<std::uint8_t>(controlBits & (kEchoBits | kSyncBit));
}

// A whole data frame: header, low length byte, payload, check byte. length must be 1..600.
inline std::vector<std::uint8_t> BuildDataFrame(const std::uint8_t* payload, std::size_t length,
                                                std::uint8_t controlBits) {
    std::vector<std::uint8_t> frame;
    frame.reserve(length + kFrameOverhead);
    frame.push_back(DataHeader(length, controlBits));
    frame.push_back(static_cast<std::uint8_t>(length & 0xFF));
    frame.insert(frame.end(), payload, payload + length);
    frame.push_back(Lrc(frame.data(), frame.size()));
    return frame;
}

// The payload length a received header and length byte announce (up to 1023).
inline std::size_t AnnouncedLength(std::uint8_t header, std::uint8_t lengthByte) {
    return static_cast<std::size_t>(lengthByte) | (static_cast<std::size_t>(header & kLengthHighBits) << 4);
}

inline std::uint8_t AckFor(std::uint8_t dataHeader) { return kFrameAck | (dataHeader & kEchoBits); }
inline std::uint8_t NakFor(std::uint8_t dataHeader) { return kFrameNak | (dataHeader & kEchoBits); }
inline std::uint8_t PingAnswerFor(std::uint8_t request) { return kPingAnswer | (request & kEchoBits); }
inline bool IsPingRequest(std::uint8_t header) { return (header & 0x13) == kPingRequest; }

}  // namespace corbel
