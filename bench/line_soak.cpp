// A fault soak of the serial path: the stack started with InitCoreDLL in Local mode, the real
// serial driver on the slave of a pseudo-terminal pair, the machine's end of the datalink on the
// master with no line-rate model. Numbered packets go each way, the PC's through the driver the
// stack loaded, the machine's from the datalink peer, while the peer injects every fault it has
// in turn (dropped and delayed ACKs, a bad check byte, a halved and a duplicated frame, a length
// announced and never sent, a stale ACK) and, every kSilenceEvery packets, a silence long enough
// for the PC to declare the link lost. A fault is armed only once the one before has fired: the
// PC runs ahead of the peer, and two faults on one frame (a halved frame sent twice) are a line
// the one-byte check cannot guard (one in 256 such pairs passes it).
// The driver notifies a relay window instead of the core window: the relay counts the soak's
// packets and their fates and passes everything else on to the core window.
// Each packet is counted as delivered, delivered twice, delivered corrupted, reported lost
// (WM_DRIVER_STATUS 2 at the PC, the peer giving up at the machine) or neither delivered nor
// reported; with the link losses, those recovered (a packet through after them: losses declared
// again before one got through are recovered by it together) and the
// resident memory at the start and every 10^4 packets. A repeat the sync rule lets through is
// counted apart, from the header of the frame that carried it (the peer records the header of
// every frame it delivers and sends): the copy carried the sync bit, or a resynchronisation
// reset both sequence bits between the two copies. The numbers of the packets of every anomaly
// are printed; with TKV_SOAK_JOURNAL set to a file name, every frame each way and every fate is
// written there with its time, for a post-mortem.
// Usage: tkv_line_soak [packets each way]; default TKV_SOAK_PACKETS or 100000. For a post-mortem
// run, TKV_SOAK_FAULTS restricts the faults to some kinds (digits 0 to 7 in the schedule's order,
// LineFaults.h) and TKV_SOAK_FAULT_EVERY sets the PC packets between two faults. Exit status 0
// when every aim holds.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <platform/Messages.h>
#include <platform/Window.h>

#include "Brannoc32.h"
#include "DatalinkPeer.h"
#include "LineFaults.h"
#include "core/CoreApp.h"

namespace {

using tkv_bench::ResidentKb;

using namespace std::chrono;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kIdBase = 0x40000000;  // the soak's packet ids; the stack's are small
constexpr long kSilenceEvery = tkv_bench::LineFaults::kSilenceEvery;
constexpr long kFaultEvery = tkv_bench::LineFaults::kFaultEvery;
constexpr long kRssEvery = 10000;
constexpr std::size_t kPcWindow = 8;  // PC packets queued at once (driver limit 24)
constexpr std::size_t kPeerWindow = 2;

// Packet `seq` of a direction: a marker, the direction, the number, then bytes that follow from
// the number, 8 to 600 in all.
Bytes MakePacket(char direction, std::uint32_t seq) {
    const std::size_t length = 8 + (seq * 37u) % 593u;
    Bytes p(length);
    p[0] = 'S';
    p[1] = 'K';
    p[2] = static_cast<std::uint8_t>(direction);
    for (int i = 0; i < 4; ++i) p[3 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
    for (std::size_t i = 7; i < length; ++i) p[i] = static_cast<std::uint8_t>(seq * 31u + i * 7u);
    return p;
}

// A soak packet's number, or -1 when the bytes are not one; `intact` false when the marker and
// direction hold but the rest is not what that number's packet carries.
long ParsePacket(char direction, const std::uint8_t* bytes, std::size_t n, bool& intact) {
    intact = false;
    if (n < 7 || bytes[0] != 'S' || bytes[1] != 'K' || bytes[2] != direction) return -1;
    std::uint32_t seq = 0;
    for (int i = 0; i < 4; ++i) seq |= static_cast<std::uint32_t>(bytes[3 + i]) << (8 * i);
    const Bytes expected = MakePacket(direction, seq);
    intact = expected.size() == n && std::equal(expected.begin(), expected.end(), bytes);
    return seq;
}

std::FILE* g_journal = nullptr;

void Journal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Journal(const char* format, ...) {
    if (!g_journal) return;
    const auto us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    // One write a line: the peer's thread writes to the same file.
    char line[320];
    const int n = std::snprintf(line, sizeof line, "%lld.%03lld soak ", static_cast<long long>(us / 1000),
                                static_cast<long long>(us % 1000));
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + n, sizeof line - n - 1, format, args);
    va_end(args);
    std::strcat(line, "\n");
    std::fputs(line, g_journal);
}

// A repeat, by the header of the frame that carried the second copy.
enum class Repeat { kNone, kSyncBit, kResynchronised, kUnexplained };

// What became of each packet of a direction.
struct Ledger {
    explicit Ledger(long n, char direction)
        : direction(direction), delivered(n, 0), fate(n, 0), repeat(n, 0), firstResyncs(n, 0) {}
    char direction;
    std::vector<int> delivered;
    std::vector<int> fate;                    // 0 none yet, 1 acknowledged, 2 reported lost
    std::vector<std::uint8_t> repeat;         // the worst Repeat of its later copies
    std::vector<std::uint32_t> firstResyncs;  // resynchronisations before its first copy went
    long corrupted = 0;                       // marker right, contents wrong
    long foreign = 0;                         // not a soak packet at all
    long repeatsOutsideRange = 0;             // a number never sent
    std::vector<long> corruptedSeqs;

    // One delivery; header and resyncs describe the frame that carried it.
    void Deliver(const std::uint8_t* bytes, std::size_t n, long sent, std::uint8_t header, std::uint32_t resyncs) {
        bool intact = false;
        const long seq = ParsePacket(direction, bytes, n, intact);
        if (seq < 0) {
            ++foreign;
            Journal("%c foreign delivery, %zu bytes", direction, n);
            return;
        }
        if (!intact) {
            ++corrupted;
            if (corruptedSeqs.size() < 20) corruptedSeqs.push_back(seq);
            Journal("%c %ld delivered CORRUPTED, %zu bytes, header %02x", direction, seq, n, header);
            return;
        }
        if (seq >= sent) {
            ++repeatsOutsideRange;
            return;
        }
        Repeat kind = Repeat::kNone;
        if (delivered[seq] == 0) {
            firstResyncs[seq] = resyncs;
        } else {
            kind = (header & 0x40)                ? Repeat::kSyncBit
                   : resyncs != firstResyncs[seq] ? Repeat::kResynchronised
                                                  : Repeat::kUnexplained;
            repeat[seq] = std::max(repeat[seq], static_cast<std::uint8_t>(kind));
        }
        ++delivered[seq];
        Journal("%c %ld delivered (header %02x, resyncs %u)%s", direction, seq, header, resyncs,
                kind == Repeat::kNone          ? ""
                : kind == Repeat::kUnexplained ? " REPEAT"
                                               : " repeat by the sync rule");
    }
};

struct Totals {
    long once = 0, twice = 0, twiceSync = 0, twiceResync = 0, lost = 0, lostButDelivered = 0, neither = 0,
         ackedNotDelivered = 0;
    std::vector<long> ackedSeqs, repeatSeqs, neitherSeqs;
};

Totals Tally(const Ledger& l, long sent) {
    Totals t;
    auto note = [](std::vector<long>& seqs, long i) {
        if (seqs.size() < 20) seqs.push_back(i);
    };
    for (long i = 0; i < sent; ++i) {
        const int d = l.delivered[i];
        if (d == 1) ++t.once;
        if (d > 1) {
            switch (static_cast<Repeat>(l.repeat[i])) {
                case Repeat::kSyncBit: ++t.twiceSync; break;
                case Repeat::kResynchronised: ++t.twiceResync; break;
                default:
                    ++t.twice;
                    note(t.repeatSeqs, i);
                    break;
            }
        }
        if (l.fate[i] == 2) ++(d ? t.lostButDelivered : t.lost);
        if (d == 0 && l.fate[i] == 0) {
            ++t.neither;
            note(t.neitherSeqs, i);
        }
        if (d == 0 && l.fate[i] == 1) {
            ++t.ackedNotDelivered;
            note(t.ackedSeqs, i);
        }
    }
    return t;
}

// The PC's soak state, touched on the soak's thread only (the relay runs there).
struct PcSide {
    explicit PcSide(long n) : out(n, 'P'), in(n, 'M'), sentHeader(n, 0), sentResyncs(n, 0) {}
    Ledger out;       // PC to machine: fates from the driver, deliveries from the peer
    Ledger in;        // machine to PC: deliveries here, fates from the peer
    long inSent = 0;  // machine packets queued so far (bounds `in`)
    long fates = 0;
    long outSent = 0;
    // The frame each machine packet last went in, from the peer's record of its transmissions.
    std::vector<std::uint8_t> sentHeader;
    std::vector<std::uint32_t> sentResyncs;
    long losses = 0, recoveries = 0;
    long down = 0;       // losses since the last packet through
    long lostAgain = 0;  // losses declared while the one before had no packet through yet
    void Through() {
        recoveries += down;
        down = 0;
    }
};

PcSide* g_pc = nullptr;
tkv::core::CorbelDriver* g_driver = nullptr;
tkvpeer::DatalinkPeer* g_peer = nullptr;

// Takes in the peer's transmissions so far. A delivery at the PC is the copy the peer sent last:
// the read thread hands it over before the peer's next copy can follow it onto the line.
void TakeTransmissions() {
    for (const tkvpeer::Transmission& t : g_peer->TakeTransmissions()) {
        if (t.packet >= g_pc->sentHeader.size()) continue;
        g_pc->sentHeader[t.packet] = t.header;
        g_pc->sentResyncs[t.packet] = t.resyncs;
    }
}

// The window the driver notifies: the soak's packets and fates stay here, the rest goes on to
// the core window.
class Relay : public platform::Window {
public:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == tkv::core::WM_DRIVER_PACKET && g_pc) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(lParam);
            bool intact = false;
            const long seq = ParsePacket('M', bytes, wParam, intact);
            // The machine's end sends nothing but soak packets: anything else is a frame made up of
            // the line's bytes that passed the one-byte check (it goes on to the stack all the same).
            if (seq < 0) {
                ++g_pc->in.foreign;
                Journal("M foreign delivery, %zu bytes", static_cast<std::size_t>(wParam));
            }
            if (seq >= 0) {
                TakeTransmissions();
                const std::size_t i = static_cast<std::size_t>(seq);
                const bool known = i < g_pc->sentHeader.size();
                g_pc->in.Deliver(bytes, wParam, g_pc->inSent, known ? g_pc->sentHeader[i] : 0,
                                 known ? g_pc->sentResyncs[i] : 0);
                g_pc->Through();
                return 0;
            }
        }
        if (message == tkv::core::WM_DRIVER_STATUS && g_pc) {
            const auto id = static_cast<std::uint32_t>(lParam);
            if (wParam == 0 && lParam == 2) {
                ++g_pc->losses;
                if (g_pc->down > 0) ++g_pc->lostAgain;
                ++g_pc->down;
                Journal("PC link lost");
            }
            if ((wParam == 1 || wParam == 2) && id >= kIdBase) {
                const long seq = static_cast<long>(id - kIdBase);
                if (seq < g_pc->outSent && g_pc->out.fate[seq] == 0) {
                    g_pc->out.fate[seq] = static_cast<int>(wParam);
                    ++g_pc->fates;
                }
                Journal("P %ld %s at the PC", seq, wParam == 1 ? "acknowledged" : "reported lost");
                if (wParam == 1) g_pc->Through();
                return 0;
            }
        }
        return core ? SendMessage(core, message, wParam, lParam) : 0;
    }
    HWND core = 0;
};

Relay* g_relay = nullptr;

// The real driver, told to notify the relay.
class RelayedDriver : public tkv::core::CorbelDriver {
public:
    RelayedDriver() : real_(tkv::core::LoadCorbelink()) { g_driver = this; }
    ~RelayedDriver() override { g_driver = nullptr; }
    int InitializeCorbel(HWND notifyWindow) override {
        g_relay->core = notifyWindow;
        return real_->InitializeCorbel(g_relay->handle());
    }
    int TXEltPacket(const std::uint8_t* bytes, std::uint16_t length, std::uint32_t id) override {
        return real_->TXEltPacket(bytes, length, id);
    }
    int ShutdownCorbel() override { return real_->ShutdownCorbel(); }
    void LibraryEnd() override { real_->LibraryEnd(); }
    int SetSerialPortEx(int open) override { return real_->SetSerialPortEx(open); }
    int SetDatalinkPingEx(int flag) override { return real_->SetDatalinkPingEx(flag); }
    int DialPhoneNumberEx(const char* number) override { return real_->DialPhoneNumberEx(number); }
    int ShowCommConfig() override { return real_->ShowCommConfig(); }
    int ShowAdvancedFeatures() override { return real_->ShowAdvancedFeatures(); }

private:
    std::unique_ptr<tkv::core::CorbelDriver> real_;
};

void Pump() {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

// Serves this thread's windows, calling step each round, until done holds or the bound passes.
bool Serve(const std::function<bool()>& done, milliseconds bound, const std::function<void()>& step) {
    const auto end = steady_clock::now() + bound;
    while (!done()) {
        if (steady_clock::now() > end) return false;
        Pump();
        step();
        std::this_thread::sleep_for(microseconds(200));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long packets = 100000;
    if (const char* env = std::getenv("TKV_SOAK_PACKETS")) packets = std::atol(env);
    if (argc > 1) packets = std::atol(argv[1]);
    if (packets <= 0) {
        std::fprintf(stderr, "usage: %s [packets each way > 0]\n", argv[0]);
        return 2;
    }

    char name[] = "/tmp/tkv-linesoak-XXXXXX";
    const std::string home = ::mkdtemp(name);
    std::filesystem::create_directories(home + "/run");
    std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ::setenv("TKV_HOME", home.c_str(), 1);
    ::setenv("TKV_RUNTIME_DIR", (home + "/run").c_str(), 1);

    if (const char* path = std::getenv("TKV_SOAK_JOURNAL"); path && *path) {
        g_journal = std::fopen(path, "w");
        if (!g_journal) std::fprintf(stderr, "cannot write the journal %s\n", path);
    }
    int status = 1;
    {
        tkvpeer::PeerOptions options;  // no line-rate model
        options.journal = g_journal;
        tkvpeer::DatalinkPeer peer(options);
        g_peer = &peer;
        if (!peer.ok()) {
            std::fprintf(stderr, "no pseudo-terminal: %s\n", peer.error().c_str());
            return 1;
        }
        std::ofstream(home + "/tkvsetup32.ini")
            << "[TKVCORE]\nCancelCommDlg=1\nConnectionType=0\nLocalPort=0\n[COMPORTS]\nCOM1=" << peer.slavePath()
            << "\n[PATHSET]\ncsvPath=" << home << "/\n";

        PcSide pc(packets);
        g_pc = &pc;
        Relay relay;
        g_relay = &relay;
        platform::Window client;
        tkv::core::CoreHooks hooks;
        hooks.makeDriver = [] { return std::make_unique<RelayedDriver>(); };
        tkv::core::SetCoreHooks(hooks);
        SetClientWindowHandle(client.handle());
        if (InitCoreDLL(0, 0, 0) != 1 || TKVConnectionType() != 0 || !g_driver) {
            std::fprintf(stderr, "no Local start over a pseudo-terminal\n");
            return 1;
        }

        std::vector<long> rss{ResidentKb()};
        std::printf("packets each way: %ld; VmRSS at the start: %ld kB\n", packets, rss[0]);
        std::fflush(stdout);
        const auto start = steady_clock::now();
        std::size_t outcomesSeen = 0;
        long faults = 0;
        tkv_bench::LineFaults schedule(peer);
        if (const char* kinds = std::getenv("TKV_SOAK_FAULTS")) schedule.SetKinds(kinds);
        long faultEvery = kFaultEvery;
        if (const char* every = std::getenv("TKV_SOAK_FAULT_EVERY"); every && std::atol(every) > 0)
            faultEvery = std::atol(every);
        peer.SetFaultReport([&](const std::string& line) {
            schedule.Fired();
            Journal("fault fired: %s", line.c_str());
        });
        int silences = 0;
        bool silent = false;
        steady_clock::time_point silentSince;
        long silencesUnrecovered = 0;
        long lossesAtSilence = 0;

        // Takes in what the peer delivered and the fates of its own packets.
        auto observe = [&] {
            for (const tkvpeer::Delivery& d : peer.TakeDeliveries()) {
                pc.out.Deliver(d.payload.data(), d.payload.size(), pc.outSent, d.header, d.resyncs);
                pc.Through();
            }
            for (bool acked : peer.SendOutcomesFrom(outcomesSeen)) {
                const long seq = static_cast<long>(outcomesSeen++);
                if (seq < pc.inSent) pc.in.fate[seq] = acked ? 1 : 2;
                Journal("M %ld %s at the machine", seq, acked ? "acknowledged" : "given up");
            }
            if (silent && (pc.losses > lossesAtSilence || steady_clock::now() - silentSince > seconds(15))) {
                if (pc.losses == lossesAtSilence) ++silencesUnrecovered;
                peer.SetSilent(false);
                silent = false;
            }
        };
        // One fault of the schedule, in turn.
        auto inject = [&] {
            std::string what;
            if (!schedule.ArmNext(&what)) return false;  // the last one has not fired yet
            ++faults;
            Journal("fault %ld armed (%s)", faults - 1, what.c_str());
            return true;
        };
        bool faultDue = false;
        auto sendSome = [&] {
            while (pc.outSent < packets && pc.outSent - pc.fates < static_cast<long>(kPcWindow) && !silent) {
                const long seq = pc.outSent;
                if (seq > 0 && seq % kSilenceEvery == 0 && silences < seq / kSilenceEvery) {
                    ++silences;
                    std::printf("%ld packets each way after %.0f s\n", seq,
                                duration<double>(steady_clock::now() - start).count());
                    std::fflush(stdout);
                    lossesAtSilence = pc.losses;
                    silent = true;
                    silentSince = steady_clock::now();
                    peer.SetSilent(true);
                    return;
                }
                if (seq > 0 && seq % faultEvery == 0) faultDue = true;
                if (faultDue && inject()) faultDue = false;
                if (seq > 0 && seq % kRssEvery == 0) {
                    rss.push_back(ResidentKb());
                    std::printf("VmRSS after %ld packets each way: %ld kB\n", seq, rss.back());
                    // The running counts; packets still under way count as neither delivered nor reported.
                    const double sofar = duration<double>(steady_clock::now() - start).count();
                    for (const Ledger* l : {&pc.out, &pc.in}) {
                        const Totals t = Tally(*l, l == &pc.out ? pc.outSent : pc.inSent);
                        std::printf(
                            "  %.0f s %c: once %ld, repeats %ld (sync bit %ld, resync %ld), corrupted %ld,"
                            " lost %ld (+%ld delivered), acked not delivered %ld, neither %ld\n",
                            sofar, l->direction, t.once, t.twice, t.twiceSync, t.twiceResync, l->corrupted, t.lost,
                            t.lostButDelivered, t.ackedNotDelivered, t.neither);
                    }
                    std::printf("  link losses %ld, recovered %ld\n", pc.losses, pc.recoveries);
                    std::fflush(stdout);
                }
                const Bytes p = MakePacket('P', static_cast<std::uint32_t>(seq));
                ++pc.outSent;
                Journal("P %ld queued", seq);
                g_driver->TXEltPacket(p.data(), static_cast<std::uint16_t>(p.size()),
                                      kIdBase + static_cast<std::uint32_t>(seq));
            }
            while (pc.inSent < packets && pc.inSent < pc.outSent + 8 && peer.PendingSends() < kPeerWindow) {
                Journal("M %ld queued", pc.inSent);
                peer.Send(MakePacket('M', static_cast<std::uint32_t>(pc.inSent)));
                ++pc.inSent;
            }
        };

        // Every packet sent and its fate known; a bound of 2 s a packet at worst.
        const bool finished = Serve(
            [&] {
                return pc.outSent == packets && pc.inSent == packets && pc.fates == packets &&
                       outcomesSeen == static_cast<std::size_t>(packets) && !silent;
            },
            milliseconds(2000) * (packets + 100),
            [&] {
                observe();
                sendSome();
            });
        // Late deliveries: a quiet second.
        Serve([] { return false; }, seconds(1), observe);
        rss.push_back(ResidentKb());
        const double took = duration<double>(steady_clock::now() - start).count();

        const Totals out = Tally(pc.out, pc.outSent);
        const Totals in = Tally(pc.in, pc.inSent);
        const tkvpeer::PeerStats stats = peer.Stats();
        auto row = [](const char* what, long a, long b) { std::printf("  %-52s %9ld %9ld\n", what, a, b); };
        std::printf("\n%s in %.1f s (%ld faults, %d silences)\n",
                    finished ? "finished" : "NOT FINISHED within its bound", took, faults, silences);
        std::printf("  %-52s %9s %9s\n", "", "PC->mach", "mach->PC");
        row("sent", pc.outSent, pc.inSent);
        row("delivered once", out.once, in.once);
        row("delivered twice or more", out.twice, in.twice);
        row("  apart: repeats carried with the sync bit", out.twiceSync, in.twiceSync);
        row("  apart: repeats after a resynchronisation", out.twiceResync, in.twiceResync);
        row("delivered corrupted", pc.out.corrupted, pc.in.corrupted);
        row("not a soak packet / a number never sent", pc.out.foreign + pc.out.repeatsOutsideRange,
            pc.in.foreign + pc.in.repeatsOutsideRange);
        row("reported lost, not delivered", out.lost, in.lost);
        row("reported lost, delivered all the same (ACKs lost)", out.lostButDelivered, in.lostButDelivered);
        row("acknowledged, never delivered", out.ackedNotDelivered, in.ackedNotDelivered);
        row("neither delivered nor reported", out.neither, in.neither);
        std::printf(
            "  link losses at the PC %ld (%ld declared again before a packet got through), "
            "recovered %ld, silences without a loss %ld\n",
            pc.losses, pc.lostAgain, pc.recoveries, silencesUnrecovered);
        std::printf("  peer: %d frames refused, %d ACKs refused, %d NAKs, %d duplicates swallowed\n",
                    stats.protocolErrors, stats.acksRefused, stats.naks, stats.duplicates);
        auto seqs = [](const char* what, char direction, const std::vector<long>& list) {
            if (list.empty()) return;
            std::printf("  %s %c:", what, direction);
            for (long seq : list) std::printf(" %ld", seq);
            std::printf("\n");
        };
        seqs("acknowledged, never delivered", 'P', out.ackedSeqs);
        seqs("acknowledged, never delivered", 'M', in.ackedSeqs);
        seqs("repeats outside the sync rule", 'P', out.repeatSeqs);
        seqs("repeats outside the sync rule", 'M', in.repeatSeqs);
        seqs("delivered corrupted", 'P', pc.out.corruptedSeqs);
        seqs("delivered corrupted", 'M', pc.in.corruptedSeqs);
        seqs("neither delivered nor reported", 'P', out.neitherSeqs);
        seqs("neither delivered nor reported", 'M', in.neitherSeqs);
        std::printf("  VmRSS kB:");
        for (long kb : rss) std::printf(" %ld", kb);
        std::printf(" (start, every %ld packets, end)\n", kRssEvery);

        // Memory flat after the first 10^4 packets: within 1 MiB of the sample taken there.
        bool flat = true;
        for (std::size_t i = 2; i < rss.size(); ++i) flat = flat && rss[i] <= rss[1] + 1024;
        const bool aims = finished && out.twice == 0 && in.twice == 0 && pc.out.corrupted == 0 &&
                          pc.in.corrupted == 0 && out.neither == 0 && in.neither == 0 && out.ackedNotDelivered == 0 &&
                          in.ackedNotDelivered == 0 && silencesUnrecovered == 0 && pc.recoveries == pc.losses && flat;
        std::printf("aims %s\n", aims ? "met" : "NOT met");
        status = aims ? 0 : 1;

        peer.SetFaultReport(nullptr);
        TerminateTKVCore();
        SetClientWindowHandle(0);
        g_pc = nullptr;
        g_relay = nullptr;
        g_peer = nullptr;
    }
    if (g_journal) std::fclose(g_journal);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}
