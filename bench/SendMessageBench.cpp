// A cross-thread SendMessage round trip against a bare condition-variable hand-off between the
// same two threads: this thread and one peer thread that owns a window and pumps its queue.
// Both are bound by a thread's wake-up, so they run in alternation, a batch of each per pair,
// and the ratio is the median of the per-pair ratios.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "Ratio.h"
#include "platform/Win.h"

namespace {

constexpr UINT kEcho = WM_USER;             // sent: answers wParam + 1
constexpr UINT kCondVarPeer = WM_USER + 1;  // posted: answer hand-offs until told to stop

// The hand-off reference: request and reply under one mutex, one condition variable each way.
struct HandOff {
    std::mutex lock;
    std::condition_variable request, reply;
    bool requested = false, replied = false, stop = false;

    void Serve() {
        std::unique_lock l(lock);
        for (;;) {
            request.wait(l, [this] { return requested || stop; });
            if (!requested) return;
            requested = false;
            replied = true;
            reply.notify_one();
        }
    }
    void RoundTrip() {
        std::unique_lock l(lock);
        requested = true;
        request.notify_one();
        reply.wait(l, [this] { return replied; });
        replied = false;
    }
    void Stop() {
        {
            std::lock_guard g(lock);
            stop = true;
        }
        request.notify_one();
    }
};

class PeerWindow : public platform::Window {
public:
    HandOff* handOff = nullptr;
    LRESULT onMessage(UINT m, WPARAM w, LPARAM) override {
        if (m == kEcho) return static_cast<LRESULT>(w) + 1;
        if (m == kCondVarPeer) handOff->Serve();
        return 0;
    }
};

// The peer thread, shared by both cases.
class Peer {
public:
    static Peer& Get() {
        static Peer p;
        return p;
    }
    HWND hwnd() const { return hwnd_; }
    HandOff handOff;

private:
    Peer() {
        platform::Event ready(platform::Event::ResetMode::Manual);
        thread_.Start([this, &ready] {
            PeerWindow w;
            w.handOff = &handOff;
            hwnd_ = w.handle();
            ready.Set();
            MSG m;
            while (GetMessage(&m, 0, 0, 0) > 0) DispatchMessage(&m);
        });
        ready.Wait(INFINITE);
    }
    ~Peer() {
        PostThreadMessage(thread_.Id(), WM_QUIT, 0, 0);
        thread_.Join(INFINITE);
    }
    platform::Thread thread_;
    HWND hwnd_ = 0;
};

constexpr int kCallsPerTurn = 100;
constexpr int kPairs = 300;

void BM_SendMessageVsCondVar(benchmark::State& state) {
    Peer& peer = Peer::Get();
    HandOff& h = peer.handOff;
    WPARAM i = 0;
    tkv_bench::Interleaved(
        state, kCallsPerTurn,
        [&](int n, std::string* why) {
            for (int k = 0; k < n; ++k, ++i)
                if (SendMessage(peer.hwnd(), kEcho, i, 0) != static_cast<LRESULT>(i) + 1)
                    return *why = "wrong answer", false;
            return true;
        },
        [&](int n, std::string*) {
            {
                std::lock_guard g(h.lock);
                h.stop = false;
            }
            PostMessage(peer.hwnd(), kCondVarPeer, 0, 0);  // the peer serves hand-offs until stopped
            for (int k = 0; k < n; ++k) h.RoundTrip();
            h.Stop();
            return true;
        });
}

BENCHMARK(BM_SendMessageVsCondVar)->UseManualTime()->Iterations(kPairs);

const int registered = tkv_bench::RegisterPairedRatio(
    "cross-thread SendMessage round trip / condition-variable hand-off", "BM_SendMessageVsCondVar", 2.0);

}  // namespace
