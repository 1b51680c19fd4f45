// A handful of composite records against rpcgen's coders of the same records, written
// independently in reference.x. Two directions: our encoding of every sample of a type must
// decode with the reference and re-encode to the same bytes; and any buffer that the reference
// accepts (our encoding with one unit replaced by a random value) must decode with ours to exactly
// what the reference writes back, so a member of the wrong width shows in either direction.
#include "XdrSamples.hpp"

extern "C" {
#include "reference.h"
}

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace orvelxdr;
using namespace orvelxdr::samples;
using Bytes = std::vector<uint8_t>;

namespace {

struct RefType {
    const char* ours;
    xdrproc_t proc;
    size_t size;
};

#define REF(ours, ref) \
    { #ours, reinterpret_cast < xdrproc_t>(xdr_##ref), sizeof(ref) }
const RefType kRefTypes[] = {
    REF(StatusCode, RefStatusCode),
    REF(PlatformVersionStruct, RefPlatformVersionStruct),
    REF(NewRpcUnion, RefNewRpcUnion),
    REF(DiagXETestReportData, RefDiagXETestReportData),
    REF(CopyServiceAVPSeq, RefCopyServiceAVPSeq),
    REF(NVMValue, RefNVMValue),
};

const SampleType* Find(const char* name) {
    for (size_t i = 0; i < kSampleTypeCount; ++i)
        if (std::strcmp(kSampleTypes[i].name, name) == 0) return &kSampleTypes[i];
    return nullptr;
}

// Decodes with the reference and writes the record back; false when the reference refuses it.
bool ReferenceRoundTrip(const RefType& r, const Bytes& in, Bytes* out) {
    std::vector<char> record(r.size, 0);
    Bytes buffer(in);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(buffer.data()), buffer.size(), XDR_DECODE);
    bool ok = r.proc(&x, record.data(), 0);
    u_int used = xdr_getpos(&x);
    xdr_destroy(&x);
    if (ok && used == in.size()) {
        out->assign(XdrBufferSize, 0);
        xdrmem_create(&x, reinterpret_cast<char*>(out->data()), out->size(), XDR_ENCODE);
        ok = r.proc(&x, record.data(), 0);
        out->resize(xdr_getpos(&x));
        xdr_destroy(&x);
    } else {
        ok = false;
    }
    xdr_free(r.proc, record.data());
    return ok;
}

Bytes OurEncode(const SampleType& t, void* record) {
    Bytes buffer(XdrBufferSize, 0);
    XdrResult r = XdrEncodeChecked(t.coder, record, buffer.data());
    EXPECT_EQ(r.ok, 1) << t.name;
    buffer.resize(r.used);
    return buffer;
}

}  // namespace

TEST(Reference, OurEncodingsDecodeWithTheReferenceToTheSameBytes) {
    for (const RefType& r : kRefTypes) {
        const SampleType* t = Find(r.ours);
        ASSERT_NE(t, nullptr) << r.ours;
        for (uint32_t v = 0; v < t->variants * 3; ++v) {
            void* record = XdrAllocate(t->size);
            Sampler g(v + 1);
            t->fill(g, record, v);
            Bytes ours = OurEncode(*t, record);
            Bytes back;
            EXPECT_TRUE(ReferenceRoundTrip(r, ours, &back)) << r.ours << " variant " << v;
            EXPECT_EQ(back, ours) << r.ours << " variant " << v;
            XdrFreeRecord(t->coder, record);
            XdrRelease(record);
        }
    }
}

TEST(Reference, WhatTheReferenceAcceptsDecodesWithOursToTheSameBytes) {
    std::mt19937 rng(99);
    for (const RefType& r : kRefTypes) {
        const SampleType* t = Find(r.ours);
        ASSERT_NE(t, nullptr) << r.ours;
        size_t accepted = 0;
        for (uint32_t v = 0; v < t->variants * 3; ++v) {
            void* record = XdrAllocate(t->size);
            Sampler g(v + 7);
            t->fill(g, record, v);
            Bytes ours = OurEncode(*t, record);
            XdrFreeRecord(t->coder, record);
            XdrRelease(record);
            for (size_t unit = 0; unit + 4 <= ours.size(); unit += 4) {
                Bytes mutated(ours);
                // Small values, values past 16 bits and 16-bit negatives (as a count, only the
                // first can pass, so the reference never allocates much).
                uint32_t value = rng() & 0xFFu;
                switch (rng() % 3) {
                    case 1: value = 0x10000u | (rng() & 0xFFFFu); break;
                    case 2: value = 0xFFFF8000u | (rng() & 0x7FFFu); break;
                }
                for (int b = 0; b < 4; ++b) mutated[unit + b] = static_cast<uint8_t>(value >> (24 - 8 * b));
                Bytes canonical;
                if (!ReferenceRoundTrip(r, mutated, &canonical)) continue;
                ++accepted;
                Bytes buffer(canonical);
                buffer.resize(XdrBufferSize, 0);
                void* mine = XdrAllocate(t->size);
                XdrResult d = XdrDecodeChecked(t->coder, mine, buffer.data());
                EXPECT_EQ(d.ok, 1) << r.ours << " variant " << v << " unit " << unit / 4;
                EXPECT_EQ(d.used, canonical.size()) << r.ours << " variant " << v << " unit " << unit / 4;
                if (d.ok) {
                    EXPECT_EQ(OurEncode(*t, mine), canonical) << r.ours << " variant " << v << " unit " << unit / 4;
                }
                XdrFreeRecord(t->coder, mine);
                XdrRelease(mine);
            }
        }
        EXPECT_GT(accepted, 0u) << r.ours;
    }
}

TEST(Reference, StatusCodeKindSevenIsSevenUnits) {
    RefStatusCode ref{};
    ref.kind = 7;
    Bytes buffer(64, 0);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(buffer.data()), buffer.size(), XDR_ENCODE);
    ASSERT_TRUE(xdr_RefStatusCode(&x, &ref));
    EXPECT_EQ(xdr_getpos(&x), 28u);
    xdr_destroy(&x);

    StatusCode ours{};
    ours.kind = 7;
    XdrResult r = XdrEncodeChecked(XdrStatusCode, &ours, buffer.data());
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.used, 28);
}
