/*
 * Passes a runtime's failure lines to its tracer at level Normal.
 */
#include "runtime/Runtime.h"

#include "trace/Trace.h"

namespace tkv {

void Runtime::Trace(std::string_view text) const { tracer_.TraceMessage(text, kTraceNormal); }

}  // namespace tkv
