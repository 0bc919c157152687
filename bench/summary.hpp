// The summary after Google Benchmark's table: each group's rates with the
// library's ratio to each contender, the whole-text, allocation and
// end-to-end tables, the vector levels with any level slower than the one
// below it, and the notes. From the medians when repetitions were asked
// for, otherwise from the one run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "levels.hpp"

namespace kelu::bench {

struct timing {
    double bytes_per_second = 0, items_per_second = 0, seconds_per_iteration = 0;
    double peak_resident_bytes = 0;  // of a program run end to end
};

class summary_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate ? run.aggregate_name != "median" : run.repetitions > 1) continue;
            timing r;
            if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end()) {
                r.bytes_per_second = it->second;
            }
            if (auto it = run.counters.find("items_per_second"); it != run.counters.end()) {
                r.items_per_second = it->second;
            }
            if (auto it = run.counters.find("peak_RSS"); it != run.counters.end()) {
                r.peak_resident_bytes = it->second;
            }
            if (r.bytes_per_second == 0 && r.items_per_second == 0) continue;  // skipped
            r.seconds_per_iteration =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            results_[run.run_name.str()] = r;
        }
    }
    const std::map<std::string, timing> &results() const { return results_; }

  private:
    std::map<std::string, timing> results_;
};

// The groups, tables and notes, for the corpora that were run.
void print_summary(const summary_reporter &reporter, const std::vector<text_corpus> &corpora,
                   const std::vector<std::string> &notes);

// Each conversion at each vector level in characters per second, and every
// level slower than the one below it by more than the run's noise.
void print_levels(const summary_reporter &reporter, const std::vector<text_corpus> &corpora,
                  const std::vector<level_copy> &copies);

}  // namespace kelu::bench
