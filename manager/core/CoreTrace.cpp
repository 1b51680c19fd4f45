/*
 * Formats a trace line into a fixed buffer and hands it, under one mutex, to the installed sink or
 * to standard error.
 */
#include "CoreTrace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace trellan {
namespace {
std::mutex sinkMutex;
std::function<void(const std::string&)>& Sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}
}  // namespace

void CoreTrace(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Held during the sink's call, so a sink must not trace or replace itself: std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (Sink()) {
        Sink()(text);
        return;
    }
    std::fprintf(stderr, "Trellan32: %s\n", text);
}

void SetCoreTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    Sink() = std::move(sink);
}

}  // namespace trellan
