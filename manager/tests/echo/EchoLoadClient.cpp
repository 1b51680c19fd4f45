// EchoLoadClient: a client program of the interface manager for the load tests and benchmarks.
// It calls the manager as a diagnostic program does (the stubs, a relay thread whose message
// loop receives the relay messages and fetches each record) many times in a row, one call
// outstanding, and checks every answer the echo build sends back (EchoRows.h): it must come on
// the row's relay message and kind, name this client's window and the call's reply message, and
// carry this process's id and the call's sequence number.
//
// Driven line by line on standard input (PeerProcess), each command answering one line:
//   pid                   this process
//   run forward ROW N     N calls of EchoRows()[ROW], each waiting for its answer:
//                         "ok calls=N answered=A lost=L foreign=F disorder=D refused=R us=T
//                         max=M" (M: the longest round trip of one call, in microseconds)
//                         (lost: no answer within the time-out, which ends the run; foreign:
//                         another process's id; disorder: its own id, another call's number or
//                         another request's header; refused: a call the manager did not take)
//   run ping N            N times two TrellanPing round trips, the forward and the fetch every
//                         call pays: "ok calls=N answered=A ... us=T" likewise
//   send forward ROW N    N calls of the row one after the other, none waited for:
//                         "ok sent=S refused=R"
//   collect               waits for the answers of the calls sent and not yet collected, in
//                         their order, and checks each: "ok calls=N answered=A lost=L ..." as run
//   exit
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "EchoRows.h"
#include "RelayThread.h"
#include "OrvelXdr.hpp"
#include "TrellanRoutines.h"
#include "TrellanStubs.h"
#include "platform/Win.h"

namespace {

using namespace trellan;

constexpr auto kAnswerTimeout = std::chrono::seconds(30);

RpcClient& Client() {
    static auto* client = new RpcClient(TrellanRpcInterface());
    return *client;
}

struct Relayed {
    std::uint32_t message = 0;
    std::uint32_t kind = 0;
    bool fetched = false;
    ReplyRecord record{};
};

std::mutex relayLock;
std::condition_variable relayWake;
std::deque<Relayed> relayed;
DWORD relayThread = 0;
HWND relayWindow = 0;

void Relay(const MSG& m) {
    Relayed r;
    r.message = static_cast<std::uint32_t>(m.message);
    r.kind = static_cast<std::uint32_t>(m.wParam);
    bool found = false;
    r.fetched =
        TrellanFetchReply(Client(), r.record, static_cast<std::uint32_t>(m.lParam), &found) == Status::Ok && found;
    {
        std::lock_guard g(relayLock);
        relayed.push_back(r);
    }
    relayWake.notify_all();
}

bool NextRelayed(Relayed* out) {
    std::unique_lock l(relayLock);
    if (!relayWake.wait_for(l, kAnswerTimeout, [] { return !relayed.empty(); })) return false;
    *out = relayed.front();
    relayed.pop_front();
    return true;
}

struct Tally {
    long calls = 0, answered = 0, lost = 0, foreign = 0, disorder = 0, refused = 0;
    long long us = 0, max = 0;
    std::string Line() const {
        return "calls=" + std::to_string(calls) + " answered=" + std::to_string(answered) +
               " lost=" + std::to_string(lost) + " foreign=" + std::to_string(foreign) +
               " disorder=" + std::to_string(disorder) + " refused=" + std::to_string(refused) +
               " us=" + std::to_string(us) + " max=" + std::to_string(max);
    }
};

// Checks one answer against the call it belongs to.
void Check(const echo::EchoRow& row, const Relayed& r, std::uint32_t seq, std::uint32_t replyMessage, Tally& t) {
    const auto pid = static_cast<std::uint32_t>(getpid());
    const auto header = ReadReplyHeader(r.record);
    std::vector<std::uint32_t> carried;
    if (r.fetched && r.kind == row.kind) {
        const std::uint8_t* payload = r.record.data() + kPayloadOffset;
        if (row.kind == 8) {
            orvelxdr::SOAStatus status{};
            if (orvelxdr::XdrDecodeChecked(orvelxdr::XdrSOAStatus, &status, payload, kPayloadSize).ok)
                carried.assign(status.attributeSeq.items, status.attributeSeq.items + status.attributeSeq.count);
            orvelxdr::XdrFreeRecord(orvelxdr::XdrSOAStatus, &status);
        } else {
            orvelxdr::AttributeSeq seqRecord{};
            if (orvelxdr::XdrDecodeChecked(orvelxdr::XdrAttributeSeq, &seqRecord, payload, kPayloadSize).ok)
                carried.assign(seqRecord.items, seqRecord.items + seqRecord.count);
            orvelxdr::XdrFreeRecord(orvelxdr::XdrAttributeSeq, &seqRecord);
        }
    }
    if (carried.size() == 2 && carried[0] != pid) {
        ++t.foreign;
        return;
    }
    const bool own = r.message == row.relayMessage && carried.size() == 2 && carried[1] == seq && header &&
                     header->replyWindow == static_cast<std::uint32_t>(relayWindow) &&
                     header->replyMessage == replyMessage && header->value == kHeaderResult;
    if (own)
        ++t.answered;
    else
        ++t.disorder;
}

std::string RunForward(std::size_t rowIndex, long n) {
    const auto rows = echo::EchoRows();
    if (rowIndex >= rows.size()) return "err no such row";
    const echo::EchoRow& row = rows[rowIndex];
    Tally t;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        ++t.calls;
        const auto callStart = std::chrono::steady_clock::now();
        const auto seq = static_cast<std::uint32_t>(i);
        const std::uint32_t replyMessage = 1 + static_cast<std::uint32_t>(i % 65535);
        std::vector<std::uint32_t> items{static_cast<std::uint32_t>(getpid()), seq};
        orvelxdr::AttributeSeq argument{static_cast<std::uint32_t>(items.size()), items.data()};
        std::uint8_t buffer[kXdrBufferSize] = {};
        orvelxdr::XdrEncodeChecked(orvelxdr::XdrAttributeSeq, &argument, buffer);
        bool taken = false;
        const Status s = TrellanForwardCall(Client(), row.procedure, static_cast<std::uint32_t>(relayWindow),
                                            replyMessage, buffer, row.subOperation, relayThread, &taken);
        if (s != Status::Ok || !taken) {
            ++t.refused;
            continue;
        }
        Relayed r;
        if (!NextRelayed(&r)) {
            ++t.lost;
            break;
        }
        Check(row, r, seq, replyMessage, t);
        t.max = std::max<long long>(
            t.max, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - callStart)
                       .count());
    }
    t.us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return "ok " + t.Line();
}

// The calls sent and not yet collected, in call order.
struct Sent {
    std::size_t row;
    std::uint32_t seq, replyMessage;
};
std::deque<Sent> sent;
std::uint32_t nextSeq = 0;

std::string SendForward(std::size_t rowIndex, long n) {
    const auto rows = echo::EchoRows();
    if (rowIndex >= rows.size()) return "err no such row";
    const echo::EchoRow& row = rows[rowIndex];
    long taken = 0, refused = 0;
    for (long i = 0; i < n; ++i) {
        const std::uint32_t seq = nextSeq++;
        const std::uint32_t replyMessage = 1 + seq % 65535;
        std::vector<std::uint32_t> items{static_cast<std::uint32_t>(getpid()), seq};
        orvelxdr::AttributeSeq argument{static_cast<std::uint32_t>(items.size()), items.data()};
        std::uint8_t buffer[kXdrBufferSize] = {};
        orvelxdr::XdrEncodeChecked(orvelxdr::XdrAttributeSeq, &argument, buffer);
        bool ok = false;
        const Status s = TrellanForwardCall(Client(), row.procedure, static_cast<std::uint32_t>(relayWindow),
                                            replyMessage, buffer, row.subOperation, relayThread, &ok);
        if (s != Status::Ok || !ok) {
            ++refused;
            continue;
        }
        ++taken;
        sent.push_back({rowIndex, seq, replyMessage});
    }
    return "ok sent=" + std::to_string(taken) + " refused=" + std::to_string(refused);
}

std::string Collect() {
    const auto rows = echo::EchoRows();
    Tally t;
    const auto start = std::chrono::steady_clock::now();
    while (!sent.empty()) {
        const Sent call = sent.front();
        sent.pop_front();
        ++t.calls;
        Relayed r;
        if (!NextRelayed(&r)) {
            t.lost += 1 + static_cast<long>(sent.size());
            t.calls += static_cast<long>(sent.size());
            sent.clear();
            break;
        }
        Check(rows[call.row], r, call.seq, call.replyMessage, t);
    }
    t.us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return "ok " + t.Line();
}

std::string RunPing(long n) {
    Tally t;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        ++t.calls;
        bool first = false, second = false;
        if (TrellanPing(Client(), &first) == Status::Ok && first && TrellanPing(Client(), &second) == Status::Ok &&
            second)
            ++t.answered;
        else
            ++t.refused;
    }
    t.us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return "ok " + t.Line();
}

std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string name, mode;
    in >> name;
    if (name == "pid") return "ok " + std::to_string(getpid());
    if (name == "collect") return Collect();
    if (name == "send") {
        std::size_t row = 0;
        long n = 0;
        if (!(in >> mode >> row >> n) || mode != "forward") return "err send forward ROW N";
        return SendForward(row, n);
    }
    if (name != "run") return "err unknown command " + name;
    in >> mode;
    if (mode == "forward") {
        std::size_t row = 0;
        long n = 0;
        if (!(in >> row >> n)) return "err run forward ROW N";
        return RunForward(row, n);
    }
    if (mode == "ping") {
        long n = 0;
        if (!(in >> n)) return "err run ping N";
        return RunPing(n);
    }
    return "err run forward|ping";
}

}  // namespace

int main() {
    platform::Thread relay;
    if (!trellan::test::StartRelayThread(relay, relayWindow, relayThread, Relay)) {
        std::puts("err the relay thread did not start");
        return 1;
    }
    for (std::string line; std::getline(std::cin, line);) {
        if (line.empty()) continue;
        if (line == "exit") break;
        const std::string reply = Run(line);
        std::fwrite(reply.data(), 1, reply.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    PostThreadMessage(relay.Id(), WM_QUIT, 0, 0);
    relay.Join();
    return 0;
}
