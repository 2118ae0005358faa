// Shared by the benchmarks that print each run's time against a copy of the same frame.
#ifndef MOTTLE_BENCH_RATIO_REPORTER_H
#define MOTTLE_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Keeps each run's best time per frame, so the ratios can be printed after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            // The fastest repetition: other work on the machine only ever adds time.
            const double t =
                r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            const auto it = seconds.find(r.run_name.function_name);
            if (it == seconds.end() || t < it->second) seconds[r.run_name.function_name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

#endif // MOTTLE_BENCH_RATIO_REPORTER_H
