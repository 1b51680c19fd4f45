// Writes the protocol fuzz target's seed corpus into a directory, each seed led by its mode byte.
// Frames: the ones the protocol tests build: a small message, a message in fragments, the port
// lookup's GETPORT call, and TFTP read, write, data, ACK and error packets with good names and
// names that try to leave the directory. Server: the call-backs the call-back tests make, with
// and without credentials and verifiers, from the machine and from elsewhere, every routine of
// the table, and lookups of the call-back programs. Client: calls, the lookup's answer and
// replies (accepted, with a verifier, denied, refused, for another call, in two fragments), and
// sends reported lost. Headers: those calls and replies alone.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BackToBack.h"
#include "protocols/fuzz/ProtocolFrames.h"
#include "protocols/Rpc.h"
#include "protocols/Tftp.h"
#include "protocols/Transport.h"
#include "services/CallbackServer.h"
#include "services/ServiceMessages.h"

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

// One message of the RPC modes: control byte, length, bytes.
void AppendMessage(Bytes& input, std::uint8_t control, const Bytes& message) { Append(input, message, control); }

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A call header: AUTH_NULL both ways, or an AUTH_UNIX-like credential with a verifier body.
Bytes CallHeader(std::uint32_t xid, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                 bool auth = false) {
    Bytes h = U32({xid, 0, 2, program, version, procedure});
    if (auth) return Concat(h, U32({1, 20, 0, 4, 0x61626364, 0, 0, 3, 8, 0x01020304, 0x05060708}));
    return Concat(h, U32({0, 0, 0, 0}));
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
    Append(in,
           MakeFrame(1, 3, 2001, 111, kLtpPacketLast, 1, 0,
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
    for (Bytes& seed : seeds) seed.insert(seed.begin(), kModeFrames);

    // Server: call-backs to TKV_PROGRAM (to 0) and RDT_PROGRAM (to 1), lookups (to 2); senders by
    // bits 4-5 (0: module 1, 2: the local host, 3: an address that is no module).
    const std::uint32_t kTkv = tkv::svc::kTkvProgram, kRdt = tkv::svc::kRdtProgram;
    struct Callback {
        std::uint32_t routine;
        Bytes args;
    };
    const Callback callbacks[] = {{4, U32({1, 2, 3, 5, 1, 9})},
                                  {27, U32({1, 2})},
                                  {301, U32({4, 0})},
                                  {305, U32({4, 0})},
                                  {414, U32({6})},
                                  {401, U32({6})},
                                  {417, U32({1, 2})},
                                  {296, U32({1, 2, 3, 4, 5})},
                                  {402, U32({7})},
                                  {2, {}},
                                  {0, {}},
                                  {28, U32({1, 2})},
                                  {28, U32({1})},
                                  {39, U32({1, 2, 3, 4})},
                                  {301, U32({4, 3, 1, 2})},
                                  {290, U32({5, 1, 2, 3})},
                                  {303, U32({4, 2, 0, 1, 7, 0, 2, 8})},
                                  {1, U32({1, 2})}};
    std::vector<Bytes> modeSeeds;
    in.clear();
    std::uint32_t xid = 100;
    for (const Callback& c : callbacks) {
        AppendMessage(in, 0, Concat(CallHeader(xid++, kTkv, 1, c.routine), c.args));
        AppendMessage(in, 1 << kServerToShift, Concat(CallHeader(xid++, kRdt, 1, c.routine, true), c.args));
    }
    modeSeeds.push_back(in);
    in.clear();
    AppendMessage(in, 0, Concat(CallHeader(1, kTkv, 2, 27), U32({1, 2})));                      // version 2
    AppendMessage(in, 3 << kServerFromShift, Concat(CallHeader(2, kTkv, 1, 27), U32({1, 2})));  // not the machine
    AppendMessage(in, 2 << kServerFromShift, Concat(CallHeader(3, kTkv, 1, 4), U32({1, 2, 3, 5, 1, 9})));
    AppendMessage(in, 1 << kServerToShift, Concat(CallHeader(4, kTkv, 1, 27), U32({1, 2})));  // wrong program
    AppendMessage(in, 1, Concat(CallHeader(5, kRdt, 1, 4, true), U32({1, 2, 3, 5, 1, 9})));
    AppendMessage(in, kServerInTwo, Concat(CallHeader(7, kTkv, 1, 303, true), U32({4, 2, 0, 1, 7, 0, 2, 8})));
    AppendMessage(in, kServerAnswerLost, Concat(CallHeader(8, kTkv, 1, 2), {}));
    AppendMessage(in, 0, U32({6, 1, 0, 0, 0, 0}));  // a reply
    modeSeeds.push_back(in);
    in.clear();
    for (std::uint32_t program : {kTkv, kRdt, 0x20000099u})
        AppendMessage(
            in, 2 << kServerToShift,
            Concat(CallHeader(xid++, kRpcBindProgram, kRpcBindVersion, kRpcBindProcedure), U32({program, 1, 17, 0})));
    AppendMessage(in, (2 << kServerToShift) | (3 << kServerFromShift),
                  Concat(CallHeader(xid++, kRpcBindProgram, kRpcBindVersion, kRpcBindProcedure, true), U32({kTkv, 1})));
    modeSeeds.push_back(in);
    // Every routine of the call-back table, with arguments of zeros and of ones, 30 to a seed.
    std::size_t rows = 0;
    const tkv::svc::CallbackRow* table = tkv::svc::CallbackTable(&rows);
    for (std::uint32_t fill : {0u, 1u}) {
        in.clear();
        for (std::size_t i = 0; i < rows; ++i) {
            AppendMessage(in, fill ? 1 << kServerToShift : 0,
                          Concat(CallHeader(xid++, fill ? kRdt : kTkv, 1, table[i].routine),
                                 U32({fill, fill, fill, fill, fill, fill})));
            if (i % 30 == 29 || i + 1 == rows) {
                modeSeeds.push_back(in);
                in.clear();
            }
        }
    }
    for (Bytes& seed : modeSeeds) seed.insert(seed.begin(), kModeServer);
    seeds.insert(seeds.end(), modeSeeds.begin(), modeSeeds.end());

    // Client: the stack's xids count from 0: the first call takes 0, its lookup 1, the next calls
    // 2, 3 and on. The lookup's answer "1.0.0.16" names port 4096.
    auto text = [](const std::string& t) {
        Bytes b = U32({static_cast<std::uint32_t>(t.size())});
        b.insert(b.end(), t.begin(), t.end());
        while (b.size() % 4) b.push_back(0);
        return b;
    };
    const std::uint8_t fromLookup = kClientFromLookup << kClientFromShift;
    modeSeeds.clear();
    in.clear();
    AppendMessage(in, kCallNumber | kCallFaults | fromLookup, Concat(U32({0, 1, 0, 0, 0, 0}), text("1.0.0.16")));
    AppendMessage(in, kCallNumber, Concat(U32({0, 1, 0, 0, 0, 0}), U32({42})));
    AppendMessage(in, 0, Concat(U32({2, 1, 0, 1, 8, 0x11223344, 0x55667788, 0}), U32({1, 7, 8, 2, 1, 5})));
    AppendMessage(in, 0, U32({3, 1, 1, 0, 2, 2}));                          // denied
    AppendMessage(in, kCallNumber | kCallFaults, U32({4, 1, 0, 0, 0, 1}));  // refused
    AppendMessage(in, 0, Concat(U32({9, 1, 0, 0, 0, 0}), U32({5})));        // another xid
    AppendMessage(in, 3, Concat(U32({5, 1, 0, 0, 0, 0}), U32({0, 0})));     // after a time-out
    modeSeeds.push_back(in);
    in.clear();
    AppendMessage(in, kCallNumber | kCallFaults | fromLookup, Concat(U32({0, 1, 0, 0, 0, 0}), text("1.0.0.0")));
    AppendMessage(in, kCallNumber | fromLookup, Concat(U32({1, 1, 1, 1, 0, 0}), text("x")));
    AppendMessage(in, kCallNumber | (kClientFromStray << kClientFromShift), Concat(U32({2, 1, 0, 0, 0, 0}), U32({3})));
    AppendMessage(in, 3, {});
    AppendMessage(in, 3 | kCallFaults, {});
    modeSeeds.push_back(in);
    // A lookup lost on the way (call 0 takes xid 0, its lookup 1); then calls 1 (xid 2, its lookup
    // 3) and 2 (xid 4); the reply to 1 sends 2, lost on the way, then 3 (xid 5), lost too.
    in.clear();
    AppendMessage(in, kCallNumber | kClientSendsLost, {});
    AppendMessage(in, kCallNumber | kCallFaults | fromLookup, Concat(U32({3, 1, 0, 0, 0, 0}), text("1.0.0.16")));
    AppendMessage(in, kCallNumber | kClientSendsLost, Concat(U32({2, 1, 0, 0, 0, 0}), U32({9})));
    AppendMessage(in, kCallNumber | kClientSendsLost, {});
    modeSeeds.push_back(in);
    // The lookup's answer and a reply, each in two fragments.
    in.clear();
    AppendMessage(in, kCallNumber | fromLookup | kClientInTwo, Concat(U32({1, 1, 0, 0, 0, 0}), text("1.0.0.16")));
    AppendMessage(in, kClientInTwo, Concat(U32({0, 1, 0, 1, 4, 7, 0}), U32({77})));
    modeSeeds.push_back(in);
    for (Bytes& seed : modeSeeds) seed.insert(seed.begin(), kModeClient);
    seeds.insert(seeds.end(), modeSeeds.begin(), modeSeeds.end());

    // Headers: calls (even second byte) and replies (odd).
    for (const Bytes& call : {CallHeader(1, kTkv, 1, 27), CallHeader(2, kRdt, 1, 4, true),
                              Concat(CallHeader(3, kRpcBindProgram, 3, 3), U32({kTkv, 1}))})
        seeds.push_back(Concat({kModeHeaders, 0}, call));
    for (const Bytes& reply :
         {U32({1, 1, 0, 0, 0, 0, 42}), U32({2, 1, 0, 1, 8, 1, 2, 0}), U32({3, 1, 1, 0, 2, 2}), U32({4, 0, 2})})
        seeds.push_back(Concat({kModeHeaders, 1}, reply));

    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream f(dir + "/seed-" + std::to_string(i), std::ios::binary);
        f.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    }
    return 0;
}
