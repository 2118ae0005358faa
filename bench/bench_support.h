// Shared by the benchmarks that time frames against a copy of the same frame.
#ifndef MOTTLE_BENCH_BENCH_SUPPORT_H
#define MOTTLE_BENCH_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Keeps each run's best time per frame (and that run's counters), so the ratios can be printed
// after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            // The fastest repetition: other work on the machine only ever adds time.
            const double t =
                r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            const auto it = seconds.find(r.run_name.function_name);
            if (it == seconds.end() || t < it->second) {
                seconds[r.run_name.function_name] = t;
                std::map<std::string, double>& c = counters[r.run_name.function_name];
                for (const auto& [key, counter] : r.counters)
                    c[key] = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
    // The counters of the run kept in seconds, by name.
    std::map<std::string, std::map<std::string, double>> counters;
};

// Takes --pool-mib=N (the size of the cold case's frame pool, default 256 MiB, several times a
// last-level cache) off the command line and hands the rest to the benchmark library.
inline size_t initialize(int argc, char** argv) {
    size_t poolBytes = size_t{256} << 20;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--pool-mib=", 11) == 0)
            poolBytes = static_cast<size_t>(std::atol(argv[i] + 11)) << 20;
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    return poolBytes;
}

#endif // MOTTLE_BENCH_BENCH_SUPPORT_H
