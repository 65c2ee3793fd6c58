// Grey pages: the two-pass adaptive level, tone curves in use, error diffusion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "pages.h"
#include "rescaler/page_converter.h"
#include "rescaler/rescaler.h"

using namespace rescaler_test;

namespace {

double white_fraction(const Page& p, std::uint32_t x0, std::uint32_t x1) {
    std::size_t white = 0, all = 0;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            white += p.at(x, y) != 0;
            ++all;
        }
    return static_cast<double>(white) / static_cast<double>(all);
}

Page run_grey(const Page& in, int bin, int curve, int level, RunResult* out = nullptr) {
    CVT_Page_API cvt(CVT_DEFS::CVT_INPUT_GREY, in.height, in.width, CVT_DEFS::CVT_RES_INCH, 200000,
                     200000, 200000, 200000, 0, 0, bin, curve, level);
    RunResult r = run_page(cvt, in, false);
    EXPECT_EQ(r.final_state, 3);
    if (out)
        *out = r;
    return pixels_of_lines(r.lines, in.width);
}

} // namespace

TEST(TwoPass, GreyPageWithDefaultsIsEnteredTwice) {
    Page in = grey_page(320, 101);
    // The page facade's arguments for grey pages: -1, -1, 255.
    CVT_Page_API cvt(CVT_DEFS::CVT_INPUT_GREY, in.height, in.width, CVT_DEFS::CVT_RES_INCH, 200000,
                     200000, 200000, 200000, 0, 0, -1, -1, 255);
    ASSERT_EQ(cvt.GetState(), 1);
    // First pass: every line is taken, no output, state 2 until the last.
    for (std::uint32_t y = 0; y < in.height; ++y) {
        ASSERT_EQ(cvt.EnterInputLine(in.row(y), in.width), 0) << y;
        if (y + 1 < in.height) {
            ASSERT_EQ(cvt.GetState(), 2) << y;
        }
    }
    // After the last line: from the start again.
    ASSERT_EQ(cvt.GetState(), 1);
    std::uint32_t len = 0;
    std::vector<std::uint32_t> buf(400);
    EXPECT_EQ(cvt.GetNextOutputLine(buf.data(), 1600, &len), 2);
    // Second pass: one output line per input line.
    int lines = 0;
    for (std::uint32_t y = 0; y < in.height; ++y) {
        ASSERT_EQ(cvt.EnterInputLine(in.row(y), in.width), 0) << y;
        ASSERT_EQ(cvt.GetState(), 0) << y;
        ASSERT_EQ(cvt.GetNextOutputLine(buf.data(), 1600, &len), 0);
        ASSERT_GE(len, 4u);
        EXPECT_EQ(buf[len / 4 - 1], 320u);
        ++lines;
    }
    EXPECT_EQ(lines, 101);
    EXPECT_EQ(cvt.GetState(), 3);
    EXPECT_EQ(cvt.EnterInputLine(in.row(0), in.width), 2);
}

TEST(TwoPass, DefaultsGiveLevel128FromTheQuadraticCurve) {
    Page in = grey_page(200, 64);
    orvl::rescaler::ConverterParams p;
    p.input_type = 0;
    p.in_height = in.height;
    p.in_width = in.width;
    p.in_xres = p.in_yres = p.out_xres = p.out_yres = 200000;
    p.bin_mode = -1;
    p.curve_mode = -1;
    p.level = 255;
    orvl::rescaler::PageConverter conv(p);
    EXPECT_EQ(conv.bin_mode(), 2);
    EXPECT_EQ(conv.curve_mode(), 2);
    EXPECT_EQ(conv.level(), 0);
    for (std::uint32_t y = 0; y < in.height; ++y)
        ASSERT_EQ(conv.enter_line(in.row(y), in.width), 0);
    ASSERT_EQ(conv.state(), 1);
    EXPECT_EQ(conv.level(), 128);
    ASSERT_NE(conv.curve(), nullptr);
}

TEST(TwoPass, AdaptiveLevelStretchesALowContrastPage) {
    // Left half 130, right half 150: a fixed level of 128 sees only white; the
    // first pass finds the range [131, 149] and the linear curve splits it.
    Page in = flat_page(200, 80, 150);
    for (std::uint32_t y = 0; y < in.height; ++y)
        std::fill_n(in.pix.begin() + std::size_t{y} * 200, 100, 130);

    Page fixed = run_grey(in, 0, 0, 128);
    ASSERT_EQ(fixed.height, 80u);
    EXPECT_EQ(white_fraction(fixed, 0, 200), 1.0);

    RunResult r;
    Page adaptive = run_grey(in, 0, 1, 0, &r);
    EXPECT_EQ(r.restarts, 2);
    ASSERT_EQ(adaptive.height, 80u);
    EXPECT_EQ(white_fraction(adaptive, 0, 100), 0.0);
    EXPECT_EQ(white_fraction(adaptive, 100, 200), 1.0);
}

TEST(TwoPass, FixedLevelTakesOnePass) {
    RunResult r;
    Page out = run_grey(grey_page(100, 40), 2, 2, 128, &r);
    EXPECT_EQ(r.restarts, 1);
    EXPECT_EQ(out.height, 40u);
}

TEST(Curves, FixedLevelCurveAppliesBeforeTheThreshold) {
    // Linear curve over [0, 255] is the identity; quadratic maps 100 to
    // 100^2 / 127^2 x 128 = 79 (black at level 90) and 140 to about 149.
    Page in = flat_page(64, 4, 100);
    for (std::uint32_t y = 0; y < 4; ++y)
        std::fill_n(in.pix.begin() + std::size_t{y} * 64 + 32, 32, 140);
    Page none = run_grey(in, 0, 0, 90);
    EXPECT_EQ(white_fraction(none, 0, 64), 1.0);
    Page quad = run_grey(in, 0, 2, 90);
    EXPECT_EQ(white_fraction(quad, 0, 32), 0.0);
    EXPECT_EQ(white_fraction(quad, 32, 64), 1.0);
}

TEST(ErrorDiffusion, DensityFollowsTheGreyLevel) {
    struct Case {
        std::uint8_t grey;
        double white;
    } cases[] = {{0, 0.0},           {32, 32 / 255.0},   {64, 64 / 255.0},
                 {128, 128 / 255.0}, {200, 200 / 255.0}, {255, 1.0}};
    for (const Case& c : cases) {
        Page out = run_grey(flat_page(256, 128, c.grey), 2, 0, 128);
        ASSERT_EQ(out.height, 128u);
        EXPECT_NEAR(white_fraction(out, 0, 256), c.white, 0.02) << int(c.grey);
    }
}

TEST(ErrorDiffusion, LocalDensityTracksAGradient) {
    Page in{512, 64, std::vector<std::uint8_t>(512 * 64)};
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 512; ++x)
            in.pix[std::size_t{y} * 512 + x] = static_cast<std::uint8_t>(x / 2);
    Page out = run_grey(in, 2, 0, 128);
    ASSERT_EQ(out.height, 64u);
    for (std::uint32_t band = 0; band < 512; band += 64) {
        double expect = (band / 2 + 16) / 255.0;
        EXPECT_NEAR(white_fraction(out, band, band + 64), expect, 0.05) << band;
    }
}

TEST(ErrorDiffusion, EachConverterGivesTheSameDots) {
    Page in = grey_page(300, 120);
    Page a = run_grey(in, 2, 2, 128);
    Page b = run_grey(in, 2, 2, 128);
    ASSERT_EQ(a.height, 120u);
    EXPECT_EQ(a.pix, b.pix);
    // A converter running meanwhile does not disturb another's choices.
    CVT_Page_API first(CVT_DEFS::CVT_INPUT_GREY, in.height, in.width, CVT_DEFS::CVT_RES_INCH,
                       200000, 200000, 200000, 200000, 0, 0, 2, 2, 128);
    CVT_Page_API second(CVT_DEFS::CVT_INPUT_GREY, in.height, in.width, CVT_DEFS::CVT_RES_INCH,
                        200000, 200000, 200000, 200000, 0, 0, 2, 2, 128);
    std::vector<std::uint32_t> buf(400);
    std::uint32_t len = 0;
    std::vector<Line> la, lb;
    for (std::uint32_t y = 0; y < in.height; ++y) {
        ASSERT_EQ(first.EnterInputLine(in.row(y), in.width), 0);
        ASSERT_EQ(first.GetNextOutputLine(buf.data(), 1600, &len), 0);
        la.emplace_back(buf.begin(), buf.begin() + len / 4);
        ASSERT_EQ(second.EnterInputLine(in.row(y), in.width), 0);
        ASSERT_EQ(second.GetNextOutputLine(buf.data(), 1600, &len), 0);
        lb.emplace_back(buf.begin(), buf.begin() + len / 4);
    }
    EXPECT_EQ(la, lb);
    EXPECT_EQ(pixels_of_lines(la, 300).pix, a.pix);
    // And the dots are not those of plain thresholding.
    EXPECT_NE(a.pix, run_grey(in, 0, 2, 128).pix);
}

TEST(ErrorDiffusion, LargeErrorsStayBounded) {
    // A level of 2 makes every grey pixel white with large negative errors,
    // a level of 254 black with large positive ones: no wrap-around of the
    // shares (a byte-wide share would turn 256 into 0) and no runaway.
    Page in = grey_page(256, 64);
    Page low = run_grey(in, 2, 0, 2);
    Page high = run_grey(in, 2, 0, 254);
    ASSERT_EQ(low.height, 64u);
    ASSERT_EQ(high.height, 64u);
    double mean = 0;
    for (auto v : in.pix)
        mean += v;
    mean /= static_cast<double>(in.pix.size()) * 255.0;
    EXPECT_NEAR(white_fraction(low, 0, 256), mean, 0.05);
    EXPECT_NEAR(white_fraction(high, 0, 256), mean, 0.05);
}
