// The forwarding routine against the fake stack: the table's rows and their fills as the stack
// receives them, the order gates, the rows that queue nothing, undecodable buffers, the
// intrusive path and procedure 28, and the matching of answers and failures to requesters
// through the frame's result and failure handlers (ResultRelay), as tables.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "FakeStack.h"
#include "ForwardTable.h"
#include "Forwarder.h"
#include "Helpers.h"
#include "IntrusivePath.h"
#include "ManagerLock.h"
#include "OrvelXdr.hpp"
#include "PendingRequests.h"
#include "ReplyRecords.h"
#include "ResultRelay.h"
#include "ServiceTable.h"
#include "XdrSamples.hpp"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Process.h"

namespace trellan {
namespace {

using namespace std::chrono_literals;
using testing_platform::Watchdog;
using testing_platform::WindowThread;

constexpr std::uint32_t kSessionId = 0x51505150;
constexpr UINT kHoldMessage = WM_USER + 1;
constexpr UINT kSettleMessage = WM_USER + 2;

// The session fields as the frame would hold them, under the manager lock.
class TestHost final : public ForwardHost {
public:
    using ForwardHost::ReadSession;
    ForwardSession ReadSession(const std::function<void(const ForwardSession&)>& underLock) override {
        ManagerLock::Hold hold;
        if (underLock) underLock(values_);
        return values_;
    }
    HWND Frame() override { return frame.load(); }
    std::int32_t ReadShutdownFaults() override {
        orvelxdr::ModuleId none{};
        return stack->Call(StackExport::DiagReadShutdownFaults, &none);
    }
    template <class F>
    void Set(F&& f) {
        ManagerLock::Hold hold;
        f(values_);
    }

    std::atomic<HWND> frame{0};
    FakeStack* stack = nullptr;

private:
    ForwardSession values_;
};

// What reached a requester's relay thread: whom (the record's reply window), by which relay
// message and kind, with which JobId (kind 1 of Copy and Queue in these tests).
struct Delivery {
    std::uint32_t replyWindow;
    UINT message;
    WPARAM kind;
    orvelxdr::JobId job;
};

// A post to a relay thread, caught.
struct Posted {
    DWORD thread;
    UINT message;
    WPARAM wParam;
    std::uint32_t key;
};

struct Fixture {
    Fixture() {
        host.stack = &stack;
        host.Set([](ForwardSession& s) {
            s.coreReady = 1;
            s.sessionId = static_cast<std::int32_t>(kSessionId);
            s.systemMode = kIntrusiveMode;
            s.diagSession = true;
        });
        frame = std::make_unique<WindowThread>([this](UINT m, WPARAM w, LPARAM l) { return OnFrame(m, w, l); });
        host.frame = frame->hwnd();
        stack.SetFrame(frame->hwnd());
    }
    ~Fixture() {
        stack.StopEcho();
        frame->Stop();
    }

    // The frame: answers and failures go to the result relay, 1247 to the intrusive path, the
    // rest is noted.
    LRESULT OnFrame(UINT message, WPARAM w, LPARAM l) {
        if (message == kHoldMessage) {
            held.WaitOpen();
            return 0;
        }
        if (message == kEnterIntrusiveMessage) {
            path.OnEnterIntrusive(w, l);
            return 0;
        }
        if (message == kSettleMessage) {
            ++settled;
            return 0;
        }
        if (message == WM_TKV_CALL_FAILED) {
            {
                std::lock_guard<std::mutex> g(lock);
                failures.push_back({w, l});
            }
            relay.OnCallFailed(w, l);
            return 0;
        }
        if (RowForResultMessage(message)) {
            relay.OnResult(message, w, reinterpret_cast<const void*>(l));
            return 0;
        }
        if (message == WM_NULL) return 0;
        std::lock_guard<std::mutex> g(lock);
        posts.push_back({message, w, l});
        return 0;
    }

    bool Forward(std::uint16_t procedure, std::uint16_t sub, const std::vector<std::uint8_t>& buffer,
                 std::uint32_t window = 1, std::uint32_t thread = 7) {
        RequestArgs args;
        args.replyWindow = window;
        args.replyMessage = 2000;
        args.relayThread = thread;
        args.subOperation = sub;
        args.buffer = buffer.data();
        platform::rpc::Caller caller{getpid(), getuid(), false};
        return forwarder.Forward(caller, procedure, args);
    }

    // Waits (bounded) until cond holds, serving nothing: the frame runs on its own thread.
    template <class C>
    bool WaitFor(C&& cond) {
        for (int i = 0; i < 20000; ++i) {
            if (cond()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return cond();
    }
    // Keeps the frame busy in a handler until Release: what is posted meanwhile waits.
    void Hold() { PostMessage(frame->hwnd(), kHoldMessage, 0, 0); }
    void Release() { held.Open(); }
    // Waits until the frame thread has handled everything posted so far (posts are handled in
    // order; a send would overtake them).
    void Settle() {
        const int target = ++settleAsked;
        PostMessage(frame->hwnd(), kSettleMessage, 0, 0);
        EXPECT_TRUE(WaitFor([&] { return settled.load() >= target; }));
    }

    // What the relay threads have been posted, each record fetched (once) and read back, once
    // the frame has handled what was sent and posted to it so far: the relay answers the stack
    // before it posts the record.
    std::vector<Delivery> Deliveries() {
        Settle();
        std::lock_guard<std::mutex> g(lock);
        for (; fetched < relayed.size(); ++fetched) {
            const Posted& p = relayed[fetched];
            ReplyRecord record{};
            EXPECT_TRUE(records.Fetch(getpid(), p.key, record));
            const auto header = ReadReplyHeader(record);
            EXPECT_TRUE(header.has_value());
            Delivery d{header ? header->replyWindow : 0, p.message, p.wParam, {}};
            if (p.wParam == 1 || p.wParam == 4) {  // a JobId, or a DiagSubmitJobStatus that begins with one
                orvelxdr::JobId job{};
                if (orvelxdr::XdrDecodeChecked(orvelxdr::XdrJobId, &job, record.data() + 23).ok) d.job = job;
            }
            deliveries.push_back(d);
        }
        return deliveries;
    }

    Watchdog watchdog{60s};
    TestHost host;
    FakeStack stack;
    PendingRequestQueues queues;
    ReplyRecordTable records{[this](DWORD thread, UINT message, WPARAM w, LPARAM l) {
                                 std::lock_guard<std::mutex> g(lock);
                                 relayed.push_back({thread, message, w, static_cast<std::uint32_t>(l)});
                                 return TRUE;
                             },
                             [](pid_t) { return true; }};
    ResultRelay relay{queues, records, [this](std::int32_t status, std::int32_t id) {
                          host.Set([&](ForwardSession& s) {
                              s.openSessionStatus = status;
                              s.sessionId = id;
                          });
                      }};
    Forwarder forwarder{host, stack, queues};
    StandinWarningDialog dialog;
    IntrusivePath path{host, forwarder, dialog};
    std::unique_ptr<WindowThread> frame;

    testing_platform::Gate held;
    int settleAsked = 0;
    std::atomic<int> settled{0};
    std::mutex lock;
    std::vector<Posted> relayed;
    std::size_t fetched = 0;
    std::vector<Delivery> deliveries;
    std::vector<std::pair<WPARAM, LPARAM>> failures;
    struct Post {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Post> posts;
};

std::vector<std::uint8_t> Encode(XdrCoder coder, const void* record) {
    std::vector<std::uint8_t> buffer(XdrBufferSize, 0);
    const auto r = orvelxdr::XdrEncodeChecked(coder, record, buffer.data());
    EXPECT_EQ(r.ok, 1);
    return buffer;
}

// The client's record of a row, from the XDR library's samples (variant 0): its buffer, and
// its encoding's length.
std::vector<std::uint8_t> SampleBuffer(const ForwardRow& row, std::size_t* used) {
    std::vector<std::uint8_t> buffer(XdrBufferSize, 0);
    *used = 0;
    if (!row.argument.coder) return buffer;
    if (row.argument.coder == &orvelxdr::XdrLongNatural) {  // a bare 32-bit value
        buffer[3] = 0x2A;
        *used = 4;
        return buffer;
    }
    using namespace orvelxdr::samples;
    for (std::size_t i = 0; i < kSampleTypeCount; ++i) {
        const SampleType& t = kSampleTypes[i];
        if (t.coder != row.argument.coder) continue;
        void* record = orvelxdr::XdrAllocate(t.size);
        Sampler g(static_cast<std::uint32_t>(row.procedure * 100 + row.subOperation));
        t.fill(g, record, 0);
        const auto r = orvelxdr::XdrEncodeChecked(t.coder, record, buffer.data());
        EXPECT_EQ(r.ok, 1) << row.argument.name;
        *used = r.used;
        orvelxdr::XdrFreeRecord(t.coder, record);
        orvelxdr::XdrRelease(record);
        return buffer;
    }
    ADD_FAILURE() << "no sample of " << row.argument.name;
    return buffer;
}

std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}
void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    bytes[at] = static_cast<std::uint8_t>(v >> 24);
    bytes[at + 1] = static_cast<std::uint8_t>(v >> 16);
    bytes[at + 2] = static_cast<std::uint8_t>(v >> 8);
    bytes[at + 3] = static_cast<std::uint8_t>(v);
}

// ---------------------------------------------------------------------------------------------
// The table

TEST(ForwardTable, RowsPerProcedureAndExportsNamedOnce) {
    const std::map<int, int> expected = {{10, 25}, {11, 3},  {12, 9}, {13, 7}, {14, 4}, {15, 15}, {16, 12},
                                         {17, 8},  {18, 11}, {19, 3}, {20, 4}, {21, 2}, {22, 5},  {23, 4},
                                         {24, 3},  {25, 4},  {26, 2}, {27, 2}, {30, 12}};
    std::map<int, int> counted;
    std::set<StackExport> exports;
    for (const ForwardRow& row : ForwardRows()) {
        ++counted[row.procedure];
        EXPECT_TRUE(exports.insert(row.stackExport).second) << ExportRow(row.stackExport).name;
        const StackExportRow& e = ExportRow(row.stackExport);
        // A row queues on its export's service, unless that export's success sends nothing.
        EXPECT_EQ(row.queue, e.report == StackReport::Silent ? kNoQueue : e.queue) << e.name;
        // An export with an argument gets one, and one without gets none.
        EXPECT_EQ(e.argument != nullptr, row.argument.coder != nullptr || (row.fills & kThroughDiagSession) != 0)
            << e.name;
    }
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(ForwardRows().size(), 135u);
    std::size_t n = 0;
    StackExportRows(&n);
    EXPECT_EQ(n, 135u);
}

// ---------------------------------------------------------------------------------------------
// The sweep: every row, over a local and a Remote connection

TEST(Forwarding, EveryRowReachesItsExportWithItsFills) {
    for (const std::uint32_t serviceId : {18u, 34u}) {
        Fixture f;
        f.host.Set([&](ForwardSession& s) { s.tkvServiceId = static_cast<std::int32_t>(serviceId); });
        for (const ForwardRow& row : ForwardRows()) {
            SCOPED_TRACE(std::string(ExportRow(row.stackExport).name) + " over " + std::to_string(serviceId));
            std::size_t used = 0;
            const std::vector<std::uint8_t> buffer = SampleBuffer(row, &used);
            const std::size_t before = row.queue == kNoQueue ? 0 : f.queues.Size(row.queue);
            const std::size_t calls = f.stack.CallCount();

            ASSERT_TRUE(f.Forward(row.procedure, row.subOperation, buffer));

            ASSERT_EQ(f.stack.CallCount(), calls + 1);
            const FakeStack::CallRecord call = f.stack.Calls().back();
            EXPECT_EQ(call.id, row.stackExport);
            EXPECT_FALSE(call.refused);
            EXPECT_EQ(f.queues.Size(row.queue == kNoQueue ? kPendingCopy : row.queue),
                      row.queue == kNoQueue ? f.queues.Size(kPendingCopy) : before + 1);
            // Every queue stands one to one with its service's calls that owe a result message.
            for (int q = 0; q < kPendingQueues; ++q) {
                std::size_t owed = 0;
                for (const auto& o : f.stack.Outstanding(q)) owed += ExportRow(o.id).report == StackReport::Result;
                EXPECT_EQ(f.queues.Size(q), owed) << "queue " << q;
            }

            // What the stack sends: the client's record with the manager's words written in.
            std::vector<std::uint8_t> expected(buffer.begin(), buffer.begin() + used);
            const bool inFront = row.argument.at != 0;
            const std::size_t client = inFront ? 4 : 0;
            if (inFront) expected.insert(expected.begin(), 4, 0);
            if (row.fills & kSession) PutWord(expected, 0, kSessionId);
            if (row.fills & kService) PutWord(expected, client, serviceId);
            if (row.fills & kInnerService) PutWord(expected, 4, serviceId);
            if ((row.fills & kRemoteAccess) && serviceId == 34) PutWord(expected, client + 4, 4);
            if (row.fills & kEmptyPin) {  // {ServiceId, JobId, PIN}: the PIN's length 0, no bytes
                expected.resize(12 + 4);
                PutWord(expected, 12, 0);
            }
            if (row.fills & kThroughDiagSession) expected = {0, 0, 0, 0, 0, 0, 0, 0};  // ModuleId {0, 0}
            EXPECT_EQ(call.encoded, expected);
        }
    }
}

// The session-in-front rows as the stack's own coders read them: the session id, then the
// client's record.
TEST(Forwarding, SessionRecordsCarryTheSessionThenTheClientsRecord) {
    Fixture f;
    orvelxdr::DiagActivityParams activity{};
    activity.serviceId = 99;
    activity.enumValue = 3;
    activity.serviceId2 = 41;
    ASSERT_TRUE(f.Forward(10, 4, Encode(orvelxdr::XdrDiagActivityParams, &activity)));
    orvelxdr::JobId job{0xAB, 0xCD};
    ASSERT_TRUE(f.Forward(10, 11, Encode(orvelxdr::XdrJobId, &job)));
    orvelxdr::DiagClientParams close{};
    close.serviceId = 99;
    close.enumValue = 6;
    ASSERT_TRUE(f.Forward(10, 15, Encode(orvelxdr::XdrDiagClientParams, &close)));

    const auto calls = f.stack.Calls();
    ASSERT_EQ(calls.size(), 3u);
    auto decode = [](const FakeStack::CallRecord& c, XdrCoder coder, void* into) {
        std::vector<std::uint8_t> b(c.encoded);
        b.resize(XdrBufferSize, 0);
        return orvelxdr::XdrDecodeChecked(coder, into, b.data()).ok == 1;
    };
    orvelxdr::DiagSessionActivityParams a{};
    ASSERT_TRUE(decode(calls[0], orvelxdr::XdrDiagSessionActivityParams, &a));
    EXPECT_EQ(a.sessionKey, kSessionId);
    EXPECT_EQ(a.diagActivityParams.serviceId, 18u);
    EXPECT_EQ(a.diagActivityParams.enumValue, 3u);
    EXPECT_EQ(a.diagActivityParams.serviceId2, 41u);
    orvelxdr::DiagSessionJobParams j{};
    ASSERT_TRUE(decode(calls[1], orvelxdr::XdrDiagSessionJobParams, &j));
    EXPECT_EQ(j.sessionKey, kSessionId);
    EXPECT_EQ(j.jobId.u32Value, 0xABu);
    EXPECT_EQ(j.jobId.u32Value2, 0xCDu);
    // The close-session triple: session id, TkvServiceId, the client's second field.
    orvelxdr::TKVCounterGroupParams c{};
    ASSERT_TRUE(decode(calls[2], orvelxdr::XdrTKVCounterGroupParams, &c));
    EXPECT_EQ(c.u32Value, kSessionId);
    EXPECT_EQ(c.rec.serviceId, 18u);
    EXPECT_EQ(c.rec.enumValue, 6u);
}

// The command's own service, by command code.
TEST(Forwarding, CommandKindsThatNameTheServiceGetItInsideTheCommand) {
    struct Case {
        std::uint32_t code;
        bool filled;
    };
    const Case cases[] = {{0, true},  {3, true},  {4, true},   {5, true},  {6, true},
                          {40, true}, {52, true}, {11, false}, {1, false}, {7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.code));
        Fixture f;
        f.host.Set([](ForwardSession& s) { s.tkvServiceId = 34; });
        orvelxdr::DiagCommandParams params{};
        params.serviceId = 77;
        params.diagCommandUnion.code = c.code;
        // Every arm named here begins with a ServiceId (code 1 and 7 too), 11 has none.
        params.diagCommandUnion.arm.arm0.serviceId = 55;
        ASSERT_TRUE(f.Forward(10, 6, Encode(orvelxdr::XdrDiagCommandParams, &params)));
        ASSERT_EQ(f.stack.CallCount(), 1u);
        std::vector<std::uint8_t> b(f.stack.Calls()[0].encoded);
        b.resize(XdrBufferSize, 0);
        orvelxdr::DiagSessionCommandParams got{};
        ASSERT_EQ(orvelxdr::XdrDecodeChecked(orvelxdr::XdrDiagSessionCommandParams, &got, b.data()).ok, 1);
        EXPECT_EQ(got.diagCommandParams.serviceId, 34u);
        EXPECT_EQ(got.diagCommandParams.diagCommandUnion.code, c.code);
        if (c.code != 11) {
            EXPECT_EQ(got.diagCommandParams.diagCommandUnion.arm.arm0.serviceId, c.filled ? 34u : 55u);
        }
        orvelxdr::XdrFreeRecord(orvelxdr::XdrDiagSessionCommandParams, &got);
    }
}

TEST(Forwarding, TheRowsThatCallNothingReturnTrueWithTheQueuesUnchanged) {
    Fixture f;
    f.host.Set([](ForwardSession& s) { s.diagSession = false; });
    const std::vector<std::uint8_t> zero(XdrBufferSize, 0);
    const std::pair<int, int> rows[] = {{10, 0}, {10, 26}, {10, 25}, {17, 5},  {29, 0}, {29, 3},
                                        {11, 2}, {15, 6},  {16, 9},  {30, 11}, {26, 2}, {27, 2}};
    for (auto [procedure, sub] : rows) {
        EXPECT_TRUE(f.Forward(static_cast<std::uint16_t>(procedure), static_cast<std::uint16_t>(sub), zero))
            << procedure << "/" << sub;
    }
    EXPECT_EQ(f.stack.CallCount(), 0u);
    for (int q = 0; q < kPendingQueues; ++q) EXPECT_EQ(f.queues.Size(q), 0u) << q;
}

TEST(Forwarding, DiagAndSysManagerRefuseBeforeTheStackHasStarted) {
    Fixture f;
    f.host.Set([](ForwardSession& s) { s.coreReady = 0; });
    const std::vector<std::uint8_t> zero(XdrBufferSize, 0);
    EXPECT_FALSE(f.Forward(10, 1, zero));
    EXPECT_FALSE(f.Forward(10, 0, zero));
    EXPECT_FALSE(f.Forward(15, 5, zero));
    EXPECT_EQ(f.stack.CallCount(), 0u);
    EXPECT_TRUE(f.Forward(11, 0, zero));
    EXPECT_EQ(f.stack.CallCount(), 1u);
    EXPECT_EQ(f.queues.Size(kPendingCounters), 1u);
    EXPECT_EQ(f.queues.Size(kPendingDiag), 0u);
}

// An argument record that does not decode within the buffer reaches nobody.
TEST(Forwarding, AnUndecodableBufferIsRefusedAndNothingIsCalled) {
    Fixture f;
    orvelxdr::DiagCommandParams params{};
    params.diagCommandUnion.code = 6;  // {ServiceId, ServiceId, ModuleIdSeq, enum}
    orvelxdr::ModuleId modules[2] = {{1, 2}, {3, 4}};
    params.diagCommandUnion.arm.arm6.moduleIdSeq = {2, modules};
    std::vector<std::uint8_t> truncated = Encode(orvelxdr::XdrDiagCommandParams, &params);
    // The sequence now claims more modules than the 1024 bytes hold.
    std::size_t countAt = 0;
    while (countAt + 20 <= truncated.size() &&
           !(Word(truncated, countAt) == 2 && Word(truncated, countAt + 4) == 1 && Word(truncated, countAt + 16) == 4))
        countAt += 4;
    ASSERT_LT(countAt + 20, truncated.size());
    PutWord(truncated, countAt, 300);
    std::vector<std::uint8_t> badCode = Encode(orvelxdr::XdrDiagCommandParams, &params);
    ASSERT_EQ(Word(badCode, countAt - 12), 6u);  // the code, then two ServiceIds
    PutWord(badCode, countAt - 12, 9999);        // no such command

    EXPECT_FALSE(f.Forward(10, 6, truncated));
    EXPECT_FALSE(f.Forward(10, 7, badCode));
    EXPECT_EQ(f.stack.CallCount(), 0u);
    EXPECT_EQ(f.queues.Size(kPendingDiag), 0u);
    // The same record whole goes out.
    EXPECT_TRUE(f.Forward(10, 6, Encode(orvelxdr::XdrDiagCommandParams, &params)));
    EXPECT_EQ(f.stack.CallCount(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Refusals and the stack's limit

TEST(Forwarding, ARefusedCallRemovesItsOwnEntryAndAnswersFalse) {
    Fixture f;
    const std::vector<std::uint8_t> zero(XdrBufferSize, 0);
    ASSERT_TRUE(f.Forward(18, 0, zero, 1));
    f.stack.RefuseNext();
    EXPECT_FALSE(f.Forward(18, 0, zero, 2));
    ASSERT_TRUE(f.Forward(18, 0, zero, 3));
    const auto entries = f.queues.Entries(kPendingCopy);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].replyWindow, 1u);
    EXPECT_EQ(entries[1].replyWindow, 3u);
    ASSERT_EQ(f.failures.size(), 1u);
    EXPECT_EQ(f.failures[0], (std::pair<WPARAM, LPARAM>{1060, 2}));
}

// Wherever the routine calls the export, a refusal inside the call answers FALSE and leaves
// nothing queued; the next call of the same row is taken again.
TEST(Forwarding, ARefusalInsideTheCallAnswersFalseOnEveryPath) {
    struct Case {
        const char* what;
        std::uint16_t procedure, sub;
        int queue;  // the queue that must stay empty
    } cases[] = {
        {"a queued row", 18, 0, kPendingCopy},
        {"a row that queues nothing", 10, 21, kPendingDiag},
        {"the shutdown-fault read", 10, 25, kPendingDiag},
        {"the intrusive call in intrusive mode", 10, 2, kPendingDiag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;  // intrusive mode, with a DiagSessionState
        const std::vector<std::uint8_t> zero(XdrBufferSize, 0);
        f.stack.RefuseNext();
        EXPECT_FALSE(f.Forward(c.procedure, c.sub, zero, 1));
        EXPECT_EQ(f.queues.Size(c.queue), 0u);
        EXPECT_EQ(f.stack.CallCount(), 1u);
        EXPECT_TRUE(f.Forward(c.procedure, c.sub, zero, 2));
        EXPECT_EQ(f.stack.CallCount(), 2u);
        EXPECT_EQ(f.forwarder.HeldCount(), 0u);
    }
}

// One call in flight and 25 waiting: the 27th is refused and only its entry goes; the first
// answer reaches the first requester.
TEST(Forwarding, TheTwentySeventhCopyCallIsRefusedAndTheFirstAnswerReachesTheFirst) {
    Fixture f;
    char pin[] = "7392";
    orvelxdr::JobMngParameters job{};
    job.pinNumber = pin;
    for (std::uint32_t i = 1; i <= 27; ++i) {
        job.jobId = {i, 0};
        EXPECT_EQ(f.Forward(18, 5, Encode(orvelxdr::XdrJobMngParameters, &job), i), i <= 26) << i;
    }
    EXPECT_EQ(f.queues.Size(kPendingCopy), 26u);
    EXPECT_EQ(f.stack.Outstanding(kPendingCopy).size(), 26u);
    EXPECT_EQ(f.queues.Entries(kPendingCopy).back().replyWindow, 26u);
    orvelxdr::JobId answer{1, 0};
    ASSERT_TRUE(f.stack.Answer(kPendingCopy, 1, &answer));
    const auto d = f.Deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].replyWindow, 1u);
}

// A success that sends nothing must not take the next caller's answer.
TEST(Forwarding, SuccessSilentCallsQueueNothing) {
    Fixture f;
    orvelxdr::ListJobsParameters list{};
    ASSERT_TRUE(f.Forward(18, 10, Encode(orvelxdr::XdrListJobsParameters, &list), 100));  // A
    const std::vector<std::uint8_t> zero(XdrBufferSize, 0);
    ASSERT_TRUE(f.Forward(18, 2, zero, 200));  // B
    EXPECT_EQ(f.queues.Size(kPendingCopy), 1u);
    ASSERT_TRUE(f.stack.Answer(kPendingCopy, 0, nullptr));  // A's success: nothing sent
    ASSERT_TRUE(f.stack.Answer(kPendingCopy, 5, nullptr));  // B's answer
    const auto d = f.Deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].replyWindow, 200u);
    EXPECT_EQ(d[0].kind, 5u);

    // The same for the other three.
    for (auto [procedure, sub] : {std::pair{10, 21}, std::pair{10, 22}, std::pair{15, 1}}) {
        const ForwardRow* row = FindForwardRow(static_cast<std::uint16_t>(procedure), static_cast<std::uint16_t>(sub));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->queue, kNoQueue);
    }
}

// ---------------------------------------------------------------------------------------------
// One order per service

// Many threads forward to one service through an export that takes a random while to return;
// the stack answers in call order, each answer naming its call. Every requester receives its
// own answer.
TEST(Forwarding, ManyThreadsOnOneServiceEachReceiveTheirOwnAnswer) {
    Fixture f;
    std::mt19937 seed(1234);
    std::mutex seedLock;
    f.stack.SetOnCall([&](const FakeStack::CallRecord&) {
        int us;
        {
            std::lock_guard<std::mutex> g(seedLock);
            us = static_cast<int>(seed() % 2000);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    });
    constexpr std::uint32_t kThreads = 5, kCalls = 5;  // 25: within the stack's limit
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&f, t] {
            char pin[] = "";
            orvelxdr::JobMngParameters job{};
            job.pinNumber = pin;
            for (std::uint32_t c = 0; c < kCalls; ++c) {
                job.jobId = {t, c};
                const std::uint32_t window = 1 + t * 100 + c;
                EXPECT_TRUE(f.Forward(18, 7, Encode(orvelxdr::XdrJobMngParameters, &job), window));
            }
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(f.stack.Outstanding(kPendingCopy).size(), kThreads * kCalls);

    // The read-thread stand-in answers each call with the JobId it carried.
    while (true) {
        const auto outstanding = f.stack.Outstanding(kPendingCopy);
        if (outstanding.empty()) break;
        orvelxdr::JobId job = *static_cast<orvelxdr::JobId*>(FakeStack::EchoJobId(outstanding.front()).record.get());
        ASSERT_TRUE(f.stack.Answer(kPendingCopy, 1, &job));
    }
    const auto d = f.Deliveries();
    ASSERT_EQ(d.size(), kThreads * kCalls);
    for (const Delivery& x : d) EXPECT_EQ(x.replyWindow, 1 + x.job.u32Value * 100 + x.job.u32Value2);
}

// The echo mode answers by itself, from its own thread, with what each call carried.
TEST(Forwarding, TheEchoStackAnswersEveryCallToItsRequester) {
    Fixture f;
    // Copy's job calls get their JobId back; Diag's StopJobV1 gets a DiagSubmitJobStatus with it.
    f.stack.StartEcho(
        [](const FakeStack::CallRecord& call) -> FakeStack::EchoReply {
            if (call.queue == kPendingCopy) return FakeStack::EchoJobId(call);
            std::vector<std::uint8_t> b(call.encoded);
            b.resize(XdrBufferSize, 0);
            orvelxdr::DiagSessionJobParams params{};
            auto status = std::make_shared<orvelxdr::DiagSubmitJobStatus>();
            if (orvelxdr::XdrDecodeChecked(orvelxdr::XdrDiagSessionJobParams, &params, b.data()).ok)
                status->jobId = params.jobId;
            return {4, status};
        },
        200us);
    char pin[] = "1";
    orvelxdr::JobMngParameters job{};
    job.pinNumber = pin;
    for (std::uint32_t c = 0; c < 40; ++c) {  // 20 for each service: within the stack's limit
        job.jobId = {c, 7};
        const auto buffer =
            c % 2 ? Encode(orvelxdr::XdrJobId, &job.jobId) : Encode(orvelxdr::XdrJobMngParameters, &job);
        ASSERT_TRUE(f.Forward(c % 2 ? 10 : 18, c % 2 ? 10 : 5, buffer, c + 1));
    }
    ASSERT_TRUE(f.WaitFor([&] { return f.Deliveries().size() == 40; }));
    for (const Delivery& x : f.Deliveries()) {
        EXPECT_EQ(x.replyWindow, x.job.u32Value + 1);
        EXPECT_EQ(x.message, x.job.u32Value % 2 ? 1025u : 1034u);  // Diag's and Copy's relay messages
    }
}

// ---------------------------------------------------------------------------------------------
// Matching as tables: calls by several requesters, answers, failures, clears and detaches; who
// receives what, in which order, and what the queues hold after.

struct Step {
    enum Op { Call, RefusedCall, Answer, Fail, FailWaiting, RawFailure, Refuse, Clear, Detach } op;
    int a = 0, b = 0;             // Call: procedure, sub-operation; Answer: queue, kind; Fail/FailWaiting/
                                  // Clear/Detach: queue; RawFailure: failure id, mark
    std::uint32_t requester = 0;  // Call: its reply window; Answer: the JobId it carries
};
Step CallBy(std::uint32_t requester, int procedure, int sub) { return {Step::Call, procedure, sub, requester}; }
// A call the stack refuses inside the export: the routine answers FALSE.
Step RefusedCallBy(std::uint32_t requester, int procedure, int sub) {
    return {Step::RefusedCall, procedure, sub, requester};
}
Step AnswerOf(int queue, int kind, std::uint32_t tag = 0) { return {Step::Answer, queue, kind, tag}; }
Step FailOf(int queue) { return {Step::Fail, queue, 0, 0}; }
Step FailWaitingOf(int queue) { return {Step::FailWaiting, queue, 0, 0}; }
Step Failure(int id, int mark) { return {Step::RawFailure, id, mark, 0}; }
Step RefuseNextCall() { return {Step::Refuse, 0, 0, 0}; }
Step ClearOf(int queue) { return {Step::Clear, queue, 0, 0}; }
Step DetachOldestOf(int queue) { return {Step::Detach, queue, 0, 0}; }

struct Expected {
    std::uint32_t requester;
    UINT relayMessage;
    WPARAM kind;
};

struct MatchCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Expected> deliveries;  // in order
    std::map<int, std::size_t> queuesAfter;
};

std::vector<Step> Repeat(int n, std::function<Step(std::uint32_t)> step) {
    std::vector<Step> out;
    for (int i = 1; i <= n; ++i) out.push_back(step(static_cast<std::uint32_t>(i)));
    return out;
}
std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Matching, AnswersAndFailuresReachTheRequestersTheyBelongTo) {
    const MatchCase cases[] = {
        {"two requesters of one service, in call order",
         {CallBy(1, 22, 1), CallBy(2, 22, 1), AnswerOf(kPendingTripleA, 1), AnswerOf(kPendingTripleA, 1)},
         {{1, 1038, 1}, {2, 1038, 1}},
         {{kPendingTripleA, 0}}},
        {"an event registration fails while a Diag call is outstanding",
         {CallBy(1, 10, 1), Failure(0, 1), AnswerOf(kPendingDiag, 0)},
         {{1, 1025, 0}},
         {{kPendingDiag, 0}}},
        {"of 27 Copy calls only the 27th entry goes; the first answer reaches the first",
         Then(Repeat(26, [](std::uint32_t i) { return CallBy(i, 18, 0); }),
              {RefusedCallBy(27, 18, 0), AnswerOf(kPendingCopy, 8, 1)}),
         {{1, 1034, 8}},
         {{kPendingCopy, 25}}},
        {"MarkResume fails, then a Mark read of another client gets its own answer",
         {CallBy(1, 16, 12), FailOf(kPendingMark), CallBy(2, 16, 3), AnswerOf(kPendingMark, 2)},
         {{2, 1032, 2}},
         {{kPendingMark, 0}}},
        {"a clear with a Copy call outstanding: its late answer reaches nobody",
         {CallBy(1, 18, 0), ClearOf(kPendingAll), CallBy(2, 18, 0), AnswerOf(kPendingCopy, 8),
          AnswerOf(kPendingCopy, 8)},
         {{2, 1034, 8}},
         {{kPendingCopy, 0}}},
        {"sub-operation 4 with two Diag requests: the older one's answer is dropped",
         {CallBy(1, 10, 1), CallBy(2, 10, 1), DetachOldestOf(kPendingDiag), AnswerOf(kPendingDiag, 0),
          AnswerOf(kPendingDiag, 0)},
         {{2, 1025, 0}},
         {{kPendingDiag, 0}}},
        {"waiting calls failed ahead of the one in flight: its answer reaches its requester",
         {CallBy(1, 18, 0), CallBy(2, 18, 0), CallBy(3, 18, 0), FailWaitingOf(kPendingCopy), AnswerOf(kPendingCopy, 8)},
         {{1, 1034, 8}},
         {{kPendingCopy, 0}}},
        {"1043 is no failure id, 1048 drops the oldest Mark entry, an unknown id nothing",
         {CallBy(1, 16, 1), CallBy(2, 16, 1), CallBy(3, 16, 1), Failure(1043, 0), Failure(4242, 0), Failure(1048, 0),
          AnswerOf(kPendingMark, 0)},
         {{2, 1032, 0}},
         {{kPendingMark, 1}}},
        {"a refused call between two others",
         {CallBy(1, 17, 0), RefuseNextCall(), RefusedCallBy(2, 17, 0), CallBy(3, 17, 0), AnswerOf(kPendingScan, 7),
          AnswerOf(kPendingScan, 7)},
         {{1, 1033, 7}, {3, 1033, 7}},
         {{kPendingScan, 0}}},
        {"a success-silent call ahead of another",
         {CallBy(1, 18, 10), CallBy(2, 18, 2), AnswerOf(kPendingCopy, 0), AnswerOf(kPendingCopy, 5)},
         {{2, 1034, 5}},
         {{kPendingCopy, 0}}},
        {"a failed success-silent call removes nothing",
         {CallBy(1, 15, 1), CallBy(2, 15, 5), FailOf(kPendingSysManager), AnswerOf(kPendingSysManager, 2)},
         {{2, 1031, 2}},
         {{kPendingSysManager, 0}}},
        {"the CRU manager answers on Diag's relay message",
         {CallBy(1, 27, 0), CallBy(2, 10, 1), AnswerOf(kPendingCRUMgr, 9), AnswerOf(kPendingDiag, 9)},
         {{1, 1025, 9}, {2, 1025, 9}},
         {{kPendingCRUMgr, 0}, {kPendingDiag, 0}}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        orvelxdr::ListJobsParameters list{};
        const std::vector<std::uint8_t> listBuffer = Encode(orvelxdr::XdrListJobsParameters, &list);
        const std::vector<std::uint8_t> zero(XdrBufferSize, 0);
        for (const Step& step : c.steps) {
            switch (step.op) {
                case Step::Call:
                case Step::RefusedCall:
                    EXPECT_EQ(f.Forward(static_cast<std::uint16_t>(step.a), static_cast<std::uint16_t>(step.b),
                                        step.a == 18 && step.b == 10 ? listBuffer : zero, step.requester),
                              step.op == Step::Call)
                        << "call by " << step.requester;
                    break;
                case Step::Answer: {
                    orvelxdr::JobId job{step.requester, 0};
                    const bool copyJob = step.a == kPendingCopy && step.b == 1;  // else no record: a zero payload
                    EXPECT_TRUE(f.stack.Answer(step.a, static_cast<WPARAM>(step.b), copyJob ? &job : nullptr));
                    break;
                }
                case Step::Fail: EXPECT_TRUE(f.stack.Fail(step.a)); break;
                case Step::FailWaiting: f.stack.FailWaiting(step.a); break;
                case Step::RawFailure:
                    SendMessage(f.frame->hwnd(), WM_TKV_CALL_FAILED, static_cast<WPARAM>(step.a), step.b);
                    break;
                case Step::Refuse: f.stack.RefuseNext(); break;
                case Step::Clear: f.queues.Clear(step.a); break;
                case Step::Detach: f.queues.DetachOldestLive(step.a); break;
            }
        }
        const auto got = f.Deliveries();
        ASSERT_EQ(got.size(), c.deliveries.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].replyWindow, c.deliveries[i].requester) << "delivery " << i;
            EXPECT_EQ(got[i].message, c.deliveries[i].relayMessage) << "delivery " << i;
            EXPECT_EQ(got[i].kind, c.deliveries[i].kind) << "delivery " << i;
        }
        for (auto [queue, size] : c.queuesAfter) EXPECT_EQ(f.queues.Size(queue), size) << "queue " << queue;
        EXPECT_EQ(f.records.Size(), 0u);
    }
}

// The open-session answer's session id is the one later calls carry.
TEST(Matching, TheOpenSessionAnswerGivesLaterCallsTheirSessionId) {
    Fixture f;
    f.host.Set([](ForwardSession& s) { s.sessionId = 0; });
    orvelxdr::DiagOpenSessionParams open{};
    char pin[] = "";
    open.pinNumber = pin;
    ASSERT_TRUE(f.Forward(10, 14, Encode(orvelxdr::XdrDiagOpenSessionParams, &open), 1));
    orvelxdr::DiagOpenSessionStatus status{};
    status.enumValue = 4;
    status.u32Value = 0x00C0FFEE;
    ASSERT_TRUE(f.stack.Answer(kPendingDiag, 2, &status));
    orvelxdr::JobId job{1, 2};
    ASSERT_TRUE(f.Forward(10, 10, Encode(orvelxdr::XdrJobId, &job), 2));
    const auto calls = f.stack.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(Word(calls[1].encoded, 0), 0x00C0FFEEu);
    EXPECT_EQ(f.host.ReadSession().openSessionStatus, 4);
}

// ---------------------------------------------------------------------------------------------
// The intrusive call

orvelxdr::DiagActivityParams Activity(std::uint32_t tag) {
    orvelxdr::DiagActivityParams a{};
    a.serviceId = 5;
    a.enumValue = tag;
    return a;
}

TEST(Intrusive, HeldCallsWaitForOneWarningThenGoOutInOrderToTheirRequesters) {
    Fixture f;
    f.host.Set([](ForwardSession& s) { s.systemMode = 3; });
    auto a1 = Activity(1), a2 = Activity(2);
    std::atomic<int> callsWhenOpen{-1};
    f.dialog.whileOpen = [&] { callsWhenOpen = static_cast<int>(f.stack.CallCount()); };
    // Both held before the frame sees either 1247.
    f.Hold();
    ASSERT_TRUE(f.Forward(10, 2, Encode(orvelxdr::XdrDiagActivityParams, &a1), 11));
    ASSERT_TRUE(f.Forward(10, 2, Encode(orvelxdr::XdrDiagActivityParams, &a2), 22));
    EXPECT_EQ(f.stack.CallCount(), 0u);
    EXPECT_EQ(f.forwarder.HeldCount(), 2u);
    f.Release();
    ASSERT_TRUE(f.WaitFor([&] { return f.stack.CallCount() == 2; }));
    f.Settle();
    EXPECT_EQ(f.dialog.runs, 1);
    EXPECT_EQ(callsWhenOpen, 0);  // nothing went out before the dialog closed

    const auto calls = f.stack.Calls();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(calls[i].id, StackExport::EnterIntrusiveRoutineV1);
        std::vector<std::uint8_t> b(calls[i].encoded);
        b.resize(XdrBufferSize, 0);
        orvelxdr::DiagSessionActivityParams got{};
        ASSERT_EQ(orvelxdr::XdrDecodeChecked(orvelxdr::XdrDiagSessionActivityParams, &got, b.data()).ok, 1);
        EXPECT_EQ(got.sessionKey, kSessionId);
        EXPECT_EQ(got.diagActivityParams.serviceId, 18u);
        EXPECT_EQ(got.diagActivityParams.enumValue, i + 1);
    }
    ASSERT_TRUE(f.stack.Answer(kPendingDiag, 1, nullptr));
    ASSERT_TRUE(f.stack.Answer(kPendingDiag, 1, nullptr));
    const auto d = f.Deliveries();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].replyWindow, 11u);
    EXPECT_EQ(d[1].replyWindow, 22u);
    EXPECT_EQ(f.forwarder.HeldCount(), 0u);
}

TEST(Intrusive, ACallHeldWhileTheWarningIsOpenGoesOutWhenItCloses) {
    Fixture f;
    f.host.Set([](ForwardSession& s) { s.systemMode = 3; });
    auto a1 = Activity(1), a2 = Activity(2);
    f.dialog.whileOpen = [&] {
        std::thread rpc([&] { EXPECT_TRUE(f.Forward(10, 2, Encode(orvelxdr::XdrDiagActivityParams, &a2), 22)); });
        rpc.join();
        // The modal loop: the second 1247 arrives while the dialog is open.
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    };
    ASSERT_TRUE(f.Forward(10, 2, Encode(orvelxdr::XdrDiagActivityParams, &a1), 11));
    ASSERT_TRUE(f.WaitFor([&] { return f.stack.CallCount() == 2; }));
    f.Settle();
    EXPECT_EQ(f.dialog.runs, 1);
    const auto entries = f.queues.Entries(kPendingDiag);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].replyWindow, 11u);
    EXPECT_EQ(entries[1].replyWindow, 22u);
}

TEST(Intrusive, ALocalConnectionGivesTheBoxAndTheCallsStillGoOut) {
    Fixture f;
    f.host.Set([](ForwardSession& s) {
        s.systemMode = 3;
        s.openSessionStatus = 5;
    });
    auto a = Activity(1);
    ASSERT_TRUE(f.Forward(10, 2, Encode(orvelxdr::XdrDiagActivityParams, &a), 11));
    ASSERT_TRUE(f.WaitFor([&] { return f.stack.CallCount() == 1; }));
    f.Settle();
    EXPECT_EQ(f.dialog.runs, 0);
    std::lock_guard<std::mutex> g(f.lock);
    ASSERT_EQ(f.posts.size(), 1u);
    EXPECT_EQ(f.posts[0].message, kMessageBoxMessage);
    EXPECT_EQ(f.posts[0].wParam, MB_OK);
    EXPECT_EQ(f.posts[0].lParam, 61446);
    EXPECT_EQ(f.queues.Size(kPendingDiag), 1u);
}

TEST(Intrusive, InIntrusiveModeTheCallGoesOutAtOnce) {
    Fixture f;  // mode 4
    auto a = Activity(1);
    ASSERT_TRUE(f.Forward(10, 2, Encode(orvelxdr::XdrDiagActivityParams, &a), 11));
    EXPECT_EQ(f.stack.CallCount(), 1u);
    EXPECT_EQ(f.forwarder.HeldCount(), 0u);
    f.Settle();
    EXPECT_EQ(f.dialog.runs, 0);
}

// A held call the stack refuses leaves no entry behind; its caller was answered TRUE when it
// was held, so the refusal is only traced.
TEST(Intrusive, ARefusedHeldCallRemovesItsOwnEntry) {
    Fixture f;
    f.host.Set([](ForwardSession& s) { s.systemMode = 3; });
    auto a = Activity(1);
    f.stack.RefuseNext();
    ASSERT_TRUE(f.Forward(10, 2, Encode(orvelxdr::XdrDiagActivityParams, &a), 11));
    ASSERT_TRUE(f.WaitFor([&] { return f.stack.CallCount() == 1; }));
    f.Settle();
    EXPECT_EQ(f.queues.Size(kPendingDiag), 0u);
}

// ---------------------------------------------------------------------------------------------
// Procedure 28

TEST(NvmLoad, KeepsEachFileTransferRequesterInOrderAndPostsBothLoadsToTheFrame) {
    Fixture f;
    const std::vector<std::uint8_t> zero(XdrBufferSize, 0);
    EXPECT_TRUE(f.Forward(28, 1, zero, 4294967295u, 321));
    EXPECT_TRUE(f.Forward(28, 0, zero, 5, 654));  // the location load runs on the frame's thread
    EXPECT_TRUE(f.Forward(28, 7, zero, 5, 655));
    f.Settle();
    // Only the file-transfer load keeps its requester, whole.
    const auto first = f.forwarder.TakeNvmRequester();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->relayThread, 321u);
    EXPECT_EQ(static_cast<std::uint32_t>(first->replyWindow), 4294967295u);
    EXPECT_FALSE(f.forwarder.TakeNvmRequester());
    EXPECT_EQ(f.stack.CallCount(), 0u);
    std::lock_guard<std::mutex> g(f.lock);
    ASSERT_EQ(f.posts.size(), 2u);
    EXPECT_EQ(f.posts[0].message, kNvmFtpLoadMessage);
    EXPECT_EQ(f.posts[0].wParam, 2000u);
    EXPECT_EQ(static_cast<std::uint32_t>(f.posts[0].lParam), 4294967295u);
    EXPECT_EQ(f.posts[1].message, kNvmLocationLoadMessage);
    EXPECT_EQ(f.posts[1].wParam, 2000u);
    EXPECT_EQ(static_cast<std::uint32_t>(f.posts[1].lParam), 5u);
}

}  // namespace
}  // namespace trellan
