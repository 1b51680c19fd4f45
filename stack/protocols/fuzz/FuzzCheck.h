// The protocol fuzz target's check: a broken rule names its line and aborts, so that libFuzzer
// keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define Check(ok)                                                                                   \
    do {                                                                                            \
        if (!(ok)) {                                                                                \
            std::fprintf(stderr, "protocols_fuzz: broken at %s:%d: %s\n", __FILE__, __LINE__, #ok); \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)

namespace tkv::proto::fuzz {

// The modes other than the frames of the line (RpcModes.cpp).
void FuzzRpcServer(const unsigned char* data, std::size_t size);
void FuzzRpcClient(const unsigned char* data, std::size_t size);
void FuzzRpcHeaders(const unsigned char* data, std::size_t size);

}  // namespace tkv::proto::fuzz
