// Cross-process PostThreadMessage through the mailboxes against a bare Unix datagram socket doing
// the same between the same two processes: this one and the platform tests' peer program.
//
// One way: a burst of posts to the peer's counting thread, which answers the last one. Round
// trip: a post to the peer's reflecting thread, which posts it straight back. The references
// send the same 32-byte datagrams to a plain socket the peer reads on a plain thread. A thread's
// wake-up bounds both sides, so each pair runs in alternation, a batch of each per pair, and the
// ratio is the median of the per-pair ratios. The peer runs in this process's runtime directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "PeerProcess.h"
#include "Ratio.h"
#include "platform/Win.h"

namespace {

constexpr UINT kBenchPost = WM_USER + 0x200;
constexpr std::uint32_t kBurst = 200;

sockaddr_un Address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

class Peer {
public:
    static Peer* Get() {
        static Peer p;
        return p.ok_ ? &p : nullptr;
    }
    DWORD reflector = 0, counter = 0;
    int bare = -1;  // this side's reference socket, bound
    sockaddr_un bareTo{};

    ~Peer() {
        if (bare >= 0) close(bare);
    }

private:
    Peer() {
        const std::string dir = platform::RuntimeDirectory();
        if (dir.empty() || !peer_.Started()) return;
        auto r = testing_platform::PeerProcess::Words(peer_.Command("reflector"));
        auto c = testing_platform::PeerProcess::Words(peer_.Command("counter"));
        const std::string peerSocket = dir + "/bench-peer", ownSocket = dir + "/bench-own";
        if (r.size() != 1 || c.size() != 1 || peer_.Command("bare " + peerSocket) != "ok") return;
        reflector = static_cast<DWORD>(std::stoul(r[0]));
        counter = static_cast<DWORD>(std::stoul(c[0]));
        bareTo = Address(peerSocket);
        bare = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un own = Address(ownSocket);
        if (bare < 0 || bind(bare, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) return;
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);  // this thread's queue, for the answers
        // The answers are posts of the peer: this program takes them.
        platform::SetThreadForeignPostFilter([](const MSG&, DWORD) { return true; });
        ok_ = true;
    }
    platform::Window mailboxOpener_;  // a window opens this process's mailbox
    testing_platform::PeerProcess peer_;
    bool ok_ = false;
};

struct Datagram {
    std::uint32_t kind, value;
    std::uint32_t pad[6];
};
static_assert(sizeof(Datagram) == 32);

bool WaitAnswer(MSG* m) { return GetMessage(m, 0, kBenchPost, kBenchPost) > 0; }

bool MailboxBurst(Peer* p, std::string* why) {
    const DWORD me = GetCurrentThreadId();
    MSG m;
    for (std::uint32_t i = 0; i < kBurst; ++i)
        if (!PostThreadMessage(p->counter, kBenchPost, me, kBurst)) return *why = "post failed", false;
    if (!WaitAnswer(&m) || m.lParam != static_cast<LPARAM>(kBurst)) return *why = "wrong answer", false;
    return true;
}

bool BareDatagramBurst(Peer* p, std::string* why) {
    Datagram d{2, kBurst, {}};
    for (std::uint32_t i = 0; i < kBurst; ++i)
        if (sendto(p->bare, &d, sizeof d, 0, reinterpret_cast<sockaddr*>(&p->bareTo), sizeof p->bareTo) != sizeof d)
            return *why = "sendto failed", false;
    Datagram answer{};
    if (recv(p->bare, &answer, sizeof answer, 0) != sizeof answer || answer.value != kBurst)
        return *why = "wrong answer", false;
    return true;
}

bool MailboxRoundTrip(Peer* p, LPARAM i, std::string* why) {
    MSG m;
    if (!PostThreadMessage(p->reflector, kBenchPost, GetCurrentThreadId(), i)) return *why = "post failed", false;
    if (!WaitAnswer(&m) || m.lParam != i) return *why = "wrong answer", false;
    return true;
}

bool BareDatagramRoundTrip(Peer* p, std::uint32_t i, std::string* why) {
    Datagram d{1, i, {}};
    if (sendto(p->bare, &d, sizeof d, 0, reinterpret_cast<sockaddr*>(&p->bareTo), sizeof p->bareTo) != sizeof d)
        return *why = "sendto failed", false;
    Datagram answer{};
    if (recv(p->bare, &answer, sizeof answer, 0) != sizeof answer || answer.value != d.value)
        return *why = "wrong answer", false;
    return true;
}

void BM_MailboxBurstVsBareDatagram(benchmark::State& state) {
    Peer* p = Peer::Get();
    if (!p) return state.SkipWithError("no peer");
    tkv_bench::Interleaved(
        state, 5,
        [&](int n, std::string* why) {
            for (int k = 0; k < n; ++k)
                if (!MailboxBurst(p, why)) return false;
            return true;
        },
        [&](int n, std::string* why) {
            for (int k = 0; k < n; ++k)
                if (!BareDatagramBurst(p, why)) return false;
            return true;
        });
    state.SetItemsProcessed(state.iterations() * 5 * kBurst);
}

void BM_MailboxRoundTripVsBareDatagram(benchmark::State& state) {
    Peer* p = Peer::Get();
    if (!p) return state.SkipWithError("no peer");
    std::uint32_t i = 0;
    tkv_bench::Interleaved(
        state, 50,
        [&](int n, std::string* why) {
            for (int k = 0; k < n; ++k)
                if (!MailboxRoundTrip(p, static_cast<LPARAM>(++i), why)) return false;
            return true;
        },
        [&](int n, std::string* why) {
            for (int k = 0; k < n; ++k)
                if (!BareDatagramRoundTrip(p, ++i, why)) return false;
            return true;
        });
}

BENCHMARK(BM_MailboxBurstVsBareDatagram)->UseManualTime()->Iterations(200);
BENCHMARK(BM_MailboxRoundTripVsBareDatagram)->UseManualTime()->Iterations(200);

const int registeredBurst = tkv_bench::RegisterPairedRatio(
    "cross-process PostThreadMessage burst / bare datagram burst", "BM_MailboxBurstVsBareDatagram", 2.0);
const int registeredRoundTrip = tkv_bench::RegisterPairedRatio(
    "cross-process PostThreadMessage round trip / bare datagram round trip", "BM_MailboxRoundTripVsBareDatagram", 2.0);

}  // namespace
