#pragma once
// Ratios printed after the benchmarks have run: a measured case against a reference case of the
// same run, so the figure does not depend on the machine's speed. With --benchmark_repetitions a
// ratio is taken from the medians of the repetitions.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace tkv_bench {

// Registers "title: measured / reference = R x (aim <= aim x)", using each case's real time per
// iteration. Returns a dummy so it can initialise a static at namespace scope.
int RegisterRatio(std::string title, std::string measured, std::string reference, double aim);

// For a figure that is not a time (memory): registers "title: M unit / R unit = R x (aim <= aim
// unit, stretch stretch unit)", using the counter both cases set. The aim is on the measured
// case's own figure, so the ratio is printed without one.
int RegisterCounterRatio(std::string title, std::string measured, std::string reference, std::string counter,
                         std::string unit, double aim, double stretch);

// For a pair measured within one case (in alternation: Interleaved below): registers "title:
// R x (aim <= aim x)", R the case's "ratio" counter, with its measured_us and reference_us.
int RegisterPairedRatio(std::string title, std::string run, double aim);

// For a figure read before and after a workload within one case (its counters COUNTER_before
// and COUNTER_after): registers "title: A unit after / B unit before = R x (aim <= aim x)", or,
// with difference, "title: A unit after - B unit before = +D unit (aim <= +aim unit)".
int RegisterBeforeAfter(std::string title, std::string run, std::string counter, std::string unit, double aim,
                        bool difference);

// A batch of n calls of one side of a pair; false when a call failed (why says what).
using Batch = std::function<bool(int n, std::string* why)>;

// Runs the measured and the reference side in alternation, one batch of `calls` each per
// iteration (which goes first alternates), so that both see the same state of the host: its
// wake-up time swings several-fold within minutes. Sets the counters measured_us and
// reference_us (per call, medians over the iterations) and ratio (the median of the per-pair
// ratios); the iteration time is the measured batch's. False (and the case skipped) on failure.
bool Interleaved(benchmark::State& state, int calls, const Batch& measured, const Batch& reference);

// The bench process's own folder, made when main starts and removed at its exit: Dir()/run is
// this process's runtime directory (TKV_RUNTIME_DIR, inherited by the peers it starts), fixed
// for the whole run, since the process's mailbox stays where its first post found it.
const std::string& Dir();
// Dir()/name, created; for a benchmark's suite directory or scratch files.
std::string Subdir(const std::string& name);

}  // namespace tkv_bench
