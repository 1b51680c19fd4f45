/*
 * Turns a trace call into a heap-allocated line posted to the trace window. Both entry points
 * first ask WindowFor whether an open window shows the level, and only then build the text and
 * pass it to Deliver. The window's mode is read again on each call, so a change made there applies
 * from the next line on.
 */
#include "trace/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace tkv {

bool TraceModeShows(int mode, int level) {
    if (mode == kTraceNoTracing) return false;
    if (mode == kTraceVerbose) return true;
    return level == mode;
}

Tracer::Tracer(TraceWindowLink& link, bool autoScroll) : link_(link), autoScroll_(autoScroll) {}

std::uint32_t Tracer::WindowFor(int level) {
    const std::uint32_t window = link_.FindTraceWindow();
    if (window == 0) return 0;
    return TraceModeShows(link_.TraceMode(window), level) ? window : 0;
}

void Tracer::Deliver(std::uint32_t window, std::string&& text, int level) {
    auto line = std::make_unique<TraceLine>();
    line->text = std::move(text);
    line->level = level;
    line->scroll = AutoScroll();
    // The pointer is given up only after a successful post; on false the unique_ptr still frees
    // the line.
    if (link_.PostLine(window, line.get())) line.release();
}

void Tracer::TraceMessage(std::string_view text, int level) {
    const std::uint32_t window = WindowFor(level);
    if (window != 0) Deliver(window, std::string(text), level);
}

void Tracer::TraceFormat(int level, const char* format, ...) {
    // Find the window first: with none open, or the level filtered out, nothing is formatted.
    const std::uint32_t window = WindowFor(level);
    if (window == 0) return;
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    // One byte more for the terminating null: "rc=5" measures 4, is written into 5 and cut back to
    // 4.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(static_cast<std::size_t>(length));
    Deliver(window, std::move(text), level);
}

}  // namespace tkv
