// How a datalink fuzz input reads: a run of pieces, each a control byte and then the bytes that
// arrive on the line together. The control byte says how long the piece is, how many clock steps
// (100 ms each) pass before it arrives, whether the writer runs a pass after it, and whether the
// service PC queues a packet of its own first (so that ACKs from the far end have something to
// acknowledge). Shared by the target and the program that writes its seeds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corbel::fuzz {

inline constexpr std::uint8_t kChunkPass = 0x04;   // a writer pass after the piece
inline constexpr std::uint8_t kChunkQueue = 0x08;  // queue a packet before the piece
inline constexpr int kChunkSteps[4] = {0, 1, 5, 12};
// Piece lengths by the control byte's high nibble; the last takes the rest of the input.
inline constexpr std::size_t kChunkLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 32, 64, 128, 256, SIZE_MAX};
inline constexpr std::uint8_t kChunkRest = 0xF0;

// The control byte of a piece of length index `lengthIndex` after `stepIndex` steps.
inline constexpr std::uint8_t Chunk(int lengthIndex, int stepIndex = 0, std::uint8_t flags = 0) {
    return static_cast<std::uint8_t>((lengthIndex << 4) | (stepIndex & 3) | flags);
}

}  // namespace corbel::fuzz
