// Runs every coder over generated sample records: whatever a slip in the type tables or the
// generator breaks shows up as a record that does not survive encode, decode and encode again, a
// truncated buffer that decodes, or a block that a free leaves behind (the sanitizer build checks
// leaks and double frees).
#include "XdrSamples.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace orvelxdr;
using namespace orvelxdr::samples;

namespace {

// A union with more arms than this has only arms 0 to 127 swept.
constexpr uint32_t kMaxVariants = 128;

// Frees in two steps: XdrFreeRecord has to walk the record with its coder while the record block
// still exists, and only then does XdrRelease give back the block. Running in the destructor, it
// also cleans up when an ASSERT leaves a test body early.
struct Owned {
    explicit Owned(const SampleType& t) : type(t), record(XdrAllocate(t.size)) {}
    ~Owned() {
        XdrFreeRecord(type.coder, record);
        XdrRelease(record);
    }
    const SampleType& type;
    void* record;
};

std::string Label(const SampleType& t, uint32_t v) { return std::string(t.name) + " variant " + std::to_string(v); }

// A fatal ASSERT or a return inside the callback leaves only that callback, so the sweep carries
// on with the next sample.
template <class F>
void ForEachSample(F&& f) {
    for (size_t i = 0; i < kSampleTypeCount; ++i) {
        const SampleType& t = kSampleTypes[i];
        uint32_t variants = t.variants < kMaxVariants ? t.variants : kMaxVariants;
        for (uint32_t v = 0; v < variants; ++v) {
            Owned sample(t);
            // The multiplier exceeds the largest variant, 127, so no two samples share a seed:
            // type 2, variant 5 gets 267. Moving a type in the table changes its generated values.
            Sampler g(static_cast<uint32_t>(i * 131 + v));
            t.fill(g, sample.record, v);
            f(t, v, sample.record);
        }
    }
}

std::vector<uint8_t> Encode(XdrCoder coder, void* record, bool* ok) {
    std::vector<uint8_t> buffer(XdrBufferSize, 0);
    XdrResult r = XdrEncodeChecked(coder, record, buffer.data());
    *ok = r.ok == 1;
    // Trimmed to what was used even when encoding fails, so the result may be partial unless ok is
    // set.
    buffer.resize(r.used);
    return buffer;
}

}  // namespace

TEST(CoderSweep, EverySampleSurvivesEncodeDecodeEncode) {
    size_t checked = 0;
    ForEachSample([&](const SampleType& t, uint32_t v, void* record) {
        bool ok = false;
        std::vector<uint8_t> first = Encode(t.coder, record, &ok);
        ASSERT_TRUE(ok) << Label(t, v) << ": the sample does not encode into 1024 bytes";
        EXPECT_EQ(first.size() % 4, 0u) << Label(t, v);
        EXPECT_GE(first.size(), t.minBytes) << Label(t, v);

        Owned decoded(t);
        std::vector<uint8_t> buffer(first);
        // The zero padding gives the decoder room to run on, so comparing d.used with the unpadded
        // size proves it stops where the encoding ends.
        buffer.resize(XdrBufferSize, 0);
        XdrResult d = XdrDecodeChecked(t.coder, decoded.record, buffer.data());
        ASSERT_EQ(d.ok, 1) << Label(t, v) << ": its own encoding does not decode";
        EXPECT_EQ(d.used, first.size()) << Label(t, v);

        std::vector<uint8_t> second = Encode(t.coder, decoded.record, &ok);
        ASSERT_TRUE(ok) << Label(t, v);
        EXPECT_EQ(first, second) << Label(t, v) << ": decoding changed the record";
        ++checked;
    });
    // Keeps the test from passing when no sample got through.
    EXPECT_GT(checked, 0u);
}

TEST(CoderSweep, ExportedCodersCodeLikeTheLibraryOnes) {
    ForEachSample([&](const SampleType& t, uint32_t v, void* record) {
        if (t.exported == nullptr) return;
        bool ok = false;
        std::vector<uint8_t> ours = Encode(t.coder, record, &ok);
        // Filled with 0xEE so that a byte the exported coder leaves unwritten differs from ours
        // unless ours is 0xEE too.
        std::vector<uint8_t> exported(XdrBufferSize, 0xEE);
        ClientsXdrSupport(t.exported, record, exported.data());
        exported.resize(ours.size());
        EXPECT_EQ(ours, exported) << Label(t, v);

        Owned decoded(t);
        std::vector<uint8_t> buffer(ours);
        buffer.resize(XdrBufferSize, 0);
        EXPECT_EQ(TestDeserialize(t.exported, decoded.record, buffer.data()), 1) << Label(t, v);
        // The destructor of decoded frees the same record again, so this call must leave the
        // record block allocated and fit for another free.
        XdrDeallocate(t.exported, decoded.record, buffer.data());
    });
}

TEST(CoderSweep, EveryTruncatedEncodingFailsAndFreesCleanly) {
    ForEachSample([&](const SampleType& t, uint32_t v, void* record) {
        bool ok = false;
        std::vector<uint8_t> full = Encode(t.coder, record, &ok);
        ASSERT_TRUE(ok) << Label(t, v);
        // Steps by whole units, then by single bytes within the last one: 12 bytes give cuts 0, 4,
        // 8, 9, 10 and 11.
        for (size_t cut = 0; cut < full.size(); cut += (cut + 4 < full.size() ? 4 : 1)) {
            Owned partial(t);
            // The bytes past the cut are still valid data, so only the length argument can make
            // this decode fail.
            XdrResult d = XdrDecodeChecked(t.coder, partial.record, full.data(), static_cast<uint16_t>(cut));
            EXPECT_EQ(d.ok, 0) << Label(t, v) << ": a prefix of " << cut << " of " << full.size() << " bytes decoded";
            EXPECT_LE(d.used, cut) << Label(t, v);
            // A second free of the same record must be harmless.
            XdrFreeRecord(t.coder, partial.record);
        }
    });
}

TEST(CoderSweep, AnEncodeThatDoesNotFitWritesNothingPastTheLimit) {
    ForEachSample([&](const SampleType& t, uint32_t v, void* record) {
        bool ok = false;
        std::vector<uint8_t> full = Encode(t.coder, record, &ok);
        ASSERT_TRUE(ok) << Label(t, v);
        // With nothing encoded, size minus one would wrap to a limit of 65535.
        if (full.empty()) return;
        uint16_t limit = static_cast<uint16_t>(full.size() - 1);
        std::vector<uint8_t> buffer(XdrBufferSize, 0xEE);
        XdrResult r = XdrEncodeChecked(t.coder, record, buffer.data(), limit);
        EXPECT_EQ(r.ok, 0) << Label(t, v);
        EXPECT_LE(r.used, limit) << Label(t, v);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + r.used, full.begin())) << Label(t, v);
        // Starts at r.used rather than at the limit, so a partly written last unit is caught as
        // well.
        for (size_t i = r.used; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xEE) << Label(t, v) << ": byte " << i << " written past the last unit that fit";
    });
}
