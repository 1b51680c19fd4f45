/*
 * Keeps the list of client subscriptions and delivers the machine's events, notifications and link
 * notices to the subscribers they match. Register decodes a client's record into a Subscription,
 * and the event kinds are also registered with the machine through the ENS seam. An incoming code
 * is looked up in a rule table that yields a predicate; FanOut encodes the record once, copies the
 * matching targets under the manager lock and posts with the lock released. Because the list can
 * change during those posts, removals in that time only mark entries, and the end of the fan-out
 * sweeps them.
 */
#include "Subscriptions.h"

#include <cstddef>
#include <cstring>

#include "CoreTrace.h"
#include "ManagerLock.h"
#include "OrvelXdr.hpp"
#include "platform/Mailbox.h"
#include "platform/Process.h"

namespace trellan {

using namespace orvelxdr;

namespace {

// The registry reads the "first field" of an event's record, and the job id and the field after
// it: the records lay their members out in wire order, so these are fixed offsets.
static_assert(offsetof(JobNotifyParams, jobNotifyUnion) == 8);
// OnMachineEvent reads words 0 and 4 as the job id and word 8 as the attribute, whichever of these
// five records arrives, so all five have to agree on where the union starts.
static_assert(offsetof(CopyJobAttNotifyParams, copyJobAttUnion) == 8);
static_assert(offsetof(PrintJobAttNotifyParams, printJobAttUnion) == 8);
static_assert(offsetof(S2FJobAttNotifyParams, s2fJobAttUnion) == 8);
static_assert(offsetof(SDCJobAttNotifyParams, sdcJobAttUnion) == 8);
static_assert(offsetof(IImageJobAttNotifyParams, iImageJobAttUnion) == 8);

// Gives 0 for a null record, which OnMachineEvent relies on: it builds its predicate before it
// tests the record. The copy avoids any demand on the alignment or type of the record.
std::uint32_t WordAt(const void* record, std::size_t offset) {
    std::uint32_t v = 0;
    if (record) std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof v);
    return v;
}

// Collects the match fields a record type happens to have. Each test is made at compile time on
// member names, so a type without a jobId, for instance, leaves that field at its default. A
// renamed member would therefore not fail the build; its field would just stop being filled and
// matching would change.
template <class T>
MatchFields FieldsOf(const void* p) {
    const T& r = *static_cast<const T*>(p);
    MatchFields f;
    if constexpr (requires { r.enumValue; }) f.eventId = r.enumValue;
    if constexpr (requires { r.onlineOfflineParams.serviceId; }) f.targetService = r.onlineOfflineParams.serviceId;
    if constexpr (requires { r.jobId.u32Value2; }) {
        f.jobId[0] = r.jobId.u32Value;
        f.jobId[1] = r.jobId.u32Value2;
    }
    if constexpr (requires { r.u32Value; }) f.attribute = r.u32Value;
    if constexpr (requires { r.enumValue2; }) f.objectKind = r.enumValue2;
    return f;
}

// Size and field reader both follow from T, but the coder is passed by hand and has the same type
// for every record. A coder of another record would compile and then decode into a block of the
// wrong size.
template <class T>
constexpr RecordShape Shape(XdrCoder coder) {
    return {coder, sizeof(T), &FieldsOf<T>};
}

// The record here is a bare 32-bit number without members, so FieldsOf has nothing to look for and
// the value is read directly.
MatchFields EventIdFields(const void* p) {
    MatchFields f;
    f.eventId = *static_cast<const std::uint32_t*>(p);
    return f;
}

constexpr RecordShape kEventIdShape{&XdrEventId, sizeof(std::uint32_t), &EventIdFields};

void Trace(const char* what, unsigned procedure, unsigned subOperation) {
    CoreTrace("%s (procedure %u, sub-operation %u)", what, procedure, subOperation);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables

const std::vector<EventRule>& EventRules() {
    using R = EventRule;
    // The last two columns are the rule's value and value2, and their meaning depends on the rule.
    // Code 4 under Service means target service 3; code 40 under ServiceValue means target service
    // 4 and attribute 40; code 32 under EventIdFixed means event id 27. For EventIdField, JobSplit
    // and the job attribute rules OnMachineEvent does not read them.
    static const std::vector<EventRule> rows = {
        {0, &XdrTagNotifyParameters, R::Kind, 0, 0},
        {4, &XdrCopyServiceUnion, R::Service, 3, 0},
        {5, &XdrPrintServiceUnion, R::Service, 35, 0},
        {8, &XdrMarkServiceUnion, R::Service, 4, 0},
        {9, &XdrScanServiceUnion, R::Service, 20, 0},
        {40, &XdrMarkServiceObjectUnion, R::ServiceValue, 4, 40},
        {60, &XdrESSPlatformManagerUnion, R::Service, 19, 0},
        {23, &XdrFaultServiceEventUnion, R::EventIdField, 0, 0},
        {24, &XdrDiagServiceEventUnion, R::EventIdField, 0, 0},
        {32, &XdrStatusChngNotifyParams, R::EventIdFixed, 27, 0},
        {37, &XdrEssFaultItem, R::EventIdFixed, 24, 0},
        {38, &XdrEssErrWrngItem, R::EventIdFixed, 23, 0},
        {39, &XdrJobNotifyParams, R::JobSplit, 0, 0},
        {42, &XdrBJSStateChangedReport, R::ServiceState, 4, 0},
        {43, &XdrBJSStateChangedReport, R::ServiceState, 20, 0},
        {52, &XdrDiagNVMNotifyParameters, R::Kind, 3, 0},
        {53, &XdrDiagNVMShortNotifyParameters, R::Kind, 2, 0},
        {54, &XdrNVMInitNotifyParameters, R::Kind, 4, 0},
        {55, &XdrNVMWriteNotifyParameters, R::Kind, 1, 0},
        {57, &XdrPlatformNotifyParams, R::EventIdFixed, 25, 0},
        {58, &XdrPlatformUnavailableNotifyParams, R::EventIdFixed, 31, 0},
        {59, &XdrRDTStateReport, R::EventIdFixed, 44, 0},
        {61, &XdrCopyJobAttNotifyParams, R::JobAttribute, 0, 0},
        {62, &XdrPrintJobAttNotifyParams, R::JobAttribute, 0, 0},
        {63, &XdrS2FJobAttNotifyParams, R::JobAttribute, 0, 0},
        {64, &XdrSDCJobAttNotifyParams, R::JobAttribute, 0, 0},
        {65, &XdrIImageJobAttNotifyParams, R::JobAttributeAndEvent0, 0, 0},
    };
    return rows;
}

// Null is how a code that reaches nobody is told apart. A code may appear in one row only, since
// the search stops at the first.
const EventRule* FindEventRule(std::uint32_t code) {
    for (const EventRule& r : EventRules())
        if (r.code == code) return &r;
    return nullptr;
}

const std::vector<NotifyRule>& NotifyRules() {
    // The columns are code, coder and category. These codes are a separate number space from the
    // event codes: 52 is DiagSWVNotifyParams here and DiagNVMNotifyParameters in EventRules, and
    // the relay message keeps them apart. Codes 53 and 54 share a coder but serve categories 24
    // and 26.
    static const std::vector<NotifyRule> rows = {
        {2, &XdrTripleAFindReturnParams, 29},
        {3, &XdrTripleAReturnStatus, 30},
        {50, &XdrDiagXETestReportData, 15},
        {51, &XdrDiagComponentsList, 20},
        {52, &XdrDiagSWVNotifyParams, 23},
        {53, &XdrListJobsXFerData, 24},
        {54, &XdrListJobsXFerData, 26},
        {55, &XdrCounterStatusRptXferData, 27},
        {56, &XdrPMPlatformAvailableParams, 28},
        {57, &XdrSystemModeChangedParams, 33},
        {58, &XdrDiagDiskBadBlockList, 35},
        {59, &XdrDiagNVMCategNotifyParameters, 36},
        {60, &XdrDiagXEFFTReportData, 34},
        {61, &XdrOnlineOfflineCallbackParams, 37},
        {62, &XdrTripleAReturnStatus, 31},
        {63, &XdrCounterXFerData, 6},
        {64, &XdrCounterListXFerData, 5},
        {65, &XdrCounterStatusRptXferData, 7},
        {66, &XdrEssConfigGetSimpleObjectResults, 8},
        {67, &XdrEssConfigSetSimpleObjectResults, 9},
        {68, &XdrEssConfigGetColumnarObjectResults, 10},
        {69, &XdrEssConfigSetColumnarObjectResults, 11},
        {70, &XdrEssConfigSearchNextResults, 12},
        {71, &XdrEssConfigSearchNextAndGetResults, 13},
        {72, &XdrEssConfigGetNextRowIndexResults, 14},
        {73, &XdrEssFaultList, 16},
        {74, &XdrEssErrWrngList, 17},
        {75, &XdrEssFaultDescData, 18},
        {76, &XdrEssErrWrngDescData, 19},
    };
    return rows;
}

const NotifyRule* FindNotifyRule(std::uint32_t code) {
    for (const NotifyRule& r : NotifyRules())
        if (r.code == code) return &r;
    return nullptr;
}

const std::vector<CategoryRow>& NotifyCategories() {
    using namespace relay;
    // The columns are category, relay message and code. The literal rows restate what is decided
    // elsewhere and have to be kept in step by hand: categories 0 to 4 mirror the Kind rules of
    // EventRules, and 22, 25 and 32 mirror the switch in FanOutLinkStatus.
    static const std::vector<CategoryRow> rows = [] {
        std::vector<CategoryRow> r = {
            {0, WM_RELAY_EVENT, 0},   {1, WM_RELAY_EVENT, 55},   {2, WM_RELAY_EVENT, 53},    {3, WM_RELAY_EVENT, 52},
            {4, WM_RELAY_EVENT, 54},  {22, WM_RELAY_EVENT, 51},  {25, WM_RELAY_EVENT, 100},  {32, WM_RELAY_NOTIFY, 77},
            {97, WM_RELAY_EVENT, 56}, {98, WM_RELAY_NOTIFY, 78}, {107, WM_RELAY_NOTIFY, 78},
        };
        // The rest is derived, so a new notification rule needs no second entry: the rule for code
        // 2 with category 29 becomes category 29, WM_RELAY_NOTIFY, code 2.
        for (const NotifyRule& n : NotifyRules()) r.push_back({n.category, WM_RELAY_NOTIFY, n.code});
        return r;
    }();
    return rows;
}

const std::vector<RegistrationRow>& RegistrationRows() {
    // The number after the shape is the subscription type that OnMachineEvent later switches on.
    // The two flags are sameAttribute, which makes the attribute part of the duplicate test, and
    // typedCall, which passes the decoded record to the machine. Rows without typedCall register
    // by event id alone.
    static const std::vector<RegistrationRow> rows = {
        {0, "RegForJobEventParams", Shape<RegForJobEventParams>(&XdrRegForJobEventParams), 3, false, false,
         EnsCall::RegisterForEvent},
        {1, "RegForAllJobsEventParams", Shape<RegForAllJobsEventParams>(&XdrRegForAllJobsEventParams), 4, false, false,
         EnsCall::RegisterForEvent},
        {2, "RegForAllJobsInSrvEventParams", Shape<RegForAllJobsInSrvEventParams>(&XdrRegForAllJobsInSrvEventParams), 5,
         false, false, EnsCall::RegisterForEvent},
        {3, "RegForSrvAttChngEventParams", Shape<RegForSrvAttChngEventParams>(&XdrRegForSrvAttChngEventParams), 10,
         true, true, EnsCall::RegisterForServiceAttributeChangedEventV1},
        {4, "RegForSrvObjAttChngEventParams", Shape<RegForSrvObjAttChngEventParams>(&XdrRegForSrvObjAttChngEventParams),
         15, false, true, EnsCall::RegForSrvObjAttChngEventV1},
        {5, "RegForJobAttChngEventParams", Shape<RegForJobAttChngEventParams>(&XdrRegForJobAttChngEventParams), 11,
         true, true, EnsCall::RegisterForJobAttributeChangedEventV1},
        {6, "RegForAllJobsAttChngEventParams",
         Shape<RegForAllJobsAttChngEventParams>(&XdrRegForAllJobsAttChngEventParams), 12, true, true,
         EnsCall::RegisterForAllJobsAttributeChangedEventV1},
        {7, "RegForAllJobsInSrvAttChngEventParams",
         Shape<RegForAllJobsInSrvAttChngEventParams>(&XdrRegForAllJobsInSrvAttChngEventParams), 13, true, true,
         EnsCall::RegisterForAllJobsInServiceAttributeChangedEventV1},
        {8, "RegForDocEventParams", Shape<RegForDocEventParams>(&XdrRegForDocEventParams), 6, false, false,
         EnsCall::RegisterForEvent},
        {9, "RegForCapStateTransEventParams", Shape<RegForCapStateTransEventParams>(&XdrRegForCapStateTransEventParams),
         7, false, false, EnsCall::RegisterForEvent},
    };
    return rows;
}

const std::vector<UnregistrationRow>& UnregistrationRows() {
    constexpr EnsCall plain = EnsCall::UnregisterForEvent;
    // The type column goes into the key that Register compares, so it has to equal the type the
    // registration stored: sub-operation 5 stores type 11 and sub-operation 19 removes type 11.
    // Types 1 and 2 are stored by procedures 4, 6 and 8, not by a row of RegistrationRows. Only
    // rows 19 to 21 pass their record on.
    static const std::vector<UnregistrationRow> rows = {
        {10, "UnregSrvEventParams", Shape<UnregSrvEventParams>(&XdrUnregSrvEventParams), 2, false, plain},
        {11, "UnregEventParams", Shape<UnregEventParams>(&XdrUnregEventParams), 1, false, plain},
        {12, "UnregJobEventParams", Shape<UnregJobEventParams>(&XdrUnregJobEventParams), 3, false, plain},
        {13, "UnregAllJobEventParams", Shape<UnregAllJobEventParams>(&XdrUnregAllJobEventParams), 4, false, plain},
        {14, "UnregAllJobsInSrvEventParams", Shape<UnregAllJobsInSrvEventParams>(&XdrUnregAllJobsInSrvEventParams), 5,
         false, plain},
        {15, "UnregDocEventParams", Shape<UnregDocEventParams>(&XdrUnregDocEventParams), 6, false, plain},
        {16, "UnregCapStateTransEventParams", Shape<UnregCapStateTransEventParams>(&XdrUnregCapStateTransEventParams),
         7, false, plain},
        {17, "UnregSrvAttChngEventParams", Shape<UnregSrvAttChngEventParams>(&XdrUnregSrvAttChngEventParams), 10, false,
         plain},
        {18, "UnregSrvObjAttChngEventParams", Shape<UnregSrvObjAttChngEventParams>(&XdrUnregSrvObjAttChngEventParams),
         15, false, plain},
        {19, "UnregJobAttChngEventParams", Shape<UnregJobAttChngEventParams>(&XdrUnregJobAttChngEventParams), 11, true,
         EnsCall::UnregisterForJobAttributeChangedEventV1},
        {20, "UnregAllJobAttChngEventParams", Shape<UnregAllJobAttChngEventParams>(&XdrUnregAllJobAttChngEventParams),
         12, true, EnsCall::UnregisterForAllJobAttributeChangedEventV1},
        {21, "UnregAllJobsInSrvAttChngEventParams",
         Shape<UnregAllJobsInSrvAttChngEventParams>(&XdrUnregAllJobsInSrvAttChngEventParams), 13, true,
         EnsCall::UnregisterForAllJobsInServiceAttributeChangedEventV1},
        {22, "UnregDocAttChngEventParams", Shape<UnregDocAttChngEventParams>(&XdrUnregDocAttChngEventParams), 14, false,
         plain},
    };
    return rows;
}

// ---------------------------------------------------------------------------------------------
// HeldRecord

HeldRecord::HeldRecord(XdrCoder coder, std::size_t size) : coder_(coder), block_(XdrAllocate(size)) {}

// The order matters: the coder has to walk the block to free what decoding attached to it, so the
// block itself goes last.
HeldRecord::~HeldRecord() {
    XdrFreeRecord(coder_, block_);
    XdrRelease(block_);
}

// The size is cut to 16 bits, so a caller must stay at or below 65535; 65536 would arrive as 0. A
// null buffer fails without touching the block.
bool HeldRecord::Decode(const std::uint8_t* buffer, std::size_t size) {
    if (!buffer) return false;
    return XdrDecodeChecked(coder_, block_, buffer, static_cast<std::uint16_t>(size)).ok == 1;
}

// ---------------------------------------------------------------------------------------------
// Registrations

Subscriptions::Subscriptions(EnsSeam& ens, ReplyRecordTable& records, ThreadAliveFn threadAlive)
    : ens_(ens), records_(records), threadAlive_(std::move(threadAlive)) {
    // Thread ids are reused, so with a known owner the thread must belong to that very process.
    // Without one, it is enough that some process runs the thread.
    if (!threadAlive_)
        threadAlive_ = [](std::uint32_t thread, pid_t owner) {
            return owner > 0 ? platform::ThreadBelongsToProcess(thread, static_cast<DWORD>(owner))
                             : platform::ProcessOfThread(thread) != 0;
        };
}

Subscriptions::~Subscriptions() {
    ManagerLock::Hold hold;
    list_.clear();  // nothing is unregistered with the machine at exit
}

// False means one thing only: the record did not decode. A duplicate, an unknown sub-operation or
// flag and an unknown procedure all return true and leave the list as it was, so the result does
// not tell whether anything was added.
bool Subscriptions::Register(const platform::rpc::Caller& caller, std::uint16_t procedure, const RequestArgs& args) {
    Subscription s;
    s.replyWindow = args.replyWindow;
    s.replyMessage = args.replyMessage;
    s.relayThread = args.relayThread;
    s.owner = caller.pid;
    s.ownerStart = caller.startTime;

    // The record is shared because a Subscription is copied freely, into keys, the list and
    // snapshots. It is freed with its last holder, so a record that is only needed for this call
    // goes when the call ends.
    auto decode = [&](const RecordShape& shape, const char* name) -> std::shared_ptr<HeldRecord> {
        auto held = std::make_shared<HeldRecord>(shape.coder, shape.size);
        if (!held->Decode(args.buffer, kXdrBufferSize)) {
            CoreTrace("registration record %s does not decode, refused (procedure %u, sub-operation %u)", name,
                      procedure, args.subOperation);
            return nullptr;
        }
        return held;
    };
    // Captures a copy of the subscription, so the predicate does not depend on s, which is handed
    // on separately.
    auto equal = [](const Subscription& a) { return [a](const Subscription& o) { return o.Equals(a); }; };

    switch (procedure) {
        case 4:
        case 6: {
            // Procedure 4 sends a bare event id and procedure 6 a whole record. Both are stored
            // with the same kind and with type 1, the values procedure 5 puts into its removal
            // key.
            auto held = procedure == 4 ? decode(kEventIdShape, "EventId")
                                       : decode(Shape<RegForEventParams>(&XdrRegForEventParams), "RegForEventParams");
            if (!held) return false;
            s.fields = procedure == 4 ? EventIdFields(held->Get()) : FieldsOf<RegForEventParams>(held->Get());
            s.kind = kKindMachineEvent;
            s.type = 1;
            s.eventId = s.fields.eventId;
            if (procedure == 6) s.registration = held;
            AddEvent(s, equal(s), EnsCall::RegisterForEvent, nullptr);
            return true;
        }
        case 5: {
            auto held = decode(kEventIdShape, "EventId");
            if (!held) return false;
            s.kind = kKindMachineEvent;
            s.type = 1;
            s.eventId = EventIdFields(held->Get()).eventId;
            // Takes out every match, not just the first, and tells the machine only if no live
            // subscriber of the event remains.
            Remove(equal(s), false, true, s.eventId, EnsCall::UnregisterForEvent, nullptr);
            return true;
        }
        case 7: {
            // For procedure 7 the sub-operation is itself the category. Such subscriptions are
            // purely local: type 0 marks them, and neither adding nor removing one calls the
            // machine.
            s.kind = args.subOperation;
            s.type = 0;
            s.eventId = 0;
            if (args.flag == 0) {
                bool added = false, tell = false;
                Target t{};
                {
                    // The duplicate test, the insertion and the reading of established_ share one
                    // hold. If the link came up earlier, the flag is seen here; if it comes up
                    // later, the fan-out of NotifyLinkEstablished finds the new entry. Split into
                    // two holds, a subscriber could fall between them and hear nothing.
                    ManagerLock::Hold hold;
                    bool dup = false;
                    // Entries marked removed do not count, so a client that unsubscribes and
                    // subscribes again during a fan-out gets a fresh entry instead of being lost
                    // in the sweep.
                    for (const Subscription& o : list_) dup = dup || (!o.removed && o.Equals(s));
                    if (!dup) {
                        s.serial = nextSerial_++;
                        list_.push_back(s);
                        added = true;
                        tell = s.kind == kCategoryLinkEstablished && established_;
                        t = Target::Of(s);
                        // If the post finds the relay thread gone, RemoveGone uses this flag to
                        // decide on unregistering; a category has nothing registered with the
                        // machine.
                        t.event = false;
                        t.eventId = 0;
                    }
                }
                // A program that subscribes while the link is up would never hear it come up.
                if (added && tell) {
                    ReplyRecord payload{};
                    // Posted after the hold has ended, because PostAll asserts that the lock is
                    // free.
                    PostAll({t}, payload, relay::WM_RELAY_EVENT, 56, "link-established notice");
                }
            } else if (args.flag == 1) {
                Remove(equal(s), true, false, 0, EnsCall::UnregisterForEvent, nullptr);
            }
            return true;
        }
        case 8: {
            auto held = decode(Shape<RegForSrvEventParams>(&XdrRegForSrvEventParams), "RegForSrvEventParams");
            if (!held) return false;
            s.fields = FieldsOf<RegForSrvEventParams>(held->Get());
            s.kind = kKindMachineEvent;
            s.type = 2;
            s.eventId = s.fields.eventId;
            s.registration = held;
            // The same event on two target services counts as two subscriptions: event 4 on
            // service 3 does not block event 4 on service 4. The key is a copy because s itself is
            // passed on to AddEvent.
            const Subscription key = s;
            AddEvent(
                s,
                [key](const Subscription& o) {
                    return o.Equals(key) && o.fields.targetService == key.fields.targetService;
                },
                EnsCall::RegisterForServiceEventV1, held->Get());
            return true;
        }
        case 9: {
            if (args.flag == 0) {
                const RegistrationRow* row = nullptr;
                for (const RegistrationRow& r : RegistrationRows())
                    if (r.subOperation == args.subOperation) row = &r;
                // An unknown sub-operation is accepted without effect and its record is not even
                // decoded.
                if (!row) return true;
                auto held = decode(row->shape, row->record);
                if (!held) return false;
                s.fields = row->shape.fields(held->Get());
                s.kind = kKindMachineEvent;
                s.type = row->type;
                s.eventId = s.fields.eventId;
                s.registration = held;
                const Subscription key = s;
                // With sameAttribute set, type 10 subscriptions to one event for attributes 40 and
                // 41 are both kept; without it, the second is refused as a duplicate whenever
                // Equals holds.
                const bool sameAttribute = row->sameAttribute;
                AddEvent(
                    s,
                    [key, sameAttribute](const Subscription& o) {
                        return o.Equals(key) && (!sameAttribute || o.fields.attribute == key.fields.attribute);
                    },
                    row->call, row->typedCall ? held->Get() : nullptr);
            } else if (args.flag == 1) {
                const UnregistrationRow* row = nullptr;
                for (const UnregistrationRow& r : UnregistrationRows())
                    if (r.subOperation == args.subOperation) row = &r;
                if (!row) return true;
                auto held = decode(row->shape, row->record);
                if (!held) return false;
                s.kind = kKindMachineEvent;
                s.type = row->type;
                // Only the event id is taken from an unregistration record into the key; its other
                // fields reach the machine through the typed calls but are not copied into
                // s.fields.
                s.eventId = row->shape.fields(held->Get()).eventId;
                Remove(equal(s), false, true, s.eventId, row->call, row->typedCall ? held->Get() : nullptr);
            }
            return true;
        }
        default: Trace("not a registration procedure, ignored", procedure, args.subOperation); return true;
    }
}

// Returns false for a duplicate, and then the machine is not called either. The test and the
// insertion share one hold, so two threads cannot both add the same subscription. The machine is
// called after the hold, and record has to live until that call returns.
bool Subscriptions::AddEvent(Subscription s, const std::function<bool(const Subscription&)>& duplicate, EnsCall call,
                             void* record) {
    {
        ManagerLock::Hold hold;
        for (const Subscription& o : list_)
            if (!o.removed && duplicate(o)) return false;
        // The serial identifies this one entry for later removal, even if an equal subscription is
        // added afterwards.
        s.serial = nextSerial_++;
        list_.push_back(std::move(s));
        // s was moved from, so it is filled again from the stored entry. Reading the entry itself
        // after the hold would not do, since another thread may have erased it by then.
        s = list_.back();
    }
    // Every addition registers again, also when another subscriber holds the event.
    ens_.Call(call, s.eventId, record);
    return true;
}

// The caller holds the manager lock and must already have fetched the next iterator, because the
// entry may be erased here. fanOutState_ is 0 when idle, 1 while a fan-out runs and 2 when that
// fan-out also has marked entries to sweep. In states 1 and 2 the entry stays in the list, and
// every reader has to skip it by its removed flag.
void Subscriptions::DropLocked(std::list<Subscription>::iterator it) {
    if (fanOutState_ != 0) {
        it->removed = true;
        fanOutState_ = 2;
    } else {
        list_.erase(it);
    }
}

// Counts live event subscriptions of any type, so a type 2 subscriber keeps an event registered
// after the last type 1 subscriber has left.
bool Subscriptions::AnyEventOfLocked(std::uint32_t eventId) const {
    for (const Subscription& o : list_)
        if (!o.removed && o.IsEvent() && o.eventId == eventId) return true;
    return false;
}

// Removes matching live entries and returns how many. With two subscribers to event 4, removing
// the first makes no call to the machine, and removing the second makes one, because nobody holds
// the event any more. Even when several entries go at once, there is at most one call.
std::size_t Subscriptions::Remove(const Predicate& pred, bool firstOnly, bool unregister, std::uint32_t eventId,
                                  EnsCall call, void* record) {
    std::size_t removed = 0;
    bool tell = false;
    {
        ManagerLock::Hold hold;
        for (auto it = list_.begin(); it != list_.end();) {
            // Fetched before the drop, which may erase the current node and invalidate its
            // iterator.
            auto next = std::next(it);
            if (!it->removed && pred(*it)) {
                DropLocked(it);
                ++removed;
                if (firstOnly) break;
            }
            it = next;
        }
        // Decided in the same hold as the removal, so the answer fits the list as this removal
        // left it; the call itself waits until the lock is free.
        tell = unregister && removed && !AnyEventOfLocked(eventId);
    }
    if (tell) ens_.Call(call, eventId, record);
    return removed;
}

namespace {

// The unregistration a subscription of the typed attribute-change types would have sent itself
// (the table's rows 19 to 21): its unregistration record is its registration record without the
// call-back target. Every other type unregisters by event id alone.
class GoneUnregistration {
public:
    // Without a registration record the defaults stand: the plain call by event id with a null
    // record.
    GoneUnregistration(std::uint32_t type, const HeldRecord* registration) {
        const void* r = registration ? registration->Get() : nullptr;
        if (!r) return;
        switch (type) {
            case 11: {
                const auto& reg = *static_cast<const RegForJobAttChngEventParams*>(r);
                // The values are matched to members by position, so this list has to follow the
                // member order of the unregistration record.
                job_ = {reg.serviceId, reg.jobId, reg.enumValue, reg.u32Value};
                call_ = EnsCall::UnregisterForJobAttributeChangedEventV1;
                record_ = &job_;
                break;
            }
            case 12: {
                const auto& reg = *static_cast<const RegForAllJobsAttChngEventParams*>(r);
                allJobs_ = {reg.serviceId, reg.enumValue, reg.u32Value};
                call_ = EnsCall::UnregisterForAllJobAttributeChangedEventV1;
                record_ = &allJobs_;
                break;
            }
            case 13: {
                const auto& reg = *static_cast<const RegForAllJobsInSrvAttChngEventParams*>(r);
                inService_ = {reg.serviceId, reg.onlineOfflineParams, reg.enumValue, reg.u32Value};
                call_ = EnsCall::UnregisterForAllJobsInServiceAttributeChangedEventV1;
                record_ = &inService_;
                break;
            }
            default: break;
        }
    }
    EnsCall Call() const { return call_; }
    void* Record() { return record_; }

private:
    // The call and the record belong together: a typed call goes with the matching record below,
    // and the plain call with null.
    EnsCall call_ = EnsCall::UnregisterForEvent;
    // Once set, this points into the object itself. The object must stay in place until the
    // machine call has returned, and a copy would still point into the object it was copied from.
    void* record_ = nullptr;
    UnregJobAttChngEventParams job_{};
    UnregAllJobAttChngEventParams allJobs_{};
    UnregAllJobsInSrvAttChngEventParams inService_{};
};

}  // namespace

// Removes one entry by its serial and not by its contents, so an equal subscription made in the
// meantime survives. If another thread has already removed the entry, the search finds nothing, no
// call is made and the result is 0.
std::size_t Subscriptions::RemoveGone(const Target& t, bool trace) {
    const std::uint64_t serial = t.serial;
    std::uint32_t type = 0;
    std::shared_ptr<HeldRecord> registration;
    {
        ManagerLock::Hold hold;
        for (const Subscription& o : list_)
            if (o.serial == serial && !o.removed) {
                type = o.type;
                // Holding a reference keeps the record alive after the entry and its own reference
                // are gone; the unregistration is built from it.
                registration = o.registration;
                break;
            }
    }
    GoneUnregistration unregistration(type, registration.get());
    const std::size_t n = Remove([serial](const Subscription& o) { return o.serial == serial; }, true, t.event,
                                 t.eventId, unregistration.Call(), unregistration.Record());
    if (n && trace)
        CoreTrace("subscriber relay thread %lu of process %ld is gone; its subscription removed",
                  static_cast<unsigned long>(t.relayThread), static_cast<long>(t.owner));
    return n;
}

// Works on a copied list of targets because RemoveGone takes the lock itself and may call the
// machine. The count covers only entries this call removed, not those that went between the copy
// and the removal.
std::size_t Subscriptions::RemoveOwnedBy(const platform::ProcessIdentity& owner) {
    std::vector<Target> theirs;
    {
        ManagerLock::Hold hold;
        for (const Subscription& o : list_)
            if (!o.removed && o.Owner().Matches(owner)) theirs.push_back(Target::Of(o));
    }
    std::size_t removed = 0;
    for (const Target& t : theirs) removed += RemoveGone(t, false);
    return removed;
}

std::vector<platform::ProcessIdentity> Subscriptions::Owners() const {
    std::vector<platform::ProcessIdentity> owners;
    ManagerLock::Hold hold;
    for (const Subscription& o : list_) {
        if (o.removed) continue;
        const platform::ProcessIdentity who = o.Owner();
        bool known = false;
        // Both pid and start time have to agree, so a pid that has been used again by a new
        // process is listed as a second owner.
        for (const auto& k : owners) known = known || (k.pid == who.pid && k.startTime == who.startTime);
        if (!known) owners.push_back(who);
    }
    return owners;
}

// Leaves the subscriptions in place. The flag only decides whether a later link-established
// subscriber gets its notice at once.
void Subscriptions::LinkDown() {
    ManagerLock::Hold hold;
    established_ = false;
}

// Drops event subscriptions without unregistering them with the machine, and keeps the category
// ones, so their clients still hear of the link coming up again. It goes through DropLocked
// because a fan-out may be running.
void Subscriptions::PurgeEventSubscriptions() {
    ManagerLock::Hold hold;
    established_ = false;
    for (auto it = list_.begin(); it != list_.end();) {
        auto next = std::next(it);
        if (!it->removed && it->IsEvent()) DropLocked(it);
        it = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Fan-outs

bool Subscriptions::PostAll(const std::vector<Target>& targets, const ReplyRecord& payload, std::uint32_t relayMessage,
                            std::uint32_t wParam, const char* what) {
    ManagerLock::AssertNotHeld("a fan-out post");
    bool any = false;
    std::vector<Target> gone;
    for (const Target& t : targets) {
        // The post reaches the subscriber's relay thread only while its process is the one that
        // subscribed (the record table's rule): a subscriber that has ended, whose pid another
        // program has now, or whose thread id another process runs, is not posted to.
        ReplyRecord record = payload;
        // The header is written for each target, since window and message differ per subscriber,
        // while the encoded payload is the same for all. Working on a copy leaves the shared
        // payload untouched.
        WriteReplyHeader(record, {t.replyWindow, t.replyMessage, kHeaderResult});
        ReplyRecordTable::Context context{what, -1, -1, -1};
        if (records_.Post(record, t.relayThread, relayMessage, wParam, t.Owner(), context)) {
            any = true;
        } else if (!threadAlive_(t.relayThread, t.owner) ||
                   (t.owner > 0 && records_.Check(t.Owner()) == platform::Sameness::Gone)) {
            gone.push_back(t);  // its thread or its process has ended (not a full queue)
        }
    }
    // Done after the loop, so an unregistration call to the machine does not hold up the remaining
    // posts. Called from FanOut, this marks the entries; called from Register with no fan-out
    // running, it erases them.
    for (const Target& t : gone) RemoveGone(t);
    return any;
}

// The record is encoded once and before the list is read, so one that does not fit reaches nobody
// instead of arriving cut short. A null coder or record is no failure: the payload stays zero, as
// the link-established notice uses it. True means that at least one post was accepted.
bool Subscriptions::FanOut(const Predicate& pred, std::uint32_t relayMessage, std::uint32_t wParam, XdrCoder coder,
                           const void* record, const char* what) {
    ReplyRecord payload{};
    if (coder && record &&
        !XdrEncodeChecked(coder, record, payload.data() + kPayloadOffset, static_cast<std::uint16_t>(kPayloadSize))
             .ok) {
        CoreTrace("%s %u does not encode, reaches nobody", what, wParam);
        return false;
    }
    // Copies, not pointers into the list, because the posts run without the lock and entries may
    // be removed or added meanwhile. A subscriber added after this hold does not get the current
    // event.
    std::vector<Target> targets;
    {
        ManagerLock::Hold hold;
        fanOutState_ = 1;
        for (const Subscription& s : list_)
            if (!s.removed && pred(s)) targets.push_back(Target::Of(s));
    }
    const bool any = PostAll(targets, payload, relayMessage, wParam, what);
    {
        ManagerLock::Hold hold;
        // State 2 says that DropLocked marked something since the fan-out began; otherwise the
        // list need not be walked. Sweep and reset share one hold, so no entry can be marked
        // between them and left behind.
        if (fanOutState_ == 2) list_.remove_if([](const Subscription& s) { return s.removed; });
        fanOutState_ = 0;
    }
    return any;
}

// Turns the rule of a code into a predicate, mostly from the leading words of the record, and
// leaves encoding and posting to FanOut. The machine's code becomes the wParam of the relay
// message.
void Subscriptions::OnMachineEvent(std::uint32_t code, const void* record) {
    const EventRule* rule = FindEventRule(code);
    if (!rule) return;  // other codes reach nobody
    const std::uint32_t first = WordAt(record, 0);
    auto eventId = [](std::uint32_t e) { return [e](const Subscription& s) { return s.IsEvent() && s.eventId == e; }; };
    // Applies to event ids 4, 6 and 35 only. Take code 4 with a first word of 12: S is 3 and V is
    // 12, so on service 3 it reaches type 2 whatever the attribute, type 10 with attribute 12 and
    // type 15 with object kind 12. For code 40, S is 4 and V is the fixed 40, while type 15 still
    // compares with the first word.
    auto service = [](std::uint32_t S, std::uint32_t V, std::uint32_t first) {
        return [=](const Subscription& s) {
            if (!s.IsEvent() || (s.eventId != 4 && s.eventId != 6 && s.eventId != 35)) return false;
            if (s.fields.targetService != S) return false;
            return s.type == 2 || (s.type == 10 && s.fields.attribute == V) ||
                   (s.type == 15 && s.fields.objectKind == first);
        };
    };
    Predicate pred;
    switch (rule->rule) {
        case EventRule::Kind:
            pred = [k = rule->value](const Subscription& s) { return s.type == 0 && s.kind == k; };
            break;
        case EventRule::Service: pred = service(rule->value, first, first); break;
        case EventRule::ServiceValue: pred = service(rule->value, rule->value2, first); break;
        case EventRule::EventIdField: pred = eventId(first); break;
        case EventRule::EventIdFixed: pred = eventId(rule->value); break;
        case EventRule::JobSplit: {
            const std::uint32_t after = WordAt(record, 8);
            // The word after the job id is used as the event id: 1 reaches subscribers of event 1
            // and 28 those of event 28. Other values end here, as does a null record, which reads
            // as 0.
            if (after != 1 && after != 28) return;
            pred = eventId(after);
            break;
        }
        case EventRule::ServiceState:
            pred = [S = rule->value](const Subscription& s) {
                // Only these five types are matched by target service, so a type 1 subscription to
                // event 5 is not reached through this rule.
                const bool hasTarget = s.type == 2 || s.type == 5 || s.type == 10 || s.type == 13 || s.type == 15;
                return s.IsEvent() && hasTarget && s.fields.targetService == S && s.eventId == 5;
            };
            break;
        case EventRule::JobAttribute:
        case EventRule::JobAttributeAndEvent0: {
            // Read once here and captured by value, so the predicate does not touch the record
            // while the lock is held.
            const std::uint32_t job0 = WordAt(record, 0), job1 = WordAt(record, 4), attribute = WordAt(record, 8);
            pred = [=](const Subscription& s) {
                if (!s.IsEvent() || s.eventId != 0) return false;
                switch (s.type) {
                    // Types 1 and 4 take the event for any job. Type 3 needs both words of the job
                    // id to agree, and types 11 to 13 need the attribute from word 8.
                    case 1:
                    case 4: return true;
                    case 3: return s.fields.jobId[0] == job0 && s.fields.jobId[1] == job1;
                    case 5: return s.fields.targetService == job0;
                    case 11:
                    case 12:
                    case 13: return s.fields.attribute == attribute;
                    default: return false;
                }
            };
            break;
        }
    }
    // The switch above copes with a null record because WordAt gives 0, but passing null on to
    // FanOut would count as a message without payload and post zeros to every match.
    if (!record) {
        CoreTrace("machine event %u without its record, reaches nobody", code);
        return;
    }
    FanOut(pred, relay::WM_RELAY_EVENT, code, rule->coder, record, "machine event");
    // The second pass goes by event id alone, so it also reaches types that the first predicate
    // turns down, such as type 2.
    if (rule->rule == EventRule::JobAttributeAndEvent0)
        FanOut(eventId(0), relay::WM_RELAY_EVENT, code, rule->coder, record, "machine event");
}

// Each notification code goes to a single category, so only type 0 subscriptions can match and no
// field of the record is needed to choose them.
void Subscriptions::OnMachineNotify(std::uint32_t code, const void* record) {
    const NotifyRule* rule = FindNotifyRule(code);
    if (!rule) return;  // a code without a category reaches nobody
    if (!record) {
        CoreTrace("machine notification %u without its record, reaches nobody", code);
        return;
    }
    FanOut([c = rule->category](const Subscription& s) { return s.type == 0 && s.kind == c; }, relay::WM_RELAY_NOTIFY,
           code, rule->coder, record, "machine notification");
}

// wParam picks the category and the code posted: 0 goes to category 22 as event 51, 1 to category
// 25 as event 100, and 77 to category 32 under its own number. Other values are ignored before any
// state changes.
void Subscriptions::FanOutLinkStatus(std::uintptr_t wParam, std::intptr_t lParam) {
    std::uint32_t category = 0, message = 0, code = 0;
    switch (wParam) {
        case 0: category = 22, message = relay::WM_RELAY_EVENT, code = 51; break;
        case 1: category = 25, message = relay::WM_RELAY_EVENT, code = 100; break;
        case 77: category = 32, message = relay::WM_RELAY_NOTIFY, code = 77; break;
        default: return;
    }
    // Cleared in a hold of its own and before the fan-out, because FanOut takes the lock itself.
    if (wParam == 77 && lParam == 2) {
        ManagerLock::Hold hold;
        established_ = false;  // the link is down until the next link-established notice
    }
    // A local is enough, since FanOut encodes the value before it returns and keeps no pointer to
    // it. The value is cut to 32 bits, so -1 is sent as 4294967295.
    const std::uint32_t value = static_cast<std::uint32_t>(lParam);
    FanOut([category](const Subscription& s) { return s.type == 0 && s.kind == category; }, message, code,
           &XdrConnectionType, &value, "link status");
}

// The flag is set before the list is read. A client subscribing between the two steps finds it set
// and gets its own notice from Register; in the opposite order that client could be missed.
bool Subscriptions::NotifyLinkEstablished() {
    {
        ManagerLock::Hold hold;
        established_ = true;
    }
    return FanOut([](const Subscription& s) { return s.type == 0 && s.kind == kCategoryLinkEstablished; },
                  relay::WM_RELAY_EVENT, 56, nullptr, nullptr, "link-established notice");
}

// Uses the same relay message and code, 78, as the configuration-read notice, so the two differ
// only in the category of subscribers they reach.
bool Subscriptions::NotifyStackFailed() {
    return FanOut([](const Subscription& s) { return s.type == 0 && s.kind == kCategoryStackFailed; },
                  relay::WM_RELAY_NOTIFY, 78, nullptr, nullptr, "stack-failed notice");
}

bool Subscriptions::NotifyConfigurationRead() {
    return FanOut([](const Subscription& s) { return s.type == 0 && s.kind == kCategoryConfigurationRead; },
                  relay::WM_RELAY_NOTIFY, 78, nullptr, nullptr, "configuration-read notice");
}

// During a fan-out the copy may still hold entries marked removed, so a reader interested in live
// ones has to test the flag. The copies share their registration records with the list.
std::vector<Subscription> Subscriptions::Snapshot() const {
    ManagerLock::Hold hold;
    return {list_.begin(), list_.end()};
}

// Gives 0, 1 or 2 as DropLocked uses them; the value may be out of date as soon as the lock is
// released.
int Subscriptions::FanOutState() const {
    ManagerLock::Hold hold;
    return fanOutState_;
}

}  // namespace trellan
