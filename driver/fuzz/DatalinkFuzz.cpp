// libFuzzer target: the bytes of a line through the datalink's receive machine, in pieces the
// input chooses, with the driver's clock stepped and the writer run between them, while the
// service PC sends packets of its own. What must hold:
// - a payload handed up is one the line carried whole: a data header, its length, those bytes
//   and a matching check byte, in that order in what was fed;
// - the receive machine never gets stuck: after a second of silence it waits for a header again
//   and nothing is left in the input queue;
// - every byte the driver writes is a control byte of the protocol or a frame of one of its own
//   packets, correctly checked;
// - every packet queued is reported exactly once, acknowledged or dropped, and acknowledged only
//   after it went on the line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "fuzz/DatalinkChunks.h"
#include "tests/DatalinkFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace corbel;
using namespace corbel::fuzz;

// Stops the run on a broken rule, naming the line of the rule.
#define Check(ok)                                                                          \
    do {                                                                                   \
        if (!(ok)) {                                                                       \
            std::fprintf(stderr, "datalink_fuzz: broken at line %d: %s\n", __LINE__, #ok); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

class Harness : public corbel::test::DatalinkTest {
public:
    void TestBody() override {}

    void Run(const std::uint8_t* data, std::size_t size) {
        Make(kLocal);
        driver->SetMonitor(true);
        std::size_t at = 0;
        while (at < size) {
            const std::uint8_t control = data[at++];
            Step(kChunkSteps[control & 3]);
            if (control & kChunkQueue) Queue();
            const std::size_t n = std::min(kChunkLengths[control >> 4], size - at);
            Bytes piece(data + at, data + at + n);
            at += n;
            fed_.insert(fed_.end(), piece.begin(), piece.end());
            port.Feed(piece);
            PollBounded();
            if (control & kChunkPass) Pass();
            CheckWrites();
        }
        // A second of silence (and a pass, for any answer still due): the machine is ready for a
        // new frame and holds nothing back. A clock step fires one timer, so the remainder timer
        // may come up to two steps late behind the ACK and ping timers.
        Step(13);
        PollBounded();
        Pass();
        CheckWrites();
        Check(driver->ReceiveState() == 0);
        Check(port.input.empty());
        for (const Bytes& p : notify.packets) Check(CarriedWhole(p));
        driver.reset();  // reports whatever is still queued as dropped
        std::map<std::intptr_t, int> reports;
        for (const auto& s : notify.TakeStatuses()) {
            if (s.w == kStatusAcked) {
                Check(sent_.count(s.l) == 1);
                ++reports[s.l];
            } else if (s.w == kStatusDropped) {
                ++reports[s.l];
            } else {
                Check(s.w == kStatusLink && (s.l == kLinkLost || s.l == kLinkPing));
            }
        }
        Check(reports.size() == queued_);
        for (const auto& [id, count] : reports)
            Check(id >= 1 && id <= static_cast<std::intptr_t>(queued_) && count == 1);
    }

private:
    static Bytes PayloadOf(std::uint32_t id) {
        Bytes p(1 + id % 37);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(id * 31 + i);
        return p;
    }

    void Queue() {
        const std::uint32_t id = static_cast<std::uint32_t>(++queued_);
        const Bytes p = PayloadOf(id);
        driver->QueuePacket(p.data(), p.size(), id);
    }

    // Polls until the machine takes nothing more; it takes at least one byte a time, so it stops.
    void PollBounded() {
        std::size_t polls = 0;
        while (driver->Poll()) Check(++polls <= fed_.size());
        const int state = driver->ReceiveState();
        Check(state >= 0 && state <= 3);
    }

    void CheckWrites() {
        for (const Bytes& w : port.TakeWrites()) {
            Check(!w.empty());
            if (w.size() == 1) {
                const std::uint8_t b = w[0];
                const bool ackOrNak = (b & ~(kTypeMask | kEchoBits)) == 0 &&
                                      ((b & kTypeMask) == kFrameAck || (b & kTypeMask) == kFrameNak);
                const bool ping = b == kPingRequest || (b & ~kEchoBits) == kPingAnswer;
                Check(ackOrNak || ping);
                continue;
            }
            Check(w.size() >= 1 + kFrameOverhead && w.size() <= kMaxFrame);
            Check((w[0] & kTypeMask) == kFrameData && (w[0] & 0x80) == 0);
            const std::size_t n = AnnouncedLength(w[0], w[1]);
            Check(n + kFrameOverhead == w.size() && w.back() == Lrc(w.data(), w.size() - 1));
            const Bytes payload(w.begin() + 2, w.end() - 1);
            bool ours = false;
            for (std::uint32_t id = 1; id <= queued_ && !ours; ++id)
                if (PayloadOf(id) == payload) {
                    ours = true;
                    sent_.insert(id);
                }
            Check(ours);
        }
    }

    bool CarriedWhole(const Bytes& p) const {
        const std::size_t n = p.size();
        if (n == 0 || n > kMaxPayload || fed_.size() < n + kFrameOverhead) return false;
        for (std::size_t i = 0; i + n + kFrameOverhead <= fed_.size(); ++i) {
            const std::uint8_t* f = fed_.data() + i;
            if ((f[0] & kTypeMask) != kFrameData || AnnouncedLength(f[0], f[1]) != n) continue;
            if (!std::equal(p.begin(), p.end(), f + 2)) continue;
            if (Lrc(f, n + 2) == f[n + 2]) return true;
        }
        return false;
    }

    Bytes fed_;
    std::size_t queued_ = 0;
    std::set<std::intptr_t> sent_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Harness harness;
    harness.Run(data, size);
    return 0;
}
