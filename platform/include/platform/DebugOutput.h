#pragma once
// The debugger's output: lines a library writes for whoever watches the process with a
// debugger, never for its user. It stands in for OutputDebugString, which on Windows reaches an
// attached debugger and is lost otherwise.
//
// The rule it keeps: with no sink installed the text goes nowhere (a program without a debugger
// shows and logs nothing); a test installs a sink and sees every text, whole and in the order
// written. One sink per process, whichever library writes.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Export.h"

// Hands text (null reads as empty) to the installed sink; nothing when there is none.
PLATFORM_API void OutputDebugString(const char* text);

namespace platform {

using DebugOutputSink = std::function<void(const std::string& text)>;

// Installs sink (empty: none, the default) and returns the previous one. Thread-safe; a text
// being written finishes with the sink it started with.
PLATFORM_API DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

// Test sink: records every text. Installs itself for its lifetime. Thread-safe.
class PLATFORM_API RecordingDebugOutput {
public:
    RecordingDebugOutput();
    ~RecordingDebugOutput();
    RecordingDebugOutput(const RecordingDebugOutput&) = delete;
    RecordingDebugOutput& operator=(const RecordingDebugOutput&) = delete;

    std::vector<std::string> Texts() const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> texts_;
    DebugOutputSink previous_;
};

}  // namespace platform
