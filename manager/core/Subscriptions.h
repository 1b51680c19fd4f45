#pragma once
// The subscription registry: every program's subscriptions to machine events and to the
// notifications of the machine's call-back servers and of the manager itself, the
// registrations with the machine's event notification service that they need, and the fan-out
// of each event or notification to the subscribers it matches, each as its own ReplyRecord
// posted to the subscriber's relay thread.
//
// On Windows one list under the manager's critical section did this, holding it for a whole
// fan-out walk. Here the walk collects the matching subscribers under the manager lock, and the
// encode and the posts run after it is released. Registrations run on the server's threads,
// fan-outs on the GUI thread; the lock is never held across a stack call or a post.
//
// The rules it keeps:
// - a machine registration for every added event subscription; the machine unregistration only
//   when the last event subscription of that event id goes (never at exit or link loss);
// - "kind 99" means an event subscription (types 1 to 15) in every rule that matches or counts
//   it, so a notify subscription to category 99 is never taken for one;
// - a subscriber whose relay thread has ended, or now belongs to another process, is removed
//   through the normal path at its first failed post; one whose process has ended, or whose pid
//   another program has now, is removed at its next post without being posted to (the record
//   table's post reaches only the process that subscribed), or at once when the manager finds
//   its program ended (RemoveOwnedBy);
// - the link-established notice reaches a category-97 subscriber that registers while the link
//   is up, at once; a link loss, a reconnect and a restart of communications each take the link
//   down until the next notice;
// - a subscriber that is gone is unregistered with the machine the way it registered (the typed
//   unregistration for the job attribute-change types 11 to 13).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "EnsSeam.h"
#include "OrvelXdrStream.h"
#include "ReplyRecords.h"
#include "TrellanRoutines.h"

namespace trellan {

inline constexpr std::uint32_t kKindMachineEvent = 99;
// The manager's own categories.
inline constexpr std::uint32_t kCategoryLinkEstablished = 97;
inline constexpr std::uint32_t kCategoryConfigurationRead = 98;
inline constexpr std::uint32_t kCategoryStackFailed = 107;

// A decoded typed record, owned: freed with its coder when it goes.
class HeldRecord {
public:
    HeldRecord(XdrCoder coder, std::size_t size);
    ~HeldRecord();
    HeldRecord(const HeldRecord&) = delete;
    HeldRecord& operator=(const HeldRecord&) = delete;
    // False when the buffer does not hold a whole record.
    bool Decode(const std::uint8_t* buffer, std::size_t size);
    void* Get() const { return block_; }

private:
    XdrCoder coder_;
    void* block_;
};

// The fields of a registration or unregistration record that the rules read.
struct MatchFields {
    std::uint32_t eventId = 0;        // its event enumeration; 0 when it has none
    std::uint32_t targetService = 0;  // the service of its OnlineOfflineParams
    std::uint32_t jobId[2] = {0, 0};
    std::uint32_t attribute = 0;   // its last 32-bit field (the fifth for type 15)
    std::uint32_t objectKind = 0;  // type 15's last field
};

struct Subscription {
    std::uint64_t serial = 0;  // the registry's own name for it
    std::uint32_t replyWindow = 0;
    std::uint32_t replyMessage = 0;
    std::uint32_t relayThread = 0;
    pid_t owner = 0;               // the subscriber's process
    std::uint64_t ownerStart = 0;  // its start time (0: unknown): the process as it started
    std::uint32_t eventId = 0;
    std::uint32_t kind = 0;  // 99 machine event, else the category
    std::uint32_t type = 0;  // 0 notify, 1 to 15 the event types
    bool removed = false;    // removed while a fan-out ran
    MatchFields fields;
    std::shared_ptr<HeldRecord> registration;

    bool IsEvent() const { return kind == kKindMachineEvent && type >= 1 && type <= 15; }
    platform::ProcessIdentity Owner() const { return {static_cast<DWORD>(owner > 0 ? owner : 0), ownerStart}; }
    // Equal subscriptions of one subscriber: an ended program's subscription is never taken for
    // that of a later one that got its pid and with it the same window handle.
    bool Equals(const Subscription& o) const {
        return replyWindow == o.replyWindow && replyMessage == o.replyMessage && eventId == o.eventId &&
               kind == o.kind && type == o.type && Owner().Matches(o.Owner());
    }
};

// The registry's tables, as data.
struct EventRule {
    enum Rule : std::uint8_t {
        Kind,                   // every subscription of kind `value`
        Service,                // the service rule, service `value`, V the record's first field
        ServiceValue,           // the service rule, service `value`, V `value2`
        EventIdField,           // the event-id rule, E the record's first field
        EventIdFixed,           // the event-id rule, E `value`
        JobSplit,               // event-id rule 1 or 28 by the field after the job id
        ServiceState,           // target service `value` and registered event id 5
        JobAttribute,           // the job-attribute rule
        JobAttributeAndEvent0,  // the job-attribute rule, then every event subscription of event 0
    };
    std::uint32_t code;
    XdrCoder coder;
    Rule rule;
    std::uint32_t value;
    std::uint32_t value2;
};
const std::vector<EventRule>& EventRules();
const EventRule* FindEventRule(std::uint32_t code);

struct NotifyRule {
    std::uint32_t code;
    XdrCoder coder;
    std::uint32_t category;
};
const std::vector<NotifyRule>& NotifyRules();
const NotifyRule* FindNotifyRule(std::uint32_t code);

// The NotifyCategory numbering: what each category's subscribers receive.
struct CategoryRow {
    std::uint32_t category;
    std::uint32_t relayMessage;
    std::uint32_t wParam;  // the code its subscribers receive
};
const std::vector<CategoryRow>& NotifyCategories();

// Procedure 9's rows.
struct RecordShape {
    XdrCoder coder;
    std::size_t size;
    MatchFields (*fields)(const void* record);
};
struct RegistrationRow {
    std::uint16_t subOperation;
    const char* record;
    RecordShape shape;
    std::uint32_t type;
    bool sameAttribute;  // the duplicate test also needs the same attribute
    bool typedCall;      // the typed call with the record, else RegisterForEvent (event id)
    EnsCall call;
};
struct UnregistrationRow {
    std::uint16_t subOperation;
    const char* record;
    RecordShape shape;
    std::uint32_t type;
    bool typedCall;  // the typed call with the record, else UnregisterForEvent (event id)
    EnsCall call;
};
const std::vector<RegistrationRow>& RegistrationRows();
const std::vector<UnregistrationRow>& UnregistrationRows();

class Subscriptions final : public TrellanRoutines {
public:
    // Whether a thread still runs in the process owner (owner 0: in any process), asked of that
    // process alone; the platform's unless a test says.
    using ThreadAliveFn = std::function<bool(std::uint32_t thread, pid_t owner)>;

    Subscriptions(EnsSeam& ens, ReplyRecordTable& records, ThreadAliveFn threadAlive = {});
    ~Subscriptions() override;

    // Procedures 4 to 9 (the dispatch has checked the caller). FALSE only for a record that
    // does not decode.
    bool Register(const platform::rpc::Caller& caller, std::uint16_t procedure, const RequestArgs& args) override;

    // The fan-outs (GUI thread). lParam: the decoded record of the code.
    void OnMachineEvent(std::uint32_t code, const void* record);
    void OnMachineNotify(std::uint32_t code, const void* record);
    void FanOutLinkStatus(std::uintptr_t wParam, std::intptr_t lParam);
    // The notices. True when any subscriber was posted.
    bool NotifyLinkEstablished();
    bool NotifyStackFailed();
    bool NotifyConfigurationRead();
    // Link loss: every event subscription goes, nothing is unregistered.
    void PurgeEventSubscriptions();
    // A reconnect or a restart of communications: the link is down until the next
    // link-established notice, as after a link loss.
    void LinkDown();

    // An ended program: every subscription of that process goes, unregistered with the machine
    // as it would have unregistered itself. Their number.
    std::size_t RemoveOwnedBy(const platform::ProcessIdentity& owner);
    // The processes that hold subscriptions, each once.
    std::vector<platform::ProcessIdentity> Owners() const;

    // For tests: copies of what it holds, in order, and the fan-out state.
    std::vector<Subscription> Snapshot() const;
    int FanOutState() const;

private:
    struct Target {
        std::uint64_t serial;
        std::uint32_t relayThread, replyWindow, replyMessage;
        pid_t owner;
        bool event;
        std::uint32_t eventId;
        std::uint64_t ownerStart;
        static Target Of(const Subscription& s) {
            return {s.serial, s.relayThread, s.replyWindow, s.replyMessage,
                    s.owner,  s.IsEvent(),   s.eventId,     s.ownerStart};
        }
        platform::ProcessIdentity Owner() const { return {static_cast<DWORD>(owner > 0 ? owner : 0), ownerStart}; }
    };
    using Predicate = std::function<bool(const Subscription&)>;

    bool AddEvent(Subscription s, const std::function<bool(const Subscription&)>& duplicate, EnsCall call,
                  void* record);
    // Removes every (or the first) live subscription that pred takes; their number. Tells the
    // machine afterwards when any went and no event subscription of that event id is left.
    std::size_t Remove(const Predicate& pred, bool firstOnly, bool unregister, std::uint32_t eventId, EnsCall call,
                       void* record);
    std::size_t RemoveGone(const Target& t, bool trace = true);
    // Under the lock: marks or erases one subscription.
    void DropLocked(std::list<Subscription>::iterator it);
    bool AnyEventOfLocked(std::uint32_t eventId) const;

    // Collects the subscribers pred takes (under the lock), posts payload to each.
    bool FanOut(const Predicate& pred, std::uint32_t relayMessage, std::uint32_t wParam, XdrCoder coder,
                const void* record, const char* what);
    bool PostAll(const std::vector<Target>& targets, const ReplyRecord& payload, std::uint32_t relayMessage,
                 std::uint32_t wParam, const char* what);

    EnsSeam& ens_;
    ReplyRecordTable& records_;
    ThreadAliveFn threadAlive_;
    std::list<Subscription> list_;
    int fanOutState_ = 0;
    std::uint64_t nextSerial_ = 1;
    bool established_ = false;
};

}  // namespace trellan
