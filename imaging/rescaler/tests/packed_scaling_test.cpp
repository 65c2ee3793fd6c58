// Scaling bilevel pages on packed bits gives, line for line, what the byte
// path (area or bilinear scaler, then the threshold) gives: reductions and
// enlargements by 2, 3 and 3/2, other ratios, random, text and halftone
// pages, levels, curves, requested sizes and malformed change lists.
#include <gtest/gtest.h>

#include <random>

#include "pages.h"
#include "rescaler/page_converter.h"

using namespace rescaler_test;
using orvl::rescaler::ConverterParams;
using orvl::rescaler::PageConverter;

namespace {

// The caller's loop over the converter; every output line, or a marker line
// {0xFFFFFFFF, state} where the loop stopped.
std::vector<Line> run(PageConverter& conv, const std::vector<Line>& input) {
    std::vector<Line> out;
    std::vector<std::uint32_t> buf(200000);
    std::size_t next = 0;
    for (int guard = 0; guard < 2000000; ++guard) {
        const int st = conv.state();
        if (st == 1)
            next = 0;
        if (st == 1 || st == 2) {
            if (next >= input.size())
                break;
            const Line& c = input[next++];
            if (conv.enter_line(c.data(), std::uint32_t(c.size() * 4)) != 0)
                break;
        } else if (st == 0) {
            std::uint32_t len = 0;
            if (conv.next_output(buf.data(), std::uint32_t(buf.size() * 4), &len) != 0)
                break;
            out.emplace_back(buf.begin(), buf.begin() + len / 4);
        } else {
            break;
        }
    }
    out.push_back({0xFFFFFFFFu, std::uint32_t(conv.state())});
    return out;
}

std::vector<Line> lines_of(const Page& p) {
    std::vector<Line> lines;
    for (std::uint32_t y = 0; y < p.height; ++y)
        lines.push_back(changes_of(p.row(y), p.width));
    return lines;
}

std::vector<Line> random_page(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> row(width);
    std::vector<Line> lines;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Runs of random lengths, long white stretches now and then, so that
        // uniform and mixed covers both occur.
        std::uint32_t x = 0;
        bool black = rng() % 2 == 0;
        while (x < width) {
            const std::uint32_t run = 1 + rng() % (rng() % 5 == 0 ? 150 : 4);
            for (std::uint32_t k = 0; k < run && x < width; ++k)
                row[x++] = black ? 0 : 255;
            black = !black;
        }
        lines.push_back(changes_of(row.data(), width));
    }
    return lines;
}

// A halftone: the grey test page through a 4 x 4 ordered dither.
Page halftone_page(std::uint32_t width, std::uint32_t height) {
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Page p = grey_page(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t& v = p.pix[std::size_t{y} * width + x];
            v = v * 16 / 256 > bayer[y % 4][x % 4] ? 255 : 0;
        }
    return p;
}

struct Ratios {
    const char* name;
    std::uint32_t in_x, in_y, out_x, out_y; // dpi
};

const Ratios kRatios[] = {
    {"3:1 down", 300, 300, 100, 100}, {"3:2 down", 300, 300, 200, 200},
    {"2:1 up", 100, 100, 200, 200},   {"3:1 up", 100, 100, 300, 300},
    {"3:2 up", 200, 200, 300, 300},   {"8:5 down", 400, 400, 250, 250},
    {"4:1 down", 400, 400, 100, 100}, {"10:7 down", 200, 200, 140, 140},
    {"7:4 up", 200, 200, 350, 350},   {"up 2 across, 3/2 down", 100, 200, 200, 300},
};

ConverterParams params(const Ratios& r, std::uint32_t width, std::uint32_t height) {
    ConverterParams p;
    p.input_type = 1;
    p.in_width = width;
    p.in_height = height;
    p.in_xres = r.in_x * 1000;
    p.in_yres = r.in_y * 1000;
    p.out_xres = r.out_x * 1000;
    p.out_yres = r.out_y * 1000;
    return p;
}

void expect_same(ConverterParams p, const std::vector<Line>& page) {
    p.packed_bits = true;
    PageConverter fast(p);
    p.packed_bits = false;
    PageConverter plain(p);
    const std::vector<Line> a = run(fast, page), b = run(plain, page);
    // A page too small to give an output pixel has nothing to scale.
    if (fast.geometry().out_width > 0 && fast.geometry().out_height > 0) {
        ASSERT_TRUE(fast.packed());
        ASSERT_GT(b.size(), 1u);
    }
    ASSERT_FALSE(plain.packed());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i], b[i]) << "line " << i;
}

} // namespace

TEST(PackedScaling, RandomPagesOfManySizesAndLevels) {
    struct Size {
        std::uint32_t width, height;
    };
    const Size sizes[] = {{1, 1},  {2, 3},   {5, 4},    {63, 17},
                          {64, 9}, {65, 10}, {191, 31}, {1728, 60}};
    struct Level {
        int bin_mode, curve_mode, level;
    };
    // Defaults (level 128), bin mode 1 (170), fixed levels with and without
    // a curve, and level 0 (the page is entered twice).
    const Level levels[] = {{-1, -1, 0}, {1, -1, 0},  {0, 0, 10}, {0, 0, 250},
                            {0, 0, 127}, {0, 1, 128}, {0, 3, 90}, {0, 0, 0}};
    std::uint32_t seed = 1;
    for (const Ratios& r : kRatios)
        for (const Size& s : sizes)
            for (const Level& l : levels) {
                SCOPED_TRACE(std::string(r.name) + " " + std::to_string(s.width) + "x" +
                             std::to_string(s.height) + " bin " + std::to_string(l.bin_mode) +
                             " curve " + std::to_string(l.curve_mode) + " level " +
                             std::to_string(l.level));
                ConverterParams p = params(r, s.width, s.height);
                p.bin_mode = l.bin_mode;
                p.curve_mode = l.curve_mode;
                p.level = l.level;
                expect_same(p, random_page(s.width, s.height, seed++));
            }
}

TEST(PackedScaling, TextAndHalftonePagesWithRequestedSizes) {
    const std::vector<Line> text = lines_of(text_page(1728, 400));
    const std::vector<Line> halftone = lines_of(halftone_page(1731, 300));
    for (const Ratios& r : kRatios) {
        SCOPED_TRACE(r.name);
        expect_same(params(r, 1728, 400), text);
        expect_same(params(r, 1731, 300), halftone);
        // Cut and widened lines, and white lines past the computed height.
        ConverterParams p = params(r, 1728, 400);
        p.out_width = 1000;
        p.out_height = 900;
        expect_same(p, text);
        p.out_width = 2000;
        p.out_height = 100;
        expect_same(p, text);
    }
}

TEST(PackedScaling, MalformedChangeListsAreReadAsOnTheBytePath) {
    // Positions past the width, going backwards, a list without its closing
    // width, changes all at 0, a black last pixel that pads the row.
    const std::vector<Line> page = {
        {5, 3, 9, 200, 300}, {0, 0, 0, 0}, {7}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100},
        {99, 98, 97},        {50}};
    for (const Ratios& r : kRatios)
        for (std::uint32_t width : {100u, 101u}) {
            SCOPED_TRACE(std::string(r.name) + " width " + std::to_string(width));
            expect_same(params(r, width, std::uint32_t(page.size())), page);
        }
}

TEST(PackedScaling, InputShorterThanItsHeightRepeatsTheLastRow) {
    // Fewer lines than announced: the loop stops when they run out; both
    // paths must have given the same lines up to there.
    const std::vector<Line> page = random_page(300, 20, 99);
    for (const Ratios& r : kRatios) {
        SCOPED_TRACE(r.name);
        expect_same(params(r, 300, 25), page);
    }
}

TEST(PackedScaling, RatiosWithTooLargeACoverOrNoScalingStayOnTheBytePath) {
    ConverterParams p = params({"5:1 down", 500, 500, 100, 100}, 1728, 100);
    EXPECT_FALSE(PageConverter(p).packed()); // 5 x 5 pixels a cover
    p = params({"none", 200, 200, 200, 200}, 1728, 100);
    EXPECT_FALSE(PageConverter(p).packed());
    p = params({"opposite", 200, 100, 100, 200}, 1728, 100);
    EXPECT_FALSE(PageConverter(p).packed());
    p = params(kRatios[0], 1728, 100);
    p.bin_mode = 2, p.curve_mode = 0, p.level = 128; // error diffusion
    EXPECT_FALSE(PageConverter(p).packed());
}
