// Writes the datalink fuzz target's seed corpus into a directory: the frames the datalink tests
// feed (whole, split small, corrupted, announcing too much or nothing), ACKs for the packets the
// service PC queues, pings, and silences long enough for the timers.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "datalink/Datalink.h"
#include "fuzz/DatalinkChunks.h"

using namespace corbel;
using namespace corbel::fuzz;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Frame(std::size_t n, std::uint8_t bits, std::uint8_t seed = 1) {
    Bytes payload(n);
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(seed + i * 7);
    return BuildDataFrame(payload.data(), n, bits);
}

// The bytes as pieces of `lengthIndex`, the first after `steps`.
Bytes Pieces(const Bytes& bytes, int lengthIndex, int steps = 0, std::uint8_t flags = 0) {
    Bytes out;
    const std::size_t n = kChunkLengths[lengthIndex];
    for (std::size_t i = 0; i < bytes.size(); i += n) {
        out.push_back(Chunk(lengthIndex, i == 0 ? steps : 0, flags));
        for (std::size_t k = i; k < bytes.size() && k < i + n; ++k) out.push_back(bytes[k]);
    }
    return out;
}

Bytes Rest(const Bytes& bytes, int steps = 0, std::uint8_t flags = 0) {
    Bytes out{static_cast<std::uint8_t>(kChunkRest | (steps & 3) | flags)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: datalink_fuzz_seeds DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    std::vector<Bytes> seeds;
    Bytes bad = Frame(3, 0x0C, 9);
    bad.back() ^= 0x5A;
    const Bytes over601{0x20, 0x59}, over1023{0x30, 0xFF}, zero{0x00, 0x00};
    seeds.push_back(Rest(Frame(1, 0x00)));
    seeds.push_back(Rest(Frame(600, 0x00, 0x3C)));
    seeds.push_back(Rest(Frame(3, 0x04)));
    seeds.push_back(Rest(over601));
    seeds.push_back(Rest(over1023));
    seeds.push_back(Rest(bad));
    seeds.push_back(Rest({0x83}));
    // Split anywhere: a byte at a time, nine at a time.
    seeds.push_back(Pieces(Frame(40, 0x40), 1, 0, kChunkPass));
    seeds.push_back(Pieces(Frame(40, 0x40), 9));
    // Announced nothing, then a second of silence, then a frame.
    seeds.push_back(Cat({Rest(zero), Rest(Frame(1, 0x00), 3)}));
    // Half a frame, the remainder timer, then the whole one.
    seeds.push_back(
        Cat({Pieces(Bytes(Frame(20, 0x40).begin(), Frame(20, 0x40).begin() + 10), 8), Rest(Frame(20, 0x40), 3)}));
    // The sequence: sync, then alternating, a repeat, and the sync again.
    seeds.push_back(Cat({Pieces(Frame(5, 0x40), 8, 0, kChunkPass), Pieces(Frame(5, 0x08), 8, 0, kChunkPass),
                         Pieces(Frame(5, 0x08), 8, 0, kChunkPass), Pieces(Frame(5, 0x00), 8, 0, kChunkPass),
                         Rest(Frame(5, 0x40))}));
    // Packets of ours, ACKed in turn, a stale ACK, a NAK, an ACK too late, pings both ways.
    seeds.push_back(Cat({Pieces({}, 0, 0, kChunkQueue | kChunkPass), Pieces({0x01}, 1, 0, kChunkPass),
                         Pieces({}, 0, 0, kChunkQueue | kChunkPass), Pieces({0x01}, 1, 0, kChunkPass),
                         Pieces({0x09}, 1, 0, kChunkPass), Pieces({0x02}, 1, 0, kChunkPass),
                         Pieces({}, 0, 3, kChunkQueue | kChunkPass), Pieces({0x0D}, 1, 3, kChunkPass),
                         Pieces({0x03}, 1, 0, kChunkPass), Pieces({0x13}, 1, 0, kChunkPass)}));
    // Silence until the link is lost with packets waiting, then the far end again.
    seeds.push_back(Cat({Pieces({}, 0, 0, kChunkQueue | kChunkPass), Pieces({}, 0, 3, kChunkQueue | kChunkPass),
                         Pieces({}, 0, 3, kChunkPass), Pieces({}, 0, 3, kChunkPass), Pieces({}, 0, 3, kChunkPass),
                         Pieces({}, 0, 3, kChunkPass), Pieces({0x13}, 1, 0, kChunkPass), Rest(Frame(7, 0x40))}));
    // A data frame and an ACK in one piece, crossing.
    seeds.push_back(
        Cat({Pieces({}, 0, 0, kChunkQueue | kChunkPass), Rest(Cat({Frame(12, 0x40), {0x01}}), 0, kChunkPass)}));
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream f(dir + "/seed-" + std::to_string(i), std::ios::binary);
        f.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    }
    return 0;
}
