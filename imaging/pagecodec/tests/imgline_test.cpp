// ImgLine: change lists from raster rows, runs and edges, reference search.
#include "codectest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace orvl::pagecodec::codectest;

namespace {

std::vector<uint32_t> Read(ImgLine& line) {
    std::vector<uint32_t> out;
    line.PrepareReadLine();
    for (uint32_t i = 0; i <= line.Width() + 1; ++i) {
        const uint32_t e = line.GetNextEdge();
        out.push_back(e);
        if (e >= line.Width())
            break;
    }
    return out;
}

} // namespace

TEST(ImgLine, LoadFromRasterGivesTheChangePositions) {
    struct Case {
        uint32_t width;
        std::vector<uint8_t> row;
        std::vector<uint32_t> want;
    };
    const std::vector<Case> cases = {
        {16, {0x00, 0x00}, {16}},
        {16, {0xFF, 0xFF}, {0, 16}},
        {16, {0x80, 0x01}, {0, 1, 15, 16}},
        {16, {0x0F, 0xF0}, {4, 12, 16}},
        {8, {0x55}, {1, 2, 3, 4, 5, 6, 7, 8}},
        // Bits behind the width do not count; the last change is the width.
        {12, {0x00, 0x0F}, {12}},
        {12, {0xFF, 0xFF}, {0, 12}},
        {13, {0x00, 0x0C}, {12, 13}},
        // Across 64-bit words.
        {130, {0, 0, 0, 0, 0, 0, 0, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0, 0xC0}, {63, 65, 128, 130}},
    };
    ImgLine line;
    for (const auto& c : cases) {
        ASSERT_TRUE(line.InitializeClass(c.width));
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, c.row.data());
        EXPECT_EQ(Read(line), c.want) << "width " << c.width;
        // With 1 = white every pixel flips.
        std::vector<uint8_t> inv = c.row;
        for (auto& b : inv)
            b = static_cast<uint8_t>(~b);
        line.LoadFromRaster(IMG_PHMI_ONE_IS_WHITE, inv.data());
        EXPECT_EQ(Read(line), c.want) << "inverted, width " << c.width;
    }
}

TEST(ImgLine, LoadFromRasterMatchesAPixelWalkOnMixedRows) {
    for (uint32_t width : {1u, 7u, 64u, 65u, 1727u, 1728u, 2432u}) {
        const Raster page = MixedPage(width, 30, width);
        ImgLine line;
        ASSERT_TRUE(line.InitializeClass(width));
        for (const auto& row : page.rows) {
            line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
            ASSERT_EQ(Read(line), Changes(row, width)) << "width " << width;
        }
    }
}

TEST(ImgLine, LoadFromRasterOfAlternatingPixelsGivesEveryPosition) {
    // Every pixel a change: words of 64 changes, more than a word's first
    // batch of positions.
    for (uint32_t width : {9u, 63u, 64u, 65u, 200u, 1728u}) {
        for (const uint8_t fill : {uint8_t(0x55), uint8_t(0xAA)}) {
            const std::vector<uint8_t> row((width + 7) / 8, fill);
            std::vector<uint32_t> want;
            for (uint32_t x = fill == 0xAA ? 0 : 1; x <= width; ++x)
                want.push_back(x);
            ImgLine line;
            ASSERT_TRUE(line.InitializeClass(width));
            line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
            EXPECT_EQ(Read(line), want) << "width " << width << " fill " << int(fill);
        }
    }
}

TEST(ImgLine, LoadFromRasterOfWordsWithEachNumberOfChanges) {
    // Rows whose 64-pixel words each hold n changes at random places, for
    // every n: words of many changes (as on a halftone row) are found a byte
    // at a time, the others by their set bits, and both must agree with a
    // pixel walk, at the row's end too.
    std::mt19937 rng(7);
    for (uint32_t width : {64u, 100u, 1728u, 3456u}) {
        ImgLine line;
        ASSERT_TRUE(line.InitializeClass(width));
        for (uint32_t n = 0; n <= 64; ++n) {
            std::vector<uint8_t> row((width + 7) / 8, 0);
            uint32_t colour = 0;
            for (uint32_t w0 = 0; w0 < width; w0 += 64) {
                std::vector<uint32_t> xs(64);
                for (uint32_t i = 0; i < 64; ++i)
                    xs[i] = i;
                std::shuffle(xs.begin(), xs.end(), rng);
                std::vector<bool> flip(64, false);
                for (uint32_t i = 0; i < n; ++i)
                    flip[xs[i]] = true;
                for (uint32_t i = 0; i < 64 && w0 + i < width; ++i) {
                    colour ^= flip[i] ? 1 : 0;
                    if (colour)
                        row[(w0 + i) / 8] |= uint8_t(0x80 >> ((w0 + i) % 8));
                }
            }
            line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
            ASSERT_EQ(Read(line), Changes(row, width)) << "width " << width << " n " << n;
        }
    }
}

TEST(ImgLine, RunsEdgesAndExtension) {
    ImgLine line;
    ASSERT_TRUE(line.InitializeClass(100));
    line.InitializeLine();
    line.AddRun(10);  // black from 10
    line.AddRun(5);   // white from 15
    line.AddEdge(40); // black from 40
    EXPECT_EQ(line.Position(), 40u);
    line.ExtendRun(60); // moves without a change
    EXPECT_EQ(line.Position(), 60u);
    line.AddRun(40); // to the width
    EXPECT_EQ(Read(line), (std::vector<uint32_t>{10, 15, 40, 100}));
    EXPECT_EQ(line.ChangeCount(), 4u);
    // Copies of the width close the line for the reference search.
    EXPECT_EQ(line.Changes()[4], 100u);
    EXPECT_EQ(line.Changes()[5], 100u);
}

TEST(ImgLine, FindReferenceUsesTheEntriesOfTheColour) {
    ImgLine line;
    ASSERT_TRUE(line.InitializeClass(100));
    line.InitializeLine();
    for (uint32_t e : {10u, 20u, 30u, 40u, 100u})
        line.AddEdge(e);
    line.UpdateReferenceLine(); // [10, 20, 30, 40, 100]
    line.InitializeLine();
    uint32_t b1 = 0;
    uint32_t b2 = 0;
    line.FindReference(0, -1, b1, b2); // white a0: black starts
    EXPECT_EQ(b1, 10u);
    EXPECT_EQ(b2, 20u);
    line.FindReference(0, 10, b1, b2);
    EXPECT_EQ(b1, 30u);
    EXPECT_EQ(b2, 40u);
    line.FindReference(1, 12, b1, b2); // black a0: white starts
    EXPECT_EQ(b1, 20u);
    EXPECT_EQ(b2, 30u);
    EXPECT_EQ(line.FindLimit(1, 25), 100u); // b1 40, b2 100
    line.FindReference(0, 99, b1, b2);
    EXPECT_EQ(b1, 100u);
    // An all-white reference line.
    line.InitializeReferenceLine();
    line.InitializeLine();
    line.FindReference(0, -1, b1, b2);
    EXPECT_EQ(b1, 100u);
    EXPECT_EQ(b2, 100u);
}

TEST(ImgLine, UpdateReferenceLineSwapsTheLines) {
    ImgLine line;
    ASSERT_TRUE(line.InitializeClass(20));
    line.InitializeLine();
    line.AddEdge(5);
    line.AddEdge(20);
    line.UpdateReferenceLine();
    EXPECT_EQ(line.Reference()[0], 5u);
    EXPECT_EQ(line.Reference()[1], 20u);
}

TEST(ImgLine, RefusesWidthZero) {
    ImgLine line;
    EXPECT_EQ(line.InitializeClass(0), 0);
    EXPECT_EQ(line.InitializeClass(IMG_MAX_LINE_WIDTH + 1), 0);
}
