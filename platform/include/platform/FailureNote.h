#pragma once
// Why the last start-up step of the process failed, in words ("/dev/ttyS0: Permission denied").
// A library whose result can only say "failed" (a start that returns 0 or 3) leaves the reason
// here, and the program that reports the failure adds it to its own line. One note per process,
// whichever library writes it; thread-safe.
#include <string>

#include "platform/Export.h"

namespace platform {

// Replaces the note (empty: none).
PLATFORM_API void NoteFailure(const std::string& why);
// The note, which is then cleared.
PLATFORM_API std::string TakeFailureNote();

}  // namespace platform
