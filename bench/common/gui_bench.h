// The frame of a desktop program's benchmark: a count option from the
// command line, an offscreen application in an instance of its own with the
// document server, and the run of the anchor and ours with the printed ratio
// of their medians. Programs that include this have tests/support on their
// include path and link Qt6::Widgets.
#pragma once

#include "bench_instance.h"
#include "childproc.h"
#include "document_server.h"
#include "ratio_reporter.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace benchsupport {

// The value of `option` ("--docs=") as a count of at least 1, or `fallback`;
// every other argument is kept in `rest` for Google Benchmark.
inline int count_option(int argc, char** argv, const char* option, int fallback,
                        std::vector<char*>& rest) {
    const size_t n = std::strlen(option);
    int count = fallback;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], option, n) == 0)
            count = std::max(1, std::atoi(argv[i] + n));
        else
            rest.push_back(argv[i]);
    }
    return count;
}

// The check after one iteration of a dialog benchmark, with the timing
// paused: the names the dialog listed (`where`), sorted, must be the
// anchor's `expected`; otherwise the counts are printed, the benchmark
// reports `error` and false ends its loop.
inline bool listed_names_match(benchmark::State& state, std::vector<std::string>& names,
                               const std::vector<std::string>& expected, const char* where,
                               const char* error) {
    state.PauseTiming();
    std::sort(names.begin(), names.end());
    if (names.empty() || names != expected) {
        std::fprintf(stderr, "%zu names in the %s, %zu expected\n", names.size(), where,
                     expected.size());
        state.SkipWithError(error);
        return false;
    }
    state.ResumeTiming();
    return true;
}

class GuiBench {
public:
    GuiBench(int argc, char** argv, const char* option, int fallback, const char* prefix,
             const char* server_program)
        : count(count_option(argc, argv, option, fallback, rest_)), instance(prefix) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(qargc_, argv);
        if (!instance.path.empty())
            port = start_document_server(server_, server_program);
    }

    // The instance and the server are there.
    bool ok() const { return !instance.path.empty() && port != 0; }

    // Runs the anchor first (so that the expected output exists), then ours,
    // and prints `what` and the ratio of ours to the anchor.
    void run(const char* anchor_name, void (*anchor)(benchmark::State&), const char* ours_name,
             void (*ours)(benchmark::State&), const std::string& what) {
        benchmark::RegisterBenchmark(anchor_name, anchor)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(ours_name, ours)->UseRealTime()->Unit(benchmark::kMillisecond);
        std::vector<char*> args(rest_.begin(), rest_.end());
        args.push_back(nullptr);
        int n = int(args.size()) - 1;
        benchmark::Initialize(&n, args.data());
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::printf("\n%s\n", what.c_str());
        reporter.print_ratio(std::string(ours_name) + "/real_time",
                             std::string(anchor_name) + "/real_time");
    }

private:
    std::vector<char*> rest_;
    int qargc_ = 1;

public:
    const int count;
    Instance instance;
    uint16_t port = 0;

private:
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<orvltest::Child> server_;
};

} // namespace benchsupport
