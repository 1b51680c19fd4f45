// Trace lines: levels, modes, and the per-library tracer that hands lines to the trace window.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tkv {

// Levels a line is written with, and the modes the trace window can be in.
enum TraceLevel : int {
    kTraceNormal = 0,
    kTraceVerbose = 1,
    kTraceNoTracing = 2,  // a mode only: no line is written with it
    kTraceRpc = 5,
    kTraceTftp = 6,
};

// The mode the trace window starts in.
inline constexpr int kTraceInitialMode = kTraceNoTracing;

// Caption by which every tracer finds the one trace window of the process.
inline constexpr char kTraceWindowTitle[] = "Brannoc Tracing";

// Whether the window in `mode` shows a line of `level`: nothing in No Tracing, everything in
// Verbose, otherwise only the lines of that very level.
bool TraceModeShows(int mode, int level);

// One line on its way to the trace window. It is allocated by the writer and owned by the
// window once handed over.
struct TraceLine {
    std::string text;
    int level = kTraceNormal;
    bool scroll = true;  // scroll the list to this line when it arrives
};

// How a tracer reaches the trace window: found anew for every line, because the window may be
// opened and closed at any time and may belong to the other library.
class TraceWindowLink {
public:
    virtual ~TraceWindowLink() = default;
    // The trace window, or 0 when none exists.
    virtual std::uint32_t FindTraceWindow() = 0;
    // The mode currently chosen in that window.
    virtual int TraceMode(std::uint32_t window) = 0;
    // Queues the line to the window without waiting for its thread. True: the window now owns
    // the line and frees it; false: the caller still owns it.
    virtual bool PostLine(std::uint32_t window, TraceLine* line) = 0;
};

// One library's trace function. Each library that writes lines has its own tracer (and its own
// automatic-scrolling setting); the mode comes from the window, so it governs all of them.
// Safe to call from any thread; it never waits for the window's thread.
class Tracer {
public:
    explicit Tracer(TraceWindowLink& link, bool autoScroll = true);
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    void TraceMessage(std::string_view text, int level);
    // printf-style, formatted into a buffer of this call.
    void TraceFormat(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void SetAutoScroll(bool on) { autoScroll_.store(on, std::memory_order_relaxed); }
    bool AutoScroll() const { return autoScroll_.load(std::memory_order_relaxed); }

private:
    // The window that shows a line of `level`, or 0.
    std::uint32_t WindowFor(int level);
    void Deliver(std::uint32_t window, std::string&& text, int level);

    TraceWindowLink& link_;
    std::atomic<bool> autoScroll_;
};

}  // namespace tkv
