// Console reporter that keeps each benchmark's time per iteration so that
// the ratio to the outside anchor can be printed after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times_[r.run_name.str()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio(const std::string& ours, const std::string& anchor) const {
        auto a = times_.find(ours), b = times_.find(anchor);
        if (a == times_.end() || b == times_.end() || b->second <= 0)
            return;
        std::printf("ratio %s / %s = %.2f (%.1f ms vs %.1f ms per page)\n", ours.c_str(),
                    anchor.c_str(), a->second / b->second, a->second, b->second);
    }

private:
    std::map<std::string, double> times_;
};
