// Runs every registered benchmark, then prints each registered ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

#include "Ratio.h"

namespace tkv_bench {
namespace {

struct Ratio {
    std::string title, measured, reference;
    double aim;
};

std::vector<Ratio>& Ratios() {
    static std::vector<Ratio> r;
    return r;
}

struct CounterRatio {
    std::string title, measured, reference, counter, unit;
    double aim, stretch;
};

std::vector<CounterRatio>& CounterRatios() {
    static std::vector<CounterRatio> r;
    return r;
}

// The console output as usual, keeping each case's real time per iteration and its counters.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                seconds[r.run_name.function_name] = r.GetAdjustedRealTime();
                for (const auto& [name, c] : r.counters) counters[r.run_name.function_name][name] = c.value;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
    std::map<std::string, std::map<std::string, double>> counters;

    // A counter of a case that ran, or a negative value.
    double Counter(const std::string& run, const std::string& counter) const {
        auto r = counters.find(run);
        if (r == counters.end()) return -1;
        auto c = r->second.find(counter);
        return c == r->second.end() ? -1 : c->second;
    }
};

}  // namespace

int RegisterRatio(std::string title, std::string measured, std::string reference, double aim) {
    Ratios().push_back(Ratio{std::move(title), std::move(measured), std::move(reference), aim});
    return 0;
}

int RegisterCounterRatio(std::string title, std::string measured, std::string reference,
                         std::string counter, std::string unit, double aim, double stretch) {
    CounterRatios().push_back(CounterRatio{std::move(title), std::move(measured), std::move(reference),
                                           std::move(counter), std::move(unit), aim, stretch});
    return 0;
}

}  // namespace tkv_bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tkv_bench::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nRatios (measured / reference, same run):\n");
    for (const auto& r : tkv_bench::Ratios()) {
        auto m = reporter.seconds.find(r.measured), ref = reporter.seconds.find(r.reference);
        if (m == reporter.seconds.end() || ref == reporter.seconds.end() || ref->second <= 0) {
            std::printf("  %s: not measured in this run\n", r.title.c_str());
            continue;
        }
        const double ratio = m->second / ref->second;
        std::printf("  %s: %.2fx (aim <= %.1fx)%s\n", r.title.c_str(), ratio, r.aim,
                    ratio <= r.aim ? "" : "  ABOVE AIM");
    }
    for (const auto& r : tkv_bench::CounterRatios()) {
        const double m = reporter.Counter(r.measured, r.counter), ref = reporter.Counter(r.reference, r.counter);
        if (m < 0 || ref <= 0) {
            std::printf("  %s: not measured in this run\n", r.title.c_str());
            continue;
        }
        std::printf("  %s: %.1f %s / %.1f %s = %.2fx (aim <= %.0f %s, stretch %.0f %s)%s\n", r.title.c_str(), m,
                    r.unit.c_str(), ref, r.unit.c_str(), m / ref, r.aim, r.unit.c_str(), r.stretch,
                    r.unit.c_str(), m <= r.aim ? "" : "  ABOVE AIM");
    }
    return 0;
}
