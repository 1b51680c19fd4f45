#pragma once
// Trace lines of the manager's request bookkeeping: dropped results, failures with nothing to
// remove, failed posts, records left at exit. They go to standard error as "Trellan32: ..."
// lines; a test may take them instead. A line names the procedure, sub-operation, queue or
// kind it concerns, never the contents of a buffer (records carry PINs).
#include <functional>
#include <string>

namespace trellan {

void CoreTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Test hook: every later line goes to sink instead of standard error (null: back to stderr).
void SetCoreTraceSink(std::function<void(const std::string&)> sink);

}  // namespace trellan
