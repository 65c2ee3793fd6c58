// Reductions judged by PIL: 200 to 100 dpi against a 2 x 2 box reduction
// thresholded at 128, and 300 to 200 dpi against the exact area average (each
// pixel doubled, then 3 x 3 boxes averaged).
#include <gtest/gtest.h>

#include <cstdlib>

#include "pages.h"
#include "rescaler/rescaler.h"
#include "testsupport.h"

using namespace rescaler_test;

namespace {

// Runs PIL on the page: mode "reduce2" gives Image.reduce(2), mode "area23"
// the exact area average at 2/3 (nearest-neighbour doubling, then reduce(3)).
Page pil(const Page& in, const std::vector<std::string>& mode) {
    orvltest::TempDir dir;
    orvltest::write_file(dir.file("in.pgm"), pgm(in));
    const char* script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
assert im.mode == 'L'
if sys.argv[3] == 'reduce2':
    out = im.reduce(2)
else:
    out = im.resize((im.size[0] * 2, im.size[1] * 2), Image.NEAREST).reduce(3)
open(sys.argv[2], 'wb').write(out.tobytes())
print(out.size[0], out.size[1])
)";
    std::vector<std::string> argv = {orvltest::kPython, "-c", script, dir.file("in.pgm"),
                                     dir.file("out.raw")};
    argv.insert(argv.end(), mode.begin(), mode.end());
    auto r = orvltest::run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Page out;
    if (r.exit_code != 0)
        return out;
    out.width = static_cast<std::uint32_t>(std::strtoul(r.out.c_str(), nullptr, 10));
    out.height = static_cast<std::uint32_t>(
        std::strtoul(r.out.substr(r.out.find(' ') + 1).c_str(), nullptr, 10));
    std::string raw = orvltest::read_file(dir.file("out.raw"));
    out.pix.assign(raw.begin(), raw.end());
    EXPECT_EQ(out.pix.size(), std::size_t{out.width} * out.height);
    return out;
}

Page convert_bilevel(const Page& in, std::uint32_t in_dpi, std::uint32_t out_dpi, int level) {
    CVT_Page_API cvt(CVT_DEFS::CVT_INPUT_BILEVEL, in.height, in.width, CVT_DEFS::CVT_RES_INCH,
                     in_dpi * 1000, in_dpi * 1000, out_dpi * 1000, out_dpi * 1000, 0, 0, 0, 0,
                     level);
    std::uint32_t h = 0, w = 0;
    EXPECT_EQ(cvt.GetOutputPageDefenition(&h, &w, nullptr, nullptr), 0);
    RunResult r = run_page(cvt, in, true);
    EXPECT_EQ(r.final_state, 3);
    EXPECT_EQ(r.lines.size(), h);
    Page out = pixels_of_lines(r.lines, w);
    EXPECT_EQ(out.height, h) << "malformed output line";
    return out;
}

} // namespace

class HalfResolution : public ::testing::TestWithParam<std::pair<std::uint32_t, std::uint32_t>> {};

TEST_P(HalfResolution, EqualsTwoByTwoBoxThresholdedAt128) {
    auto [width, height] = GetParam();
    Page in = text_page(width, height);
    // The default parameters of bilevel input: threshold, no curve, level 128.
    CVT_Page_API cvt(CVT_DEFS::CVT_INPUT_BILEVEL, height, width, CVT_DEFS::CVT_RES_INCH, 200000,
                     200000, 100000, 100000, 0, 0, -1, -1, 255);
    std::uint32_t h = 0, w = 0, xr = 0, yr = 0;
    ASSERT_EQ(cvt.GetOutputPageDefenition(&h, &w, &xr, &yr), 0);
    EXPECT_EQ(w, width / 2);
    EXPECT_EQ(h, height / 2);
    EXPECT_EQ(xr, 100000u);
    EXPECT_EQ(yr, 100000u);
    RunResult r = run_page(cvt, in, true);
    ASSERT_EQ(r.final_state, 3);
    EXPECT_EQ(r.restarts, 1); // one pass only
    ASSERT_EQ(r.lines.size(), h);
    Page out = pixels_of_lines(r.lines, w);
    ASSERT_EQ(out.height, h) << "malformed output line";

    Page ref = pil(in, {"reduce2"});
    ASSERT_GE(ref.width, w);
    ASSERT_GE(ref.height, h);
    std::size_t black = 0, ties = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t expect = ref.at(x, y) > 128 ? 255 : 0;
            ASSERT_EQ(out.at(x, y), expect)
                << "at " << x << "," << y << " box " << int(ref.at(x, y));
            black += expect == 0;
            ties += ref.at(x, y) == 128;
        }
    }
    // The page is not trivial: ink, and 2-of-4 blocks that must come out black.
    EXPECT_GT(black, std::size_t{w} * h / 50);
    EXPECT_GT(ties, 1000u);
}

INSTANTIATE_TEST_SUITE_P(A4, HalfResolution,
                         ::testing::Values(std::make_pair(1728u, 2200u),
                                           std::make_pair(1727u, 2201u)));

TEST(Reduction, TwoToOneBlockWithTwoWhitePixelsIsBlack) {
    // The rows: white white | black black over two lines gives 128, not > 128.
    Page in{4, 2, {255, 0, 255, 255, 255, 0, 255, 0}};
    Page out = convert_bilevel(in, 200, 100, 128);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 1u);
    EXPECT_EQ(out.at(0, 0), 0);   // two white of four
    EXPECT_EQ(out.at(1, 0), 255); // three white of four
}

TEST(Reduction, ThreeToTwoFollowsTheAreaAverageAwayFromTheLevel) {
    // Weights are 8-bit fixed point, so only pixels whose exact area average
    // is more than 3 levels from the threshold must agree.
    Page in = text_page(1728, 1200, 3);
    Page out = convert_bilevel(in, 300, 200, 128);
    ASSERT_EQ(out.width, 1152u);
    ASSERT_EQ(out.height, 800u);
    Page ref = pil(in, {"area23"});
    ASSERT_EQ(ref.width, 1152u);
    std::size_t compared = 0;
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            int v = ref.at(x, y);
            if (std::abs(v - 128) <= 3)
                continue;
            ++compared;
            ASSERT_EQ(out.at(x, y), v > 128 ? 255 : 0) << x << "," << y << " box " << v;
        }
    EXPECT_GT(compared, std::size_t{out.width} * out.height * 9 / 10);
}

TEST(Reduction, GreyThreeToTwoFollowsTheAreaAverage) {
    Page in = grey_page(900, 600);
    CVT_Page_API cvt(CVT_DEFS::CVT_INPUT_GREY, in.height, in.width, CVT_DEFS::CVT_RES_INCH, 300000,
                     300000, 200000, 200000, 0, 0, 0, 0, 100);
    RunResult r = run_page(cvt, in, false);
    ASSERT_EQ(r.final_state, 3);
    Page out = pixels_of_lines(r.lines, 600);
    ASSERT_EQ(out.height, 400u);
    Page ref = pil(in, {"area23"});
    std::size_t compared = 0;
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            int v = ref.at(x, y);
            if (std::abs(v - 100) <= 2)
                continue;
            ++compared;
            ASSERT_EQ(out.at(x, y), v > 100 ? 255 : 0) << x << "," << y << " box " << v;
        }
    EXPECT_GT(compared, std::size_t{out.width} * out.height * 9 / 10);
}
