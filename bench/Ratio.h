#pragma once
// Ratios printed after the benchmarks have run: a measured case against a reference case of the
// same run, so the figure does not depend on the machine's speed.
#include <string>

namespace tkv_bench {

// Registers "title: measured / reference = R x (aim <= aim x)", using each case's real time per
// iteration. Returns a dummy so it can initialise a static at namespace scope.
int RegisterRatio(std::string title, std::string measured, std::string reference, double aim);

}  // namespace tkv_bench
