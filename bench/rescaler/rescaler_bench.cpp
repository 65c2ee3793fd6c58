// Page conversion speed: CVT_Page_API next to Leptonica doing the same job on
// the same bilevel A4 page: reduce by area averaging to grey and threshold
// back to bilevel (white above 128, as the converter's default for bilevel
// input). Two conversions that really scale in both directions:
// 200 x 200 dpi to 100 x 100 (2 x 2 blocks; Leptonica's pixScaleToGray2) and
// 300 x 300 to 200 x 200 (3 x 3 blocks to 2 x 2; Leptonica's pixScaleAreaMap
// on the page as 8-bit grey). Leptonica's pixScale on a 1-bit page samples
// pixels instead of averaging: it is kept as a reference row only.
//
// Before the runs both sides' pages are compared pixel by pixel; sizes must
// agree and at most kMaxDiffer of the pixels may differ (grey levels that
// fall exactly on the threshold round differently in integer and floating
// point arithmetic), otherwise the benchmark reports an error and no ratio
// is printed. Ratios are medians of the repetitions.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../common/ratio_reporter.h"
#include "bench_page.h"
#include "rescaler/rescaler.h"

using namespace rescaler_bench;

namespace {

constexpr double kMaxDiffer = 0.001;

struct Conversion {
    const char* name;
    std::uint32_t width, height, in_dpi, out_dpi;
};

const Conversion kConversions[2] = {
    {"200to100", 1728, 2200, 200, 100},
    {"300to200", 2592, 3300, 300, 200},
};

const BenchPage& page_of(int c) {
    static const BenchPage pages[2] = {make_page(kConversions[0].width, kConversions[0].height),
                                       make_page(kConversions[1].width, kConversions[1].height)};
    return pages[c];
}

struct OurPage {
    std::uint32_t width = 0;
    std::vector<std::vector<std::uint32_t>> lines;
};

// One page through the converter, as the page facade drives it; keeps the
// output lines when `keep` is given.
std::size_t convert(const BenchPage& p, const Conversion& cv, OurPage* keep) {
    const std::uint32_t in = cv.in_dpi * 1000, out = cv.out_dpi * 1000;
    CVT_Page_API cvt(CVT_DEFS::CVT_INPUT_BILEVEL, p.height, p.width, CVT_DEFS::CVT_RES_INCH, in, in,
                     out, out, 0, 0, -1, -1, 255);
    static std::vector<std::uint32_t> buf(8192);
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
            if (keep) {
                keep->lines.emplace_back(buf.begin(), buf.begin() + len / 4);
                keep->width = len ? buf[len / 4 - 1] : 0;
            }
        } else {
            break;
        }
    }
    return entries;
}

// Leptonica's reduction by area averaging and threshold (1 = black).
PIX* lept_convert(PIX* pix, int c) {
    PIX* grey = nullptr;
    if (c == 0) {
        grey = pixScaleToGray2(pix);
    } else {
        PIX* pix8 = pixConvert1To8(nullptr, pix, 255, 0);
        const float f = float(kConversions[c].out_dpi) / float(kConversions[c].in_dpi);
        grey = pixScaleAreaMap(pix8, f, f);
        pixDestroy(&pix8);
    }
    PIX* out = pixThresholdToBinary(grey, 129); // below 129 black
    pixDestroy(&grey);
    return out;
}

// Empty when the pages agree, else what differs; the share of differing
// pixels in `share`.
std::string compare(const OurPage& ours, PIX* theirs, double& share) {
    share = 1;
    if (!theirs)
        return "no page from Leptonica";
    const std::uint32_t w = pixGetWidth(theirs), h = pixGetHeight(theirs);
    if (ours.width != w || ours.lines.size() != h)
        return "page sizes differ: ours " + std::to_string(ours.width) + "x" +
               std::to_string(ours.lines.size()) + ", Leptonica's " + std::to_string(w) + "x" +
               std::to_string(h);
    const l_uint32* data = pixGetData(theirs);
    const l_int32 wpl = pixGetWpl(theirs);
    std::uint64_t differ = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        const l_uint32* row = data + std::size_t(y) * wpl;
        const auto& l = ours.lines[y];
        std::size_t i = 0;
        bool black = false;
        for (std::uint32_t x = 0; x < w; ++x) {
            while (i < l.size() && l[i] == x) {
                black = !black;
                ++i;
            }
            differ += (GET_DATA_BIT(row, x) != 0) != black;
        }
    }
    share = double(differ) / (double(w) * h);
    if (share > kMaxDiffer)
        return "pixels differ: " + std::to_string(differ) + " of " +
               std::to_string(std::uint64_t(w) * h);
    return {};
}

// The outputs of both sides compared once per conversion.
const std::string& check(int c, double& share) {
    static std::string problem[2];
    static double shares[2];
    static bool done[2] = {false, false};
    if (!done[c]) {
        done[c] = true;
        OurPage ours;
        convert(page_of(c), kConversions[c], &ours);
        PIX* pix = to_pix1(page_of(c));
        PIX* theirs = lept_convert(pix, c);
        problem[c] = compare(ours, theirs, shares[c]);
        pixDestroy(&theirs);
        pixDestroy(&pix);
    }
    share = shares[c];
    return problem[c];
}

bool checked(benchmark::State& state, int c) {
    double share = 0;
    const std::string& problem = check(c, share);
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return false;
    }
    state.counters["differ_ppm"] = share * 1e6;
    return true;
}

void Ours(benchmark::State& state) {
    const int c = int(state.range(0));
    if (!checked(state, c))
        return;
    const BenchPage& p = page_of(c);
    for (auto _ : state)
        benchmark::DoNotOptimize(convert(p, kConversions[c], nullptr));
    state.SetLabel(kConversions[c].name);
}

void Lept_AreaThreshold(benchmark::State& state) {
    const int c = int(state.range(0));
    if (!checked(state, c))
        return;
    PIX* pix = to_pix1(page_of(c));
    for (auto _ : state) {
        PIX* out = lept_convert(pix, c);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    pixDestroy(&pix);
    state.SetLabel(kConversions[c].name);
}

// Reference only: sampling, not the same job (no output comparison).
void Lept_pixScale_sampling(benchmark::State& state) {
    const int c = int(state.range(0));
    PIX* pix = to_pix1(page_of(c));
    const float f = float(kConversions[c].out_dpi) / float(kConversions[c].in_dpi);
    for (auto _ : state) {
        PIX* out = pixScale(pix, f, f);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    pixDestroy(&pix);
    state.SetLabel(std::string(kConversions[c].name) + " reference: samples, no anchor");
}

BENCHMARK(Ours)->Arg(0)->Arg(1)->ArgName("conv")->Unit(benchmark::kMillisecond);
BENCHMARK(Lept_AreaThreshold)->Arg(0)->Arg(1)->ArgName("conv")->Unit(benchmark::kMillisecond);
BENCHMARK(Lept_pixScale_sampling)->Arg(0)->Arg(1)->ArgName("conv")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = with_interleaving(argc, argv);
    int args_count = int(args.size()) - 1;
    benchmark::Initialize(&args_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(args_count, args.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int c = 0; c < 2; ++c) {
        const std::string arg = "/conv:" + std::to_string(c);
        std::printf("%s: ", kConversions[c].name);
        reporter.print_ratio("Ours" + arg, "Lept_AreaThreshold" + arg);
    }
    benchmark::Shutdown();
    return reporter.any_error() ? 1 : 0;
}
