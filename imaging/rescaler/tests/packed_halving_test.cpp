// Halving bilevel pages on packed bits gives, line for line, what the area
// scaler and the threshold give on a byte per pixel: random pages of odd and
// even sizes, levels, requested sizes and malformed change lists.
#include <gtest/gtest.h>

#include <random>

#include "pages.h"
#include "rescaler/page_converter.h"

using namespace rescaler_test;
using orvl::rescaler::ConverterParams;
using orvl::rescaler::PageConverter;

namespace {

// The caller's loop over the converter; every output line, or a marker line
// {0xFFFFFFFF, state} where the loop stopped early.
std::vector<Line> run(PageConverter& conv, const std::vector<Line>& input) {
    std::vector<Line> out;
    std::vector<std::uint32_t> buf(70000);
    std::size_t next = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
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

std::vector<Line> random_page(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                              int density) {
    std::mt19937 rng(seed);
    std::vector<Line> lines;
    std::vector<std::uint8_t> row(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Runs of random lengths, so that blocks of every count occur.
        std::uint32_t x = 0;
        bool black = rng() % 2 == 0;
        while (x < width) {
            const std::uint32_t run = 1 + rng() % (rng() % 4 == 0 ? 40 : 3);
            for (std::uint32_t k = 0; k < run && x < width; ++k)
                row[x++] = black ? 0 : 255;
            black = int(rng() % 100) < density ? !black : black;
        }
        lines.push_back(changes_of(row.data(), width));
    }
    return lines;
}

struct Case {
    std::uint32_t width, height, out_width, out_height;
    int bin_mode, level;
};

} // namespace

TEST(PackedHalving, EqualsTheAreaScalerAndThresholdLineForLine) {
    const Case cases[] = {
        {1, 1, 0, 0, -1, 0},
        {2, 2, 0, 0, -1, 0},
        {3, 3, 0, 0, 1, 0},
        {63, 7, 0, 0, -1, 0},
        {64, 8, 0, 0, 0, 10},
        {65, 9, 0, 0, 0, 250},
        {127, 31, 0, 0, 0, 128},
        {129, 30, 0, 0, 0, 191},
        {1728, 200, 0, 0, -1, 0},
        {1729, 201, 0, 0, 1, 0},
        {1728, 120, 900, 70, -1, 0},
        {1731, 99, 800, 40, 0, 64},
        {4000, 13, 0, 0, 0, 127},
        // Level 0: the page is entered twice, the first pass measures it.
        {1728, 50, 0, 0, 0, 0},
        {77, 21, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " level " +
                         std::to_string(c.level) + " seed " + std::to_string(seed));
            const std::vector<Line> page = random_page(c.width, c.height, seed, 20 * int(seed));
            ConverterParams p;
            p.input_type = 1;
            p.in_width = c.width;
            p.in_height = c.height;
            p.in_xres = p.in_yres = 200000;
            p.out_xres = p.out_yres = 100000;
            p.out_width = c.out_width;
            p.out_height = c.out_height;
            p.bin_mode = c.bin_mode;
            p.curve_mode = c.bin_mode == 0 ? 0 : -1; // bin mode 1 + defaults: level 170
            p.level = c.level;
            PageConverter fast(p);
            p.packed_bits = false;
            PageConverter plain(p);
            const std::vector<Line> a = run(fast, page), b = run(plain, page);
            EXPECT_TRUE(fast.packed());
            EXPECT_FALSE(plain.packed());
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i)
                ASSERT_EQ(a[i], b[i]) << "line " << i;
        }
    }
}

TEST(PackedHalving, MalformedChangeListsAreReadAsOnTheGeneralPath) {
    // Positions past the width, going backwards, an odd list without its
    // closing width and a list that is all "changes at 0".
    const std::vector<Line> page = {{5, 3, 9, 200, 300},
                                    {0, 0, 0, 0},
                                    {7},
                                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100},
                                    {99, 98, 97}};
    for (std::uint32_t width : {100u, 101u}) {
        ConverterParams p;
        p.input_type = 1;
        p.in_width = width;
        p.in_height = std::uint32_t(page.size());
        p.in_xres = p.in_yres = 200000;
        p.out_xres = p.out_yres = 100000;
        PageConverter fast(p);
        p.packed_bits = false;
        PageConverter plain(p);
        ASSERT_TRUE(fast.packed());
        EXPECT_EQ(run(fast, page), run(plain, page)) << width;
    }
}

TEST(PackedHalving, OnlyHalvingWithAFixedThresholdTakesThePackedPath) {
    ConverterParams p;
    p.input_type = 1;
    p.in_width = 1728;
    p.in_height = 100;
    p.in_xres = p.in_yres = 200000;
    p.out_xres = p.out_yres = 100000;
    EXPECT_TRUE(PageConverter(p).packed());
    ConverterParams other = p;
    other.out_yres = 200000; // halved across only
    EXPECT_FALSE(PageConverter(other).packed());
    other = p;
    other.bin_mode = 2, other.curve_mode = 0, other.level = 128; // error diffusion
    EXPECT_FALSE(PageConverter(other).packed());
    other = p;
    other.input_type = 0; // grey
    EXPECT_FALSE(PageConverter(other).packed());
}
