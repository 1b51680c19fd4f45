// Writes the protocol fuzz target's seed corpus into a directory: the frames the protocol tests
// build: a small message, a message in fragments, the port lookup's GETPORT call, and TFTP read,
// write, data, ACK and error packets with good names and names that try to leave the directory.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BackToBack.h"
#include "protocols/fuzz/ProtocolFrames.h"
#include "protocols/Tftp.h"
#include "protocols/Transport.h"

using namespace tkv::proto;
using namespace tkv::proto::test;
using namespace tkv::proto::fuzz;

namespace {

void Append(Bytes& input, const Bytes& frame, std::uint8_t control = 0) {
  input.push_back(control);
  input.push_back(static_cast<std::uint8_t>(frame.size() >> 8));
  input.push_back(static_cast<std::uint8_t>(frame.size()));
  input.insert(input.end(), frame.begin(), frame.end());
}

Bytes U32(std::initializer_list<std::uint32_t> words) {
  Bytes out;
  for (std::uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(w >> s));
  return out;
}

Bytes Tftp(std::uint16_t opcode, const std::string& a, const std::string& b = "") {
  Bytes p{static_cast<std::uint8_t>(opcode >> 8), static_cast<std::uint8_t>(opcode)};
  p.insert(p.end(), a.begin(), a.end());
  p.push_back(0);
  if (!b.empty()) {
    p.insert(p.end(), b.begin(), b.end());
    p.push_back(0);
  }
  return p;
}

Bytes Block(std::uint16_t opcode, std::uint16_t number, const Bytes& data = {}) {
  Bytes p{static_cast<std::uint8_t>(opcode >> 8), static_cast<std::uint8_t>(opcode),
          static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

Bytes ToTftp(const Bytes& payload, std::uint16_t port = kTftpPort) {
  return MakeFrame(1, 3, 2000, port, kLtpPacketLast, 0, 0, payload);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: protocols_fuzz_seeds DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  std::vector<Bytes> seeds;
  Bytes in;
  Append(in, MakeFrame(1, 3, 5000, 5000, kLtpPacketLast, 0, 0, {1, 2, 3}));
  seeds.push_back(in);
  // Three fragments of one message, then the same with the middle one repeated and one lost.
  in.clear();
  for (std::uint16_t f = 0; f < 3; ++f)
    Append(in, MakeFrame(1, 3, 5000, 5000, f == 2 ? kLtpPacketLast : kLtpPacketMore, 7, f, Pattern(574, f + 1)));
  seeds.push_back(in);
  in.clear();
  Append(in, MakeFrame(1, 3, 5000, 4096, kLtpPacketMore, 8, 0, Pattern(574, 1)));
  Append(in, MakeFrame(1, 3, 5000, 4096, kLtpPacketMore, 8, 1, Pattern(574, 2)));
  Append(in, MakeFrame(1, 3, 5000, 4096, kLtpPacketMore, 8, 1, Pattern(574, 2)));
  Append(in, MakeFrame(1, 3, 5000, 4096, kLtpPacketLast, 8, 3, Pattern(10, 3)), 3);
  seeds.push_back(in);
  // GETPORT of program 0x20000001 version 1 over the port lookup: AUTH_NULL, then AUTH_UNIX.
  in.clear();
  Append(in, MakeFrame(1, 3, 2001, 111, kLtpPacketLast, 0, 0,
                       U32({1, 0, 2, 100000, 2, 3, 0, 0, 0, 0, 0x20000001, 1, 17, 0})));
  Append(in, MakeFrame(1, 3, 2001, 111, kLtpPacketLast, 1, 0,
                       U32({2, 0, 2, 100000, 2, 3, 1, 20, 0, 4, 0x61626364, 0, 0, 0, 0, 0, 0, 0x20000001, 1, 17, 0})));
  Append(in, MakeFrame(1, 3, 2001, 111, kLtpPacketLast, 2, 0, U32({3, 0, 2, 100000, 2, 0, 0, 0, 0, 0})));
  seeds.push_back(in);
  // TFTP: a read and its ACKs; a write, its data and an error; names that try to leave.
  in.clear();
  Append(in, ToTftp(Tftp(kTftpReadRequest, "remote.bin", "octet")));
  Append(in, ToTftp(Block(kTftpAck, 1), 4096));
  Append(in, ToTftp(Block(kTftpAck, 2), 4096));
  seeds.push_back(in);
  in.clear();
  Append(in, ToTftp(Tftp(kTftpWriteRequest, "new.bin", "octet")));
  Append(in, ToTftp(Block(kTftpData, 1, Pattern(512)), 4096));
  Append(in, ToTftp(Block(kTftpData, 2, Pattern(3)), 4096));
  Append(in, ToTftp(Tftp(kTftpWriteRequest, "remote.bin", "netascii")), kAnswerYes);
  Append(in, ToTftp(Block(kTftpData, 1, Pattern(9)), 4096), kAnswerYes);
  Append(in, ToTftp(Block(kTftpError, 0, {'x', 0}), 4096));
  seeds.push_back(in);
  for (const char* name : {"../escape.bin", "/tmp/escape.bin", "out/secret", "out\\secret", "xfer/../../e",
                           "..\\..\\e", "./out/new.bin", ""}) {
    in.clear();
    Append(in, ToTftp(Tftp(kTftpWriteRequest, name, "octet")), kAnswerYes);
    Append(in, ToTftp(Block(kTftpData, 1, Pattern(20)), 4096), kAnswerYes);
    Append(in, ToTftp(Tftp(kTftpReadRequest, name, "octet")), 1);
    seeds.push_back(in);
  }
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream f(dir + "/seed-" + std::to_string(i), std::ios::binary);
    f.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
  }
  return 0;
}
