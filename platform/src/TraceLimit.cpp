// The per-kind, per-sender budget of trace lines.
#include "TraceLimit.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::detail {
namespace {

struct Budget {
    std::uint64_t startMs = 0;  // the second it counts
    unsigned written = 0;
    unsigned held = 0;
};

std::uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

struct Budgets {
    std::mutex lock;
    std::map<std::pair<const char*, std::uint64_t>, Budget> byKey;
    std::condition_variable held;  // a line was held back
    bool summarizing = false;      // the summing thread runs
};

std::atomic<bool> heldBack{false};

Budgets& All() {
    static auto* b = new Budgets;  // never destroyed: traces may come during static teardown
    return *b;
}

// Says what each ended second held back and forgets the seconds that are over. Lock held.
bool FlushLocked(Budgets& b, std::uint64_t now) {
    bool pending = false;
    for (auto it = b.byKey.begin(); it != b.byKey.end();) {
        Budget& s = it->second;
        if (now - s.startMs < 1000) {
            pending = pending || s.held > 0;
            ++it;
            continue;
        }
        if (s.held)
            std::fprintf(stderr, "%s (process %llu): %u more dropped in the last second\n", it->first.first,
                         static_cast<unsigned long long>(it->first.second), s.held);
        it = b.byKey.erase(it);
    }
    return pending;
}

// Sums up what is held back once its second is over, whichever thread held it back (a thread's
// own mailbox, the process's, the sending side), so that no count waits for the next line of its
// kind. Started at the first line held back; sleeps while nothing is. Detached: it only ever
// waits, and the process's end takes it with it.
void Summarize(Budgets& b) {
    std::unique_lock l(b.lock);
    for (;;) {
        const std::uint64_t now = NowMs();
        const bool pending = FlushLocked(b, now);
        heldBack.store(pending, std::memory_order_relaxed);
        if (!pending) {
            b.held.wait(l);
            continue;
        }
        std::uint64_t due = UINT64_MAX;
        for (auto& [key, s] : b.byKey)
            if (s.held) due = std::min(due, s.startMs + 1000);
        b.held.wait_for(l, std::chrono::milliseconds(due > now ? due - now : 0));
    }
}

}  // namespace

void TraceLimited(const char* kind, std::uint64_t sender, const char* fmt, ...) {
    Budgets& b = All();
    const std::uint64_t now = NowMs();
    std::lock_guard g(b.lock);
    heldBack.store(FlushLocked(b, now), std::memory_order_relaxed);
    Budget& s = b.byKey[{kind, sender}];
    if (s.written == 0 && s.held == 0) s.startMs = now;
    if (s.written >= kTraceLinesPerSecond) {
        if (s.held++ == 0) {
            if (!b.summarizing) {
                try {
                    std::thread(Summarize, std::ref(b)).detach();
                    b.summarizing = true;
                } catch (const std::system_error&) {
                    // No thread now: a later line held back tries again; the loops that flush
                    // themselves still do.
                }
            } else {
                b.held.notify_one();
            }
        }
        heldBack.store(true, std::memory_order_relaxed);
        return;
    }
    ++s.written;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "%s\n", line);
}

bool FlushTraceSummaries() {
    Budgets& b = All();
    std::lock_guard g(b.lock);
    const bool pending = FlushLocked(b, NowMs());
    heldBack.store(pending, std::memory_order_relaxed);
    return pending;
}

bool TraceLinesHeldBack() { return heldBack.load(std::memory_order_relaxed); }

}  // namespace platform::detail
