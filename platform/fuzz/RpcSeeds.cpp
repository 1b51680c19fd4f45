// Writes the RPC fuzz target's seed corpus into a directory: a request of every procedure of the
// test interface with the values the tests send, and the malformed ones the tests refuse.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "RpcTestInterface.h"
#include "platform/RpcWire.h"

using namespace platform::rpc;
using namespace testing_platform::rpc_test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rpc_fuzz_seeds DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    const wire::Table table(TestInterface());
    std::vector<std::vector<std::uint8_t>> seeds;
    auto add = [&](std::uint16_t proc, const std::vector<Value>& v) {
        std::vector<std::uint8_t> r;
        if (wire::EncodeRequest(table, proc, v, &r)) seeds.push_back(r);
    };
    for (const Procedure& p : TestInterface().procedures) {
        std::vector<Value> v(p.params.size());
        for (std::size_t k = 0; k < p.params.size(); ++k) {
            if (p.params[k].kind == Kind::Bytes) v[k].bytes.assign(p.params[k].size, 0x5A);
            if (p.params[k].kind == Kind::String) v[k].text = "abc";
            if (p.params[k].kind == Kind::Enum16) v[k].number = kEnum16Max;
            if (p.params[k].kind == Kind::Long) v[k].number = 4294967295LL;
        }
        add(p.number, v);
        if (p.number == kKinds) {
            v[4].text.clear();
            v[13].text.assign(kStringMax - 1, 's');
            add(p.number, v);
        }
    }
    // Spoilt copies of the first Kinds request: a string without terminator, an enum16 too big,
    // a length one long.
    std::vector<std::uint8_t> k = seeds[1];
    auto spoilt = k;
    spoilt[1068] = 'd';
    seeds.push_back(spoilt);
    spoilt = k;
    spoilt[36] = 0x80;
    seeds.push_back(spoilt);
    spoilt = k;
    spoilt[26] += 1;
    spoilt.push_back(0);
    seeds.push_back(spoilt);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream f(dir + "/seed-" + std::to_string(i), std::ios::binary);
        f.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    }
    return 0;
}
