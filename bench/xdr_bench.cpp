// Our coders against rpcgen/libtirpc coders of the same records, timed in the same loop: each row
// prints ours_ns and libtirpc_ns per record and their ratio (below 1.0: ours is faster).
#include "OrvelXdr.hpp"

extern "C" {
#include "reference.h"
}

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace orvelxdr;

namespace {

// Records each coder handles between two clock readings, so that the cost of reading the clock is
// spread over 200 records instead of weighing on each one.
constexpr int kBatch = 200;

// Times both callables in every iteration, one batch of ours and then one of the reference, so
// slow drifts in machine speed fall on both sums. The benchmark's own time column therefore covers
// the two together; the counters hold the separate figures.
template <class Ours, class Ref>
void Compare(benchmark::State& state, Ours ours, Ref ref) {
    using Clock = std::chrono::steady_clock;
    double tOurs = 0, tRef = 0;
    for (auto _ : state) {
        auto a = Clock::now();
        for (int i = 0; i < kBatch; ++i) ours();
        // One reading ends our batch and starts the reference's, so nothing is left untimed
        // between them.
        auto b = Clock::now();
        for (int i = 0; i < kBatch; ++i) ref();
        auto c = Clock::now();
        tOurs += std::chrono::duration<double, std::nano>(b - a).count();
        tRef += std::chrono::duration<double, std::nano>(c - b).count();
    }
    // Records per coder, not both together: 1000 iterations give 200000. The ratio below is taken
    // from the summed times, so it is not an average of per-iteration ratios.
    double n = static_cast<double>(state.iterations()) * kBatch;
    state.counters["ours_ns"] = tOurs / n;
    state.counters["libtirpc_ns"] = tRef / n;
    state.counters["ratio"] = tRef > 0 ? tOurs / tRef : 0;
}

// One record in both forms: ours built by hand, the reference decoded from our bytes.
template <class RefT>
struct Pair {
    XdrCoder coder;
    // Borrowed: the caller's record must outlive this object, as Encode reads it again on every
    // call.
    void* ours;
    size_t oursSize;
    xdrproc_t proc;
    // Starts zeroed so that the reference decoder meets null pointers and allocates its own
    // memory, which the destructor releases through xdr_free.
    RefT ref{};
    std::vector<uint8_t> wire;

    Pair(XdrCoder c, void* record, size_t size, xdrproc_t p)
        : coder(c), ours(record), oursSize(size), proc(p), wire(XdrBufferSize) {
        XdrResult r = XdrEncodeChecked(coder, ours, wire.data());
        if (!r.ok) std::abort();
        // Cut to the bytes really produced, since this size later serves as the input length for
        // both decoders and in the byte count.
        wire.resize(r.used);
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char*>(wire.data()), wire.size(), XDR_DECODE);
        // Decoding our bytes with the reference coder fills ref with the same values and stops the
        // program if that coder refuses them.
        if (!proc(&x, &ref, 0)) std::abort();
        xdr_destroy(&x);
    }
    ~Pair() { xdr_free(proc, reinterpret_cast<char*>(&ref)); }

    void Encode(benchmark::State& state) {
        uint8_t a[XdrBufferSize], b[XdrBufferSize];
        Compare(
            state,
            [&] {
                XdrResult r = XdrEncodeChecked(coder, ours, a);
                benchmark::DoNotOptimize(r);
            },
            [&] {
                XDR x;
                xdrmem_create(&x, reinterpret_cast<char*>(b), sizeof b, XDR_ENCODE);
                benchmark::DoNotOptimize(proc(&x, &ref, 0));
                // Asks for the encoded length, which our coder already returns in its result.
                benchmark::DoNotOptimize(xdr_getpos(&x));
            });
        // The factor 2 is there because both coders encode each record: a 24-byte record counts
        // 200 * 2 * 24 = 9600 bytes per iteration.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch * 2 * wire.size());
    }

    void Decode(benchmark::State& state) {
        std::vector<uint8_t> buffer(wire);
        // The zero tail lies beyond the length given to either decoder; both are told wire.size().
        buffer.resize(XdrBufferSize, 0);
        // Raw storage for one record, as only its size is known here and not its type.
        std::vector<uint8_t> mine(oursSize);
        RefT theirs;
        Compare(
            state,
            [&] {
                std::memset(mine.data(), 0, mine.size());
                XdrResult r = XdrDecodeChecked(coder, mine.data(), buffer.data(), static_cast<uint16_t>(wire.size()));
                benchmark::DoNotOptimize(r);
                // Freeing is inside the timed part on both sides, so the decode figures include
                // allocation and release.
                XdrFreeRecord(coder, mine.data());
            },
            [&] {
                // Needed before each decode: libtirpc allocates only where it finds a null pointer
                // and would otherwise write through whatever value is there.
                std::memset(&theirs, 0, sizeof theirs);
                XDR x;
                xdrmem_create(&x, reinterpret_cast<char*>(buffer.data()), wire.size(), XDR_DECODE);
                benchmark::DoNotOptimize(proc(&x, &theirs, 0));
                xdr_free(proc, reinterpret_cast<char*>(&theirs));
            });
    }
};

// A small status record: a status code of kind 7.
struct StatusRecord {
    StatusCode code{};
    StatusRecord() {
        code.kind = 7;
        code.arm.moduleFaultCodeEx.moduleId = {3, 1};
        code.arm.moduleFaultCodeEx.faultCode = {10, 20, 30};
        code.arm.moduleFaultCodeEx.enumValue = 2;
    }
};

// A large attribute-value sequence: 60 Copy service attributes of every accepted id.
struct AvpRecord {
    CopyServiceAVPSeq seq{};
    AvpRecord() {
        CopyServiceAVP* items = XdrAllocSeq(seq, 60);
        const uint32_t ids[] = {2, 37, 100, 418, 7, 4};
        // The six ids repeat in turn, so each appears ten times. Item 4 has id 7 and gets fault
        // code {4, 5, 6}; item 5 has id 4 and gets the job id {5, 15}.
        for (uint32_t i = 0; i < seq.count; ++i) {
            CopyServiceAVP& a = items[i];
            // Comes before the switch, which picks the arm to fill from the item's attributeId.
            SetAvpId(a, ids[i % 6]);
            switch (a.attributeId) {
                case 2: a.value.arm.serviceId = i; break;
                case 37: a.value.arm.enumValue = i; break;
                case 100: a.value.arm.u16Value = static_cast<uint16_t>(i); break;
                case 418: a.value.arm.boolValue = i & 1; break;
                case 7: {
                    StateReasonEntry& e = a.value.arm.stateReasonEntry;
                    e.enumValue = 3;
                    StateReason* r = XdrAllocSeq(e.stateReasonSeq, 1);
                    r->kind = 1;
                    r->arm.faultCode = {i, i + 1, i + 2};
                    break;
                }
                case 4: {
                    JobId* j = XdrAllocSeq(a.value.arm.attrValue4, 1);
                    *j = {i, i * 3};
                    break;
                }
            }
        }
    }
    ~AvpRecord() { XdrFreeRecord(XdrCopyServiceAVPSeq, &seq); }
};

// A fixed-size report of 119 units.
struct ReportRecord {
    DiagXETestReportData report{};
    ReportRecord() {
        auto* p = reinterpret_cast<uint8_t*>(&report);
        // Bytes step by 7 modulo 256, so item 37 holds 259 - 256 = 3; as 7 is odd, the pattern
        // repeats only after 256 bytes.
        for (size_t i = 0; i < sizeof report; ++i) p[i] = static_cast<uint8_t>(i * 7);
    }
};

// The cast is needed because each generated routine takes a pointer to its own record type, while
// Pair stores the generic xdrproc_t.
#define XPROC(name) reinterpret_cast<xdrproc_t>(xdr_##name)

void BM_XdrStatusCode(benchmark::State& state) {
    StatusRecord r;
    Pair<RefStatusCode> p(XdrStatusCode, &r.code, sizeof r.code, XPROC(RefStatusCode));
    state.range(0) ? p.Decode(state) : p.Encode(state);
}

void BM_XdrCopyServiceAVPSeq(benchmark::State& state) {
    // Declared before the Pair so that it is destroyed after it; the Pair keeps only a pointer to
    // the sequence.
    AvpRecord r;
    Pair<RefCopyServiceAVPSeq> p(XdrCopyServiceAVPSeq, &r.seq, sizeof r.seq, XPROC(RefCopyServiceAVPSeq));
    state.range(0) ? p.Decode(state) : p.Encode(state);
}

void BM_XdrDiagXETestReportData(benchmark::State& state) {
    ReportRecord r;
    Pair<RefDiagXETestReportData> p(XdrDiagXETestReportData, &r.report, sizeof r.report,
                                    XPROC(RefDiagXETestReportData));
    state.range(0) ? p.Decode(state) : p.Encode(state);
}

}  // namespace

// Argument 0 encodes, 1 decodes (and frees).
BENCHMARK(BM_XdrStatusCode)->ArgName("decode")->Arg(0)->Arg(1);
BENCHMARK(BM_XdrCopyServiceAVPSeq)->ArgName("decode")->Arg(0)->Arg(1);
BENCHMARK(BM_XdrDiagXETestReportData)->ArgName("decode")->Arg(0)->Arg(1);
