// Enlargement (both directions up) against a plain bilinear loop.
#include <gtest/gtest.h>

#include <algorithm>

#include "pages.h"
#include "rescaler/rescaler.h"

using namespace rescaler_test;

namespace {

// Bilinear enlargement by X/dx across and Y/dy down with 8-bit weights, then
// "white when greater than level".
Page bilinear_reference(const Page& in, int X, int dx, int Y, int dy, std::uint32_t out_w,
                        std::uint32_t out_h, int level) {
    Page out{out_w, out_h, std::vector<std::uint8_t>(std::size_t{out_w} * out_h)};
    // A weight is a * b / (X * Y) scaled to 256 and rounded to nearest. At 3/2 with both
    // remainders 1, 2 * 2 gives 113.8, so 114, and the other three give 57, 57 and 28, which adds
    // up to 256.
    auto weight = [&](int a, int b) { return static_cast<int>(a * b * 256.0 / (X * Y) + 0.5); };
    // Clamping lets the loop ask for row r + 1 and column p + 1 at the edge: the last row or
    // column is then used twice.
    auto px_at = [&](std::uint32_t row, std::uint32_t col) {
        return in.at(std::min(col, in.width - 1), std::min(row, in.height - 1));
    };
    for (std::uint32_t k = 0; k < out_h; ++k) {
        // Quotient and remainder place the output row between two input rows. At 3/2, k = 2 gives
        // 4 / 3: input row 1, and a remainder of 1 puts it a third of the way to row 2.
        std::uint32_t r = k * dy / Y;
        int py = static_cast<int>(k * dy % Y);
        for (std::uint32_t m = 0; m < out_w; ++m) {
            std::uint32_t p = m * dx / X;
            int px = static_cast<int>(m * dx % X);
            int v = px_at(r, p) * weight(Y - py, X - px) + px_at(r, p + 1) * weight(Y - py, px) +
                    px_at(r + 1, p) * weight(py, X - px) + px_at(r + 1, p + 1) * weight(py, px);
            v = std::min(v >> 8, 255);
            out.pix[std::size_t{k} * out_w + m] = v > level ? 255 : 0;
        }
    }
    return out;
}

struct Case {
    const char* name;
    bool bilevel;
    std::uint32_t in_dpi, out_dpi;
    // Both directions use X/dx, which has to equal out_dpi/in_dpi, as the expected sizes and the
    // reference page are computed from it.
    int X, dx;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Enlarge : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(Enlarge, MatchesBilinearReference) {
    const Case& c = GetParam();
    Page in = c.bilevel ? text_page(400, 260) : grey_page(400, 260);
    const int level = 128;
    CVT_Page_API cvt(c.bilevel ? CVT_DEFS::CVT_INPUT_BILEVEL : CVT_DEFS::CVT_INPUT_GREY, in.height,
                     in.width, CVT_DEFS::CVT_RES_INCH, c.in_dpi * 1000, c.in_dpi * 1000,
                     c.out_dpi * 1000, c.out_dpi * 1000, 0, 0, 0, 0, level);
    std::uint32_t h = 0, w = 0;
    ASSERT_EQ(cvt.GetOutputPageDefenition(&h, &w, nullptr, nullptr), 0);
    // The division rounds down: 4/3 of 400 x 260 is 533 x 346.
    EXPECT_EQ(w, in.width * c.X / c.dx);
    EXPECT_EQ(h, in.height * c.X / c.dx);
    RunResult r = run_page(cvt, in, c.bilevel);
    ASSERT_EQ(r.final_state, 3);
    EXPECT_FALSE(r.input_ran_out);
    Page out = pixels_of_lines(r.lines, w);
    // A wrong height stops the test here, since the loop below indexes ref.pix by the size of
    // out.pix.
    ASSERT_EQ(out.height, h);
    Page ref = bilinear_reference(in, c.X, c.dx, c.X, c.dx, w, h, level);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < out.pix.size(); ++i)
        differ += out.pix[i] != ref.pix[i];
    EXPECT_EQ(differ, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ratios, Enlarge,
                         ::testing::Values(Case{"grey_2_1", false, 100, 200, 2, 1},
                                           Case{"grey_3_2", false, 200, 300, 3, 2},
                                           Case{"grey_4_3", false, 300, 400, 4, 3},
                                           Case{"bilevel_2_1", true, 200, 400, 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Enlarge, LinesComeOutAsTheInputArrives) {
    // 2/1: every input row after the first gives two output rows at once;
    // after the last one the last row stands in for the missing row below it,
    // so the page completes without more input.
    Page in = grey_page(50, 10);
    CVT_Page_API cvt(CVT_DEFS::CVT_INPUT_GREY, in.height, in.width, CVT_DEFS::CVT_RES_INCH, 100000,
                     100000, 200000, 200000, 0, 0, 0, 0, 128);
    std::uint32_t len = 0;
    std::vector<std::uint32_t> buf(200);
    std::uint32_t out_lines = 0;
    for (std::uint32_t y = 0; y < in.height; ++y) {
        ASSERT_EQ(cvt.EnterInputLine(in.row(y), in.width), 0) << y;
        // State 0 means an output line is waiting, so the lines are drained before the next row
        // goes in.
        while (cvt.GetState() == 0) {
            ASSERT_EQ(cvt.GetNextOutputLine(buf.data(), 800, &len), 0);
            ++out_lines;
        }
        // Odd output rows mix in the input row below, so they wait for it: with 10 rows the count
        // runs 1, 3, 5 up to 17 and then jumps to 20.
        EXPECT_EQ(out_lines, y + 1 < in.height ? 2 * y + 1 : 2 * in.height) << y;
    }
    EXPECT_EQ(cvt.GetState(), 3);
}
