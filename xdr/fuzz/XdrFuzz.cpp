// libFuzzer target: decodes arbitrary bytes with every coder and frees the result. The first two
// bytes pick the coder, the rest is the buffer. A record that decodes must encode again, into no
// more bytes than it was decoded from (fewer when a text held a zero byte), and two frees in a
// row must be harmless.
#include "XdrSamples.hpp"

#include <cstdlib>
#include <cstring>

using namespace orvelxdr;
using namespace orvelxdr::samples;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const SampleType& t = kSampleTypes[(data[0] | (data[1] << 8)) % kSampleTypeCount];
    data += 2;
    size -= 2;
    uint8_t buffer[XdrBufferSize] = {};
    size_t n = size < sizeof buffer ? size : sizeof buffer;
    std::memcpy(buffer, data, n);

    void* record = XdrAllocate(t.size);
    XdrResult d = XdrDecodeChecked(t.coder, record, buffer, static_cast<uint16_t>(n));
    if (d.ok) {
        uint8_t again[XdrBufferSize];
        XdrResult e = XdrEncodeChecked(t.coder, record, again);
        if (!e.ok || e.used > d.used) std::abort();
    }
    XdrFreeRecord(t.coder, record);
    XdrFreeRecord(t.coder, record);
    XdrRelease(record);
    return 0;
}
