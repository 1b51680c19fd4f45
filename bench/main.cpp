// Runs every registered benchmark, then prints each registered ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "Ratio.h"

namespace tkv_bench {
namespace {

// Names two benchmarks whose median times are divided after the run; aim is the upper limit for
// the quotient.
struct Ratio {
    std::string title, measured, reference;
    double aim;
};

// A local static, because other source files register from their own static initialisers, which
// may run before this file's. The list is built at the first push, whichever file comes first. The
// three lists below rely on the same thing.
std::vector<Ratio>& Ratios() {
    static std::vector<Ratio> r;
    return r;
}

// Here aim limits the measured counter itself and not the quotient; stretch is printed but decides
// nothing.
struct CounterRatio {
    std::string title, measured, reference, counter, unit;
    double aim, stretch;
};

std::vector<CounterRatio>& CounterRatios() {
    static std::vector<CounterRatio> r;
    return r;
}

// Needs one run name, since both sides are timed inside a single benchmark and arrive as the
// counters that Interleaved sets.
struct PairedRatio {
    std::string title, run;
    double aim;
};

std::vector<PairedRatio>& PairedRatios() {
    static std::vector<PairedRatio> r;
    return r;
}

// The counter is a stem: the report reads it with _before and _after added. With 200 before and
// 220 after, difference set gives +20 and unset gives 1.100x, and aim is read in the same terms.
struct BeforeAfter {
    std::string title, run, counter, unit;
    double aim;
    bool difference;
};

std::vector<BeforeAfter>& BeforeAfters() {
    static std::vector<BeforeAfter> r;
    return r;
}

// Takes a copy because sorting reorders it. An even count averages the middle two, so 4, 1, 3, 2
// gives 2.5. Empty input gives -1, which the report treats as not measured.
double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The console output as usual, keeping each case's real time per iteration and its counters,
// one value per repetition; a figure is the median of its repetitions.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Keeps single repetitions; the library's own aggregate rows would otherwise be counted as
        // further samples, and failed runs have no usable time.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                // Built from function name and arguments alone, as in BM_X/8. Suffixes such as the
                // one for real time stay out, so registrations use the plain name.
                const std::string name =
                    r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
                // This value is in the time unit the benchmark was registered with, so both cases
                // of a ratio must use the same unit.
                seconds_[name].push_back(r.GetAdjustedRealTime());
                for (const auto& [counter, c] : r.counters) counters_[name][counter].push_back(c.value);
            }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median real time per iteration of a case that ran, or a negative value.
    double Seconds(const std::string& run) const {
        auto r = seconds_.find(run);
        return r == seconds_.end() ? -1 : Median(r->second);
    }
    // The median of a counter of a case that ran, or a negative value.
    double Counter(const std::string& run, const std::string& counter) const {
        auto r = counters_.find(run);
        if (r == counters_.end()) return -1;
        auto c = r->second.find(counter);
        return c == r->second.end() ? -1 : Median(c->second);
    }

private:
    std::map<std::string, std::vector<double>> seconds_;
    std::map<std::string, std::map<std::string, std::vector<double>>> counters_;
};

std::string& DirPath() {
    static std::string dir;
    return dir;
}

// Runs at exit, also after an early return from main. An empty path means that no folder was made.
void RemoveDir() {
    std::error_code ignored;
    if (!DirPath().empty()) std::filesystem::remove_all(DirPath(), ignored);
}

// Makes the folder and points the process's suite and runtime directories into it.
bool MakeDir() {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    // mkdtemp replaces the six X characters in place, hence the writable buffer; the string holds
    // the real path afterwards.
    std::string tmpl = (tmp / "tkv-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return false;
    // This must stay ahead of the atexit call. The static string then exists before the handler is
    // registered, so it is destroyed after RemoveDir has used it.
    DirPath() = tmpl;
    std::atexit(RemoveDir);  // before any benchmark's static: runs after their destructors
    std::filesystem::create_directories(tmpl + "/home", ec);
    setenv("TKV_RUNTIME_DIR", (tmpl + "/run").c_str(), 1);
    setenv("TKV_HOME", (tmpl + "/home").c_str(), 1);
    return true;
}

}  // namespace

const std::string& Dir() { return DirPath(); }

// Asking twice for one name gives the same folder with its contents kept.
std::string Subdir(const std::string& name) {
    const std::string dir = Dir() + "/" + name;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

// The returned 0 has no meaning of its own; it lets a namespace-scope constant be initialised by
// the call, which is how registration happens before main.
int RegisterRatio(std::string title, std::string measured, std::string reference, double aim) {
    Ratios().push_back(Ratio{std::move(title), std::move(measured), std::move(reference), aim});
    return 0;
}

int RegisterCounterRatio(std::string title, std::string measured, std::string reference, std::string counter,
                         std::string unit, double aim, double stretch) {
    CounterRatios().push_back(CounterRatio{std::move(title), std::move(measured), std::move(reference),
                                           std::move(counter), std::move(unit), aim, stretch});
    return 0;
}

int RegisterPairedRatio(std::string title, std::string run, double aim) {
    PairedRatios().push_back(PairedRatio{std::move(title), std::move(run), aim});
    return 0;
}

int RegisterBeforeAfter(std::string title, std::string run, std::string counter, std::string unit, double aim,
                        bool difference) {
    BeforeAfters().push_back(
        BeforeAfter{std::move(title), std::move(run), std::move(counter), std::move(unit), aim, difference});
    return 0;
}

// Times both batches in each iteration and compares them pair by pair, so slow drift of the
// machine hits both sides. Pairs of 12/10, 30/20 and 11/10 give 1.2, 1.5 and 1.1, median 1.2. The
// benchmark must use manual time, and calls must be above zero because it divides the results.
bool Interleaved(benchmark::State& state, int calls, const Batch& measured, const Batch& reference) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> m, r, ratios;
    std::string why;
    auto timed = [&](const Batch& b, double* s) {
        const auto start = Clock::now();
        if (!b(calls, &why)) return false;
        *s = std::chrono::duration<double>(Clock::now() - start).count();
        return true;
    };
    bool measuredFirst = true;
    for (auto _ : state) {
        double tm = 0, tr = 0;
        // The second batch is not run when the first fails, and the failing one has put its reason
        // in why.
        const bool ok = measuredFirst ? timed(measured, &tm) && timed(reference, &tr)
                                      : timed(reference, &tr) && timed(measured, &tm);
        if (!ok) {
            state.SkipWithError(why.c_str());
            return false;
        }
        // Swapping the order each round keeps the effect of going first, such as a cold cache,
        // from always falling on one side.
        measuredFirst = !measuredFirst;
        state.SetIterationTime(tm);
        m.push_back(tm);
        r.push_back(tr);
        // A reference too short for the clock would divide by zero, so that pair is left out and
        // the pairs counter may be lower than the iterations.
        if (tr > 0) ratios.push_back(tm / tr);
    }
    // Seconds per batch become microseconds per call: 0.002 s for 100 calls is 20.
    state.counters["measured_us"] = 1e6 * Median(m) / calls;
    state.counters["reference_us"] = 1e6 * Median(r) / calls;
    state.counters["ratio"] = Median(ratios);
    state.counters["pairs"] = static_cast<double>(ratios.size());
    return true;
}

}  // namespace tkv_bench

int main(int argc, char** argv) {
    // Comes before anything that runs a benchmark, because their folders and environment depend on
    // it.
    if (!tkv_bench::MakeDir()) {
        std::fprintf(stderr, "tkv_bench: cannot make its folder\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tkv_bench::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nRatios (measured / reference, same run; medians of the repetitions):\n");
    for (const auto& r : tkv_bench::Ratios()) {
        const double m = reporter.Seconds(r.measured), ref = reporter.Seconds(r.reference);
        // A negative time means that the case was filtered out or failed; a zero reference cannot
        // be divided by.
        if (m < 0 || ref <= 0) {
            std::printf("  %s: not measured in this run\n", r.title.c_str());
            continue;
        }
        const double ratio = m / ref;
        std::printf("  %s: %.2fx (aim <= %.1fx)%s\n", r.title.c_str(), ratio, r.aim,
                    ratio <= r.aim ? "" : "  ABOVE AIM");
    }
    for (const auto& r : tkv_bench::PairedRatios()) {
        const double ratio = reporter.Counter(r.run, "ratio");
        if (ratio <= 0) {
            std::printf("  %s: not measured in this run\n", r.title.c_str());
            continue;
        }
        const double pairs = reporter.Counter(r.run, "pairs");
        // Without a positive pairs counter the wording about pairs is dropped and the ratio is
        // still printed.
        const std::string how = pairs > 0
                                    ? "median of " + std::to_string(static_cast<long>(pairs)) + " interleaved pairs, "
                                    : std::string();
        std::printf("  %s: %.2fx (%sper call %.2f us / %.2f us) (aim <= %.1fx)%s\n", r.title.c_str(), ratio,
                    how.c_str(), reporter.Counter(r.run, "measured_us"), reporter.Counter(r.run, "reference_us"), r.aim,
                    ratio <= r.aim ? "" : "  ABOVE AIM");
    }
    for (const auto& r : tkv_bench::CounterRatios()) {
        const double m = reporter.Counter(r.measured, r.counter), ref = reporter.Counter(r.reference, r.counter);
        if (m < 0 || ref <= 0) {
            std::printf("  %s: not measured in this run\n", r.title.c_str());
            continue;
        }
        std::printf("  %s: %.1f %s / %.1f %s = %.2fx (aim <= %.0f %s, stretch %.0f %s)%s\n", r.title.c_str(), m,
                    r.unit.c_str(), ref, r.unit.c_str(), m / ref, r.aim, r.unit.c_str(), r.stretch, r.unit.c_str(),
                    m <= r.aim ? "" : "  ABOVE AIM");
    }
    for (const auto& r : tkv_bench::BeforeAfters()) {
        const double before = reporter.Counter(r.run, r.counter + "_before"),
                     after = reporter.Counter(r.run, r.counter + "_after");
        // A zero before is fine for a difference, 0 to 5 being +5, but not as a divisor.
        if (before < 0 || after < 0 || (!r.difference && before <= 0)) {
            std::printf("  %s: not measured in this run\n", r.title.c_str());
            continue;
        }
        const char* unit = r.unit.c_str();
        if (r.difference) {
            const double d = after - before;
            std::printf("  %s: %.0f %s after - %.0f %s before = %+.0f %s (aim <= %+.0f %s)%s\n", r.title.c_str(), after,
                        unit, before, unit, d, unit, r.aim, unit, d <= r.aim ? "" : "  ABOVE AIM");
        } else {
            const double ratio = after / before;
            std::printf("  %s: %.0f %s after / %.0f %s before = %.3fx (aim <= %.2fx)%s\n", r.title.c_str(), after, unit,
                        before, unit, ratio, r.aim, ratio <= r.aim ? "" : "  ABOVE AIM");
        }
    }
    // A missed aim is just marked in the text; the exit code stays 0.
    return 0;
}
