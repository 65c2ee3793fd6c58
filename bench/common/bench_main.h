// The main of a benchmark program that measures ours next to an anchor:
// Google Benchmark set up from the program's arguments (repetitions
// interleaved), the runs through the ratio reporter, then the printed ratios.
#pragma once

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <vector>

namespace benchsupport {

// The names of ours and of its anchor as the console prints them.
struct RatioPair {
    const char* ours;
    const char* anchor;
};

class BenchMain {
public:
    BenchMain(int argc, char** argv) : args_(with_interleaving(argc, argv)) {
        int n = int(args_.size()) - 1;
        benchmark::Initialize(&n, args_.data());
        ok_ = !benchmark::ReportUnrecognizedArguments(n, args_.data());
    }

    // Every argument was understood.
    bool ok() const { return ok_; }

    // Runs the benchmarks, prints an empty line first when `blank_line` says
    // so, then each pair's ratio, and shuts the library down. True when any
    // benchmark reported an error.
    bool run(std::initializer_list<RatioPair> ratios, bool blank_line) {
        return run_with([&](RatioReporter& reporter) {
            if (blank_line)
                std::printf("\n");
            for (const RatioPair& p : ratios)
                reporter.print_ratio(p.ours, p.anchor);
        });
    }

    // Runs the benchmarks, hands the reporter to `report` for what the
    // program prints of them, and shuts the library down. True when any
    // benchmark reported an error.
    template <class Report> bool run_with(Report report) {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        report(reporter);
        benchmark::Shutdown();
        return reporter.any_error();
    }

private:
    std::vector<char*> args_;
    bool ok_ = false;
};

// The whole main of a program whose `set_up` prepares the inputs and
// compares our output with the anchor's before the runs: 1 when an argument
// is unknown, or when the set-up fails (`failure` is printed and `tear_down`
// runs); else 0 after the runs, the ratios and `tear_down`.
template <class SetUp, class TearDown>
int main_with_set_up(int argc, char** argv, SetUp set_up, TearDown tear_down, const char* failure,
                     std::initializer_list<RatioPair> ratios) {
    BenchMain bench(argc, argv);
    if (!bench.ok())
        return 1;
    if (!set_up()) {
        std::fprintf(stderr, "%s\n", failure);
        tear_down();
        return 1;
    }
    bench.run(ratios, true);
    tear_down();
    return 0;
}

// The same with the program's own report of the runs (after an empty
// line); 1 also when a benchmark reported an error.
template <class SetUp, class TearDown, class Report>
int main_with_report(int argc, char** argv, SetUp set_up, TearDown tear_down, const char* failure,
                     Report report) {
    BenchMain bench(argc, argv);
    if (!bench.ok())
        return 1;
    if (!set_up()) {
        std::fprintf(stderr, "%s\n", failure);
        tear_down();
        return 1;
    }
    const bool error = bench.run_with([&](RatioReporter& reporter) {
        std::printf("\n");
        report(reporter);
    });
    tear_down();
    return error ? 1 : 0;
}

} // namespace benchsupport
