/*
 * Keeps the client count split by process and takes back what a process held once it is found
 * gone. ClientRoster changes count, shares and closing flag under the manager lock. Sweep collects
 * the holders from roster, records and subscriptions, checks them, and releases what the ended
 * ones left. ReleaseEnded decides whether closing begins; Sweep acts on that after its loop, with
 * the lock free.
 */
#include "EndedPrograms.h"

#include <unistd.h>

#include <thread>

#include "CoreTrace.h"
#include "ManagerLock.h"
#include "ReplyRecords.h"
#include "Subscriptions.h"

namespace trellan {

std::optional<std::int32_t> ClientRoster::Add(const Who& who) {
    // A turn ends in refusal, in a counted program, or in a short sleep and another try. The hold
    // ends with the inner braces, so the close call can take the lock during the sleep.
    for (;;) {
        {
            ManagerLock::Hold hold;
            if (closing_) break;
            // A cleared deadline is the clock's epoch and lies in the past, so additions normally
            // pass at once. After a removal to 0 at time T they wait until T + 2000 ms, unless
            // closing begins first.
            if (std::chrono::steady_clock::now() >= closeDueUntil_) {
                ++count_;
                for (Share& s : shares_)
                    if (s.who.pid == who.pid && s.who.startTime == who.startTime) {
                        ++s.adds;
                        return count_;
                    }
                shares_.push_back({who, 1});
                return count_;
            }
        }
        // The close call that follows a session's end is a moment away: wait for it here, where
        // it decides whether this program is counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    CoreTrace("process %lu registered while the manager closes: not counted", static_cast<unsigned long>(who.pid));
    return std::nullopt;
}

std::int32_t ClientRoster::Remove(const Who& who) {
    ManagerLock::Hold hold;
    // Falls even when the caller has no share, so the count can differ from the sum of the shares.
    // Going from 1 to 0 sets the deadline below; going from 0 to -1 clears it.
    --count_;
    for (auto it = shares_.begin(); it != shares_.end(); ++it)
        if (it->who.Matches(who)) {
            if (--it->adds <= 0) shares_.erase(it);
            break;
        }
    // The session's end that leaves 0 is followed by its close call (a negative count closes
    // nothing).
    closeDueUntil_ = count_ == 0 && !closing_
                         ? std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseDueMs)
                         : std::chrono::steady_clock::time_point{};
    return count_;
}

std::int32_t ClientRoster::Count() const {
    ManagerLock::Hold hold;
    return count_;
}

void ClientRoster::BeginClosing() {
    ManagerLock::Hold hold;
    closing_ = true;
    // An addition that is waiting sees closing_ on its next turn and is refused.
    closeDueUntil_ = {};
}

bool ClientRoster::Closing() const {
    ManagerLock::Hold hold;
    return closing_;
}

std::vector<ClientRoster::Who> ClientRoster::Programs() const {
    ManagerLock::Hold hold;
    std::vector<Who> out;
    out.reserve(shares_.size());
    for (const Share& s : shares_) out.push_back(s.who);
    return out;
}

bool ClientRoster::ReleaseEnded(const Who& who, std::int32_t* share, std::int32_t* count) {
    ManagerLock::Hold hold;
    const std::int32_t before = count_;
    std::int32_t had = 0;
    for (auto it = shares_.begin(); it != shares_.end();) {
        if (it->who.Matches(who)) {
            had += it->adds;
            it = shares_.erase(it);
        } else {
            ++it;
        }
    }
    count_ -= had;
    if (count) *count = count_;
    if (share) *share = had;
    // With a count of 3 and a share of 2, 1 is left and nothing closes; with 2 and 2, 0 is left
    // and closing begins. A count already at 0 or below starts no close.
    if (had <= 0 || before <= 0 || count_ > 0 || closing_) return false;
    closing_ = true;
    return true;
}

EndedPrograms::EndedPrograms(Parts parts) : parts_(std::move(parts)) {
    if (!parts_.check) {
        // Captures the table's address and not this object, so the check does not depend on where
        // the sweeper lives.
        ReplyRecordTable* records = &parts_.records;
        parts_.check = [records](const platform::ProcessIdentity& who) { return records->Check(who); };
    }
    if (!parts_.removeFiles) parts_.removeFiles = [](DWORD pid) { return platform::RemoveMailboxFilesOf(pid); };
}

std::size_t EndedPrograms::Sweep() {
    ManagerLock::AssertNotHeld("the sweep of ended programs");
    std::vector<platform::ProcessIdentity> candidates = parts_.roster.Programs();
    auto addAll = [&candidates](const std::vector<platform::ProcessIdentity>& more) {
        for (const auto& who : more) {
            bool known = false;
            // A process may hold a count, records and subscriptions together; listed once, it is
            // checked and released once.
            for (const auto& c : candidates) known = known || (c.pid == who.pid && c.startTime == who.startTime);
            if (!known) candidates.push_back(who);
        }
    };
    addAll(parts_.records.Owners());
    addAll(parts_.subscriptions.Owners());

    const DWORD self = static_cast<DWORD>(::getpid());
    std::size_t released = 0;
    bool closeNow = false;
    for (const auto& who : candidates) {
        if (who.pid == 0 || who.pid == self) continue;
        // An answer other than Gone keeps the program.
        if (parts_.check(who) != platform::Sameness::Gone) continue;
        std::int32_t share = 0, after = 0;
        if (parts_.roster.ReleaseEnded(who, &share, &after)) closeNow = true;
        if (parts_.released) parts_.released(who);
        const std::size_t records = parts_.records.ReleaseOwnedBy(who);
        const std::size_t subscriptions = parts_.subscriptions.RemoveOwnedBy(who);
        const std::size_t files = parts_.removeFiles(who.pid);
        ++released;
        CoreTrace(
            "process %lu has ended%s: its count of %d, %zu records, %zu subscriptions and %zu mailbox "
            "files released; the client count is %d",
            static_cast<unsigned long>(who.pid), share > 0 ? " without ending its session" : "",
            static_cast<int>(share), records, subscriptions, files, static_cast<int>(after));
    }
    // Waits until the loop is done, so the other ended programs are released before the close is
    // asked for.
    if (closeNow) {
        CoreTrace("the last program counted has ended: the manager closes");
        if (parts_.close) parts_.close();
    }
    return released;
}

}  // namespace trellan
