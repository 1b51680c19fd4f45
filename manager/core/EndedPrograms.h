#pragma once
// The client count by program, and what the manager does when it finds that a program has
// ended without ending its session.
//
// On Windows the count was one number: TrellanAddClient added one, TrellanRemoveClient took
// one, and a program that crashed or was killed was never taken off, so a manager whose programs
// crashed never closed. Here each addition is kept under the process that made it (its pid and
// start time), and a sweep asks, twice a second, whether each process that holds a count, a
// waiting record or a subscription still is the process it was. One that has ended, or whose pid
// another program has now, is released at once: its count, its records, its subscriptions (with
// their machine registrations) and the mailbox files it left in the runtime directory. When its
// count takes the total to 0, the manager closes as after the last SelvaneTerminateSession.
//
// A sweep and not a process descriptor per program: it costs no descriptor (what runs out first
// when programs come and go), it covers processes that subscribed without registering, and a
// read of /proc that fails for another reason than "no such process" keeps the program.
//
// The rules it keeps: the count and every program's share of it change under the manager lock;
// once the manager closes, an addition is refused (the call fails, and the program's InitSystem
// waits for this manager to end and starts the next) instead of counting a program that would
// then get answers from nobody. The close that an ended program's release brings is decided in
// the same hold of the lock as the release, so an addition is either counted before it (and the
// manager goes on) or refused after it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ProcessIdentity.h"

namespace trellan {

class ReplyRecordTable;
class Subscriptions;

class ClientRoster {
public:
    using Who = platform::ProcessIdentity;

    // TrellanAddClient: the new count; nothing (and nothing counted) while the manager closes.
    // Right after a removal that took the count to 0 the close call of that program's session is
    // due: an addition waits for it (at most kCloseDueMs) and is refused when it comes, so that
    // no program is counted by a manager that its predecessor's session end then closes.
    std::optional<std::int32_t> Add(const Who& who);
    // TrellanRemoveClient: the new count (it may fall below 0, as it always could); the caller's
    // own share, when it has one, goes down with it.
    std::int32_t Remove(const Who& who);
    static constexpr int kCloseDueMs = 2000;
    std::int32_t Count() const;

    // From the close call on, and in the exit, no program is counted any more.
    void BeginClosing();
    bool Closing() const;

    // The programs that hold a share of the count.
    std::vector<Who> Programs() const;
    // An ended program's share goes from the count (*share: 0 when it had none; *count: the count
    // after), and in the same hold of the lock the close begins when the share took a count above
    // 0 to 0 or below and the manager was not closing yet: true when this release began it.
    bool ReleaseEnded(const Who& who, std::int32_t* share, std::int32_t* count);

private:
    struct Share {
        Who who;
        std::int32_t adds = 0;
    };
    std::int32_t count_ = 0;
    std::vector<Share> shares_;
    bool closing_ = false;
    // A removal took the count to 0: its session's close call is due until then (none is due
    // while it lies in the past).
    std::chrono::steady_clock::time_point closeDueUntil_;
};

class EndedPrograms {
public:
    struct Parts {
        ClientRoster& roster;
        ReplyRecordTable& records;
        Subscriptions& subscriptions;
        // The close of the manager, as TrellanCloseCall asks it.
        std::function<void()> close;
        // Whether a process still is the process it was; the record table's check unless a
        // test says.
        std::function<platform::Sameness(const platform::ProcessIdentity&)> check = {};
        // Removes the mailbox files of an ended process; the platform's unless a test says.
        std::function<std::size_t(DWORD pid)> removeFiles = {};
        // Tests: called after an ended program's share was released, before the rest of it goes.
        std::function<void(const platform::ProcessIdentity&)> released = {};
    };

    explicit EndedPrograms(Parts parts);

    // One sweep over every process that holds a count, a record or a subscription: those that
    // have ended are released. The number of programs released.
    std::size_t Sweep();

private:
    Parts parts_;
};

}  // namespace trellan
