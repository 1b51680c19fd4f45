#pragma once
// Thread and process identities. Thread ids are the kernel's, so they are unique on the machine.
#include "platform/Export.h"
#include "platform/Types.h"

PLATFORM_API DWORD GetCurrentThreadId();
PLATFORM_API DWORD GetCurrentProcessId();

namespace platform {

// Only the kernel's "no such process" (or a /proc entry that does not exist) makes the queries
// below answer gone. One that cannot be asked fully (out of descriptors or memory, refused)
// answers from what the kernel tells without a descriptor, and otherwise keeps the process or
// thread as running; such a failure is traced once per kind.

// Whether the process with that id has not ended. A process that has ended counts as gone whether
// or not its parent has reaped it (a zombie), and whatever user it runs as. 0 is no process.
PLATFORM_API bool ProcessRuns(DWORD processId);

// Whether the thread with that id is a live thread of that process, asked of the kernel (no
// /proc read, except for a process's first thread, which can linger as a zombie while the others
// run: a zombie thread counts as gone). 0 for either is no thread.
PLATFORM_API bool ThreadBelongsToProcess(DWORD threadId, DWORD processId);

namespace testhook {
// Test hook only: every descriptor the queries above would open (a pidfd, a /proc entry, the
// mailbox folder's, platform/Mailbox.h) fails with err from now on, as if the kernel refused it;
// 0 ends that.
PLATFORM_API void FailProcessQueries(int err);
// Test hook only: the kernel's descriptor-free answers the queries take, in place of tgkill
// (whether thread tid is in group pid) and of the scheduler query (whether a task exists); a
// null member keeps the kernel's. TaskProbes{} restores both.
struct TaskProbes {
    bool (*inGroup)(DWORD pid, DWORD tid) = nullptr;
    bool (*exists)(DWORD id) = nullptr;
};
PLATFORM_API void SetTaskProbes(TaskProbes probes);
// The bound on ids the queries use (the kernel's pid_max, read once).
PLATFORM_API DWORD IdsMax();
// Test hook only: the queries take max for that bound from now on; 0 restores the kernel's.
PLATFORM_API void SetIdsMax(DWORD max);
}  // namespace testhook

// The program has been asked to close (a close signal arrived). Set from a signal handler (safe
// there); read by loops that would otherwise hold the program up for long, so that they give up.
PLATFORM_API void RequestClose() noexcept;
PLATFORM_API bool CloseRequested() noexcept;

}  // namespace platform
