#pragma once
// Bounded trace lines for what other processes can cause at any rate (malformed or foreign
// datagrams, refused peers, refused posts): at most a few lines of one kind from one sender each
// second; the lines held back are counted and summed up once, in one line, when that second is
// over ("... N more dropped in the last second").
#include <cstdint>

namespace platform::detail {

inline constexpr unsigned kTraceLinesPerSecond = 5;

// Writes the formatted line, with a newline, to standard error unless this kind of line from this
// sender has had its share of the current second; then it is only counted. kind names the kind
// (a string literal, compared by address) and opens the summary line.
void TraceLimited(const char* kind, std::uint64_t sender, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Writes the summary of every second that is over. True while some count still waits for its
// second to end: the caller's loop should come back within a second.
bool FlushTraceSummaries();

// Whether some line is held back (its summary due once its second is over); cheap to ask often.
bool TraceLinesHeldBack();

}  // namespace platform::detail
