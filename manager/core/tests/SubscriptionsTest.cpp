// The subscription registry against a fake ENS seam and caught posts: the matching tables as
// rows, procedure 9's rows, duplicates, the machine registrations and unregistrations, the
// purge, deferred removal, gone subscribers and the late link-established notice.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CoreTrace.h"
#include "ManagerLock.h"
#include "OrvelXdr.hpp"
#include "Subscriptions.h"
#include "XdrSamples.hpp"
#include "platform/Process.h"

#include <optional>

namespace trellan {
namespace {

using namespace orvelxdr;

// One call as the fake machine saw it. withRecord tells whether a record pointer came with it,
// while words is filled for the three typed job unregistrations and stays empty for the other
// calls.
struct EnsRecord {
    std::string name;
    std::uint32_t eventId;
    bool withRecord;
    std::vector<std::uint32_t> words;  // a typed unregistration record's words, in order
};

class FakeEns final : public EnsSeam {
public:
    // Logs the call and answers 1. The assertion makes each test that reaches the machine also
    // check that the registry does not hold the manager lock while it calls out. The record's
    // words are copied here because the pointer is the caller's and is not kept.
    std::int32_t Call(EnsCall call, std::uint32_t eventId, void* record) override {
        ManagerLock::AssertNotHeld("the fake ENS");
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({EnsCallName(call), eventId, record != nullptr, Words(call, record)});
        return 1;
    }
    // Returns the log and leaves it empty, so a check sees just the calls made since the last
    // Take. Tests also call it and drop the result to get rid of the registrations made while
    // setting up.
    std::vector<EnsRecord> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    // The call decides which struct the untyped pointer is read as, so a typed call must come with
    // its own record type. The order of the words is the one the expectations use, for example
    // {18, 7, 8, 0, 44} for service 18, job 7/8, event 0 and attribute 44.
    static std::vector<std::uint32_t> Words(EnsCall call, const void* record) {
        if (!record) return {};
        switch (call) {
            case EnsCall::UnregisterForJobAttributeChangedEventV1: {
                const auto& u = *static_cast<const UnregJobAttChngEventParams*>(record);
                return {u.serviceId, u.jobId.u32Value, u.jobId.u32Value2, u.enumValue, u.u32Value};
            }
            case EnsCall::UnregisterForAllJobAttributeChangedEventV1: {
                const auto& u = *static_cast<const UnregAllJobAttChngEventParams*>(record);
                return {u.serviceId, u.enumValue, u.u32Value};
            }
            case EnsCall::UnregisterForAllJobsInServiceAttributeChangedEventV1: {
                const auto& u = *static_cast<const UnregAllJobsInSrvAttChngEventParams*>(record);
                return {u.serviceId, u.onlineOfflineParams.enumValue, u.onlineOfflineParams.serviceId, u.enumValue,
                        u.u32Value};
            }
            // Registrations and calls by event id are checked by name and id alone, so their
            // records are not read.
            default: return {};
        }
    }

    std::mutex mutex_;
    std::vector<EnsRecord> calls_;
};

// One delivered post. The window comes from the header of the record, which the post hook has
// already fetched, so an entry here proves that the subscriber's process could read its record.
struct Posted {
    DWORD thread;
    UINT message;
    WPARAM wParam;
    std::uint32_t window;
};

// Each subscriber is told apart by its reply window; its relay thread is the window number and
// its process 1000 + the window, unless a test says otherwise.
class Registry : public ::testing::Test {
protected:
    // Three seams are replaced: the post, the process identity check and the test for a relay
    // thread that still runs in its owner. The sets and maps below steer them, so a test can
    // change a subscriber's fate between two fan-outs.
    Registry()
        : records_(
              [this](DWORD thread, UINT message, WPARAM wParam, LPARAM key) {
                  // Runs before the refusal check and before anything is recorded, so a test can
                  // call back into the registry in the middle of a walk.
                  if (onPost_) onPost_(thread);
                  // A refused post does not fetch its record. When records_ is empty afterwards,
                  // the registry must have withdrawn it.
                  if (refused_.count(thread)) return FALSE;
                  ReplyRecord r;
                  // The fetch is made as the process that owns the thread now, 1000 + thread
                  // unless owners_ names another, and a fetch that fails also fails the post.
                  const pid_t pid = owners_.count(thread) ? owners_[thread] : static_cast<pid_t>(1000 + thread);
                  if (!records_.Fetch(pid, static_cast<std::uint32_t>(key), r)) return FALSE;
                  const auto header = ReadReplyHeader(r);
                  EXPECT_TRUE(header.has_value());
                  // A fanned-out record carries this fixed value in its header, whichever event it
                  // brings.
                  EXPECT_EQ(header->value, kHeaderResult);
                  posts_.push_back({thread, message, wParam, header->replyWindow});
                  payloads_.push_back(r);
                  return TRUE;
              },
              ReplyRecordTable::IdentityFn([this](const platform::ProcessIdentity& who) {
                  // A pid without an entry in stats_ counts as the process that registered. With
                  // an entry, the real comparison judges the stored identity against it.
                  const auto it = stats_.find(static_cast<pid_t>(who.pid));
                  return it == stats_.end() ? platform::Sameness::Same : platform::CompareIdentity(who, it->second);
              })),
          registry_(ens_, records_, [this](std::uint32_t thread, pid_t owner) {
              // A thread counts as alive when it is not in gone_ and still belongs to the pid that
              // registered. With owners_[3] set to 4242, a subscription made as 1003 fails here
              // although the thread exists.
              if (gone_.count(thread)) return false;
              return owner == (owners_.count(thread) ? owners_[thread] : static_cast<pid_t>(1000 + thread));
          }) {}

    // The window doubles as the relay thread, so one number names a subscriber throughout. sub and
    // flag have a meaning in procedures 7 and 9 and stay 0 for the others.
    static RequestArgs Args(std::uint32_t window, const std::uint8_t* buffer = nullptr, std::uint16_t sub = 0,
                            std::uint8_t flag = 0) {
        RequestArgs a;
        a.replyWindow = window;
        a.replyMessage = 2000;
        a.relayThread = window;
        a.subOperation = sub;
        a.flag = flag;
        a.buffer = buffer;
        return a;
    }
    // Builds the caller the way the registry would learn it from the connection: the thread's
    // owner and the start time now in callerStart_. Changing callerStart_ between two calls makes
    // the same pid look like another program.
    bool Call(std::uint16_t procedure, const RequestArgs& a) {
        platform::rpc::Caller caller;
        caller.pid = owners_.count(a.relayThread) ? owners_[a.relayThread] : static_cast<pid_t>(1000 + a.relayThread);
        caller.startTime = callerStart_;
        return registry_.Register(caller, procedure, a);
    }
    template <class T>
    static std::array<std::uint8_t, kXdrBufferSize> Encode(XdrCoder coder, T record) {
        // Static, so the pointer stored in the record stays valid, and an array because the field
        // is not const. The requires test on the next line gives the name to records that have a
        // callback target and lets the others, such as a plain event id, through unchanged.
        static char name[] = "TKV";
        if constexpr (requires { record.eventCallbackTarget.name; }) record.eventCallbackTarget.name = name;
        std::array<std::uint8_t, kXdrBufferSize> b{};
        EXPECT_TRUE(orvelxdr::XdrEncodeChecked(coder, &record, b.data(), kXdrBufferSize).ok);
        return b;
    }
    // Procedure 4 registers for an event and procedure 5, with the same arguments, unregisters.
    void Event(std::uint32_t window, std::uint32_t eventId, std::uint16_t procedure = 4) {
        auto b = Encode(&orvelxdr::XdrEventId, eventId);
        ASSERT_TRUE(Call(procedure, Args(window, b.data())));
    }
    // Procedure 7 carries the category in the sub-operation and needs no buffer. Flag 0 subscribes
    // and flag 1 unsubscribes.
    void Notify(std::uint32_t window, std::uint16_t category, std::uint8_t flag = 0) {
        ASSERT_TRUE(Call(7, Args(window, nullptr, category, flag)));
    }
    template <class T>
    void Typed(std::uint32_t window, std::uint16_t sub, XdrCoder coder, T record, std::uint8_t flag = 0) {
        // In procedure 9 the sub-operation picks the row, and so the record type, while flag 0
        // registers and flag 1 unregisters. The coder given must be the one of that row, since the
        // registry decodes the buffer with the row's own.
        auto b = Encode(coder, record);
        ASSERT_TRUE(Call(9, Args(window, b.data(), sub, flag)));
    }
    void ServiceEvent(std::uint32_t window, std::uint32_t target, std::uint32_t eventId) {
        // Procedure 8 makes a type 2 subscription. The service whose events are wanted goes into
        // the nested serviceId, not the outer one, and the event id into enumValue.
        RegForSrvEventParams r{};
        r.onlineOfflineParams.serviceId = target;
        r.enumValue = eventId;
        auto b = Encode(&orvelxdr::XdrRegForSrvEventParams, r);
        ASSERT_TRUE(Call(8, Args(window, b.data())));
    }
    // Windows posted since the last call, in order, with their wParam.
    std::vector<std::pair<std::uint32_t, WPARAM>> Receivers(UINT message) {
        // Also checks that each post used the expected relay message. Both logs are cleared
        // together, so posts_[i] and payloads_[i] keep belonging to the same post, and the next
        // call sees new posts alone.
        std::vector<std::pair<std::uint32_t, WPARAM>> out;
        for (const Posted& p : posts_) {
            EXPECT_EQ(p.message, message);
            out.push_back({p.window, p.wParam});
        }
        posts_.clear();
        payloads_.clear();
        return out;
    }
    // Empties the fake's log like Take, so a second call without machine traffic in between
    // returns nothing.
    std::vector<std::string> EnsNames() {
        std::vector<std::string> out;
        for (const EnsRecord& r : ens_.Take()) out.push_back(r.name + " " + std::to_string(r.eventId));
        return out;
    }

    // This and the members down to records_ are used by the registry or by the lambdas, so they
    // stand before records_ and registry_ and outlive both.
    FakeEns ens_;
    // refused_ makes the post fail and gone_ makes the thread count as ended. A number in refused_
    // alone is a live thread with a full queue, and the tests put it in both for a subscriber that
    // has gone away.
    std::set<DWORD> refused_, gone_;
    // Overrides the default owner 1000 + thread, for registrations as well as for later posts and
    // liveness checks.
    std::map<DWORD, pid_t> owners_;
    // What /proc says of a subscriber's pid now (none: it is the process that registered), and
    // the start time the registrations carry.
    std::map<pid_t, platform::ProcessStat> stats_;
    std::uint64_t callerStart_ = 0;
    std::vector<Posted> posts_;
    std::vector<ReplyRecord> payloads_;
    std::function<void(DWORD)> onPost_;
    ReplyRecordTable records_;
    Subscriptions registry_;
};

// A sample record of coder whose 32-bit word at offset is value (a variant that has it), or the
// first variant when value is ~0. Freed by the holder.
struct Sample {
    const samples::SampleType* type = nullptr;
    void* record = nullptr;
    ~Sample() {
        if (!record) return;
        // The nested memory goes first because its pointers lie inside the block that the next
        // call releases.
        orvelxdr::XdrFreeRecord(type->coder, record);
        orvelxdr::XdrRelease(record);
    }
    // Copies the bytes instead of casting, so the read is valid at any offset and for whichever
    // type the record has.
    std::uint32_t Word(std::size_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, static_cast<const char*>(record) + offset, 4);
        return v;
    }
};
// Walks the variants of the coder's type and returns the first with the wanted word. Rejected
// variants are freed by Sample's destructor on the way. The seed is fixed, so two calls with the
// same arguments fill their records from the same starting point.
std::unique_ptr<Sample> MakeSample(XdrCoder coder, std::size_t offset = 0, std::uint32_t value = ~0u) {
    for (std::size_t i = 0; i < samples::kSampleTypeCount; ++i) {
        const samples::SampleType& t = samples::kSampleTypes[i];
        if (t.coder != coder) continue;
        for (std::uint32_t v = 0; v < t.variants; ++v) {
            auto s = std::make_unique<Sample>();
            s->type = &t;
            s->record = orvelxdr::XdrAllocate(t.size);
            samples::Sampler g(7);
            t.fill(g, s->record, v);
            if (value == ~0u || s->Word(offset) == value) return s;
        }
    }
    // Reached when the coder is not among the sample types or no variant has the wanted word. The
    // tests check for null before they use the record.
    return nullptr;
}

TEST(RegistryTables, EveryRowIsThereOnce) {
    // The sizes are pinned so that a row added to or dropped from a table has to be acknowledged
    // here.
    EXPECT_EQ(EventRules().size(), 27u);
    EXPECT_EQ(NotifyRules().size(), 29u);
    EXPECT_EQ(RegistrationRows().size(), 10u);
    EXPECT_EQ(UnregistrationRows().size(), 13u);
    // insert reports false for a category already seen, so two rows for one category fail with its
    // number in the message.
    std::set<std::uint32_t> categories;
    for (const CategoryRow& c : NotifyCategories()) EXPECT_TRUE(categories.insert(c.category).second) << c.category;
}

// One population of subscribers, and each machine event code with who receives it.
TEST_F(Registry, MachineEventsReachTheSubscribersTheirRuleTakes) {
    auto fault = MakeSample(&orvelxdr::XdrFaultServiceEventUnion);
    auto diag = MakeSample(&orvelxdr::XdrDiagServiceEventUnion);
    auto objectUnion = MakeSample(&orvelxdr::XdrMarkServiceObjectUnion);
    auto mark = MakeSample(&orvelxdr::XdrMarkServiceUnion);
    ASSERT_TRUE(fault && diag && objectUnion && mark);
    // The first word of these unions is the value their rule compares. It is read from the samples
    // so that subscribers can be registered for exactly what the events will carry.
    const std::uint32_t faultE = fault->Word(0), diagE = diag->Word(0), markV = mark->Word(0),
                        objectKind = objectUnion->Word(0);
    // The checks here and below keep the sample values apart from the numbers used by other
    // subscribers. If markV were 40, event 8 would reach window 4 as well, and a fault value of 25
    // would also reach window 1.
    ASSERT_NE(markV, objectKind);
    ASSERT_NE(markV, 40u);
    for (std::uint32_t e : {faultE, diagE}) ASSERT_TRUE(e != 0 && e != 1 && e != 27 && e != 28 && e != 25) << e;

    // From here on the population is built. Posts follow the order of registration, so the window
    // lists in the cases are written in that order.
    Event(1, 25);
    Event(2, 0);
    ServiceEvent(3, 3, 4);  // type 2, service 3
    {
        RegForSrvAttChngEventParams r{};
        r.onlineOfflineParams.serviceId = 4;
        r.enumValue = 6;
        // Windows 4 and 20 share service and event id and differ in the attribute. Event 40 is
        // expected at window 4 and event 8 at window 20, so the attribute tells them apart.
        r.u32Value = 40;
        Typed(4, 3, &orvelxdr::XdrRegForSrvAttChngEventParams, r);  // type 10, attribute 40
        r.u32Value = markV;
        Typed(20, 3, &orvelxdr::XdrRegForSrvAttChngEventParams, r);  // type 10, attribute = code 8's value
    }
    {
        RegForSrvObjAttChngEventParams r{};
        r.onlineOfflineParams.serviceId = 4;
        r.enumValue = 35;
        r.enumValue2 = objectKind;
        Typed(5, 4, &orvelxdr::XdrRegForSrvObjAttChngEventParams, r);  // type 15
    }
    Notify(6, 0);
    Notify(7, 3);
    Notify(8, 99);  // a notify subscription, never an event one
    auto job = MakeSample(&orvelxdr::XdrCopyJobAttNotifyParams);
    ASSERT_TRUE(job);
    // The first 8 bytes of these job records are the two halves of the job id and the attribute
    // follows at offset 8. Taking it from the sample lets window 10 subscribe to exactly this
    // attribute.
    const std::uint32_t jobAttribute = job->Word(8);
    {
        RegForJobEventParams r{};
        r.jobId = {5, 6};
        Typed(9, 0, &orvelxdr::XdrRegForJobEventParams, r);  // type 3, event 0
        RegForJobAttChngEventParams a{};
        // The job differs from the 5/6 put into the events below, and window 10 is still expected
        // for event 61. The cases therefore pin that type 11 is matched by its attribute there,
        // while window 9 depends on its job id.
        a.jobId = {1, 1};
        a.u32Value = jobAttribute;
        Typed(10, 5, &orvelxdr::XdrRegForJobAttChngEventParams, a);  // type 11
    }
    Event(11, 1);
    Event(12, 28);
    {
        RegForAllJobsInSrvEventParams r{};
        r.onlineOfflineParams.serviceId = 4;
        r.enumValue = 5;
        Typed(13, 2, &orvelxdr::XdrRegForAllJobsInSrvEventParams, r);  // type 5, service 4, event 5
    }
    Event(14, 27);
    Typed(15, 1, &orvelxdr::XdrRegForAllJobsEventParams, RegForAllJobsEventParams{});  // type 4, event 0
    ServiceEvent(16, 20, 5);
    Event(17, 24);
    Event(18, faultE);
    Event(19, diagE);
    // Drops the registration calls, so the check after the loop proves that fanning out to live
    // subscribers tells the machine nothing.
    ens_.Take();

    // The job notification's union by kind, its arm zeroed.
    auto jobNotify = [](std::uint32_t kind) {
        auto s = MakeSample(&orvelxdr::XdrJobNotifyParams);
        // The nested memory has to be freed before the record is zeroed, or its pointers would be
        // lost. The destructor later runs over the zeroed record.
        orvelxdr::XdrFreeRecord(s->type->coder, s->record);
        std::memset(s->record, 0, s->type->size);
        static_cast<JobNotifyParams*>(s->record)->jobNotifyUnion.kind = kind;
        return s;
    };
    // Event 39 is split by this kind: 1 goes to the subscriber of event 1, 28 to that of event 28,
    // and another kind such as 57 to nobody.
    auto split1 = jobNotify(1);
    auto split28 = jobNotify(28);
    auto splitOther = jobNotify(57);
    ASSERT_TRUE(split1 && split28 && splitOther);
    ASSERT_TRUE(splitOther->Word(8) != 1 && splitOther->Word(8) != 28);
    auto ownJob = MakeSample(&orvelxdr::XdrCopyJobAttNotifyParams);
    // Gives the event the job id 5/6 that window 9 registered for. Its attribute is left as the
    // sample made it, so it still equals jobAttribute.
    std::memcpy(ownJob->record, std::array<std::uint32_t, 2>{5, 6}.data(), 8);
    auto image = MakeSample(&orvelxdr::XdrIImageJobAttNotifyParams);
    std::memcpy(image->record, std::array<std::uint32_t, 2>{5, 6}.data(), 8);
    // Whether the image sample happens to carry window 10's attribute depends on the sample, so
    // the expectation for event 65 is built from it and not written down.
    const bool imageAttr = image->Word(8) == jobAttribute;

    using W = std::vector<std::pair<std::uint32_t, WPARAM>>;
    auto sample = [](XdrCoder c) { return MakeSample(c); };
    struct Case {
        std::uint32_t code;
        std::shared_ptr<Sample> record;
        std::vector<std::uint32_t> windows;
    };
    // Event 65 goes through the subscribers twice. The first pass takes window 10 just when the
    // attribute fits, the second takes it in either case. With a different attribute the list is
    // 2, 9, 15, 2, 9, 10, 15.
    std::vector<std::uint32_t> job65 = {2, 9};
    if (imageAttr) job65.push_back(10);
    job65.push_back(15);
    std::vector<std::uint32_t> twice65 = job65;
    for (std::uint32_t w : {2u, 9u, 10u, 15u}) twice65.push_back(w);
    // Rows with an empty list matter as much as the others: they show that an event with nearby
    // but unequal values reaches nobody, and code 99 that an unknown event is dropped.
    const std::vector<Case> cases = {
        {0, sample(&orvelxdr::XdrTagNotifyParameters), {6}},
        {4, sample(&orvelxdr::XdrCopyServiceUnion), {3}},
        {5, sample(&orvelxdr::XdrPrintServiceUnion), {}},
        {8, std::move(mark), {20}},
        {9, sample(&orvelxdr::XdrScanServiceUnion), {}},
        {40, std::move(objectUnion), {4, 5}},
        {60, sample(&orvelxdr::XdrESSPlatformManagerUnion), {}},
        {23, std::move(fault), {18}},
        {24, std::move(diag), {19}},
        {32, sample(&orvelxdr::XdrStatusChngNotifyParams), {14}},
        {37, sample(&orvelxdr::XdrEssFaultItem), {17}},
        {38, sample(&orvelxdr::XdrEssErrWrngItem), {}},
        {39, std::move(split1), {11}},
        {39, std::move(split28), {12}},
        {39, std::move(splitOther), {}},
        {42, sample(&orvelxdr::XdrBJSStateChangedReport), {13}},
        {43, sample(&orvelxdr::XdrBJSStateChangedReport), {16}},
        {52, sample(&orvelxdr::XdrDiagNVMNotifyParameters), {7}},
        {53, sample(&orvelxdr::XdrDiagNVMShortNotifyParameters), {}},
        {54, sample(&orvelxdr::XdrNVMInitNotifyParameters), {}},
        {55, sample(&orvelxdr::XdrNVMWriteNotifyParameters), {}},
        {57, sample(&orvelxdr::XdrPlatformNotifyParams), {1}},
        {61, std::move(ownJob), {2, 9, 10, 15}},
        {62, sample(&orvelxdr::XdrPrintJobAttNotifyParams), {2, 15}},
        {65, std::move(image), twice65},
        {99, sample(&orvelxdr::XdrTagNotifyParameters), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("event " + std::to_string(c.code));
        ASSERT_TRUE(c.record);
        if (c.code == 62 && c.record->Word(8) == jobAttribute) continue;  // would match type 11 too
        registry_.OnMachineEvent(c.code, c.record->record);
        W expected;
        // wParam carries the machine's event code, not the event id of the subscription. Window 1,
        // registered for 25, is told 57.
        for (std::uint32_t w : c.windows) expected.push_back({w, c.code});
        EXPECT_EQ(Receivers(relay::WM_RELAY_EVENT), expected);
    }
    EXPECT_TRUE(ens_.Take().empty());
    EXPECT_EQ(records_.Size(), 0u);
}

TEST_F(Registry, NotificationsReachTheirCategoryOnly) {
    // The window is set to the category, so the number expected in a case names the category the
    // notification must reach.
    for (const NotifyRule& n : NotifyRules()) Notify(n.category, static_cast<std::uint16_t>(n.category));
    // Category 99 belongs to no notification below, so this window must stay silent throughout.
    Notify(99, 99);
    struct Case {
        std::uint32_t code;
        // Codes and categories are separate numbers: code 63 goes to category 6 and code 2 to
        // category 29. Codes 8 and 1 reach nobody.
        std::vector<std::uint32_t> windows;
    } cases[] = {{63, {6}}, {64, {5}},  {65, {7}},  {66, {8}}, {72, {14}},
                 {2, {29}}, {56, {28}}, {61, {37}}, {8, {}},   {1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("notification " + std::to_string(c.code));
        const NotifyRule* rule = FindNotifyRule(c.code);
        // A code without a rule still gets a valid record, so the empty result comes from the rule
        // lookup and not from a null pointer.
        std::shared_ptr<Sample> s = rule ? MakeSample(rule->coder) : MakeSample(&orvelxdr::XdrTagNotifyParameters);
        registry_.OnMachineNotify(c.code, s->record);
        std::vector<std::pair<std::uint32_t, WPARAM>> expected;
        for (std::uint32_t w : c.windows) expected.push_back({w, c.code});
        EXPECT_EQ(Receivers(relay::WM_RELAY_NOTIFY), expected);
    }
}

TEST_F(Registry, LinkStatusAndNoticesGoToTheirCategories) {
    // Window and category are the same number again, and all six are subscribed at once, so a
    // notice that strays to a neighbour shows up.
    for (std::uint16_t c : {22, 25, 32, 97, 98, 107}) Notify(c, c);
    struct Case {
        std::uintptr_t wParam;
        std::intptr_t lParam;
        std::uint32_t window;
        UINT message;
        // wParam chooses the category and the relay message: 0 gives event 51 to category 22, 1
        // gives event 100 to category 25, and 77 gives notification 77 to category 32. lParam
        // travels in the payload.
        WPARAM code;
    } cases[] = {{0, 1, 22, relay::WM_RELAY_EVENT, 51},
                 {1, 0, 25, relay::WM_RELAY_EVENT, 100},
                 {77, 3, 32, relay::WM_RELAY_NOTIFY, 77}};
    for (const Case& c : cases) {
        registry_.FanOutLinkStatus(c.wParam, c.lParam);
        ASSERT_EQ(posts_.size(), 1u);
        std::uint32_t value = 0;
        // The payload has to be read before Receivers, which clears payloads_ together with the
        // posts.
        ASSERT_TRUE(
            orvelxdr::XdrDecodeChecked(&orvelxdr::XdrConnectionType, &value, payloads_[0].data() + kPayloadOffset).ok);
        EXPECT_EQ(value, static_cast<std::uint32_t>(c.lParam));
        EXPECT_EQ(Receivers(c.message), (std::vector<std::pair<std::uint32_t, WPARAM>>{{c.window, c.code}}));
    }
    // A wParam outside those three reaches no one.
    registry_.FanOutLinkStatus(5, 0);
    EXPECT_TRUE(posts_.empty());

    EXPECT_TRUE(registry_.NotifyLinkEstablished());
    EXPECT_EQ(Receivers(relay::WM_RELAY_EVENT), (std::vector<std::pair<std::uint32_t, WPARAM>>{{97, 56}}));
    EXPECT_TRUE(registry_.NotifyConfigurationRead());
    // This notice and the stack-failed one both arrive as code 78, so the category is what keeps
    // them apart: 98 here and 107 there.
    EXPECT_EQ(Receivers(relay::WM_RELAY_NOTIFY), (std::vector<std::pair<std::uint32_t, WPARAM>>{{98, 78}}));
    EXPECT_TRUE(registry_.NotifyStackFailed());
    EXPECT_EQ(Receivers(relay::WM_RELAY_NOTIFY), (std::vector<std::pair<std::uint32_t, WPARAM>>{{107, 78}}));
    // The stack-failed notice tells whether anyone heard it.
    Notify(107, 107, 1);
    // With category 107 unsubscribed nobody takes the post, and the return value turns false
    // although other categories still have subscribers.
    EXPECT_FALSE(registry_.NotifyStackFailed());
}

TEST_F(Registry, TwoClientsOnOneEventRegisterTwiceAndUnregisterAtTheLast) {
    Event(1, 25);
    Event(2, 25);
    Event(1, 25);  // a duplicate: nothing
    // Each new subscriber is registered with the machine even when another already holds the
    // event, and the duplicate causes no third call.
    EXPECT_EQ(EnsNames(), (std::vector<std::string>{"ENSRegisterForEvent 25", "ENSRegisterForEvent 25"}));
    EXPECT_EQ(registry_.Snapshot().size(), 2u);
    // Window 2 still holds event 25, so the machine must not be told. The unregistration goes out
    // when the last holder leaves, since an earlier one would end delivery for the other client
    // too.
    Event(1, 25, 5);
    EXPECT_TRUE(EnsNames().empty());
    Event(1, 25, 5);  // matches nothing
    EXPECT_TRUE(EnsNames().empty());
    Event(2, 25, 5);
    EXPECT_EQ(EnsNames(), (std::vector<std::string>{"ENSUnregisterForEvent 25"}));
    EXPECT_TRUE(registry_.Snapshot().empty());
}

// The registration row of a subscription type (the last that has it); null when none has.
const RegistrationRow* RegistrationOfType(std::uint32_t type) {
    // The loop does not stop at a hit, so a later row of the same type wins. The pointer leads
    // into the table and is not to be freed.
    const RegistrationRow* reg = nullptr;
    for (const RegistrationRow& r : RegistrationRows())
        if (r.type == type) reg = &r;
    return reg;
}

TEST_F(Registry, ProcedureNineRowsRegisterAndUnregister) {
    // Sub-operations 0 to 9 with the subscription type each creates and the machine call it makes.
    // The position in RegistrationRows() is used as the sub-operation below, so the table's order
    // is checked as well.
    struct Reg {
        std::uint16_t sub;
        std::uint32_t type;
        const char* call;
    } regs[] = {{0, 3, "ENSRegisterForEvent"},
                {1, 4, "ENSRegisterForEvent"},
                {2, 5, "ENSRegisterForEvent"},
                {3, 10, "ENSRegisterForServiceAttributeChangedEventV1"},
                {4, 15, "ENSRegForSrvObjAttChngEventV1"},
                {5, 11, "ENSRegisterForJobAttributeChangedEventV1"},
                {6, 12, "ENSRegisterForAllJobsAttributeChangedEventV1"},
                {7, 13, "ENSRegisterForAllJobsInServiceAttributeChangedEventV1"},
                {8, 6, "ENSRegisterForEvent"},
                {9, 7, "ENSRegisterForEvent"}};
    std::uint32_t window = 1;
    for (const Reg& r : regs) {
        SCOPED_TRACE(r.sub);
        const RegistrationRow& row = RegistrationRows()[r.sub];
        auto s = MakeSample(row.shape.coder);
        std::array<std::uint8_t, kXdrBufferSize> b{};
        ASSERT_TRUE(orvelxdr::XdrEncodeChecked(row.shape.coder, s->record, b.data(), kXdrBufferSize).ok);
        ASSERT_TRUE(Call(9, Args(window, b.data(), r.sub, 0)));
        auto calls = ens_.Take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, r.call);
        // The plain call passes just the event id, while the typed calls hand over the decoded
        // record.
        EXPECT_EQ(calls[0].withRecord, std::string(r.call) != "ENSRegisterForEvent");
        // New subscriptions are appended, so the last of the snapshot is the one just made.
        const Subscription last = registry_.Snapshot().back();
        EXPECT_EQ(last.type, r.type);
        EXPECT_EQ(last.kind, kKindMachineEvent);
        EXPECT_EQ(last.eventId, row.shape.fields(s->record).eventId);
        ASSERT_TRUE(Call(9, Args(window, b.data(), r.sub, 0)));  // the same again: a duplicate
        EXPECT_TRUE(ens_.Take().empty());
        // A new window for each row, so that no registration can be taken for a duplicate of an
        // earlier one.
        ++window;
    }
    // Combinations that do nothing.
    std::array<std::uint8_t, kXdrBufferSize> zero{};
    // A sub-operation that does not exist for its flag, and a flag that is neither 0 nor 1. Such
    // calls return true and change nothing, unlike a record that does not decode, which is refused
    // with false.
    for (auto [sub, flag] : {std::pair{10, 0}, std::pair{9, 1}, std::pair{23, 1}, std::pair{0, 2}}) {
        EXPECT_TRUE(Call(9, Args(1, zero.data(), static_cast<std::uint16_t>(sub), static_cast<std::uint8_t>(flag))));
    }
    EXPECT_TRUE(ens_.Take().empty());
    EXPECT_EQ(registry_.Snapshot().size(), 10u);

    // Each unregistration row removes what its type and event id name, and tells the machine.
    for (const UnregistrationRow& row : UnregistrationRows()) {
        SCOPED_TRACE(row.subOperation);
        auto s = MakeSample(row.shape.coder);
        const std::uint32_t eventId = row.shape.fields(s->record).eventId;
        // Starts above the ten windows used so far, so the subscription removed below is the one
        // made for this row.
        std::uint32_t w = 50 + row.subOperation;
        if (row.type == 1) {
            Event(w, eventId);
        } else if (row.type == 2) {
            ServiceEvent(w, 1, eventId);
        } else {
            const RegistrationRow* reg = RegistrationOfType(row.type);
            if (!reg) continue;  // type 14 has no registration row
            auto rs = MakeSample(reg->shape.coder);
            std::array<std::uint8_t, kXdrBufferSize> b{};
            ASSERT_TRUE(orvelxdr::XdrEncodeChecked(reg->shape.coder, rs->record, b.data(), kXdrBufferSize).ok);
            ASSERT_TRUE(Call(9, Args(w, b.data(), reg->subOperation, 0)));
            // The samples of a registration and its unregistration may carry different event ids,
            // and then the row cannot match. The subscription just made stays behind in that case,
            // which is why the machine call is worked out from the snapshot further down.
            if (reg->shape.fields(rs->record).eventId != eventId) {
                ens_.Take();
                continue;  // the samples name different events
            }
        }
        ens_.Take();
        const std::size_t before = registry_.Snapshot().size();
        std::array<std::uint8_t, kXdrBufferSize> b{};
        ASSERT_TRUE(orvelxdr::XdrEncodeChecked(row.shape.coder, s->record, b.data(), kXdrBufferSize).ok);
        ASSERT_TRUE(Call(9, Args(w, b.data(), row.subOperation, 1)));
        // Exactly one goes, although the windows from the first half may hold the same event id:
        // the reply target has to match too.
        EXPECT_EQ(registry_.Snapshot().size(), before - 1);
        bool other = false;
        // Looks for another event subscription with the same id. While there is one, the machine
        // must hear nothing, and otherwise exactly one call with the row's name.
        for (const Subscription& o : registry_.Snapshot()) other = other || (o.IsEvent() && o.eventId == eventId);
        auto calls = ens_.Take();
        if (other) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].name, EnsCallName(row.call));
            EXPECT_EQ(calls[0].withRecord, row.typedCall);
        }
    }
}

// A record of shape decoded from zeros, with eventId in the word the shape reads its event id
// from (found by trying each word of a copy); a record whose event id is no word of it (a fixed
// one) keeps its own, and *eventId becomes that. Empty when it does not encode.
std::optional<std::array<std::uint8_t, kXdrBufferSize>> RecordWithEvent(const RecordShape& shape,
                                                                        std::uint32_t* eventId) {
    const std::array<std::uint8_t, kXdrBufferSize> zeros{};
    // Held as whole 32-bit words, with the size rounded up: 10 bytes would need 3 words. That lets
    // the loop below try the words one at a time.
    std::vector<std::uint32_t> record((shape.size + 3) / 4, 0);
    // Decoding zeros gives a record that is valid for its type, including memory the decoder may
    // allocate, which is freed at the end.
    if (!orvelxdr::XdrDecodeChecked(shape.coder, record.data(), zeros.data(), kXdrBufferSize).ok) return std::nullopt;
    std::optional<std::array<std::uint8_t, kXdrBufferSize>> out;
    for (std::size_t i = 0; i < record.size() && !out; ++i) {
        std::vector<std::uint32_t> trial = record;
        // The trial is a flat copy that shares the record's pointers. It is used to ask fields for
        // the event id and is never freed, so nothing is released twice.
        trial[i] = *eventId;
        // A word that does not show up as the event id is some other field, and the search goes
        // on.
        if (shape.fields(trial.data()).eventId != *eventId) continue;
        // Puts the event id into the real record for the encoding. The second swap puts the old
        // word back, so the record is freed exactly as it was decoded.
        std::swap(record[i], trial[i]);
        std::array<std::uint8_t, kXdrBufferSize> b{};
        if (orvelxdr::XdrEncodeChecked(shape.coder, record.data(), b.data(), kXdrBufferSize).ok) out = b;
        std::swap(record[i], trial[i]);
    }
    // No word leads to the event id, so the shape supplies a fixed one. The caller learns it
    // through eventId and has to register for that.
    if (!out) {
        *eventId = shape.fields(record.data()).eventId;
        std::array<std::uint8_t, kXdrBufferSize> b{};
        if (orvelxdr::XdrEncodeChecked(shape.coder, record.data(), b.data(), kXdrBufferSize).ok) out = b;
    }
    orvelxdr::XdrFreeRecord(shape.coder, record.data());
    return out;
}

// Each unregistration row against a registration of its type with the same event id: the
// subscription goes, and the machine is told with the row's call when it was the last of its
// event; a second unregistration finds nothing and tells nobody.
TEST_F(Registry, ProcedureNineUnregistrationsRemoveWhatTheyName) {
    // Counts the rows that were really tested, so that rows skipped without notice cannot make the
    // test pass.
    int checked = 0;
    for (const UnregistrationRow& row : UnregistrationRows()) {
        SCOPED_TRACE(row.subOperation);
        const std::uint32_t w = 50 + row.subOperation;
        // Must not be 0: in a record decoded from zeros the id would already seem to be found at
        // the first word tried.
        std::uint32_t eventId = 77;
        const auto b = RecordWithEvent(row.shape, &eventId);
        ASSERT_TRUE(b) << row.record;
        if (row.type == 1) {
            Event(w, eventId);
        } else if (row.type == 2) {
            ServiceEvent(w, 1, eventId);
        } else {
            const RegistrationRow* reg = RegistrationOfType(row.type);
            if (!reg) {
                // Type 14 has no registration row: its unregistration finds nothing.
                EXPECT_TRUE(Call(9, Args(w, b->data(), row.subOperation, 1)));
                EXPECT_TRUE(ens_.Take().empty());
                continue;
            }
            std::uint32_t registered = eventId;
            const auto rb = RecordWithEvent(reg->shape, &registered);
            ASSERT_TRUE(rb) << reg->record;
            // A shape with a fixed event id replaces the number asked for, so this makes sure both
            // sides name the same event before a removal is expected.
            ASSERT_EQ(registered, eventId) << reg->record;
            ASSERT_TRUE(Call(9, Args(w, rb->data(), reg->subOperation, 0)));
        }
        ens_.Take();
        // Each row leaves the registry empty, so the new subscription is alone and its removal has
        // to be the last one of its event.
        ASSERT_EQ(registry_.Snapshot().size(), 1u);
        ASSERT_TRUE(Call(9, Args(w, b->data(), row.subOperation, 1)));
        EXPECT_TRUE(registry_.Snapshot().empty());
        auto calls = ens_.Take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, EnsCallName(row.call));
        EXPECT_EQ(calls[0].withRecord, row.typedCall);
        // A typed call is told apart by its record, so the id passed beside it is compared for the
        // plain calls alone.
        if (!row.typedCall) {
            EXPECT_EQ(calls[0].eventId, eventId);
        }
        ASSERT_TRUE(Call(9, Args(w, b->data(), row.subOperation, 1)));
        EXPECT_TRUE(ens_.Take().empty());
        ++checked;
    }
    // 13 unregistration rows, less the one of type 14 that nothing can register.
    EXPECT_EQ(checked, 12) << "every row with a registration of its type";
}

TEST_F(Registry, SameAttributeJoinsTheDuplicateTestAndEqualityIgnoresIt) {
    RegForSrvAttChngEventParams r{};
    r.enumValue = 6;
    r.u32Value = 40;
    Typed(1, 3, &orvelxdr::XdrRegForSrvAttChngEventParams, r);
    Typed(1, 3, &orvelxdr::XdrRegForSrvAttChngEventParams, r);  // duplicate
    r.u32Value = 41;
    Typed(1, 3, &orvelxdr::XdrRegForSrvAttChngEventParams, r);  // another attribute: added
    // Three registrations give two calls: the first with attribute 40 and the one with 41, as the
    // repeated 40 is dropped.
    EXPECT_EQ(EnsNames().size(), 2u);
    EXPECT_EQ(registry_.Snapshot().size(), 2u);
    // One unregistration removes both (equality ignores the attribute).
    UnregSrvAttChngEventParams u{};
    // No attribute is set, just event 6. Both subscriptions match, and the machine is told once,
    // after the second of them has gone.
    u.enumValue = 6;
    Typed(1, 17, &orvelxdr::XdrUnregSrvAttChngEventParams, u, 1);
    EXPECT_TRUE(registry_.Snapshot().empty());
    EXPECT_EQ(EnsNames(), (std::vector<std::string>{"ENSUnregisterForEvent 6"}));

    // A second job-event registration with the same reply target and event id is a duplicate.
    RegForJobEventParams j{};
    j.jobId = {1, 2};
    Typed(2, 0, &orvelxdr::XdrRegForJobEventParams, j);
    // Another job alone does not make another subscription: job 3/4 is dropped because window 2
    // already has this type with event 0.
    j.jobId = {3, 4};
    Typed(2, 0, &orvelxdr::XdrRegForJobEventParams, j);
    EXPECT_EQ(registry_.Snapshot().size(), 1u);
}

TEST_F(Registry, NotifySubscriptionsAddOnceRemoveTheFirstAndNeverTellTheMachine) {
    Notify(1, 5);
    Notify(1, 5);
    Notify(1, 6);
    // Categories 5 and 6. The repeated 5 was not added.
    EXPECT_EQ(registry_.Snapshot().size(), 2u);
    Notify(1, 30, 1);  // never registered: the others stay
    Notify(1, 5, 3);   // an unknown flag: nothing
    EXPECT_EQ(registry_.Snapshot().size(), 2u);
    Notify(1, 5, 1);
    ASSERT_EQ(registry_.Snapshot().size(), 1u);
    // kind holds the category, so the one left is 6 and the removal took 5.
    EXPECT_EQ(registry_.Snapshot()[0].kind, 6u);
    EXPECT_TRUE(ens_.Take().empty());
}

TEST_F(Registry, KindNinetyNineMeansAnEventSubscription) {
    Notify(1, 98);
    // This subscription is stored with kind 99 and type 0. The checks below show that it neither
    // receives an event nor counts as a holder of one, and that the purge spares it, so kind alone
    // does not decide what is an event subscription.
    Notify(2, 99);
    Event(3, 0);
    ens_.Take();
    Event(3, 0, 5);  // the last event-0 subscription: notify subscriptions do not count
    EXPECT_EQ(EnsNames(), (std::vector<std::string>{"ENSUnregisterForEvent 0"}));

    Event(3, 0);
    auto image = MakeSample(&orvelxdr::XdrIImageJobAttNotifyParams);
    registry_.OnMachineEvent(65, image->record);
    EXPECT_EQ(Receivers(relay::WM_RELAY_EVENT),
              (std::vector<std::pair<std::uint32_t, WPARAM>>{{3, 65}, {3, 65}}));  // type 1 of event 0 twice
    // Drops event subscriptions without telling the machine. The single call found at the end is
    // the second registration of event 0 made above.
    registry_.PurgeEventSubscriptions();
    const auto left = registry_.Snapshot();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].kind, 98u);
    EXPECT_EQ(left[1].kind, 99u);
    EXPECT_EQ(left[1].type, 0u);
    EXPECT_TRUE(EnsNames() == std::vector<std::string>{"ENSRegisterForEvent 0"});  // the purge told nobody
}

TEST_F(Registry, LateLinkEstablishedSubscriberIsToldAtOnceUntilTheLinkGoes) {
    Notify(1, 97);
    // The link is not up yet, so a new subscriber of category 97 simply waits for the notice.
    EXPECT_TRUE(posts_.empty());
    registry_.NotifyLinkEstablished();
    EXPECT_EQ(Receivers(relay::WM_RELAY_EVENT), (std::vector<std::pair<std::uint32_t, WPARAM>>{{1, 56}}));
    // While the link is up the registration itself triggers the notice, and it goes to the new
    // subscriber alone: window 1 is not told again.
    Notify(2, 97);
    EXPECT_EQ(Receivers(relay::WM_RELAY_EVENT), (std::vector<std::pair<std::uint32_t, WPARAM>>{{2, 56}}));
    // Each of these takes the link down: a registration then waits for the next notice.
    const std::pair<const char*, std::function<void()>> downs[] = {
        {"a link loss", [this] { registry_.FanOutLinkStatus(77, 2); }},
        {"the link-loss purge", [this] { registry_.PurgeEventSubscriptions(); }},
        {"a reconnect or a restart of communications", [this] { registry_.LinkDown(); }},
    };
    std::uint32_t window = 3;
    for (const auto& [what, down] : downs) {
        SCOPED_TRACE(what);
        // Each round first brings the link up, so that the step under test really takes it down,
        // and then drops the notices this causes.
        registry_.NotifyLinkEstablished();
        Receivers(relay::WM_RELAY_EVENT);
        down();
        posts_.clear();
        Notify(window, 97);
        EXPECT_TRUE(posts_.empty());
        registry_.NotifyLinkEstablished();
        const auto told = Receivers(relay::WM_RELAY_EVENT);
        // The windows run from 1 without a gap, so the count equals the newest number: 3 in the
        // first round, then 4 and 5. This also shows that none of the three steps removes a notify
        // subscription.
        EXPECT_EQ(told.size(), window);  // every category-97 subscriber, the new one too
        EXPECT_EQ(told.back(), (std::pair<std::uint32_t, WPARAM>{window, 56}));
        ++window;
    }
}

TEST_F(Registry, GoneSubscriberIsRemovedWithItsMachineRegistration) {
    Event(1, 25);
    Event(2, 25);
    Event(3, 31);
    Notify(4, 28);
    ens_.Take();
    auto platform = MakeSample(&orvelxdr::XdrPlatformNotifyParams);
    auto unavailable = MakeSample(&orvelxdr::XdrPlatformUnavailableNotifyParams);

    // A full queue refuses the post, but the thread still runs: the subscription stays.
    refused_.insert(1);
    registry_.OnMachineEvent(57, platform->record);
    EXPECT_EQ(Receivers(relay::WM_RELAY_EVENT), (std::vector<std::pair<std::uint32_t, WPARAM>>{{2, 57}}));
    EXPECT_EQ(registry_.Snapshot().size(), 4u);
    refused_.clear();

    // Thread 2 ends; its subscription goes, 1 still holds event 25.
    gone_.insert(2);
    refused_.insert(2);
    registry_.OnMachineEvent(57, platform->record);
    EXPECT_EQ(Receivers(relay::WM_RELAY_EVENT), (std::vector<std::pair<std::uint32_t, WPARAM>>{{1, 57}}));
    // Window 1 still holds event 25, so the removal of window 2 stays between the registry and its
    // list.
    EXPECT_TRUE(ens_.Take().empty());
    // 0 means that no walk is running and no removal is waiting for the end of one.
    EXPECT_EQ(registry_.FanOutState(), 0);

    // Thread 3's id now runs in another process: nothing is posted to it, and the machine is
    // told its event has no subscriber left.
    owners_[3] = 4242;
    registry_.OnMachineEvent(58, unavailable->record);
    EXPECT_TRUE(posts_.empty());
    EXPECT_EQ(EnsNames(), (std::vector<std::string>{"ENSUnregisterForEvent 31"}));

    // A notify subscriber that is gone goes without telling the machine.
    gone_.insert(4);
    refused_.insert(4);
    auto available = MakeSample(&orvelxdr::XdrPMPlatformAvailableParams);
    // Code 56 belongs to category 28, where window 4 was the sole subscriber.
    registry_.OnMachineNotify(56, available->record);
    EXPECT_TRUE(ens_.Take().empty());
    const auto left = registry_.Snapshot();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].replyWindow, 1u);
    EXPECT_EQ(records_.Size(), 0u);
}

platform::ProcessStat StatNow(platform::ProcessStat::Read read, char state = 0, std::uint64_t start = 0,
                              int error = 0) {
    // Fields left at their defaults are 0. error is the errno that goes with a query that did not
    // succeed.
    platform::ProcessStat s;
    s.read = read;
    s.state = state;
    s.startTime = start;
    s.error = error;
    return s;
}

// A subscriber is the process as it started. At each fan-out, one whose pid now has another
// start time (a reused pid) or that has ended is never posted to and goes with its machine
// registration; one that /proc cannot tell about (out of descriptors) is kept and posted to.
TEST_F(Registry, ASubscriberWhosePidIsNoLongerItsProcessIsNeverPostedTo) {
    using Read = platform::ProcessStat::Read;
    struct Case {
        const char* name;
        platform::ProcessStat now;
        bool kept;
    } cases[] = {
        {"the same start time", StatNow(Read::Ok, 'S', 500), true},
        {"another start time: the pid is another program's", StatNow(Read::Ok, 'S', 777), false},
        {"ended, not reaped", StatNow(Read::Ok, 'Z', 500), false},
        {"no such process", StatNow(Read::NoProcess, 0, 0, ESRCH), false},
        {"out of descriptors: kept", StatNow(Read::Failed, 0, 0, EMFILE), true},
    };
    // The registrations carry start time 500, so the rows with 500 describe the same process and
    // the one with 777 another.
    callerStart_ = 500;
    const std::uint32_t first = 60;
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        // Each window holds an event and a notify subscription, which are posted by different
        // walks, so both paths are checked with the same five processes.
        Event(first + i, 25);
        Notify(first + i, 28);
    }
    // Five calls for ten subscriptions, as the notify ones are not registered with the machine.
    EXPECT_EQ(EnsNames().size(), std::size(cases));
    // Set after the registrations, so the processes change once they are subscribed. Windows 60 to
    // 64 stand for pids 1060 to 1064.
    for (std::uint32_t i = 0; i < std::size(cases); ++i) stats_[static_cast<pid_t>(1000 + first + i)] = cases[i].now;

    auto platform = MakeSample(&orvelxdr::XdrPlatformNotifyParams);
    auto available = MakeSample(&orvelxdr::XdrPMPlatformAvailableParams);
    registry_.OnMachineEvent(57, platform->record);
    const auto events = Receivers(relay::WM_RELAY_EVENT);
    registry_.OnMachineNotify(56, available->record);
    const auto notices = Receivers(relay::WM_RELAY_NOTIFY);
    // Taken after both walks, because each walk removes just the subscriptions it would have
    // posted to.
    const auto left = registry_.Snapshot();
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::uint32_t window = first + i;
        auto has = [window](const std::vector<std::pair<std::uint32_t, WPARAM>>& got) {
            for (const auto& g : got)
                if (g.first == window) return true;
            return false;
        };
        EXPECT_EQ(has(events), cases[i].kept) << "the machine event";
        EXPECT_EQ(has(notices), cases[i].kept) << "the notification";
        std::size_t held = 0;
        for (const Subscription& sub : left) held += sub.replyWindow == window;
        // Both subscriptions stay or both go, so the list ends with four entries for windows 60
        // and 64.
        EXPECT_EQ(held, cases[i].kept ? 2u : 0u);
    }
    EXPECT_TRUE(EnsNames().empty()) << "event 25 still has subscribers";
    EXPECT_EQ(records_.Size(), 0u);

    // Once every subscriber is gone, the last one's removal tells the machine.
    for (std::uint32_t i = 0; i < std::size(cases); ++i)
        stats_[static_cast<pid_t>(1000 + first + i)] = StatNow(Read::NoProcess, 0, 0, ENOENT);
    registry_.OnMachineEvent(57, platform->record);
    EXPECT_TRUE(Receivers(relay::WM_RELAY_EVENT).empty());
    // Two event subscriptions go in this one walk and the machine is told once.
    EXPECT_EQ(EnsNames(), (std::vector<std::string>{"ENSUnregisterForEvent 25"}));
    // The notify subscriptions of windows 60 and 64. No notification has been sent since their
    // processes ended.
    EXPECT_EQ(registry_.Snapshot().size(), 2u) << "the notify subscriptions wait for their own next post";
}

// A later program that got an ended one's pid, and with it the same window handle, registers
// the same notification: it is its own subscription, not a duplicate of the ended one's, and
// only it receives.
TEST_F(Registry, ALaterProgramWithAnEndedOnesPidAndWindowIsAnotherSubscriber) {
    callerStart_ = 500;
    Notify(70, 28);
    // Window 70 belongs to pid 1070. From now on the first subscription, made with start time 500,
    // no longer matches that pid.
    stats_[1070] = StatNow(platform::ProcessStat::Read::Ok, 'S', 777);  // the pid is the later program's now
    callerStart_ = 777;
    Notify(70, 28);
    // Pid, window and category are equal, so the start time must be part of the duplicate test.
    // Without it the new program's request would be dropped in favour of a subscription that will
    // never be served again.
    ASSERT_EQ(registry_.Snapshot().size(), 2u) << "not a duplicate";
    auto available = MakeSample(&orvelxdr::XdrPMPlatformAvailableParams);
    registry_.OnMachineNotify(56, available->record);
    // One post, although two subscriptions have this window: the one with the old start time is
    // skipped and removed.
    EXPECT_EQ(Receivers(relay::WM_RELAY_NOTIFY), (std::vector<std::pair<std::uint32_t, WPARAM>>{{70, 56}}));
    const auto left = registry_.Snapshot();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].ownerStart, 777u);
}

// A subscriber that is gone is unregistered with the machine as it would have unregistered
// itself: the typed call with its own record for the job attribute-change types, the event id
// for the others. Each row's subscriber holds event 0 alone, and event 65 reaches it.
TEST_F(Registry, AGoneSubscriberIsUnregisteredTheWayItRegistered) {
    // The event id is left at 0 in all four records. The other fields get distinct numbers, so a
    // word that is swapped or lost on the way to the machine shows up in the comparison.
    RegForJobAttChngEventParams job{};
    job.serviceId = 18;
    job.jobId = {7, 8};
    job.u32Value = 44;
    RegForAllJobsAttChngEventParams all{};
    all.serviceId = 18;
    all.u32Value = 45;
    RegForAllJobsInSrvAttChngEventParams inService{};
    inService.serviceId = 18;
    inService.onlineOfflineParams = {1, 20};
    inService.u32Value = 46;
    RegForSrvAttChngEventParams service{};
    service.serviceId = 18;
    service.onlineOfflineParams = {1, 20};
    service.u32Value = 47;
    // An empty words list also means that the call must come without a record, which is how the
    // last two rows tell the call by event id from the typed ones.
    struct Case {
        const char* what;
        std::function<void(std::uint32_t window)> subscribe;
        std::string call;
        std::vector<std::uint32_t> words;
    } cases[] = {
        {"type 11, job attribute changed",
         [&](std::uint32_t w) { Typed(w, 5, &orvelxdr::XdrRegForJobAttChngEventParams, job); },
         "ENSUnregisterForJobAttributeChangedEventV1 0",
         {18, 7, 8, 0, 44}},
        {"type 12, all jobs' attribute changed",
         [&](std::uint32_t w) { Typed(w, 6, &orvelxdr::XdrRegForAllJobsAttChngEventParams, all); },
         "ENSUnregisterForAllJobAttributeChangedEventV1 0",
         {18, 0, 45}},
        {"type 13, all jobs' attribute changed in a service",
         [&](std::uint32_t w) { Typed(w, 7, &orvelxdr::XdrRegForAllJobsInSrvAttChngEventParams, inService); },
         "ENSUnregisterForAllJobsInServiceAttributeChangedEventV1 0",
         {18, 1, 20, 0, 46}},
        {"type 10, service attribute changed (by event id)",
         [&](std::uint32_t w) { Typed(w, 3, &orvelxdr::XdrRegForSrvAttChngEventParams, service); },
         "ENSUnregisterForEvent 0",
         {}},
        {"type 1, a plain event", [&](std::uint32_t w) { Event(w, 0); }, "ENSUnregisterForEvent 0", {}},
    };
    auto image = MakeSample(&orvelxdr::XdrIImageJobAttNotifyParams);
    std::uint32_t window = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.subscribe(window);
        // Drops the registration call, so what is logged next comes from the removal.
        ens_.Take();
        gone_.insert(window);
        refused_.insert(window);
        registry_.OnMachineEvent(65, image->record);
        const auto calls = ens_.Take();
        // Event 65 passes over the subscribers twice, yet the machine must be told exactly once.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name + " " + std::to_string(calls[0].eventId), c.call);
        EXPECT_EQ(calls[0].words, c.words);
        EXPECT_EQ(calls[0].withRecord, !c.words.empty());
        // The registry is empty again before the next row, so each subscriber is the last holder
        // of event 0 and its removal always has to reach the machine.
        EXPECT_TRUE(registry_.Snapshot().empty());
        EXPECT_EQ(records_.Size(), 0u);
        posts_.clear();
        ++window;
    }
}

TEST_F(Registry, RemovalDuringAWalkIsDeferredToItsEnd) {
    Event(1, 25);
    Event(2, 25);
    Event(3, 25);
    ens_.Take();
    // The post to subscriber 1 unregisters subscriber 3 from inside the walk.
    onPost_ = [this](DWORD thread) {
        // Subscriber 1 is the first of the walk, so the removal happens while 2 and 3 are still
        // ahead of it.
        if (thread != 1) return;
        onPost_ = nullptr;
        auto b = Encode(&orvelxdr::XdrEventId, 25u);
        EXPECT_TRUE(Call(5, Args(3, b.data())));
        // 2 stands for a running walk with a removal waiting. It has to be back at 0 once the walk
        // is over.
        EXPECT_EQ(registry_.FanOutState(), 2);
        // The entry is marked and stays in the list, because taking it out now would change the
        // list under the walk that is still going through it.
        EXPECT_EQ(registry_.Snapshot().size(), 3u);  // flagged, still there
        EXPECT_TRUE(registry_.Snapshot()[2].removed);
    };
    auto platform = MakeSample(&orvelxdr::XdrPlatformNotifyParams);
    registry_.OnMachineEvent(57, platform->record);
    EXPECT_EQ(registry_.FanOutState(), 0);
    const auto left = registry_.Snapshot();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].replyWindow, 2u);
    EXPECT_TRUE(ens_.Take().empty());  // 1 and 2 still hold event 25
    // The posts of the first walk are not examined. The second walk shows who is really left.
    posts_.clear();
    registry_.OnMachineEvent(57, platform->record);
    EXPECT_EQ(Receivers(relay::WM_RELAY_EVENT), (std::vector<std::pair<std::uint32_t, WPARAM>>{{1, 57}, {2, 57}}));
}

TEST_F(Registry, RecordsThatDoNotDecodeAreRefused) {
    // The sink below refers to this local vector, so it has to be removed before the test returns.
    std::vector<std::string> traced;
    SetCoreTraceSink([&](const std::string& line) { traced.push_back(line); });
    std::array<std::uint8_t, kXdrBufferSize> bad{};
    // A job-event record whose callback name claims more bytes than the buffer holds.
    const std::uint32_t huge = htonl(0xFFFFFF00u);
    std::memcpy(bad.data() + 12, &huge, 4);
    EXPECT_FALSE(Call(9, Args(1, bad.data(), 0, 0)));
    std::array<std::uint8_t, kXdrBufferSize> bad6{};
    std::memcpy(bad6.data() + 4, &huge, 4);
    EXPECT_FALSE(Call(6, Args(1, bad6.data())));
    // A null buffer is refused like a bad one instead of being read.
    EXPECT_FALSE(Call(4, Args(1, nullptr)));
    EXPECT_FALSE(Call(8, Args(1, nullptr)));
    SetCoreTraceSink(nullptr);
    EXPECT_TRUE(registry_.Snapshot().empty());
    EXPECT_TRUE(ens_.Take().empty());
    // At least one line for each of the four refusals, so none of them passes in silence.
    EXPECT_GE(traced.size(), 4u);
}

// What the kernel answers in place of tgkill: relay thread 50 + i runs in process pid_max - 100
// + i (its process above it: the ids wrapped), except the thread that has ended; every question
// is counted.
namespace probe {
// The task probes are handed over as plain function pointers, which cannot capture anything, so
// the counter and the ended thread live at namespace scope.
std::atomic<unsigned long> asked{0};
std::atomic<DWORD> ended{0};
// Thread 50 belongs to the highest id less 100 and thread 52 to the highest less 98, so the
// process id lies far above its thread's.
pid_t OwnerOf(DWORD thread) { return static_cast<pid_t>(platform::testhook::IdsMax() - 100 + (thread - 50)); }
bool InGroup(DWORD pid, DWORD tid) {
    // Counts each question, also those answered with no, as the test is about how many are asked.
    ++asked;
    return tid != ended.load() && static_cast<pid_t>(pid) == OwnerOf(tid);
}
// Not counted. It answers whether an id exists at all, in whichever process.
bool Exists(DWORD id) { return id != ended.load(); }
}  // namespace probe

// Out of descriptors (no /proc), a fan-out whose post to a subscriber fails asks only whether
// the relay thread runs in the subscriber's own process: one question, no search through the
// ids. One whose thread has ended goes; one whose queue was full stays.
TEST(RegistryOutOfDescriptors, AFanOutAsksEachSubscribersOwnProcessAlone) {
    FakeEns ens;
    // Both posts fail, but for different reasons: 51 has a full queue and 52 is marked as ended
    // below. The registry has to tell them apart by asking.
    const std::set<DWORD> refused{51, 52};
    std::vector<DWORD> posted;
    ReplyRecordTable records(
        [&](DWORD thread, UINT, WPARAM, LPARAM) {
            if (refused.count(thread)) return FALSE;
            posted.push_back(thread);
            return TRUE;
        },
        ReplyRecordTable::IdentityFn([](const platform::ProcessIdentity&) { return platform::Sameness::Same; }));
    // No liveness function is passed, so unlike in the fixture the registry uses its own default,
    // which is what this test measures.
    Subscriptions registry(ens, records);
    for (const DWORD thread : {50u, 51u, 52u}) {
        platform::rpc::Caller caller;
        caller.pid = probe::OwnerOf(thread);
        caller.startTime = 500;
        RequestArgs a;
        a.replyWindow = thread;
        a.replyMessage = 2000;
        a.relayThread = thread;
        a.subOperation = 98;  // configuration read
        ASSERT_TRUE(registry.Register(caller, 7, a));
    }
    probe::ended = 52;
    // Reset after the registrations, so the count covers the fan-out alone.
    probe::asked = 0;
    // Both hooks affect the whole process. They surround the single call and are taken back before
    // the checks, so later tests see the real system again.
    platform::testhook::FailProcessQueries(EMFILE);
    platform::testhook::SetTaskProbes({&probe::InGroup, &probe::Exists});
    const bool any = registry.NotifyConfigurationRead();
    platform::testhook::SetTaskProbes({});
    platform::testhook::FailProcessQueries(0);
    // Thread 50 accepted its post, which is enough for the notice to count as heard.
    EXPECT_TRUE(any);
    EXPECT_EQ(posted, std::vector<DWORD>{50});
    // Threads 51 and 52 may cost one question each. A search through the ids would ask far more,
    // since the owners lie near the top of the range.
    EXPECT_LE(probe::asked.load(), 2u) << "one question for each failed post";
    const auto left = registry.Snapshot();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].relayThread, 50u);
    // 51 was refused its post but is still answered for by its own process, so it stays, while 52
    // is gone.
    EXPECT_EQ(left[1].relayThread, 51u);
}

}  // namespace
}  // namespace trellan
