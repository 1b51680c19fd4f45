/*
 * Turns each tracer request into a platform window call and keeps no state between them.
 */
#include "trace/PlatformTraceLink.h"

#include <platform/Messages.h>
#include <platform/Window.h>

namespace tkv {

std::uint32_t PlatformTraceLink::FindTraceWindow() { return FindWindow(nullptr, kTraceWindowTitle); }

int PlatformTraceLink::TraceMode(std::uint32_t window) {
    return DecodeTraceModeProperty(GetProp(window, kTraceModeProperty));
}

bool PlatformTraceLink::PostLine(std::uint32_t window, TraceLine* line) {
    // On false the line still belongs to the caller, who must free it.
    return PostMessage(window, WM_TKV_TRACE_LINE, 0, reinterpret_cast<LPARAM>(line)) != FALSE;
}

}  // namespace tkv
