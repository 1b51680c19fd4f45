#pragma once
// Whether a client process, or a thread of it, still runs: the question the record table asks of
// a relay thread's process whose post failed, and the caller check asks of every relay thread a
// program names.
//
// On Windows a process handle answered it. Here the kernel does: a process that has ended
// counts as gone whether or not its parent has reaped it yet (a zombie has no mailbox and never
// fetches again), so its state is read, not only its pid tested. A thread is asked of the kernel
// directly (tgkill with signal 0: no /proc read on the path of every call); only a process's
// first thread can linger as a zombie while the process lives, so only for that one is the state
// read as well.
#include <sys/types.h>

namespace trellan {

// True while pid names a process that has not ended (running, sleeping or stopped).
bool ProcessRuns(pid_t pid);

// True while tid names a thread of process pid that has not ended.
bool ThreadOfProcessRuns(pid_t pid, pid_t tid);

}  // namespace trellan
