// The client library's relay thread across processes: 1000 results that a manager process (the
// relay peer) posts at once, fetched one by one over local RPC and sent to one window on another
// thread, against what the relay cannot do without: 1000 bare fetch calls over the same
// transport plus 1000 cross-thread sends, in alternation in the same run (per call: one run of
// 1000). Every delivery is checked: none lost, none out of order.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "Helpers.h"
#include "PeerProcess.h"
#include "Ratio.h"
#include "SelvaneThread.h"
#include "TrellanRelay.h"
#include "TrellanRpcInterface.h"
#include "TrellanStubs.h"
#include "platform/Win.h"

namespace {

constexpr unsigned kResults = 1000;
constexpr UINT kReplyMessage = WM_USER + 77;

// Counts deliveries on a thread of its own and checks each carries the next number.
class Counter {
public:
    Counter()
        : window_([this](UINT m, WPARAM, LPARAM l) {
              if (m != kReplyMessage) return LRESULT{0};
              const std::uint32_t value = l ? *reinterpret_cast<const std::uint32_t*>(l) : ~0u;
              std::lock_guard g(lock_);
              if (value != next_) inOrder_ = false;
              ++next_;
              if (next_ >= target_) cv_.notify_all();
              return LRESULT{1};
          }) {}
    HWND hwnd() const { return window_.hwnd(); }
    void Expect(unsigned n) {
        std::lock_guard g(lock_);
        next_ = 0;
        target_ = n;
        inOrder_ = true;
    }
    bool WaitAll() {
        std::unique_lock l(lock_);
        return cv_.wait_for(l, std::chrono::seconds(60), [this] { return next_ >= target_; }) && inOrder_ &&
               next_ == target_;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    unsigned next_ = 0, target_ = 0;
    bool inOrder_ = true;
    testing_platform::WindowThread window_;
};

class RelayRig {
public:
    static RelayRig& Get() {
        static RelayRig rig;
        return rig;
    }
    bool ok = false;
    std::shared_ptr<platform::rpc::RpcClient> client;
    std::unique_ptr<selvane::SelvaneThread> relay;
    std::unique_ptr<testing_platform::PeerProcess> peer;
    std::unique_ptr<Counter> counter;

private:
    RelayRig() {
        // The peer shares this process's runtime directory (inherited): the relay thread's
        // mailbox is there.
        peer = std::make_unique<testing_platform::PeerProcess>(std::vector<std::string>{}, TKV_RELAY_PEER);
        if (!peer->Started() || peer->Command("ping") != "ok") {
            std::fprintf(stderr, "relay bench: the relay peer did not start\n");
            return;
        }
        client = std::make_shared<platform::rpc::RpcClient>(trellan::TrellanRpcInterface());
        relay = std::make_unique<selvane::SelvaneThread>([this] { return client; });
        counter = std::make_unique<Counter>();
        ok = relay->Start();
    }
};

// The relay's run: the peer posts kResults results at once; every one reaches the window.
bool RelayRun(RelayRig& rig, const std::string& post, std::string* why) {
    rig.counter->Expect(kResults);
    if (rig.peer->Command(post) != "ok " + std::to_string(kResults)) return *why = "post failed", false;
    if (!rig.counter->WaitAll()) return *why = "results lost or out of order", false;
    return true;
}

// The reference: what the relay cannot do without, kResults fetches over the same connection
// and kResults sends to the same window.
bool FetchesAndSends(RelayRig& rig, std::string* why) {
    trellan::ReplyRecord record{};
    for (unsigned i = 0; i < kResults; ++i) {
        bool fetched = true;
        if (trellan::TrellanFetchReply(*rig.client, record, 0, &fetched) != platform::rpc::Status::Ok)
            return *why = "fetch failed", false;
        std::uint32_t value = 0;
        benchmark::DoNotOptimize(SendMessage(rig.counter->hwnd(), WM_USER + 78, 0, reinterpret_cast<LPARAM>(&value)));
    }
    return true;
}

// Both sides wait on other threads' and the peer's wake-ups, whose time swings with the host's
// load: they run in alternation and the ratio is the median of the per-pair ratios.
void BM_RelayThousandPostedResultsVsFetchesAndSends(benchmark::State& state) {
    RelayRig& rig = RelayRig::Get();
    if (!rig.ok) return state.SkipWithError("no relay rig");
    const std::string post = "post " + std::to_string(rig.relay->Id()) + " " + std::to_string(kResults) + " " +
                             std::to_string(rig.counter->hwnd()) + " " + std::to_string(kReplyMessage);
    tkv_bench::Interleaved(
        state, 1,
        [&](int n, std::string* why) {
            for (int k = 0; k < n; ++k)
                if (!RelayRun(rig, post, why)) return false;
            return true;
        },
        [&](int n, std::string* why) {
            for (int k = 0; k < n; ++k)
                if (!FetchesAndSends(rig, why)) return false;
            return true;
        });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kResults);
}
BENCHMARK(BM_RelayThousandPostedResultsVsFetchesAndSends)
    ->UseManualTime()
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);

const int registered = tkv_bench::RegisterPairedRatio(
    "relay: 1000 results posted at once, fetched and sent / 1000 bare fetches + 1000 cross-thread sends",
    "BM_RelayThousandPostedResultsVsFetchesAndSends", 1.5);

}  // namespace
