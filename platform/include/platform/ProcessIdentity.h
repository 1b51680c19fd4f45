#pragma once
// A process as it started: its id and the kernel's start time of it. Process ids are reused:
// once a program has ended and been reaped, a new program may get its id, and with it the same
// names of mailbox files and, by chance, the same thread ids. A record or a subscription that
// remembered only the pid would then reach the new program. The start time (field 22 of
// /proc/<pid>/stat, clock ticks after boot) tells the two apart: it never changes while the
// process lives, and a later process with the same id started later.
//
// On Windows a process handle held the process object itself, so an id could not name another
// process while the handle was open. Here nothing is held: the identity is read once, when the
// process first calls (its pid from the socket's peer credentials, then its start time at once),
// and compared with what /proc says where it decides: before the first post on each new
// connection to one of the process's mailboxes (PostThreadMessageOf, platform/Mailbox.h), by
// the manager's sweep, and when a post fails.
//
// The rule it keeps: only the kernel's "no such process" (the /proc entry does not exist, or
// its read answers ESRCH), a process that has ended as a whole (a zombie with no thread left
// running) or another start time mean gone. Any
// other failure to read /proc (out of descriptors, no memory, a refusal) cannot tell, and the
// process is kept as the same one, with a trace line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Export.h"
#include "platform/Types.h"

namespace platform {

struct ProcessIdentity {
    DWORD pid = 0;
    // Clock ticks after boot; 0 when it could not be read (the identity is then the pid alone).
    std::uint64_t startTime = 0;

    // Whether two identities may name one process: the same pid, and the same start time where
    // both are known.
    bool Matches(const ProcessIdentity& o) const {
        return pid == o.pid && (startTime == 0 || o.startTime == 0 || startTime == o.startTime);
    }
};

// What one read of /proc/<pid>/stat found.
struct ProcessStat {
    enum class Read {
        Ok,         // state and startTime hold what the kernel said
        NoProcess,  // no such process (ENOENT, ESRCH): it has ended and been reaped
        Failed,     // the read failed for another reason (error), or the text did not parse
    };
    Read read = Read::Failed;
    char state = 0;  // R, S, D, T, Z, X, ...
    std::uint64_t startTime = 0;
    // Its threads (field 20). A process whose first thread has ended while others run shows
    // 'Z' with more than one; a process that has ended as a whole, 'Z' with one.
    std::uint64_t threads = 0;
    int error = 0;  // errno of a failed read; 0 for a text that did not parse
};

// Parses the text of /proc/<pid>/stat: "pid (comm) S ppid ... starttime ...". The command name
// may hold blanks and parentheses, so the fields are counted from the last ')'. False when the
// text is cut short or a field read is not a number.
PLATFORM_API bool ParseProcessStat(std::string_view text, char* state, std::uint64_t* startTime,
                                   std::uint64_t* threads = nullptr);

// Reads /proc/<pid>/stat once.
PLATFORM_API ProcessStat ReadProcessStat(DWORD pid);

// The identity of a running process now: its start time, 0 when it could not be read.
PLATFORM_API ProcessIdentity IdentityOfProcess(DWORD pid);

enum class Sameness {
    Same,     // the process it names still runs
    Gone,     // it has ended (reaped or not), or its id now belongs to another process
    Unknown,  // /proc could not be read: cannot tell, to be taken as Same
};

// The rule above, on what a read found (no /proc access: the tests' table of cases).
PLATFORM_API Sameness CompareIdentity(const ProcessIdentity& kept, const ProcessStat& now);

// Reads /proc and compares. An Unknown is traced (at most a few lines a second).
PLATFORM_API Sameness CheckIdentity(const ProcessIdentity& kept);

// The mailbox files of a process that has ended ("mbox-<pid>" and "mbox-<pid>.<thread>" in this
// process's runtime directory): each that is a socket of this user and no longer answers is
// removed. Nothing is touched while the id names a running process (a new one may own those
// names now). The number removed.
PLATFORM_API std::size_t RemoveMailboxFilesOf(DWORD pid);

namespace testhook {
// Test hook only: the reads of /proc/<pid>/stat this process has made (ReadProcessStat).
PLATFORM_API unsigned long long ProcessStatReads();
}  // namespace testhook

}  // namespace platform
