// The tracer's way to the trace window through the platform: find the window by its title, read
// the mode it carries as a window property, post the line to it.
#pragma once

#include <cstdint>

#include <platform/Types.h>

#include "trace/Trace.h"

namespace tkv {

// Posted to the trace window; lParam is a TraceLine* that the window then owns.
inline constexpr UINT WM_TKV_TRACE_LINE = WM_USER + 0x2F0;

// The window property that holds the trace mode, so that every library's tracer reads the one
// mode chosen in the window. Stored as mode + 1: a missing property (0) reads as No Tracing.
inline constexpr char kTraceModeProperty[] = "TkvTraceMode";
inline std::intptr_t EncodeTraceModeProperty(int mode) { return static_cast<std::intptr_t>(mode) + 1; }
inline int DecodeTraceModeProperty(std::intptr_t value) {
    return value == 0 ? kTraceNoTracing : static_cast<int>(value - 1);
}

class PlatformTraceLink : public TraceWindowLink {
public:
    std::uint32_t FindTraceWindow() override;
    int TraceMode(std::uint32_t window) override;
    bool PostLine(std::uint32_t window, TraceLine* line) override;
};

}  // namespace tkv
