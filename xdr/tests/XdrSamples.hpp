// Sample records for every coder, built by the generated OrvelXdrSamples.cpp: every union picks
// the arm of the variant asked for, sequences get a few elements near the top and none deep down,
// texts and byte strings a few bytes. Everything is allocated with XdrAllocate, so XdrFree
// releases a sample completely.
#pragma once

// Built without OrvelApiXdr (the fuzz target), the table leaves out the exported coders.
#if defined(ORVELXDR_SAMPLES_INTERNAL_ONLY)
#define ORVELXDR_EXPORTED(coder) nullptr
#include "OrvelXdr.hpp"
#else
#define ORVELXDR_EXPORTED(coder) ::coder
#include "OrvelApiXdr.h"
#include "OrvelXdr.hpp"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvelxdr::samples {

class Sampler {
public:
    explicit Sampler(uint32_t seed) : state_(seed * 2654435761u + 1u) {}

    uint32_t Number(uint32_t v)
    {
        state_ = state_ * 1103515245u + 12345u + v;
        return state_ ^ (state_ >> 13);
    }

    char* Text(uint32_t v, uint16_t max)
    {
        uint32_t n = 1 + (Number(v) % 6);
        if (n > max) n = max;
        auto* t = static_cast<char*>(XdrAllocate(n + 1));
        for (uint32_t i = 0; i < n; ++i) t[i] = static_cast<char>('a' + (Number(v) % 26));
        return t;
    }

    void Bytes(uint8_t** data, uint32_t* count, uint32_t v, uint16_t max)
    {
        uint32_t n = 1 + (Number(v) % 5);
        if (n > max) n = max;
        *count = n;
        *data = static_cast<uint8_t*>(XdrAllocate(n));
        for (uint32_t i = 0; i < n; ++i) (*data)[i] = static_cast<uint8_t>(Number(v));
    }

    uint32_t Count(uint32_t, int depth, uint16_t max)
    {
        uint32_t n = depth < 2 ? 2 : depth < 5 ? 1 : 0;
        return n > max ? max : n;
    }

    bool Present(int depth) { return depth < 3; }

private:
    uint32_t state_;
};

struct SampleType {
    const char* name;
    XdrCoder coder;     // the coder in the coder library
    XdrCoder exported;  // the same coder exported from OrvelApiXdr, or null
    size_t size;        // sizeof the record
    uint32_t variants;  // arms of a union, else 1
    uint32_t minBytes;  // smallest encoding
    bool generated;     // an inline record or union that got a name of its own
    void (*fill)(Sampler& g, void* record, uint32_t variant);
};

extern const SampleType kSampleTypes[];
extern const size_t kSampleTypeCount;

}  // namespace orvelxdr::samples
