// Class conversion, dithering and scaling.
#include <gtest/gtest.h>

#include <cstring>

#include <set>

#include "kit_test_util.h"

using namespace kittest;

namespace {

Image filled(ImageClass cls, uint32_t w, uint32_t h, uint8_t v) {
    Image img;
    Image::create(w, h, cls, 0, &img);
    for (uint32_t y = 0; y < h; ++y)
        std::memset(img.line(y), v, img.line_size());
    return img;
}

double white_share(const Image& img) {
    size_t white = 0;
    for (uint8_t v : img.pixels())
        white += v != 0;
    return double(white) / double(img.pixels().size());
}

// The lines of `got` that are not those of `want`, over want's height.
size_t differing_lines(const Image& got, const Image& want) {
    size_t differ = 0;
    for (uint32_t y = 0; y < want.height(); ++y)
        differ += std::memcmp(got.line(y), want.line(y), want.line_size()) != 0;
    return differ;
}

} // namespace

TEST(KitConvert, RgbToGreyAndBilevelUseLuminance) {
    Image rgb;
    ASSERT_EQ(Image::create(3, 1, ImageClass::Rgb, 24, &rgb), kOk);
    const uint8_t line[9] = {255, 0, 0, 0, 255, 0, 200, 200, 200};
    rgb.put_line(0, line, LineFlag::Bytes);
    rgb.set_resolution_dpi(150, 150);
    Image grey, bw;
    ASSERT_EQ(convert(rgb, ImageClass::Grey, &grey), kOk);
    EXPECT_EQ(grey.image_class(), ImageClass::Grey);
    EXPECT_EQ(grey.line(0)[0], 76);  // 0.299 * 255
    EXPECT_EQ(grey.line(0)[1], 150); // 0.587 * 255
    EXPECT_EQ(grey.line(0)[2], 200);
    EXPECT_EQ(grey.x_dpi(), 150u);
    ASSERT_EQ(convert(rgb, ImageClass::Bilevel, &bw), kOk);
    EXPECT_EQ(std::vector<uint8_t>(bw.line(0), bw.line(0) + 3),
              (std::vector<uint8_t>{0, 255, 255}));
}

TEST(KitConvert, FewColoursGiveAnExactPalette) {
    Image rgb = pattern(ImageClass::Rgb, 16, 16);
    // Reduce to 5 colours first so that an exact palette exists.
    Image pal;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            uint8_t* p = rgb.line(y) + 3 * x;
            const uint8_t k = uint8_t((x + y) % 5);
            p[0] = uint8_t(k * 50), p[1] = uint8_t(255 - k * 40), p[2] = uint8_t(k * 13);
        }
    ASSERT_EQ(convert(rgb, ImageClass::Palette, &pal), kOk);
    EXPECT_EQ(pal.palette().size(), 5u);
    EXPECT_EQ(pal.bits(), 4u);
    EXPECT_EQ(colours(pal), colours(rgb));
    Image back;
    ASSERT_EQ(convert(pal, ImageClass::Rgb, &back), kOk);
    EXPECT_EQ(back.pixels(), rgb.pixels());
}

TEST(KitConvert, ManyColoursAreQuantisedToTheLimit) {
    Image rgb = pattern(ImageClass::Rgb, 120, 80);
    Image pal;
    ASSERT_EQ(convert(rgb, ImageClass::Palette, &pal, 236), kOk);
    EXPECT_LE(pal.palette().size(), 236u);
    EXPECT_GT(pal.palette().size(), 64u);
    // The quantised colours stay close to the originals on average.
    const auto a = colours(rgb), b = colours(pal);
    double err = 0;
    for (size_t i = 0; i < a.size(); ++i)
        err += std::abs(int(a[i]) - int(b[i]));
    EXPECT_LT(err / double(a.size()), 12.0);
    EXPECT_EQ(convert(rgb, ImageClass::Palette, &pal, 300), kErrBadArgument);
}

TEST(KitConvert, BilevelAndGreyToPaletteAndBack) {
    Image bw = pattern(ImageClass::Bilevel, 20, 7);
    Image pal;
    ASSERT_EQ(convert(bw, ImageClass::Palette, &pal), kOk);
    EXPECT_EQ(pal.bits(), 1u);
    EXPECT_EQ(colours(pal), colours(bw));
    Image grey = pattern(ImageClass::Grey, 20, 7);
    ASSERT_EQ(convert(grey, ImageClass::Palette, &pal), kOk);
    EXPECT_EQ(colours(pal), colours(grey));
    Image again;
    ASSERT_EQ(convert(pal, ImageClass::Grey, &again), kOk);
    EXPECT_EQ(again.pixels(), grey.pixels());
    Image empty;
    EXPECT_EQ(convert(empty, ImageClass::Grey, &again), kErrWrongState);
}

TEST(KitDither, MethodsReachBilevelAndKeepTheGreyLevel) {
    const Image mid = filled(ImageClass::Grey, 64, 64, 128);
    for (uint16_t method : {kDitherOrdered, kDitherDiffusion}) {
        Image bw;
        ASSERT_EQ(dither(mid, method, &bw), kOk);
        EXPECT_EQ(bw.image_class(), ImageClass::Bilevel);
        EXPECT_NEAR(white_share(bw), 128.0 / 255.0, 0.03) << method;
    }
    const Image dark = filled(ImageClass::Grey, 64, 64, 64);
    Image bw;
    ASSERT_EQ(dither(dark, kDitherDiffusion, &bw), kOk);
    EXPECT_NEAR(white_share(bw), 64.0 / 255.0, 0.03);
    ASSERT_EQ(dither(dark, kDitherThreshold, &bw), kOk);
    EXPECT_EQ(white_share(bw), 0.0);
    ASSERT_EQ(dither(filled(ImageClass::Grey, 8, 8, 255), kDitherDiffusion, &bw), kOk);
    EXPECT_EQ(white_share(bw), 1.0);
    EXPECT_EQ(dither(dark, 3, &bw), kErrBadArgument);
}

TEST(KitDither, ColourAndPaletteImagesDitherByLuminance) {
    Image rgb = filled(ImageClass::Rgb, 32, 32, 0);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            rgb.line(y)[3 * x + 1] = 255; // pure green, luminance 150
    Image bw;
    ASSERT_EQ(dither(rgb, kDitherDiffusion, &bw), kOk);
    EXPECT_NEAR(white_share(bw), 150.0 / 255.0, 0.03);
}

TEST(KitScale, ShrinkingAveragesTheCoveredArea) {
    Image grey;
    ASSERT_EQ(Image::create(8, 8, ImageClass::Grey, 8, &grey), kOk);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            grey.line(y)[x] = ((x + y) & 1) ? 255 : 0;
    grey.set_resolution_dpi(200, 200);
    Image small;
    ASSERT_EQ(scale(grey, nullptr, 4, 4, &small), kOk);
    for (uint8_t v : small.pixels())
        EXPECT_NEAR(v, 128, 1);
    EXPECT_EQ(small.x_dpi(), 200u);
    // A third: cells cover fractions of source pixels.
    Image odd;
    ASSERT_EQ(scale(grey, nullptr, 3, 3, &odd), kOk);
    for (uint8_t v : odd.pixels())
        EXPECT_NEAR(v, 128, 8);
}

TEST(KitScale, GrowingInterpolatesAndKeepsEdges) {
    Image grey;
    ASSERT_EQ(Image::create(2, 1, ImageClass::Grey, 8, &grey), kOk);
    grey.line(0)[0] = 0;
    grey.line(0)[1] = 200;
    Image big;
    ASSERT_EQ(scale(grey, nullptr, 8, 2, &big), kOk);
    const uint8_t* l = big.line(0);
    EXPECT_EQ(l[0], 0);
    EXPECT_EQ(l[7], 200);
    for (int x = 1; x < 8; ++x)
        EXPECT_GE(l[x], l[x - 1]);
    EXPECT_EQ(0, std::memcmp(big.line(0), big.line(1), 8));
}

TEST(KitScale, RectangleIsClampedIntoTheImage) {
    Image rgb = pattern(ImageClass::Rgb, 20, 10);
    const Rect past{10, 5, 400, 300};
    const Rect inside{10, 5, 20, 10};
    Image a, b;
    ASSERT_EQ(scale(rgb, &past, 10, 5, &a), kOk);
    ASSERT_EQ(scale(rgb, &inside, 10, 5, &b), kOk);
    EXPECT_EQ(a.pixels(), b.pixels());
    // Same size and the whole image: an exact copy.
    ASSERT_EQ(scale(rgb, nullptr, 20, 10, &a), kOk);
    EXPECT_EQ(a.pixels(), rgb.pixels());
    EXPECT_EQ(scale(rgb, nullptr, 0, 10, &a), kErrBadSize);
}

TEST(KitScale, BilevelStaysBilevelAndPaletteIsSampled) {
    Image bw = pattern(ImageClass::Bilevel, 30, 30);
    Image half;
    ASSERT_EQ(scale(bw, nullptr, 15, 15, &half), kOk);
    EXPECT_EQ(half.image_class(), ImageClass::Bilevel);
    std::set<uint8_t> values(half.pixels().begin(), half.pixels().end());
    EXPECT_TRUE(values.size() <= 2 && !values.count(1));
    Image pal = pattern(ImageClass::Palette, 10, 10, 8);
    Image twice;
    ASSERT_EQ(scale(pal, nullptr, 20, 20, &twice), kOk);
    EXPECT_EQ(twice.palette(), pal.palette());
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            ASSERT_EQ(twice.line(y)[x], pal.line(y / 2)[x / 2]);
}

// Packed bilevel scaling gives scale()'s pixels of the same image: random
// lines (every byte value, widths that end inside a byte, padded strides),
// lines repeating the one above but for the padding or the last pixel,
// shrunk by whole, fractional and thumbnail ratios and grown.
TEST(KitScale, PackedBilevelGivesThePixelsOfScale) {
    struct Size {
        uint32_t sw, sh, dw, dh;
    };
    const Size sizes[] = {{1728, 300, 96, 16}, {1731, 257, 100, 37}, {64, 64, 32, 32},
                          {203, 77, 61, 29},   {13, 11, 40, 33},     {1, 500, 1, 7},
                          {300, 200, 200, 133}};
    uint32_t seed = 12345;
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.sw) + "x" + std::to_string(s.sh) + " to " +
                     std::to_string(s.dw) + "x" + std::to_string(s.dh));
        const uint32_t stride = (s.sw + 7) / 8 + 3;
        std::vector<uint8_t> lines(size_t(stride) * s.sh);
        for (size_t i = 0; i < lines.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            // Runs of one byte value for text-like areas, all values in all.
            lines[i] = i % 997 < 300 ? uint8_t(i) : uint8_t(seed >> 16);
        }
        // Lines all white or all black as far as the width (the padding
        // past it random), and white but for the last pixel.
        const uint32_t bytes = (s.sw + 7) / 8;
        for (uint32_t y = 0; y < s.sh; ++y) {
            uint8_t* l = lines.data() + size_t(y) * stride;
            const uint8_t pad = uint8_t(0xFFu >> (s.sw & 7));
            if (y % 9 == 1 || y % 9 == 2) {
                const uint8_t v = y % 9 == 1 ? 0xFF : 0x00;
                std::memset(l, v, bytes);
                if (s.sw & 7)
                    l[bytes - 1] = uint8_t((v & ~pad) | (y & pad));
            } else if (y % 9 == 4) {
                std::memset(l, 0xFF, bytes);
                l[(s.sw - 1) / 8] &= uint8_t(~(0x80u >> ((s.sw - 1) % 8)));
            } else if (y % 9 == 6) {
                // The line above again, but for the padding past the width.
                std::memcpy(l, l - stride, stride);
                if (s.sw & 7)
                    l[bytes - 1] ^= pad;
            } else if (y % 9 == 7) {
                // The line above again, but for its last pixel.
                std::memcpy(l, l - stride, stride);
                l[(s.sw - 1) / 8] ^= uint8_t(0x80u >> ((s.sw - 1) % 8));
            }
        }
        Image whole;
        ASSERT_EQ(Image::create(s.sw, s.sh, ImageClass::Bilevel, 1, &whole), kOk);
        for (uint32_t y = 0; y < s.sh; ++y)
            ASSERT_EQ(whole.put_line(y, lines.data() + size_t(y) * stride, LineFlag::Packed), kOk);
        Image want, got;
        ASSERT_EQ(scale(whole, nullptr, s.dw, s.dh, &want), kOk);
        ASSERT_EQ(scale_packed_bilevel(lines.data(), stride, s.sw, s.sh, s.dw, s.dh, &got), kOk);
        ASSERT_EQ(got.width(), s.dw);
        ASSERT_EQ(got.height(), s.dh);
        EXPECT_EQ(differing_lines(got, want), 0u) << "lines that differ";
    }
}

// A fax-like page, bands of a few line patterns with all-white and
// all-black lines between repeats of one pattern, near half black so that
// a weight lost or counted twice turns pixels: packed scaling still gives
// scale()'s pixels, at the thumbnail's ratios and grown.
TEST(KitScale, PackedBilevelOfBandedPagesGivesThePixelsOfScale) {
    struct Size {
        uint32_t sw, sh, dw, dh;
    };
    const Size sizes[] = {
        {1728, 2200, 96, 123}, {1728, 1100, 100, 63}, {216, 77, 13, 9}, {40, 30, 97, 71}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.sw) + "x" + std::to_string(s.sh) + " to " +
                     std::to_string(s.dw) + "x" + std::to_string(s.dh));
        const uint32_t stride = (s.sw + 7) / 8;
        auto pattern = [&](uint32_t kind, uint32_t x) {
            return kind == 0 ? x % 11 < 5 + x / 300 : ((x * x) >> 3) % 7 < 3;
        };
        std::vector<uint8_t> lines(size_t(stride) * s.sh, 0xFF); // 1 = white
        for (uint32_t y = 0; y < s.sh; ++y) {
            const uint32_t band = (y / 5) % 5;
            if (band == 0 || (band >= 3 && y % 3 == 1))
                continue; // white, also between repeats of a pattern
            uint8_t* l = lines.data() + size_t(y) * stride;
            if (band == 1 || (band == 4 && y % 3 == 2)) {
                std::memset(l, 0, stride); // black
                continue;
            }
            for (uint32_t x = 0; x < s.sw; ++x)
                if (pattern(band == 2 ? (y / 25) % 2 : 1, x))
                    l[x / 8] &= uint8_t(~(0x80u >> (x % 8)));
        }
        Image whole;
        ASSERT_EQ(Image::create(s.sw, s.sh, ImageClass::Bilevel, 1, &whole), kOk);
        for (uint32_t y = 0; y < s.sh; ++y)
            ASSERT_EQ(whole.put_line(y, lines.data() + size_t(y) * stride, LineFlag::Packed), kOk);
        Image want, got;
        ASSERT_EQ(scale(whole, nullptr, s.dw, s.dh, &want), kOk);
        ASSERT_EQ(scale_packed_bilevel(lines.data(), stride, s.sw, s.sh, s.dw, s.dh, &got), kOk);
        size_t differ = 0, black = 0;
        for (uint32_t y = 0; y < s.dh; ++y) {
            differ += std::memcmp(got.line(y), want.line(y), want.line_size()) != 0;
            for (uint32_t x = 0; x < s.dw; ++x)
                black += want.line(y)[x] == 0;
        }
        EXPECT_EQ(differ, 0u) << "lines that differ";
        // Both colours in the result, so that the comparison can fail.
        EXPECT_GT(black, 0u);
        EXPECT_LT(black, size_t(s.dw) * s.dh);
    }
}

// Edge pages: one pixel wide and 65,535 lines high, one line, all black,
// all white, every other pixel, and black runs that start, end or cross
// at 64-pixel word edges; packed scaling gives scale()'s pixels.
TEST(KitScale, PackedBilevelOfEdgePagesGivesThePixelsOfScale) {
    struct Case {
        uint32_t sw, sh, dw, dh;
        int kind; // 0 all black, 1 all white, 2 every other pixel, 3 word edges
    };
    const Case cases[] = {{1, 65535, 1, 123}, {1, 65535, 1, 123, 1}, {1, 65535, 1, 97, 2},
                          {1728, 1, 94, 1},   {1728, 40, 94, 3, 0},  {1728, 40, 94, 3, 2},
                          {192, 64, 7, 5, 3}, {200, 9, 11, 4, 3},    {129, 3, 130, 7, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " kind " +
                     std::to_string(c.kind));
        const uint32_t stride = (c.sw + 7) / 8;
        std::vector<uint8_t> lines(size_t(stride) * c.sh, 0xFF);
        for (uint32_t y = 0; y < c.sh; ++y)
            for (uint32_t x = 0; x < c.sw; ++x) {
                const uint32_t at = x % 64;
                const bool black = c.kind == 0    ? true
                                   : c.kind == 1  ? false
                                   : c.kind == 2  ? (x + y) % 2 == 0
                                   : (y % 3 == 0) ? at < 5 || at >= 60
                                   : (y % 3 == 1) ? at == 63 || at == 0
                                                  : x >= 64 && x < 128 + y % 7;
                if (black)
                    lines[size_t(y) * stride + x / 8] &= uint8_t(~(0x80u >> (x % 8)));
            }
        Image whole;
        ASSERT_EQ(Image::create(c.sw, c.sh, ImageClass::Bilevel, 1, &whole), kOk);
        for (uint32_t y = 0; y < c.sh; ++y)
            ASSERT_EQ(whole.put_line(y, lines.data() + size_t(y) * stride, LineFlag::Packed), kOk);
        Image want, got;
        ASSERT_EQ(scale(whole, nullptr, c.dw, c.dh, &want), kOk);
        ASSERT_EQ(scale_packed_bilevel(lines.data(), stride, c.sw, c.sh, c.dw, c.dh, &got), kOk);
        EXPECT_EQ(differing_lines(got, want), 0u) << "lines that differ";
    }
}

// The scaler fed a few lines at a time gives the pixels of the whole scaling,
// at sizes that shrink, grow and keep the height; lines not yet given are
// the page's inverse, so that a line read before it is given turns pixels.
TEST(KitScale, PackedBilevelScalerFedInStepsGivesTheWholeScaling) {
    struct Size {
        uint32_t sw, sh, dw, dh, step;
    };
    const Size sizes[] = {{1728, 2200, 96, 123, 1},
                          {1728, 2200, 96, 123, 37},
                          {216, 77, 13, 9, 2},
                          {40, 30, 97, 71, 1},
                          {64, 50, 64, 50, 3}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.sw) + "x" + std::to_string(s.sh) + " to " +
                     std::to_string(s.dw) + "x" + std::to_string(s.dh) + " by " +
                     std::to_string(s.step));
        const uint32_t stride = (s.sw + 7) / 8;
        std::vector<uint8_t> page(size_t(stride) * s.sh, 0xFF); // 1 = white
        for (uint32_t y = 0; y < s.sh; ++y)
            for (uint32_t x = 0; x < s.sw; ++x)
                if ((x / 7 + y / 5) % 3 == 0 || (y % 40 < 4 && x % 100 < 60))
                    page[size_t(y) * stride + x / 8] &= uint8_t(~(0x80u >> (x % 8)));
        Image want;
        ASSERT_EQ(scale_packed_bilevel(page.data(), stride, s.sw, s.sh, s.dw, s.dh, &want), kOk);
        std::vector<uint8_t> lines(page.size());
        for (size_t i = 0; i < page.size(); ++i)
            lines[i] = uint8_t(~page[i]);
        PackedBilevelScaler scaler;
        ASSERT_EQ(kOk, scaler.start(stride, s.sw, s.sh, s.dw, s.dh));
        for (uint32_t rows = 0; rows < s.sh;) {
            EXPECT_FALSE(scaler.done());
            const uint32_t next = std::min(s.sh, rows + s.step);
            std::memcpy(lines.data() + size_t(rows) * stride, page.data() + size_t(rows) * stride,
                        size_t(next - rows) * stride);
            rows = next;
            ASSERT_EQ(kOk, scaler.advance(lines.data(), rows));
        }
        ASSERT_TRUE(scaler.done());
        Image got;
        ASSERT_EQ(kOk, scaler.take(&got));
        ASSERT_EQ(got.height(), want.height());
        EXPECT_EQ(differing_lines(got, want), 0u) << "lines that differ";
    }
    // Out of order: nothing to advance before a start, nothing to take
    // before the last line.
    PackedBilevelScaler idle;
    const uint8_t line[2] = {0xFF, 0xFF};
    EXPECT_NE(kOk, idle.advance(line, 1));
    ASSERT_EQ(kOk, idle.start(2, 16, 4, 4, 2));
    ASSERT_EQ(kOk, idle.advance(line, 1));
    Image early;
    EXPECT_NE(kOk, idle.take(&early));
}
