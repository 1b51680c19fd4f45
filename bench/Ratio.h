#pragma once
// Ratios printed after the benchmarks have run: a measured case against a reference case of the
// same run, so the figure does not depend on the machine's speed.
#include <string>

namespace tkv_bench {

// Registers "title: measured / reference = R x (aim <= aim x)", using each case's real time per
// iteration. Returns a dummy so it can initialise a static at namespace scope.
int RegisterRatio(std::string title, std::string measured, std::string reference, double aim);

// For a figure that is not a time (memory): registers "title: M unit / R unit = R x (aim <= aim
// unit, stretch stretch unit)", using the counter both cases set. The aim is on the measured
// case's own figure, so the ratio is printed without one.
int RegisterCounterRatio(std::string title, std::string measured, std::string reference,
                         std::string counter, std::string unit, double aim, double stretch);

}  // namespace tkv_bench
