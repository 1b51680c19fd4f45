#pragma once
// What other processes may post to a program that uses the library: the library's list of them,
// in one place. The relay thread takes the manager's relay messages (thread messages, wParam the
// payload kind, lParam the record key: numbers, never pointers). The program's windows take the
// progress of an NVM load they asked for: the reply message to the reply window that the request
// named, wParam a percent (0 to 100), lParam 0. Everything else another process posts is dropped
// where it arrives, with the platform's trace line.
#include <cstdint>

#include "platform/Types.h"

namespace selvane {

// The relay thread's filter (set on that thread).
bool TakeRelayMessagesOnly(const MSG& msg, DWORD fromProcess);

// An NVM load was asked with this reply target: its progress posts are taken from now on. The
// first call makes the library's list the program's own, unless the program named one itself.
void ExpectNvmProgress(std::uint32_t window, std::uint32_t message);

// The program's filter (every thread without one of its own).
bool TakeNvmProgressOnly(const MSG& msg, DWORD fromProcess);

}  // namespace selvane
