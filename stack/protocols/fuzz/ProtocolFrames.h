// How a protocol fuzz input reads. Its first byte picks the mode (modulo 4):
// - kModeFrames: a run of frames as the driver hands them up, each a control byte, a big-endian
//   16-bit length (taken modulo 601) and the frame's bytes. The control byte's low two bits say
//   how many clock steps (100 ms each) pass before the frame arrives; bit 2 has a TFTP question
//   that is waiting answered yes, bit 3 answered no.
// - kModeServer, kModeClient: a run of RPC messages, each a control byte, a big-endian 16-bit
//   length (taken modulo 575, one frame's payload at most) and the message's bytes, which the
//   target sends whole from the machine. The low two bits step the clock as above.
//   Server: bits 2-3 pick the port (kServerTo*), bits 4-5 the sender's address (kServerFrom);
//   bit 6 sends the message in two fragments, bit 7 has the driver report the answer lost.
//   Client: bits 2-3 pick the sender's port (kClientFrom*); bit 4 makes a call with a number
//   result first, bit 5 one with a fault list result; an empty message is only the calls;
//   bit 6 has the driver report lost what the client sends meanwhile; bit 7 sends the message in
//   two fragments.
// - kModeHeaders: the rest is one RPC call header and its arguments, or (when its second byte
//   is odd) one reply header and its results, decoded and encoded again.
// Shared by the target and the program that writes its seeds.
#pragma once

#include <cstdint>

namespace tkv::proto::fuzz {

enum Mode : std::uint8_t { kModeFrames = 0, kModeServer = 1, kModeClient = 2, kModeHeaders = 3 };
inline constexpr int kModes = 4;

inline constexpr int kFrameSteps[4] = {0, 1, 5, 40};
inline constexpr std::uint8_t kAnswerYes = 0x04;
inline constexpr std::uint8_t kAnswerNo = 0x08;
inline constexpr std::uint16_t kFrameLengthModulus = 601;
inline constexpr std::uint16_t kMessageLengthModulus = 575;

// Server mode: the call-back programs' ports, then the port lookup's.
enum ServerTo : std::uint8_t { kServerToTkv = 0, kServerToRdt = 1, kServerToLookup = 2, kServerToTkvToo = 3 };
// Modules 1 and 0 of the machine, the local host (127) and an address that is no module (5).
inline constexpr std::uint16_t kServerFrom[4] = {1, 0, 127, 5};
inline constexpr int kServerToShift = 2;
inline constexpr int kServerFromShift = 4;
inline constexpr std::uint8_t kServerInTwo = 0x40;
inline constexpr std::uint8_t kServerAnswerLost = 0x80;

// Client mode: the client's program, the host it calls and the ports its answers come from.
inline constexpr std::uint32_t kClientProgram = 0x20000004;
inline constexpr std::uint16_t kClientHost = 1;
enum ClientFrom : std::uint8_t {
    kClientFromServer = 0,
    kClientFromLookup = 1,
    kClientFromStray = 2,
    kClientFromServerToo = 3
};
inline constexpr int kClientFromShift = 2;
inline constexpr std::uint8_t kCallNumber = 0x10;
inline constexpr std::uint8_t kCallFaults = 0x20;
inline constexpr std::uint8_t kClientSendsLost = 0x40;
inline constexpr std::uint8_t kClientInTwo = 0x80;
inline constexpr std::uint16_t kClientStrayPort = 4200;

}  // namespace tkv::proto::fuzz
