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

// The console output as usual, keeping each case's real time per iteration.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                seconds[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int RegisterRatio(std::string title, std::string measured, std::string reference, double aim) {
    Ratios().push_back(Ratio{std::move(title), std::move(measured), std::move(reference), aim});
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
    return 0;
}
