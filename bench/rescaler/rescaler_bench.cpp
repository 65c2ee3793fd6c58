// Page conversion speed: CVT_Page_API next to Leptonica's pixScale on the
// same A4 pages, with the ratio printed after the runs.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "bench_page.h"
#include "rescaler/rescaler.h"

using namespace rescaler_bench;

namespace {

const BenchPage& page_200() {
    static const BenchPage p = make_page(1728, 2200); // 200 x 200 dpi
    return p;
}

const BenchPage& page_fine() {
    static const BenchPage p = make_page(1728, 2286); // 204 x 196 dpi
    return p;
}

// One page through the converter, as the page facade drives it.
std::size_t convert(const BenchPage& p, std::uint32_t in_x, std::uint32_t in_y, std::uint32_t out_x,
                    std::uint32_t out_y) {
    CVT_Page_API cvt(CVT_DEFS::CVT_INPUT_BILEVEL, p.height, p.width, CVT_DEFS::CVT_RES_INCH, in_x,
                     in_y, out_x, out_y, 0, 0, -1, -1, 255);
    static std::vector<std::uint32_t> buf(4096);
    std::size_t next = 0, entries = 0;
    for (;;) {
        int st = cvt.GetState();
        if (st == 1 || st == 2) {
            if (next >= p.lines.size())
                break;
            const auto& l = p.lines[next++];
            cvt.EnterInputLine(l.data(), static_cast<std::uint32_t>(l.size() * 4));
        } else if (st == 0) {
            std::uint32_t len = 0;
            cvt.GetNextOutputLine(buf.data(), static_cast<std::uint32_t>(buf.size() * 4), &len);
            entries += len / 4;
        } else {
            break;
        }
    }
    return entries;
}

void Ours_200to100(benchmark::State& state) {
    const BenchPage& p = page_200();
    for (auto _ : state)
        benchmark::DoNotOptimize(convert(p, 200000, 200000, 100000, 100000));
    state.SetItemsProcessed(state.iterations());
}

void Lept_pixScale_200to100(benchmark::State& state) {
    PIX* pix = to_pix1(page_200());
    for (auto _ : state) {
        PIX* out = pixScale(pix, 0.5f, 0.5f);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    pixDestroy(&pix);
    state.SetItemsProcessed(state.iterations());
}

// Like for like: Leptonica's 2 x 2 area reduction to grey, thresholded as
// the converter does (white above 128).
void Lept_scaleToGray2_threshold_200to100(benchmark::State& state) {
    PIX* pix = to_pix1(page_200());
    for (auto _ : state) {
        PIX* grey = pixScaleToGray2(pix);
        PIX* out = pixThresholdToBinary(grey, 129);
        benchmark::DoNotOptimize(out);
        pixDestroy(&grey);
        pixDestroy(&out);
    }
    pixDestroy(&pix);
    state.SetItemsProcessed(state.iterations());
}

void Ours_204x196to200x200(benchmark::State& state) {
    const BenchPage& p = page_fine();
    for (auto _ : state)
        benchmark::DoNotOptimize(convert(p, 204000, 196000, 200000, 200000));
    state.SetItemsProcessed(state.iterations());
}

void Lept_pixScale_204x196to200x200(benchmark::State& state) {
    PIX* pix = to_pix1(page_fine());
    for (auto _ : state) {
        PIX* out = pixScale(pix, 200.0f / 204.0f, 200.0f / 196.0f);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    pixDestroy(&pix);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Ours_200to100)->Unit(benchmark::kMillisecond);
BENCHMARK(Lept_pixScale_200to100)->Unit(benchmark::kMillisecond);
BENCHMARK(Lept_scaleToGray2_threshold_200to100)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_204x196to200x200)->Unit(benchmark::kMillisecond);
BENCHMARK(Lept_pixScale_204x196to200x200)->Unit(benchmark::kMillisecond);

// Keeps the real time per page of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // One time per benchmark: the mean when repetitions are asked for.
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            if (r.run_type == Run::RT_Iteration && !means_.count(r.run_name.str()))
                times_[r.run_name.str()] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean") {
                times_[r.run_name.str()] = r.GetAdjustedRealTime();
                means_.insert(r.run_name.str());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio(const std::string& ours, const std::string& anchor) const {
        auto a = times_.find(ours), b = times_.find(anchor);
        if (a == times_.end() || b == times_.end() || b->second <= 0)
            return;
        std::printf("ratio %s / %s = %.2f (%.3f ms vs %.3f ms per page)\n", ours.c_str(),
                    anchor.c_str(), a->second / b->second, a->second, b->second);
    }

private:
    std::map<std::string, double> times_;
    std::set<std::string> means_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("Ours_200to100", "Lept_pixScale_200to100");
    reporter.print_ratio("Ours_200to100", "Lept_scaleToGray2_threshold_200to100");
    reporter.print_ratio("Ours_204x196to200x200", "Lept_pixScale_204x196to200x200");
    benchmark::Shutdown();
    return 0;
}
