// A synthetic A4 fax page (1728 pixels wide): lines of text-like strokes,
// boxes and a patch of dots, as bytes, as change lists and as a 1-bit PIX.
#pragma once

#include <leptonica/allheaders.h>

#include <cstdint>
#include <random>
#include <vector>

namespace rescaler_bench {

struct BenchPage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pix;                 // 255 white, 0 black
    // Each list starts from white and holds every x where the colour flips, then the width. In a
    // 10-pixel line with black at 3 to 5, it is 3, 6, 10; a line that starts black has 0 as its
    // first entry.
    std::vector<std::vector<std::uint32_t>> lines; // change lists
};

inline BenchPage make_page(std::uint32_t width, std::uint32_t height) {
    BenchPage p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 255), {}};
    // The fixed seed gives the same page on every run, so timings and pixel comparisons are
    // repeatable. Adding or reordering draws changes everything drawn after them.
    std::mt19937 gen(42);
    auto set = [&](std::uint32_t x, std::uint32_t y) {
        if (x < width && y < height)
            p.pix[std::size_t{y} * width + x] = 0;
    };
    // Strokes reach at most 33 rows below base (offset 9, length 25), so the limit of 40 keeps
    // them above the dots that start at nine tenths of the height.
    for (std::uint32_t base = 120; base + 40 < height * 9 / 10; base += 44)
        for (std::uint32_t gx = 100; gx + 20 < width - 100; gx += 18) {
            if (gen() % 6 == 0)
                continue;
            for (int s = 0; s < 3; ++s) {
                std::uint32_t sx = gx + gen() % 12, sy = base + gen() % 10;
                std::uint32_t len = 8 + gen() % 18, thick = 2 + gen() % 2;
                bool vertical = gen() % 2;
                for (std::uint32_t a = 0; a < len; ++a)
                    for (std::uint32_t t = 0; t < thick; ++t)
                        vertical ? set(sx + t, sy + a) : set(sx + a, sy + t);
            }
        }
    for (std::uint32_t y = height * 9 / 10; y < height * 9 / 10 + 80; ++y)
        for (std::uint32_t x = 200; x < 600; ++x)
            if (gen() % 3 == 0)
                set(x, y);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::vector<std::uint32_t> c;
        bool white = true;
        for (std::uint32_t x = 0; x < width; ++x) {
            bool w = p.pix[std::size_t{y} * width + x] != 0;
            if (w != white) {
                c.push_back(x);
                white = w;
            }
        }
        // Added even when nothing flips, so a blank line is just the width and no list is empty.
        c.push_back(width);
        p.lines.push_back(std::move(c));
    }
    return p;
}

// Leptonica's 1-bit image of the page (1 = black).
inline PIX* to_pix1(const BenchPage& p) {
    // pixCreate clears the image to 0, which is white here, so only black pixels need setting. The
    // caller must free the result with pixDestroy.
    PIX* pix = pixCreate(static_cast<l_int32>(p.width), static_cast<l_int32>(p.height), 1);
    l_uint32* data = pixGetData(pix);
    l_int32 wpl = pixGetWpl(pix);
    for (std::uint32_t y = 0; y < p.height; ++y) {
        l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
        for (std::uint32_t x = 0; x < p.width; ++x)
            if (p.pix[std::size_t{y} * p.width + x] == 0)
                SET_DATA_BIT(line, x);
    }
    return pix;
}

} // namespace rescaler_bench
