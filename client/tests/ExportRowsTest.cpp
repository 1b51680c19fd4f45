// Every registration and forwarding export, driven by its row of the export table, against the
// fake manager in this process: what the manager receives (procedure, sub-operation, flag, relay
// thread, reply target, the buffer byte for byte against the codec's own encoding of a sample
// record) and that the caller's record is left as it was. Then the rows that call nothing, the
// requests that cannot travel, no manager, and many threads at once.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExportTable.h"
#include "FakeManager.h"
#include "Forwarding.h"
#include "Helpers.h"
#include "OrvelXdr.hpp"
#include "Selvane32.h"
#include "SelvaneLibrary.h"
#include "TestLibrary.h"
#include "TrellanRpcInterface.h"
#include "XdrSamples.hpp"
#include "platform/Messages.h"
#include "platform/Window.h"

namespace {

using selvane::ExportRow;
using selvane::ExportShape;
using selvane_test::FakeManager;
using Buffer = std::vector<std::uint8_t>;

// Where each registration record's EventCallbackTarget name stands, written out here so the
// expected encoding does not come from the library's own copy.
#define NAME_AT(T) \
    { #T, offsetof(orvelxdr::T, eventCallbackTarget.name) }
// The keys are the type names as the export rows spell them, and the values are byte offsets into
// the record. Encoding(true) looks a type up with at(), so a Target row whose type is absent here
// throws std::out_of_range instead of patching a wrong place.
const std::map<std::string, std::size_t> kTargetNameAt = {
    NAME_AT(RegForEventParams),
    NAME_AT(RegForSrvEventParams),
    NAME_AT(RegForJobEventParams),
    NAME_AT(RegForAllJobsEventParams),
    NAME_AT(RegForAllJobsInSrvEventParams),
    NAME_AT(RegForSrvAttChngEventParams),
    NAME_AT(RegForSrvObjAttChngEventParams),
    NAME_AT(RegForJobAttChngEventParams),
    NAME_AT(RegForAllJobsAttChngEventParams),
    NAME_AT(RegForAllJobsInSrvAttChngEventParams),
    NAME_AT(RegForDocEventParams),
    NAME_AT(RegForCapStateTransEventParams),
};
#undef NAME_AT

// Compares names by content, not by pointer. Null means the codec has no builder for the type, and
// Sample then falls back to a bare 32-bit value.
const orvelxdr::samples::SampleType* SampleTypeOf(const char* name) {
    for (std::size_t i = 0; i < orvelxdr::samples::kSampleTypeCount; ++i)
        if (std::strcmp(orvelxdr::samples::kSampleTypes[i].name, name) == 0) return &orvelxdr::samples::kSampleTypes[i];
    return nullptr;
}

// A sample record of a row's type from the codec's builders (a bare 32-bit value for
// LongNatural), released in full at the end.
class Sample {
public:
    Sample(const ExportRow& row, std::uint32_t seed) : coder_(row.coder), size_(row.recordSize) {
        // The block comes from the codec's allocator because the destructor hands it back through
        // XdrRelease.
        record_ = orvelxdr::XdrAllocate(size_);
        if (const auto* type = SampleTypeOf(row.typeName)) {
            orvelxdr::samples::Sampler g(seed);
            type->fill(g, record_, 0);
        } else {
            // The seed lands in the low digits, so seed 3 gives 0x5e100003. The record must be at
            // least four bytes long for this copy.
            std::uint32_t value = 0x5e100000u + seed;
            std::memcpy(record_, &value, sizeof value);
        }
    }
    ~Sample() {
        // What the record points to goes first, then the record's own block. In the other order
        // the walk over its pointers would read released memory.
        orvelxdr::XdrFreeRecord(coder_, record_);
        orvelxdr::XdrRelease(record_);
    }
    // A copy would hold the same record_ and release it a second time.
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    void* Record() const { return record_; }
    // A shallow snapshot: pointers in the record are compared as addresses, so a change to the
    // text behind one does not show here. Encoding covers that half.
    Buffer Bytes() const {
        return Buffer(static_cast<std::uint8_t*>(record_), static_cast<std::uint8_t*>(record_) + size_);
    }
    // The codec's encoding of the record (or of a shallow copy with "TKV" as the target's name)
    // in a zeroed buffer.
    Buffer Encoding(bool withTargetName = false) const {
        // The copy shares everything the record points to. Changing the name pointer in the copy
        // leaves the record alone, and the destructor still frees the record's own name.
        Buffer copy = Bytes();
        if (withTargetName) {
            const char* tkv = "TKV";
            // Writes the pointer itself into the name field, not the characters. SetTypeName must
            // have run first, as typeName_ selects the offset.
            std::memcpy(copy.data() + kTargetNameAt.at(typeName_), &tkv, sizeof tkv);
        }
        Buffer out(XdrBufferSize, 0);
        // A failed encoding is reported without stopping the caller, which goes on with whatever
        // the buffer holds.
        const auto r = orvelxdr::XdrEncodeChecked(coder_, copy.data(), out.data());
        EXPECT_EQ(r.ok, 1) << "the sample does not encode";
        return out;
    }
    void SetTypeName(const char* name) { typeName_ = name; }

private:
    XdrCoder coder_;
    std::size_t size_;
    void* record_;
    std::string typeName_;
};

// These shapes take a pointer to a record. EventId and Notify rows take a number instead, and
// reply-only rows take neither.
bool HasRecord(const ExportRow& row) {
    return row.shape == ExportShape::Record || row.shape == ExportShape::Target || row.shape == ExportShape::Unregister;
}

class ExportRowsTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests may rely on a serving
    // manager and a started library with a non-zero relay thread.
    void SetUp() override {
        ASSERT_TRUE(manager.Start());
        ASSERT_TRUE(library.Start());
        relayThread = library->RelayThreadId();
        ASSERT_NE(relayThread, 0u);
    }
    // Runs before the fixture's members are destroyed, so the library goes while the manager is
    // still there, unless the test has stopped it.
    void TearDown() override { library.Reset(); }

    // Calls a row's export with a reply target and (for the record shapes) record or value.
    static std::int32_t CallRow(const ExportRow& row, std::uint32_t window, std::uint32_t message, const void* record,
                                std::uint32_t value) {
        // The first non-null entry point decides the signature. callback comes last and is called
        // unchecked, so a row with none of the other four must have it. It returns nothing, hence
        // the 0.
        if (row.replyOnly) return row.replyOnly(window, message);
        if (row.withRecord) return row.withRecord(window, message, record);
        if (row.withValue) return row.withValue(window, message, value);
        if (row.oneValue) return row.oneValue(value);
        row.callback(value);
        return 0;
    }

    // Members are destroyed in reverse order: declared first, the watchdog is still in place while
    // the library and then the manager are torn down.
    testing_platform::Watchdog watchdog{std::chrono::seconds(90)};
    FakeManager manager;
    selvane_test::InstalledLibrary library;
    DWORD relayThread = 0;
};

TEST_F(ExportRowsTest, EveryCallingRowReachesTheManagerAsItsRowSays) {
    std::uint32_t index = 0;
    for (const ExportRow& row : selvane::ExportRows()) {
        // Rows with no procedure send nothing, and rows with invoke are synchronous. Both kinds
        // have tests of their own below.
        if (row.procedure == 0 || row.invoke) continue;
        SCOPED_TRACE(row.name);
        ++index;
        // High window handles are normal (the process id sits in the top bits).
        const std::uint32_t window = 0xfffff000u + index;
        // Odd rows use 65535, the highest reply message that is accepted; even rows use a low one
        // that differs per row, such as 1026 for index 2.
        const std::uint32_t message = index % 2 ? 65535 : 1024 + index;
        // A category above 32767 is refused, so Notify rows count down from there: index 1 sends
        // 32766. Other rows count up, so a value left over from an earlier row would not match.
        const std::uint32_t value = row.shape == ExportShape::Notify ? 32767 - index : 0x00c0ffeeu + index;
        const std::size_t before = manager.Calls().size();

        std::unique_ptr<Sample> sample;
        // The all-zero buffer stays the expectation for rows that carry no argument.
        Buffer expected(XdrBufferSize, 0), recordBefore, encodingBefore;
        if (HasRecord(row)) {
            sample = std::make_unique<Sample>(row, index);
            sample->SetTypeName(row.typeName);
            // Both snapshots are taken before the call, so the checks after it can tell a changed
            // field from changed data behind a pointer.
            recordBefore = sample->Bytes();
            encodingBefore = sample->Encoding();
            expected = row.shape == ExportShape::Target ? sample->Encoding(true) : encodingBefore;
        } else if (row.shape == ExportShape::EventId) {
            expected = {0, 0, 0, 0};
            expected.resize(XdrBufferSize, 0);
            // XDR puts the most significant byte first. For index 1 the value 0x00c0ffef must
            // arrive as the bytes 00 c0 ff ef, which the swap yields on a little-endian host.
            const std::uint32_t big = __builtin_bswap32(value);
            std::memcpy(expected.data(), &big, 4);
        }

        EXPECT_EQ(CallRow(row, window, message, sample ? sample->Record() : nullptr, value), TRUE);

        const auto calls = manager.Calls();
        // The fake keeps its calls across rows, so one more than before means this row sent
        // exactly one. The ASSERT also guards the back() that follows.
        ASSERT_EQ(calls.size(), before + 1);
        const FakeManager::Call& call = calls.back();
        EXPECT_EQ(call.procedure, row.procedure);
        EXPECT_EQ(call.args.replyWindow, window);
        EXPECT_EQ(call.args.replyMessage, message);
        EXPECT_EQ(call.args.relayThread, relayThread);
        // A Notify row sends its category in the sub-operation field; the other rows send the
        // constant from the table.
        EXPECT_EQ(call.args.subOperation, row.shape == ExportShape::Notify ? value : row.subOperation);
        EXPECT_EQ(call.args.flag, row.flag);
        // This procedure hands the fake a null buffer, which it records as an empty vector rather
        // than 1024 zeros.
        if (row.procedure == trellan::kTrellanNotifyRegistration) {
            EXPECT_TRUE(call.buffer.empty());
        } else {
            EXPECT_EQ(call.buffer, expected);
        }
        if (sample) {
            EXPECT_EQ(sample->Bytes(), recordBefore) << "the caller's record was written";
            EXPECT_EQ(sample->Encoding(), encodingBefore) << "what the caller's record points to was written";
        }
    }
    // 4 event-id and notify rows, 25 typed registrations, 148 forwarding rows.
    EXPECT_EQ(index, 177u);
}

TEST_F(ExportRowsTest, TheRowsThatCallNothingReturnAtOnce) {
    // A real record for the rows in the default case, so their 0 is not the result of a null
    // argument.
    Sample sample(*selvane::FindExportRow("SELVANERegisterForJobEventV1"), 7);
    std::size_t callbacks = 0;
    for (const ExportRow& row : selvane::ExportRows()) {
        // Keeps the rows without a procedure, and aliases whether or not they name one.
        if (row.invoke || (row.procedure != 0 && row.shape != ExportShape::Alias)) continue;
        SCOPED_TRACE(row.name);
        switch (row.shape) {
            case ExportShape::Alias: {
                // The same routine under a second name: one address, one behaviour.
                const ExportRow* of = selvane::FindExportRow(row.aliasOf);
                ASSERT_NE(of, nullptr);
                EXPECT_EQ(reinterpret_cast<void*>(row.replyOnly), reinterpret_cast<void*>(of->replyOnly));
                break;
            }
            case ExportShape::Callback:
                ++callbacks;
                // All callback rows share one function, so comparing addresses with one known row
                // is enough to identify it.
                EXPECT_EQ(reinterpret_cast<void*>(row.callback),
                          reinterpret_cast<void*>(selvane::FindExportRow("AAASvcAVPSeqResult")->callback));
                CallRow(row, 0, 0, nullptr, 0xffffffffu);
                break;
            default: EXPECT_EQ(CallRow(row, 1, 1025, sample.Record(), 1), 0);
        }
    }
    EXPECT_EQ(callbacks, 54u);
    // Checked once after the loop: not one of the calls above may have reached the manager.
    EXPECT_TRUE(manager.Calls().empty());
}

TEST_F(ExportRowsTest, RequestsThatCannotTravelAreNotSent) {
    using namespace orvelxdr;
    PINNumber nullPin = nullptr;
    // The count promises two elements, but there is no block to read them from.
    AttributeSeq nullBlock{2, nullptr};
    AttributeSeq tooLong{};
    // At four bytes an element plus the four-byte count this needs 1204 bytes, more than the 1024
    // of the buffer.
    XdrAllocSeq(tooLong, 300);  // 4 + 1200 bytes
    AttributeSeq fits{};
    XdrAllocSeq(fits, 254);  // 4 + 1016 bytes: the largest that fits
    struct Case {
        const char* what;
        std::function<std::int32_t()> call;
    } cases[] = {
        {"a PIN with a null text", [&] { return TripleAIfcGetAccountV1(1, 1025, &nullPin); }},
        {"an attribute sequence with a null block", [&] { return SMServiceLOAValues(1, 1025, &nullBlock); }},
        {"an attribute sequence too long for the buffer", [&] { return COPYIfcLOAValuesV1(1, 1025, &tooLong); }},
        {"no record at all", [&] { return SELVANEOpenSessionV1(1, 1025, nullptr); }},
        {"a registration without its record", [&] { return SELVANERegisterForServiceEventV1(1, 1025, nullptr); }},
        {"reply message 70000", [&] { return SELVANEDiagSyncV1(1, 70000); }},
        {"reply message 65536 on a registration", [&] { return SELVANERegisterForEvent(1, 65536, 4); }},
        {"category 40000", [&] { return SELVANERegisterForNotify(1, 1025, 40000); }},
        {"category 65536 + 97, which the wire would cut to 97",
         [&] { return SELVANEUnRegisterForNotify(1, 1025, 65536 + 97); }},
    };
    // The manager is running and would answer TRUE, so FALSE together with no recorded call shows
    // that the request was refused on the client's side.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), FALSE);
    }
    EXPECT_TRUE(manager.Calls().empty());
    // The edges themselves travel.
    EXPECT_EQ(COPYIfcLOAValuesV1(1, 65535, &fits), TRUE);
    // 32767 is the highest category accepted, as 65535 is the highest reply message in the call
    // before it.
    EXPECT_EQ(SELVANERegisterForNotify(1, 1025, 32767), TRUE);
    EXPECT_EQ(manager.Calls().size(), 2u);
    // Frees the allocated blocks only; the sequences themselves are locals. The two null cases own
    // nothing and need no release.
    XdrFreeRecord(&orvelxdr::XdrAttributeSeq, &tooLong);
    XdrFreeRecord(&orvelxdr::XdrAttributeSeq, &fits);
}

TEST_F(ExportRowsTest, WithoutAManagerEveryCallIsFalseAndNothingIsRaised) {
    // Stopped after the library has started, so the calls below go through a library that was set
    // up with a manager now gone.
    manager.Stop();
    std::size_t rows = 0;
    for (const ExportRow& row : selvane::ExportRows()) {
        if (row.procedure == 0 || row.invoke) continue;
        SCOPED_TRACE(row.name);
        std::unique_ptr<Sample> sample;
        if (HasRecord(row)) sample = std::make_unique<Sample>(row, 3);
        // Message 1025 and value 6 are both within the accepted ranges, so a FALSE comes from the
        // missing manager and not from argument checks.
        EXPECT_EQ(CallRow(row, 1, 1025, sample ? sample->Record() : nullptr, 6), FALSE);
        ++rows;
    }
    EXPECT_EQ(rows, 177u);
}

TEST_F(ExportRowsTest, AfterUnbindingEveryCallIsFalse) {
    // The manager keeps serving here. The calls must fail inside the library, which is why the
    // fake's list has to stay empty.
    ASSERT_TRUE(library->Unbind());
    EXPECT_EQ(SELVANEDiagSyncV1(1, 1025), FALSE);
    EXPECT_EQ(SELVANERegisterForNotify(1, 1025, 97), FALSE);
    EXPECT_TRUE(manager.Calls().empty());
}

// Comparing a record before and after a call misses a write that is undone before the return. On a
// read-only page such a write faults at once.
TEST_F(ExportRowsTest, ARegistrationReadsARecordInAReadOnlyPage) {
    const ExportRow& row = *selvane::FindExportRow("SELVANERegisterForServiceEventV1");
    Sample sample(row, 11);
    sample.SetTypeName(row.typeName);
    const long page = sysconf(_SC_PAGESIZE);
    void* mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    // A shallow copy: its pointers still lead into the sample, which therefore has to outlive the
    // call. Protection comes after the copy, since the page must be writable for it.
    std::memcpy(mem, sample.Record(), row.recordSize);
    ASSERT_EQ(mprotect(mem, page, PROT_READ), 0);

    EXPECT_EQ(SELVANERegisterForServiceEventV1(1, 1025, mem), TRUE);
    EXPECT_EQ(std::memcmp(mem, sample.Record(), row.recordSize), 0);
    munmap(mem, page);
    const auto calls = manager.CallsOf(trellan::kTrellanRegisterForServiceEvent);
    ASSERT_EQ(calls.size(), 1u);
    // The reply target's name arrives as "TKV" although the page holding the record could not be
    // changed.
    EXPECT_EQ(calls[0].buffer, sample.Encoding(true));
}

// Both threads pass the same pointer. If the library put its target name into the caller's record
// for the length of a call, the other thread could encode it half-changed or restore it wrongly.
TEST_F(ExportRowsTest, OneRecordRegisteredByTwoThreadsAtOnce) {
    const ExportRow& row = *selvane::FindExportRow("SELVANERegisterForJobEventV1");
    Sample sample(row, 5);
    sample.SetTypeName(row.typeName);
    const Buffer before = sample.Bytes();
    // Computed before the threads start, so the expectation cannot be affected by what the calls
    // do to the record.
    const Buffer expected = sample.Encoding(true);
    constexpr int kCalls = 200;
    std::atomic<int> failures{0};
    auto run = [&](std::uint32_t window) {
        for (int i = 0; i < kCalls; ++i)
            if (SELVANERegisterForJobEventV1(window, 1025, sample.Record()) != TRUE) ++failures;
    };
    std::thread a(run, 1), b(run, 2);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sample.Bytes(), before);
    const auto calls = manager.CallsOf(trellan::kTrellanEventRegistrationV1);
    // Two threads of 200 calls make 400, and each buffer is then compared, so one bad encoding
    // among them is enough to fail.
    ASSERT_EQ(calls.size(), 2u * kCalls);
    for (const auto& call : calls) ASSERT_EQ(call.buffer, expected);
}

TEST_F(ExportRowsTest, EightThreadsWithTheirOwnRecordsAllArriveIntact) {
    const ExportRow& row = *selvane::FindExportRow("SELVANEPerformActionV1");
    constexpr int kThreads = 8;
    constexpr int kCalls = 500;
    std::vector<std::unique_ptr<Sample>> samples;
    std::vector<Buffer> expected;
    for (int t = 0; t < kThreads; ++t) {
        // Seeds 100 to 107 give each thread a record of its own, and the expected bytes are fixed
        // before any thread runs.
        samples.push_back(std::make_unique<Sample>(row, 100 + t));
        expected.push_back(samples.back()->Encoding());
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i)
                if (SELVANEPerformActionV1(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(i),
                                           samples[t]->Record()) != TRUE)
                    ++failures;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    const auto calls = manager.CallsOf(trellan::kTrellanForwardDiagCall);
    ASSERT_EQ(calls.size(), std::size_t{kThreads} * kCalls);
    // The reply window carries the thread's number and the reply message the call's number, from 0
    // to 499. With 4000 calls in total, 500 different messages per thread mean that none was lost
    // or repeated.
    std::vector<std::set<std::uint32_t>> seen(kThreads);
    for (const auto& call : calls) {
        // Must stop the test on failure, because the window is used as an index in the lines that
        // follow.
        ASSERT_LT(call.args.replyWindow, std::uint32_t{kThreads});
        ASSERT_EQ(call.buffer, expected[call.args.replyWindow]);
        EXPECT_EQ(call.args.subOperation, 6);
        seen[call.args.replyWindow].insert(call.args.replyMessage);
    }
    for (const auto& s : seen) EXPECT_EQ(s.size(), std::size_t{kCalls});
}

// A thread that owns windows waits for the manager's answer serving sent messages: the manager
// may send to that thread's window before it answers (its own dialogs call the library in
// loopback while its routines send to those dialogs).
TEST_F(ExportRowsTest, AWindowThreadsCallServesTheManagersSendToItsWindow) {
    // The window belongs to the thread that makes the call below, so onMessage runs on that thread
    // and received needs no lock.
    struct Counter : platform::Window {
        LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
            // The count after the increment is the reply, so the first message returns 1 to the
            // sender.
            if (message == 0x8001) return static_cast<LRESULT>(++received);
            return platform::Window::onMessage(message, wParam, lParam);
        }
        int received = 0;
    } window;
    std::atomic<LRESULT> sent{0};
    // SendMessage waits for the window's thread, which is itself waiting for this answer; the two
    // finish only if that thread serves sent messages meanwhile. The fake runs a scripted answer
    // without holding its lock, so this wait does not block its other methods.
    manager.SetAnswer(trellan::kTrellanForwardCountersCall, [&](const FakeManager::Call& call) -> std::int64_t {
        sent = SendMessage(call.args.replyWindow, 0x8001, 0, 0);
        return 1;
    });
    const ExportRow& row = *selvane::FindExportRow("CTRGetCounterV1");
    Sample sample(row, 2);
    EXPECT_EQ(CTRGetCounterV1(window.handle(), 1025, sample.Record()), TRUE);
    // One message received and a reply of 1 show that the send was handled during the call, since
    // nothing else here pumps messages.
    EXPECT_EQ(window.received, 1);
    EXPECT_EQ(sent.load(), 1);
}

// Re-binds and unbinds while calls are in flight: a call either goes through or is FALSE, and
// never uses a client another call freed (ASan holds the test to it).
TEST_F(ExportRowsTest, RebindsWhileCallsAreInFlight) {
    std::atomic<int> running{4};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            // The result is ignored, as either outcome is allowed while the binding changes. Only
            // the call after the join has a fixed result.
            for (int i = 0; i < 100; ++i) SELVANEDiagSyncV1(1, 1025);
            --running;
        });
    for (int i = 0; running > 0; ++i) {
        // Nine rebinds, then one unbind and bind: i from 0 to 8 rebinds and 9 unbinds. Callers
        // thus meet both a replaced client and a short time without one.
        if (i % 10 == 9) {
            library->Unbind();
            library->Bind();
        } else {
            library->Rebind();
        }
        std::this_thread::yield();
    }
    for (auto& th : callers) th.join();
    // Both branches end with a bind or rebind, so the library is left bound whichever ran last.
    EXPECT_EQ(SELVANEDiagSyncV1(1, 1025), TRUE);
}

// The synchronous rows: each export sends its procedure and sub-operation with its argument
// encoded from the record array's first byte (the rest zero), and gives its failure value when
// the manager answers FALSE and when no manager runs.
bool IsFailure(const ExportRow& row, const selvane::SyncOutcome& outcome) {
    // A returned pointer means there was a result, whatever the row's shape.
    if (outcome.pointer) return false;
    if (row.shape == ExportShape::QueryCopy) {
        // A zeroed record, field by field (padding says nothing).
        SelvanePlatformVersionStruct v;
        // The size is checked first, because the copy reads a whole structure from the bytes.
        if (outcome.bytes.size() != sizeof v) return false;
        std::memcpy(&v, outcome.bytes.data(), sizeof v);
        const auto& arm = v.platformVersionUnion.arm.arm0;
        return v.rec.u8Value == 0 && v.rec.u16Value == 0 && v.rec.u8Value2 == 0 && v.rec.u16Value2 == 0 &&
               v.platformVersionUnion.kind == 0 && arm.naturalTriple.u16Value == 0 &&
               arm.naturalTriple.u16Value2 == 0 && arm.naturalTriple.u16Value3 == 0 && arm.u32Value == 0 &&
               arm.u32Value2 == 0 && arm.u32Value3 == 0 && arm.u32Value4 == 0 && arm.u32Value5 == 0 &&
               v.platformVersionUnion.arm.versionAVPSeq.items == nullptr;
    }
    // For the other shapes failure means no bytes and the row's own failure value, which is not
    // the same for all exports.
    return outcome.bytes.empty() && outcome.value == row.failure;
}

TEST_F(ExportRowsTest, EverySynchronousRowSendsItsArgumentInItsRecordArray) {
    std::size_t rows = 0;
    for (const ExportRow& row : selvane::ExportRows()) {
        if (!row.invoke ||
            (row.procedure != trellan::kTrellanQueryConfiguration && row.procedure != trellan::kTrellanControl))
            continue;
        SCOPED_TRACE(row.name);
        ++rows;
        std::unique_ptr<Sample> sample;
        // These procedures pass a whole reply record both ways, so the expectation has that size
        // and not the size of the request buffer.
        Buffer expected(trellan::ReplyRecord{}.size(), 0);
        if (row.coder) {
            // rows is already incremented, so the first row uses seed 41.
            sample = std::make_unique<Sample>(row, 40 + static_cast<std::uint32_t>(rows));
            const Buffer encoding = sample->Encoding();
            // The argument starts at byte 0 of the record, where a reply would have its header.
            std::copy(encoding.begin(), encoding.end(), expected.begin());
        }
        const std::size_t before = manager.Calls().size();
        // The fake manager answers FALSE.
        const selvane::SyncOutcome outcome = row.invoke(sample ? sample->Record() : nullptr, 1);
        EXPECT_TRUE(IsFailure(row, outcome));
        const auto calls = manager.Calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().procedure, row.procedure);
        EXPECT_EQ(calls.back().args.subOperation, row.subOperation);
        EXPECT_EQ(calls.back().buffer, expected);
    }
    EXPECT_EQ(rows, 42u);  // 27 queries, 15 control calls

    // The redial with flag 0 takes the other sub-operation; a null text does not travel.
    const std::size_t before = manager.Calls().size();
    // Two calls but one arrival: the count of before + 1 below shows that the null text was
    // stopped in the library, and the last recorded call is the one with flag 0.
    EXPECT_EQ(SELVANEHangUpAndDial(0, "5551234"), FALSE);
    EXPECT_EQ(SELVANEHangUpAndDial(7, nullptr), FALSE);
    const auto calls = manager.Calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().args.subOperation, 3);
}

TEST_F(ExportRowsTest, WithoutAManagerEverySynchronousRowGivesItsFailureValue) {
    manager.Stop();
    for (const ExportRow& row : selvane::ExportRows()) {
        if (!row.invoke ||
            (row.procedure != trellan::kTrellanQueryConfiguration && row.procedure != trellan::kTrellanControl))
            continue;
        SCOPED_TRACE(row.name);
        std::unique_ptr<Sample> sample;
        if (row.coder) sample = std::make_unique<Sample>(row, 9);
        EXPECT_TRUE(IsFailure(row, row.invoke(sample ? sample->Record() : nullptr, 1)));
    }
    // Unbound, and with no library installed at all, the same.
    ASSERT_TRUE(library->Unbind());
    EXPECT_EQ(SELVANEGetConnectionType(), 3u);
    library.Uninstall();
    EXPECT_EQ(SELVANECfgGetServiceListSeq(), nullptr);
    EXPECT_EQ(SELVANEGetSessionStatus(), 3u);
    EXPECT_EQ(SELVANEPeRetry(), FALSE);
}

// The header declares exactly the table's exports beside the hand-written session calls, each
// with its record type named beside it. (The definitions include the header, so the compiler
// holds every signature to it.)
TEST(ExportHeaderTest, DeclaresEveryRowWithItsRecordType) {
    std::ifstream in(SELVANE_HEADER);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    // Group 1 is the function's name and group 3 the type in the comment after it. The parameter
    // class also matches line breaks, so a declaration wrapped over several lines is found.
    const std::regex decl(R"(SELVANE_API\s+(?:const\s+)?\w+\s*\**\s*(\w+)\(([^)]*)\);(?:\s*/\* (\w+) \*/)?)");
    std::map<std::string, std::string> declared;  // name -> the type named beside it
    // Without a type comment group 3 is unmatched and gives an empty string.
    for (auto it = std::sregex_iterator(header.begin(), header.end(), decl); it != std::sregex_iterator(); ++it)
        declared[(*it)[1]] = (*it)[3];
    // These have no row in the table and are added by hand; otherwise the comparison of names
    // would report them as extra.
    const std::set<std::string> session = {
        "InitSystem",  "InitSelvaneDLL",        "RegisterToTrellanEx",    "RegisterToTrellan",
        "PingTrellan", "UnconditionalShutdown", "SelvaneTerminateSession"};
    std::set<std::string> expected = session;
    for (const ExportRow& row : selvane::ExportRows()) {
        SCOPED_TRACE(row.name);
        expected.insert(row.name);
        // Has to come before declared[row.name], which would insert a missing name and hide its
        // absence from the comparison below.
        ASSERT_TRUE(declared.count(row.name));
        if (HasRecord(row) || row.form == selvane::ArgumentForm::Record) {
            EXPECT_EQ(declared[row.name], row.typeName);
        }
    }
    std::set<std::string> names;
    for (const auto& [name, type] : declared) names.insert(name);
    // Comparing whole sets catches both a row the header lacks and a declaration that has no row.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(selvane::ExportRows().size(), 286u);
}

}  // namespace
