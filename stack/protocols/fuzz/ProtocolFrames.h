// How a protocol fuzz input reads: a run of frames as the driver hands them up, each a control
// byte, a big-endian 16-bit length (taken modulo 601) and the frame's bytes. The control byte's
// low two bits say how many clock steps (100 ms each) pass before the frame arrives; bit 2 has a
// TFTP question that is waiting answered yes, bit 3 answered no. Shared by the target and the
// program that writes its seeds.
#pragma once

#include <cstdint>

namespace tkv::proto::fuzz {

inline constexpr int kFrameSteps[4] = {0, 1, 5, 40};
inline constexpr std::uint8_t kAnswerYes = 0x04;
inline constexpr std::uint8_t kAnswerNo = 0x08;
inline constexpr std::uint16_t kFrameLengthModulus = 601;

}  // namespace tkv::proto::fuzz
