// Console reporter that keeps every repetition's time per iteration of each
// benchmark so that the ratio of ours to the outside anchor can be printed
// after the runs as the ratio of the medians. Without repetitions the median
// is the one run's time. A benchmark that reported an error (for instance
// because its output differs from the anchor's) gets no ratio, and the line
// says so instead.
//
// Names are looked up as the console prints them (run_name.str()), and also
// without a "repeats:N" part, so "BM_X" finds "BM_X/repeats:5".
//
// with_interleaving() gives a program's arguments with the repetitions of
// all benchmarks run in random interleaved order (unless the caller chose
// otherwise), so that a change of machine load in the middle of a run does
// not fall on one side of a ratio only.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Usage: std::vector<char*> args = with_interleaving(argc, argv);
// int n = int(args.size()) - 1; benchmark::Initialize(&n, args.data());
// (the vector ends with a null pointer, as argv does).
inline std::vector<char*> with_interleaving(int argc, char** argv) {
    static char flag[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    // Inserted first: a flag the caller gives later on the line wins.
    args.insert(args.begin() + (argc > 0 ? 1 : 0), flag);
    args.push_back(nullptr);
    return args;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" &&
                !r.error_occurred) {
                // Kept for runs with --benchmark_report_aggregates_only, which
                // hide the repetitions themselves.
                for (const std::string& key : keys(r)) {
                    aggregate_[key] = {r.GetAdjustedRealTime() /
                                           benchmark::GetTimeUnitMultiplier(r.time_unit),
                                       size_t(r.repetitions)};
                    units_[key] = r.time_unit;
                }
                continue;
            }
            if (r.run_type != Run::RT_Iteration)
                continue;
            for (const std::string& key : keys(r)) {
                if (r.error_occurred)
                    errors_[key] = r.error_message;
                else if (r.iterations > 0)
                    seconds_[key].push_back(r.GetAdjustedRealTime() /
                                            benchmark::GetTimeUnitMultiplier(r.time_unit));
                units_[key] = r.time_unit;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "ratio ours / anchor = R", R = median time of ours over median
    // time of the anchor (below 1 means ours is faster).
    void print_ratio(const std::string& ours, const std::string& anchor) const {
        for (const std::string* name : {&ours, &anchor}) {
            auto e = errors_.find(*name);
            if (e != errors_.end()) {
                std::printf("ratio %s / %s not printed: %s reported an error (%s)\n", ours.c_str(),
                            anchor.c_str(), name->c_str(), e->second.c_str());
                return;
            }
        }
        const Median a = median(ours), b = median(anchor);
        const benchmark::TimeUnit u = unit(ours);
        const double scale = benchmark::GetTimeUnitMultiplier(u);
        if (a.runs == 0 || b.runs == 0 || b.value <= 0) {
            std::printf("ratio %s / %s not printed: no time for %s\n", ours.c_str(), anchor.c_str(),
                        a.runs == 0 ? ours.c_str() : anchor.c_str());
            return;
        }
        std::printf("ratio %s / %s = %.2f (median of %zu/%zu repetitions: %.3f vs %.3f %s per "
                    "iteration)\n",
                    ours.c_str(), anchor.c_str(), a.value / b.value, a.runs, b.runs,
                    a.value * scale, b.value * scale, benchmark::GetTimeUnitString(u));
    }

    // Median time per iteration of a benchmark in its display unit (0 when
    // it has no successful run); for callers that print their own lines.
    double median_time(const std::string& name) const {
        return median(name).value * benchmark::GetTimeUnitMultiplier(unit(name));
    }
    bool has_error(const std::string& name) const { return errors_.count(name) != 0; }
    // True when any benchmark reported an error (for the program's exit code).
    bool any_error() const { return !errors_.empty(); }

private:
    struct Median {
        double value = 0;
        size_t runs = 0;
    };

    static std::vector<std::string> keys(const Run& r) {
        std::vector<std::string> k{r.run_name.str()};
        if (!r.run_name.repetitions.empty()) {
            benchmark::BenchmarkName n = r.run_name;
            n.repetitions.clear();
            k.push_back(n.str());
        }
        return k;
    }

    benchmark::TimeUnit unit(const std::string& name) const {
        auto it = units_.find(name);
        return it == units_.end() ? benchmark::kNanosecond : it->second;
    }

    Median median(const std::string& name) const {
        auto it = seconds_.find(name);
        if (it == seconds_.end() || it->second.empty()) {
            auto a = aggregate_.find(name);
            return a == aggregate_.end() ? Median{} : a->second;
        }
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, n};
    }

    std::map<std::string, std::vector<double>> seconds_; // per iteration
    std::map<std::string, Median> aggregate_;            // the "median" aggregates
    std::map<std::string, std::string> errors_;
    std::map<std::string, benchmark::TimeUnit> units_;
};
