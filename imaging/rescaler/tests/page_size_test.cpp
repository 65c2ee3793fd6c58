// Requested widths and heights, and rows passed through unscaled.
#include <gtest/gtest.h>

#include "pages.h"
#include "rescaler/rescaler.h"

using namespace rescaler_test;

namespace {

// Converts with bin mode 0, curve 0 and level 128, a fixed threshold that keeps pixels of 0 and
// 255 as they are where rows are not scaled.
RunResult convert(const Page& in, bool bilevel, std::uint32_t in_x, std::uint32_t in_y,
                  std::uint32_t out_x, std::uint32_t out_y, std::uint32_t want_w,
                  std::uint32_t want_h) {
    // The input size goes in as height, then width, but the requested size as width, then height;
    // a requested 0 keeps the computed size.
    CVT_Page_API cvt(bilevel ? CVT_DEFS::CVT_INPUT_BILEVEL : CVT_DEFS::CVT_INPUT_GREY, in.height,
                     in.width, CVT_DEFS::CVT_RES_INCH, in_x, in_y, out_x, out_y, want_w, want_h, 0,
                     0, 128);
    return run_page(cvt, in, bilevel);
}

} // namespace

TEST(PageSize, NoScalingAt204To200AndLinesCutToRequestedWidth) {
    Page in = text_page(2048, 300);
    CVT_Page_API cvt(CVT_DEFS::CVT_INPUT_BILEVEL, in.height, in.width, CVT_DEFS::CVT_RES_INCH,
                     204000, 196000, 200000, 200000, 1728, 0, -1, -1, 255);
    std::uint32_t h = 0, w = 0, xr = 0, yr = 0;
    ASSERT_EQ(cvt.GetOutputPageDefenition(&h, &w, &xr, &yr), 0);
    EXPECT_EQ(h, 300u);
    EXPECT_EQ(w, 1728u);
    EXPECT_EQ(xr, 204000u); // 204 and 196 round to 200: ratio 1/1
    EXPECT_EQ(yr, 196000u);
    RunResult r = run_page(cvt, in, true);
    ASSERT_EQ(r.final_state, 3);
    ASSERT_EQ(r.lines.size(), 300u);
    // A malformed line gives an empty page, so the height check below also proves that each list
    // ascends and closes at exactly 1728.
    Page out = pixels_of_lines(r.lines, 1728);
    ASSERT_EQ(out.height, 300u);
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 1728; ++x)
            ASSERT_EQ(out.at(x, y), in.at(x, y)) << x << "," << y;
}

TEST(PageSize, LinesExtendedWithWhiteToRequestedWidth) {
    Page in = text_page(2048, 120);
    RunResult r = convert(in, true, 204000, 196000, 200000, 200000, 2432, 0);
    ASSERT_EQ(r.final_state, 3);
    Page out = pixels_of_lines(r.lines, 2432);
    ASSERT_EQ(out.height, 120u);
    // Every third input row has ink in its last column, so the padding needs a change back to
    // white at 2048. Row 0, for example, becomes {2047, 2048, 2432}.
    for (std::uint32_t y = 0; y < 120; ++y)
        for (std::uint32_t x = 0; x < 2432; ++x)
            ASSERT_EQ(out.at(x, y), x < 2048 ? in.at(x, y) : 255) << x << "," << y;
}

TEST(PageSize, RequestedHeightAboveComputedEndsWithWhiteLines) {
    Page in = text_page(300, 100);
    // 200 to 100 dpi gives 50 lines; 64 are asked for.
    RunResult r = convert(in, true, 200000, 200000, 100000, 100000, 0, 64);
    ASSERT_EQ(r.final_state, 3);
    // The 14 extra lines must come without the converter asking for rows past the last input row.
    EXPECT_FALSE(r.input_ran_out);
    ASSERT_EQ(r.lines.size(), 64u);
    // Line{150} is a list with the single entry 150, the output width: a line without any change,
    // all white.
    for (std::size_t y = 50; y < 64; ++y)
        EXPECT_EQ(r.lines[y], Line{150}) << y;
    // Counts the lines with at least one colour change, so that an all-white result cannot pass.
    std::size_t ink = 0;
    for (std::size_t y = 0; y < 50; ++y)
        ink += r.lines[y].size() > 1;
    EXPECT_GT(ink, 10u);
}

TEST(PageSize, RequestedHeightBelowComputedEndsEarlyAndRefusesTheRest) {
    Page in = text_page(300, 100);
    CVT_Page_API cvt(CVT_DEFS::CVT_INPUT_BILEVEL, in.height, in.width, CVT_DEFS::CVT_RES_INCH,
                     200000, 200000, 200000, 200000, 0, 40, 0, 0, 128);
    RunResult r = run_page(cvt, in, true);
    EXPECT_EQ(r.final_state, 3);
    ASSERT_EQ(r.lines.size(), 40u);
    // The converter must reach state 3 after the 40th line without asking for the other 60 rows.
    EXPECT_EQ(r.lines_entered, 40);
    for (std::uint32_t y = 0; y < 40; ++y)
        EXPECT_EQ(r.lines[y], changes_of(in.row(y), in.width)) << y;
    Line next = changes_of(in.row(40), in.width);
    EXPECT_EQ(cvt.EnterInputLine(next.data(), static_cast<std::uint32_t>(next.size() * 4)), 2);
    // Starts at 7 so that the check for 0 shows that the refused call wrote the length.
    std::uint32_t len = 7;
    std::vector<std::uint32_t> buf(400);
    EXPECT_EQ(cvt.GetNextOutputLine(buf.data(), 1600, &len), 2);
    EXPECT_EQ(len, 0u);
}

TEST(PageSize, PassedThroughRowsNeverReadPastTheInputRow) {
    // 100 to 500 dpi across, 200 dpi down both ways: rows pass through
    // unscaled over a computed width five times the input's; the part beyond
    // the input row is white.
    Page in = flat_page(64, 20, 0);
    // One white pixel per row, at x = y, on black: each row differs, and black reaches the right
    // edge of all of them.
    for (std::uint32_t y = 0; y < in.height; ++y)
        in.pix[std::size_t{y} * 64 + y] = 255;
    RunResult r = convert(in, false, 100000, 200000, 500000, 200000, 0, 0);
    ASSERT_EQ(r.final_state, 3);
    ASSERT_EQ(r.lines.size(), 20u);
    for (std::uint32_t y = 0; y < 20; ++y) {
        Line expect;
        // Row 5 gives {0, 5, 6, 64, 320}: black from 0, white at 5, black from 6, white from 64 to
        // the width 5 * 64. In row 0 the white pixel comes first, so no change at 0 is needed.
        if (y > 0)
            expect = {0, y, y + 1, 64, 320};
        else
            expect = {1, 64, 320};
        EXPECT_EQ(r.lines[y], expect) << y;
    }
}

TEST(PageSize, OppositeDirectionsPassRowsThroughOverTheComputedSize) {
    // Across up, down halved: the first half of the rows, unscaled, padded.
    Page in = text_page(200, 80);
    RunResult r = convert(in, true, 100000, 200000, 200000, 100000, 0, 0);
    ASSERT_EQ(r.final_state, 3);
    ASSERT_EQ(r.lines.size(), 40u);
    Page out = pixels_of_lines(r.lines, 400);
    ASSERT_EQ(out.height, 40u);
    // Output row y is compared with input row y, not 2 * y, so rows 40 to 79 never show.
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 400; ++x)
            ASSERT_EQ(out.at(x, y), x < 200 ? in.at(x, y) : 255) << x << "," << y;
}

TEST(PageSize, BilevelLineStartingBlackKeepsItsLeadingZero) {
    Page in = flat_page(40, 2, 255);
    for (std::uint32_t x = 0; x < 5; ++x)
        in.pix[x] = 0;
    RunResult r = convert(in, true, 200000, 200000, 200000, 200000, 0, 0);
    ASSERT_EQ(r.lines.size(), 2u);
    // Lists start white, so the 0 is an empty white run. Without it {5, 40} would read as five
    // white pixels and then black. The parentheses keep the macro from splitting the list at its
    // commas.
    EXPECT_EQ(r.lines[0], (Line{0, 5, 40}));
    EXPECT_EQ(r.lines[1], Line{40});
}
