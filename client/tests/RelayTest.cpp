// The relay thread against a fake manager in this process: records posted as the manager posts
// them, fetched and delivered to a window on a thread of its own. One table of cases from relay
// message and kind (or code) to what the window gets; the ordering under a slow window; damaged
// payloads and fetches that fail, whose records must be released in full (the tests run under
// LeakSanitizer).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeManager.h"
#include "Helpers.h"
#include "OrvelXdr.hpp"
#include "PeerProcess.h"
#include "RelayTables.h"
#include "SelvaneThread.h"
#include "TrellanRpcInterface.h"
#include "XdrSamples.hpp"
#include "platform/DebugOutput.h"
#include "platform/Event.h"
#include "platform/Win.h"

namespace {

using namespace std::chrono_literals;
using namespace trellan::relay;
using selvane::SelvaneThread;
using selvane_test::FakeManager;

const orvelxdr::samples::SampleType& Sample(const std::string& name) {
    for (std::size_t i = 0; i < orvelxdr::samples::kSampleTypeCount; ++i)
        if (name == orvelxdr::samples::kSampleTypes[i].name) return orvelxdr::samples::kSampleTypes[i];
    throw std::runtime_error("no sample type " + name);
}

std::vector<std::uint8_t> Encode(XdrCoder coder, const void* record) {
    std::vector<std::uint8_t> out(trellan::kPayloadSize, 0);
    const orvelxdr::XdrResult r = orvelxdr::XdrEncodeChecked(coder, record, out.data());
    if (!r.ok) throw std::runtime_error("sample does not encode");
    out.resize(r.used);
    return out;
}

// The encoding of a sample record of the named type (variant picks a union's arm).
std::vector<std::uint8_t> SamplePayload(const std::string& type, std::uint32_t variant = 0) {
    const auto& s = Sample(type);
    std::vector<std::uint64_t> storage(s.size / sizeof(std::uint64_t) + 1);
    orvelxdr::samples::Sampler g(7 + variant);
    s.fill(g, storage.data(), variant);
    std::vector<std::uint8_t> out = Encode(s.coder, storage.data());
    orvelxdr::XdrFreeRecord(s.coder, storage.data());
    return out;
}

std::vector<std::uint8_t> UnitPayload(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// What a window got: the message, whether it came posted rather than sent, and a deep copy of
// the record lParam pointed at (its encoding with the coder the test expects for the message).
struct Delivery {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool posted = false;
    std::vector<std::uint8_t> copy;
};

// A window on a thread of its own that copies each delivery in its handler, as a program's
// window must (the record is released when the send returns). A handler can be held at a gate.
class Collector {
public:
    Collector() {
        platform::Event ready(platform::Event::ResetMode::Manual);
        thread_.Start([this, &ready] {
            testing_platform::FnWindow window([this](UINT m, WPARAM w, LPARAM l) { return Handle(m, w, l); });
            hwnd_ = window.handle();
            ready.Set();
            MSG msg;
            while (GetMessage(&msg, 0, 0, 0) > 0) {
                inDispatch_ = true;
                DispatchMessage(&msg);
                inDispatch_ = false;
            }
        });
        ready.Wait(20000);
    }
    ~Collector() {
        Release();
        PostThreadMessage(thread_.Id(), WM_QUIT, 0, 0);
        thread_.Join(20000);
    }

    HWND hwnd() const { return hwnd_; }

    // The coder a message's record is copied with; none: lParam is kept as it is.
    void CopyWith(UINT message, XdrCoder coder) {
        std::lock_guard g(lock_);
        coders_[message] = coder;
    }
    // Handlers of message wait until Release.
    void HoldAt(UINT message) {
        std::lock_guard g(lock_);
        held_ = message;
    }
    void Release() {
        std::lock_guard g(lock_);
        released_ = true;
        cv_.notify_all();
    }

    std::vector<Delivery> Deliveries() const {
        std::lock_guard g(lock_);
        return deliveries_;
    }
    // Waits until a delivery of message has arrived (bounded).
    bool WaitFor(UINT message, std::chrono::milliseconds limit = 20s) {
        std::unique_lock l(lock_);
        return cv_.wait_for(l, limit, [&] {
            for (const Delivery& d : deliveries_)
                if (d.message == message) return true;
            return false;
        });
    }
    bool WaitForCount(std::size_t n, std::chrono::milliseconds limit = 20s) {
        std::unique_lock l(lock_);
        return cv_.wait_for(l, limit, [&] { return deliveries_.size() >= n; });
    }
    void Clear() {
        std::lock_guard g(lock_);
        deliveries_.clear();
    }

private:
    LRESULT Handle(UINT m, WPARAM w, LPARAM l) {
        Delivery d{m, w, l, inDispatch_, {}};
        std::unique_lock lk(lock_);
        auto it = coders_.find(m);
        if (it != coders_.end() && it->second && l) d.copy = Encode(it->second, reinterpret_cast<void*>(l));
        deliveries_.push_back(std::move(d));
        cv_.notify_all();
        if (held_ == m) cv_.wait_for(lk, 30s, [this] { return released_; });
        return 0;
    }

    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::map<UINT, XdrCoder> coders_;
    std::vector<Delivery> deliveries_;
    UINT held_ = 0;
    bool released_ = false;
    bool inDispatch_ = false;  // the window thread's alone
    HWND hwnd_ = 0;
    platform::Thread thread_;
};

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(manager.Start());
        ASSERT_TRUE(relay.Start());
    }
    void TearDown() override { relay.Stop(); }

    // Posts a record as the manager does (kept under a key, the key posted to the relay thread
    // with the kind or code as wParam) and returns the key. The fake keeps the record; its own
    // post of the key goes to a thread that ignores it.
    std::uint32_t Post(UINT relayMessage, WPARAM wParam, std::uint32_t header, const std::vector<std::uint8_t>& payload,
                       UINT replyMessage, std::optional<HWND> window = std::nullopt) {
        const std::uint32_t key = Keep(header, payload, replyMessage, window);
        Send(relayMessage, wParam, key);
        return key;
    }
    std::uint32_t Keep(std::uint32_t header, const std::vector<std::uint8_t>& payload, UINT replyMessage,
                       std::optional<HWND> window = std::nullopt) {
        // An empty payload is sent as the zeros it stands for.
        const std::vector<std::uint8_t> bytes =
            payload.empty() ? std::vector<std::uint8_t>(trellan::kPayloadSize, 0) : payload;
        const std::uint32_t key =
            manager.PostRecord(sink_.tid(), WM_USER, {window.value_or(collector.hwnd()), replyMessage, header}, bytes);
        EXPECT_NE(key, 0u);
        return key;
    }
    void Send(UINT relayMessage, WPARAM wParam, std::uint32_t key) {
        EXPECT_TRUE(PostThreadMessage(relay.Id(), relayMessage, wParam, static_cast<LPARAM>(key)));
    }
    // The client the relay fetches with; counts how often the relay asked for it.
    std::shared_ptr<platform::rpc::RpcClient> Client() {
        std::lock_guard g(clientLock_);
        ++clientAsked_;
        clientCv_.notify_all();
        return client_;
    }
    void SetClient(std::shared_ptr<platform::rpc::RpcClient> c) {
        std::lock_guard g(clientLock_);
        client_ = std::move(c);
    }
    bool WaitClientAsked(unsigned n) {
        std::unique_lock l(clientLock_);
        return clientCv_.wait_for(l, 20s, [&] { return clientAsked_ >= n; });
    }
    unsigned ClientAsked() {
        std::lock_guard g(clientLock_);
        return clientAsked_;
    }

    // Posts a sentinel (notify 78, no payload) and waits for it: everything posted before it has
    // been relayed.
    void Settle() {
        Post(WM_RELAY_NOTIFY, 78, trellan::kHeaderResult, {}, kSentinel);
        ASSERT_TRUE(collector.WaitFor(kSentinel));
    }
    std::vector<Delivery> DeliveriesBeforeSentinel() {
        std::vector<Delivery> out;
        for (const Delivery& d : collector.Deliveries()) {
            if (d.message == kSentinel) break;
            out.push_back(d);
        }
        return out;
    }

    static constexpr UINT kSentinel = 0x7FF0;
    testing_platform::Watchdog watchdog{std::chrono::seconds(90)};
    FakeManager manager;
    std::mutex clientLock_;
    std::condition_variable clientCv_;
    unsigned clientAsked_ = 0;
    std::shared_ptr<platform::rpc::RpcClient> client_ =
        std::make_shared<platform::rpc::RpcClient>(trellan::TrellanRpcInterface());
    SelvaneThread relay{[this] { return Client(); }};
    Collector collector;
    testing_platform::WindowThread sink_{nullptr};  // owns the queue the fake's own posts go to
};

}  // namespace

namespace {

enum class Got { Record, Value, Zero, Nothing };

struct RelayCase {
    const char* what;
    UINT relayMessage;
    WPARAM kind;              // result kind, event or notification code
    std::uint32_t header;     // the record's header value
    const char* payloadType;  // a sample of this type is the payload; null: a unit or none
    std::uint32_t unit;       // the payload when payloadType is null and got is Value
    Got got;                  // what the window gets in lParam
    WPARAM wParam;            // the wParam it gets
    bool posted = false;      // posted rather than sent
};

constexpr std::uint32_t H = trellan::kHeaderResult;

const RelayCase kCases[] = {
    {"copy kind 7: wParam 0", WM_RELAY_COPY_REPLY, 7, H, "ReturnStatus", 0, Got::Record, 0},
    {"copy kind 0: the header value", WM_RELAY_COPY_REPLY, 0, H, "CopyServiceAVPSeq", 0, Got::Record, 99},
    {"copy kind 3: a zero payload decodes", WM_RELAY_COPY_REPLY, 3, H, nullptr, 0, Got::Record, 99},
    {"mark kind 7: the header value", WM_RELAY_MARK_REPLY, 7, H, "ReturnStatus", 0, Got::Record, 99},
    {"system manager kind 2", WM_RELAY_SYSMANAGER_REPLY, 2, H, "PlatformIdList", 0, Got::Record, 99},
    {"system manager kind 7: 0", WM_RELAY_SYSMANAGER_REPLY, 7, H, "ReturnStatus", 0, Got::Record, 0},
    {"counters kind 1: 0", WM_RELAY_COUNTERS_REPLY, 1, H, "CounterReturn", 0, Got::Record, 0},
    {"accounting kind 1", WM_RELAY_TRIPLEA_REPLY, 1, H, "TripleAAccountReturn", 0, Got::Record, 99},
    {"registry kind 5: a Boolean", WM_RELAY_REG_REPLY, 5, H, nullptr, 1, Got::Record, 99},
    {"ESS platform manager kind 12: 0", WM_RELAY_ESSPM_REPLY, 12, H, "ESSPMConfigAVPSeq", 0, Got::Record, 0},
    {"diagnostics kind 0", WM_RELAY_DIAG_REPLY, 0, H, "SyncReturnParams", 0, Got::Record, 0},
    {"diagnostics kind 9", WM_RELAY_DIAG_REPLY, 9, H, "DiagReturnStatus", 0, Got::Record, 0},
    {"replaceable-unit kind 9", WM_RELAY_DIAG_REPLY, 9, trellan::kHeaderCruManager, "CRUMgrAVPSeq", 0, Got::Record, 0},
    {"replaceable-unit kind 8", WM_RELAY_DIAG_REPLY, 8, trellan::kHeaderCruManager, "SOAStatus", 0, Got::Record, 0},
    {"diagnostics kind 10", WM_RELAY_DIAG_REPLY, 10, H, "DiagTestStatus", 0, Got::Record, 0},
    {"diagnostics kind 5: no row", WM_RELAY_DIAG_REPLY, 5, H, "ReturnStatus", 0, Got::Nothing, 0},
    {"event 4: copy service", WM_RELAY_EVENT, 4, H, "CopyServiceUnion", 0, Got::Record, 4},
    {"event 43: a job state", WM_RELAY_EVENT, 43, H, "BJSStateChangedReport", 0, Got::Record, 43},
    {"event 50: nothing", WM_RELAY_EVENT, 50, H, nullptr, 0, Got::Zero, 0},
    {"event 51: the connection type itself", WM_RELAY_EVENT, 51, H, nullptr, 2, Got::Value, 51},
    {"event 56: no payload", WM_RELAY_EVENT, 56, H, nullptr, 0, Got::Zero, 56},
    {"event 100: the connection type by pointer", WM_RELAY_EVENT, 100, H, nullptr, 1, Got::Record, 100},
    {"event 1: no row", WM_RELAY_EVENT, 1, H, "ReturnStatus", 0, Got::Nothing, 0},
    {"event 101: no row", WM_RELAY_EVENT, 101, H, nullptr, 0, Got::Nothing, 0},
    {"notify 63: counters", WM_RELAY_NOTIFY, 63, H, "CounterXFerData", 0, Got::Record, 63},
    {"notify 77: an Enum", WM_RELAY_NOTIFY, 77, H, nullptr, 5, Got::Record, 77},
    {"notify 78: no payload", WM_RELAY_NOTIFY, 78, H, nullptr, 0, Got::Zero, 78},
    {"notify 10: no row", WM_RELAY_NOTIFY, 10, H, "ReturnStatus", 0, Got::Nothing, 0},
    {"1044: no table", 1044, 0, H, "ReturnStatus", 0, Got::Nothing, 0},
    {"1047: no table", 1047, 0, H, "ReturnStatus", 0, Got::Nothing, 0},
    {"file transfer ready: posted", WM_RELAY_NVM_FTP_READY, 100, trellan::kHeaderNvmFtpReady, nullptr, 0, Got::Zero,
     65535, true},
    {"file transfer, wParam not 100", WM_RELAY_NVM_FTP_READY, 99, trellan::kHeaderNvmFtpReady, nullptr, 0, Got::Nothing,
     0},
};

// The coder the window copies a case's record with.
XdrCoder CoderOf(const RelayCase& c) {
    if (c.payloadType) return Sample(c.payloadType).coder;
    const selvane::ResultTable* table = selvane::FindResultTable(c.relayMessage);
    if (table) return selvane::FindResultRow(*table, static_cast<std::uint32_t>(c.kind), c.header)->type.coder;
    if (c.relayMessage == WM_RELAY_EVENT) return selvane::FindEventRow(static_cast<std::uint32_t>(c.kind))->type.coder;
    return selvane::FindNotifyRow(static_cast<std::uint32_t>(c.kind))->type.coder;
}

std::vector<std::uint8_t> PayloadOf(const RelayCase& c) {
    if (c.payloadType) return SamplePayload(c.payloadType);
    if (c.got == Got::Value || (c.got == Got::Record && c.unit)) return UnitPayload(c.unit);
    return {};
}

TEST_F(RelayTest, EachMessageKindAndCodeReachesTheWindowAsItsRowSays) {
    UINT replyMessage = 0x2000;
    for (const RelayCase& c : kCases) {
        SCOPED_TRACE(c.what);
        collector.Clear();
        const std::vector<std::uint8_t> payload = PayloadOf(c);
        if (c.got == Got::Record) collector.CopyWith(replyMessage, CoderOf(c));
        Post(c.relayMessage, c.kind, c.header, payload, replyMessage);
        // A posted delivery may be overtaken by the sentinel, which is sent.
        if (c.posted) {
            ASSERT_TRUE(collector.WaitFor(replyMessage));
        }
        Settle();
        std::vector<Delivery> got;
        for (const Delivery& d : collector.Deliveries())
            if (d.message == replyMessage) got.push_back(d);
        EXPECT_EQ(manager.PendingRecords(), 0u) << "every record is fetched";
        if (c.got == Got::Nothing) {
            EXPECT_TRUE(got.empty());
        } else if (got.size() != 1) {
            ADD_FAILURE() << got.size() << " deliveries";
        } else {
            const Delivery& d = got[0];
            EXPECT_EQ(d.message, replyMessage);
            EXPECT_EQ(d.wParam, c.wParam);
            EXPECT_EQ(d.posted, c.posted);
            switch (c.got) {
                case Got::Record: {
                    EXPECT_NE(d.lParam, 0);
                    // A zero payload decodes as the zero record, whose encoding is all zeros.
                    std::vector<std::uint8_t> want = payload;
                    if (want.empty()) want.assign(d.copy.size(), 0);
                    EXPECT_EQ(d.copy, want);
                    break;
                }
                case Got::Value: EXPECT_EQ(d.lParam, static_cast<LPARAM>(c.unit)); break;
                case Got::Zero: EXPECT_EQ(d.lParam, 0); break;
                case Got::Nothing: break;
            }
        }
        ++replyMessage;
    }
}

TEST_F(RelayTest, OpeningASessionWritesItsOutcomeToTheDebugOutput) {
    platform::RecordingDebugOutput debug;
    collector.CopyWith(0x2100, orvelxdr::XdrDiagOpenSessionStatus);
    for (std::uint32_t status : {0u, 3u}) {
        std::vector<std::uint8_t> payload = UnitPayload(status);
        const std::vector<std::uint8_t> id = UnitPayload(77);
        payload.insert(payload.end(), id.begin(), id.end());
        Post(WM_RELAY_DIAG_REPLY, selvane::kOpenSessionKind, H, payload, 0x2100);
    }
    Settle();
    EXPECT_EQ(debug.Texts(), (std::vector<std::string>{"Opening Session OK\n", "Opening Session Not OK\n"}));
    ASSERT_EQ(DeliveriesBeforeSentinel().size(), 2u);
}

TEST_F(RelayTest, RecordsForNoWindowOrAWindowNotOfThisProcessAreFetchedAndGoNowhere) {
    Post(WM_RELAY_COPY_REPLY, 7, H, UnitPayload(0), 0x2200, HWND{0});
    Post(WM_RELAY_COPY_REPLY, 7, H, UnitPayload(0), 0x2201, HWND{4294967295u});
    Settle();
    EXPECT_TRUE(DeliveriesBeforeSentinel().empty());
    EXPECT_EQ(manager.PendingRecords(), 0u);
}

TEST_F(RelayTest, ASlowWindowDelaysLaterDeliveriesWhichArriveInOrder) {
    collector.HoldAt(0x2300);
    Post(WM_RELAY_COUNTERS_REPLY, 7, H, UnitPayload(1), 0x2300);
    ASSERT_TRUE(collector.WaitFor(0x2300));
    for (UINT m = 0x2301; m <= 0x2305; ++m) Post(WM_RELAY_COUNTERS_REPLY, 7, H, UnitPayload(m), m);
    // The relay is still in its send: nothing later is fetched yet, let alone delivered.
    EXPECT_EQ(manager.PendingRecords(), 5u);
    EXPECT_EQ(collector.Deliveries().size(), 1u);
    collector.Release();
    ASSERT_TRUE(collector.WaitFor(0x2305));
    std::vector<UINT> order;
    for (const Delivery& d : collector.Deliveries()) order.push_back(d.message);
    EXPECT_EQ(order, (std::vector<UINT>{0x2300, 0x2301, 0x2302, 0x2303, 0x2304, 0x2305}));
}

TEST_F(RelayTest, ADamagedPayloadIsDeliveredAsFarAsItDecodedAndReleasedWhole) {
    // A sample with texts and sequences, cut open halfway: what follows claims far more than the
    // payload holds.
    std::vector<std::uint8_t> payload = SamplePayload("CopyServiceAVPSeq");
    ASSERT_GT(payload.size(), 16u);
    std::fill(payload.begin() + static_cast<std::ptrdiff_t>(payload.size() / 2), payload.end(), 0xFF);
    payload.resize(trellan::kPayloadSize, 0xFF);
    Post(WM_RELAY_COPY_REPLY, 0, H, payload, 0x2400);
    // A count larger than any sequence may hold, at the very start.
    Post(WM_RELAY_NOTIFY, 73, H, std::vector<std::uint8_t>(trellan::kPayloadSize, 0xFF), 0x2401);
    Settle();
    const std::vector<Delivery> got = DeliveriesBeforeSentinel();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].wParam, 99u);
    EXPECT_NE(got[0].lParam, 0);
    EXPECT_EQ(got[1].wParam, 73u);
    // LeakSanitizer checks at exit that whatever the decoders allocated was released.
}

TEST_F(RelayTest, AFetchThatFailsOrAnswersFalseDropsOnlyItsMessage) {
    // A key the manager never handed out: FALSE.
    Send(WM_RELAY_COPY_REPLY, 7, 424242);
    // The fetch of this key fails in the transport (the routine throws).
    const std::uint32_t failing = Keep(H, UnitPayload(0), 0x2500);
    manager.SetAnswer(trellan::kTrellanFetchReply, [failing](const FakeManager::Call& call) -> std::int64_t {
        if (call.args.relayThread == failing) throw std::runtime_error("fetch fails");
        return 1;
    });
    Send(WM_RELAY_COPY_REPLY, 7, failing);
    Post(WM_RELAY_COPY_REPLY, 7, H, UnitPayload(0), 0x2501);
    Settle();
    const std::vector<Delivery> got = DeliveriesBeforeSentinel();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, 0x2501u);
}

TEST_F(RelayTest, WithNoClientEveryMessageIsDroppedAndTheThreadGoesOn) {
    SetClient(nullptr);
    const unsigned asked = ClientAsked();
    Post(WM_RELAY_COPY_REPLY, 7, H, UnitPayload(0), 0x2600);
    ASSERT_TRUE(WaitClientAsked(asked + 1));
    SetClient(std::make_shared<platform::rpc::RpcClient>(trellan::TrellanRpcInterface()));
    Settle();
    // The first record was never fetched: the manager keeps it.
    EXPECT_TRUE(DeliveriesBeforeSentinel().empty());
    EXPECT_EQ(manager.PendingRecords(), 1u);
}

// The manager as a process of its own (the relay peer): its posts reach the relay thread through
// the process's mailbox, and a burst of them arrives whole and in order.
TEST_F(RelayTest, ABurstFromAManagerProcessArrivesWholeAndInOrder) {
    manager.Stop();  // the peer serves the interface's socket in its place
    testing_platform::PeerProcess peer({}, TKV_RELAY_PEER);
    ASSERT_TRUE(peer.Started());
    ASSERT_EQ(peer.Command("ping"), "ok");
    constexpr unsigned kBurst = 300;
    collector.CopyWith(0x2700, orvelxdr::XdrReturnStatus);
    ASSERT_EQ(peer.Command("post " + std::to_string(relay.Id()) + " " + std::to_string(kBurst) + " " +
                           std::to_string(collector.hwnd()) + " " + std::to_string(0x2700)),
              "ok " + std::to_string(kBurst));
    ASSERT_TRUE(collector.WaitForCount(kBurst, 60s));
    const std::vector<Delivery> got = collector.Deliveries();
    ASSERT_EQ(got.size(), kBurst);
    for (unsigned i = 0; i < kBurst; ++i) {
        EXPECT_EQ(got[i].wParam, 0u) << i;  // copy kind 7
        EXPECT_EQ(got[i].copy, UnitPayload(i)) << i;
    }
}

// The header texts as the relay reads them: digits up to the first other byte, within each
// field's own bytes; a field without digits reads as 0.
TEST(RelayHeaderTest, FieldsReadAsDigitsWithinTheirOwnBytes) {
    struct Case {
        const char* what;
        std::string window, message, value;  // raw field bytes (cut to 11, 6, 6)
        std::uint32_t w, m, v;
    };
    const Case cases[] = {
        {"plain", "123", "1025", "99", 123, 1025, 99},
        {"the largest window", "4294967295", "65535", "65535", 4294967295u, 65535, 65535},
        {"no digits", "", "x", "", 0, 0, 0},
        {"digits stop at another byte", "12a4", "7 8", "9-", 12, 7, 9},
        {"a field without its terminator stops at its end", "12345678901", "123456", "654321", 3755744309u, 123456,
         654321},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trellan::ReplyRecord record{};
        std::memcpy(record.data() + trellan::kReplyWindowOffset, c.window.data(),
                    std::min<std::size_t>(c.window.size(), 11));
        std::memcpy(record.data() + trellan::kReplyMessageOffset, c.message.data(),
                    std::min<std::size_t>(c.message.size(), 6));
        std::memcpy(record.data() + trellan::kHeaderValueOffset, c.value.data(),
                    std::min<std::size_t>(c.value.size(), 6));
        record[trellan::kPayloadOffset] = '7';  // never read as part of the header
        const trellan::ReplyHeader h = selvane::ReadRelayHeader(record);
        EXPECT_EQ(h.replyWindow, c.w);
        EXPECT_EQ(h.replyMessage, c.m);
        EXPECT_EQ(h.value, c.v);
    }
}

}  // namespace
