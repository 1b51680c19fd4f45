/*
 * Holds each posted record under a random key until its owner fetches it or it is released. Post
 * enters the record, sends the key and takes the record back if the send fails; Fetch checks the
 * owner and moves the record out. The map and the key generator are shared between threads and are
 * touched under the manager lock, while posting, identity checks and tracing come after it is
 * released. Owners, Check and ReleaseOwnedBy together let a caller find owners that have ended and
 * drop what they left.
 */
#include "ReplyRecords.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "CoreTrace.h"
#include "ManagerLock.h"
#include "platform/Mailbox.h"
#include "platform/Messages.h"
#include "platform/Process.h"

namespace trellan {
namespace {

// Four draws from the device are mixed by seed_seq into the generator's whole state, rather than
// seeding it from a single 32-bit value.
std::mt19937 SeededKeys() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937(seed);
}

}  // namespace

ReplyRecordTable::ReplyRecordTable()
    : post_([](const Owner& owner, DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
          // Pid 0 means the owner could not be determined, so there is no identity to check and
          // the post goes by thread id alone.
          if (owner.pid == 0) return ::PostThreadMessage(thread, message, wParam, lParam);
          return platform::PostThreadMessageOf(owner, thread, message, wParam, lParam);
      }),
      identity_([](const Owner& owner) { return platform::CheckIdentity(owner); }),
      keys_(SeededKeys()) {}

ReplyRecordTable::ReplyRecordTable(PostFn post, IdentityFn identity)
    : identity_(std::move(identity)), keys_(SeededKeys()) {
    // The post of a test reaches any thread: an owner that is gone is never posted to, as the
    // platform's post does not post to it.
    post_ = [this, post = std::move(post)](const Owner& owner, DWORD thread, UINT message, WPARAM wParam,
                                           LPARAM lParam) -> BOOL {
        // Only a definite Gone stops the post; an Unknown identity still goes through.
        if (owner.pid != 0 && Check(owner) == platform::Sameness::Gone) return FALSE;
        return post(thread, message, wParam, lParam);
    };
}

// Turns the yes or no of alive into an identity answer and delegates, so this form never reports
// Unknown and ignores the start time.
ReplyRecordTable::ReplyRecordTable(PostFn post, AliveFn alive)
    : ReplyRecordTable(std::move(post), IdentityFn([alive = std::move(alive)](const Owner& owner) {
                           return alive(static_cast<pid_t>(owner.pid)) ? platform::Sameness::Same
                                                                       : platform::Sameness::Gone;
                       })) {}

ReplyRecordTable::~ReplyRecordTable() {
    std::size_t left = 0;
    {
        // The number is read under the lock but traced after it, as in the other operations.
        ManagerLock::Hold hold;
        left = records_.size();
        records_.clear();
    }
    if (left) CoreTrace("%zu reply records never fetched, released at exit", left);
}

// Draws until the key is neither 0 nor in use. The caller must insert it in the same hold, or
// another thread could be given the same key.
std::uint32_t ReplyRecordTable::NewKeyLocked() {
    for (;;) {
        const std::uint32_t key = static_cast<std::uint32_t>(keys_());
        if (key != 0 && records_.find(key) == records_.end()) return key;
    }
}

platform::Sameness ReplyRecordTable::Check(const Owner& owner) const {
    // This process is itself for as long as the table exists.
    if (owner.pid == static_cast<DWORD>(::getpid())) return platform::Sameness::Same;
    return identity_(owner);
}

bool ReplyRecordTable::Post(const ReplyRecord& record, DWORD relayThread, UINT message, WPARAM wParam, pid_t owner,
                            const Context& context) {
    // A pid of 0 or below becomes 0, which makes the other overload look the owner up from the
    // relay thread.
    return Post(record, relayThread, message, wParam, Owner{static_cast<DWORD>(owner > 0 ? owner : 0), 0}, context);
}

bool ReplyRecordTable::Post(const ReplyRecord& record, DWORD relayThread, UINT message, WPARAM wParam,
                            const Owner& given, const Context& context) {
    // Checked at the start because the lock is taken further down and the post may wait on another
    // process.
    ManagerLock::AssertNotHeld("a relay post");
    Owner owner = given;
    if (owner.pid == 0) {
        // No owner given: the thread's process as it is now.
        const DWORD process = platform::ProcessOfThread(relayThread);
        if (process) owner = platform::IdentityOfProcess(process);
    }
    auto traceGone = [&](std::size_t others) {
        CoreTrace(
            "%s of queue %d, procedure %d, sub-operation %d, message %u, kind %lu: "
            "relay thread %lu of process %ld is gone; the record and %zu other records "
            "of that process released",
            context.what, context.queue, context.procedure, context.subOperation, message,
            static_cast<unsigned long>(wParam), static_cast<unsigned long>(relayThread), static_cast<long>(owner.pid),
            others);
    };
    // The record is copied before the lock is taken, which keeps the allocation and copying out of
    // the hold.
    auto copy = std::make_unique<ReplyRecord>(record);
    std::uint32_t key = 0;
    {
        ManagerLock::Hold hold;
        key = NewKeyLocked();
        // Entered before the post, since the receiver may fetch the key as soon as the message
        // arrives, even before post_ returns.
        records_.emplace(key, Entry{std::move(copy), owner});
    }
    // The post itself reaches the owner only while it is the process it was (a post to an owner
    // that has ended, or whose pid another program now has, is never made).
    if (post_(owner, relayThread, message, wParam, static_cast<LPARAM>(key))) return true;

    // The key never reached anyone: the record goes.
    std::unique_ptr<ReplyRecord> released;
    {
        ManagerLock::Hold hold;
        // Looked up again because the lock was free during the post, and a release of this owner's
        // records on another thread may already have removed it.
        auto it = records_.find(key);
        if (it != records_.end()) {
            released = std::move(it->second.record);
            records_.erase(it);
        }
    }
    // The failed record is already out of the table here, so the number ReleaseOwnedBy returns
    // counts only the others: with three entered for the owner, this one included, the trace says
    // 2.
    if (owner.pid != 0 && Check(owner) == platform::Sameness::Gone) {
        traceGone(ReleaseOwnedBy(owner));
    } else {
        CoreTrace(
            "%s of queue %d, procedure %d, sub-operation %d, message %u, kind %lu: "
            "the post to relay thread %lu of process %ld was refused; the answer is lost",
            context.what, context.queue, context.procedure, context.subOperation, message,
            static_cast<unsigned long>(wParam), static_cast<unsigned long>(relayThread), static_cast<long>(owner.pid));
    }
    return false;
}

std::size_t ReplyRecordTable::ReleaseOwnedBy(const Owner& owner) {
    // Collects the records so that they are destroyed on return, after the lock is released, and
    // its size gives the result.
    std::vector<std::unique_ptr<ReplyRecord>> released;
    {
        ManagerLock::Hold hold;
        for (auto it = records_.begin(); it != records_.end();) {
            if (it->second.owner.Matches(owner)) {
                released.push_back(std::move(it->second.record));
                // erase returns the next valid iterator, so the loop advances here or in the else
                // branch, never both.
                it = records_.erase(it);
            } else {
                ++it;
            }
        }
    }
    return released.size();
}

std::vector<ReplyRecordTable::Owner> ReplyRecordTable::Owners() const {
    std::vector<Owner> owners;
    ManagerLock::Hold hold;
    for (const auto& [key, entry] : records_) {
        bool known = false;
        // Compares pid and start time exactly, so pid 40 started at 7 and pid 40 started at 9 are
        // listed as two owners.
        for (const Owner& o : owners)
            known = known || (o.pid == entry.owner.pid && o.startTime == entry.owner.startTime);
        if (!known) owners.push_back(entry.owner);
    }
    return owners;
}

bool ReplyRecordTable::Fetch(pid_t caller, std::uint32_t key, ReplyRecord& out) {
    // A pid of 0 or below becomes 0, which the other overload refuses for every key.
    return Fetch(Owner{static_cast<DWORD>(caller > 0 ? caller : 0), 0}, key, out);
}

bool ReplyRecordTable::Fetch(const Owner& caller, std::uint32_t key, ReplyRecord& out) {
    std::unique_ptr<ReplyRecord> record;
    {
        ManagerLock::Hold hold;
        auto it = key == 0 ? records_.end() : records_.find(key);
        // All three tests and the removal share one hold, so two threads fetching the same key
        // cannot both get the record.
        if (it != records_.end() && caller.pid != 0 && it->second.owner.Matches(caller)) {
            record = std::move(it->second.record);
            records_.erase(it);
        }
    }
    if (!record) {
        // Clears out so that a caller that ignores the result does not read an earlier record left
        // in its buffer.
        out.fill(0);
        return false;
    }
    out = *record;
    return true;
}

std::size_t ReplyRecordTable::Size() const {
    ManagerLock::Hold hold;
    return records_.size();
}

std::size_t ReplyRecordTable::CountOwnedBy(pid_t owner) const {
    ManagerLock::Hold hold;
    std::size_t n = 0;
    // Adds 1 for each match. Only the pid is compared, so records of an earlier process with the
    // same pid count too.
    for (const auto& [key, entry] : records_) n += entry.owner.pid == static_cast<DWORD>(owner);
    return n;
}

// The answer holds only for the moment of the call; another thread may fetch or release the record
// right after.
bool ReplyRecordTable::Contains(std::uint32_t key) const {
    ManagerLock::Hold hold;
    return records_.find(key) != records_.end();
}

}  // namespace trellan
