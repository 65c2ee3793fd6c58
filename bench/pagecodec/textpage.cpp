// Text-like page generator: 40 glyph shapes of 12 to 18 by 24 pixels set in
// words and lines with margins, paragraph gaps and an occasional rule.
#include "textpage.h"

namespace orvl::pagecodec::pagebench {

namespace {

// Draws its pages from a seed alone. TextPage starts one Rng, has MakeGlyphs build the shapes from
// it, then walks the page in bands of 40 rows and stamps glyphs into the packed bits that
// BlankPage allocates. Shapes and layout share that generator, so adding, dropping or reordering a
// draw changes everything after it for the same seed.
struct Rng {
    uint32_t s;
    uint32_t Next() {
        s = s * 1664525u + 1013904223u;
        // The low bits of a generator modulo 2^32 repeat with short periods, so eight are dropped
        // before Below takes a remainder.
        return s >> 8;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

struct Glyph {
    uint32_t w = 0;
    uint32_t h = 24;
    std::vector<uint8_t> px; // 1 = black
};

// Paints a half-open rectangle: column x1 and row y1 stay untouched, and whatever lies outside the
// glyph is clipped.
void Fill(Glyph& g, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    for (uint32_t y = y0; y < y1 && y < g.h; ++y)
        for (uint32_t x = x0; x < x1 && x < g.w; ++x)
            g.px[y * g.w + x] = 1;
}

std::vector<Glyph> MakeGlyphs(Rng& rng) {
    std::vector<Glyph> glyphs(40);
    for (auto& g : glyphs) {
        g.w = 12 + rng.Below(7);
        g.px.assign(g.w * g.h, 0);
        const uint32_t top = rng.Below(3) == 0 ? 0 : 8; // ascender or x-height
        const uint32_t stem = 2 + rng.Below(2);
        const uint32_t parts = 2 + rng.Below(3);
        for (uint32_t p = 0; p < parts; ++p) {
            // Parts may repeat or overlap, since Fill only sets pixels. Strokes stop before row
            // 22, so the last two rows stay white. With w at least 12 and stem at most 3, g.w - 2
            // - stem is at least 7 and cannot wrap.
            switch (rng.Below(6)) {
            case 0:
                Fill(g, 1, top, 1 + stem, 22);
                break;
            case 1:
                Fill(g, g.w - 2 - stem, top, g.w - 2, 22);
                break;
            case 2:
                Fill(g, 1, top, g.w - 2, top + 2);
                break;
            case 3:
                Fill(g, 1, 20, g.w - 2, 22);
                break;
            case 4:
                Fill(g, 1, 14, g.w - 2, 16);
                break;
            default: // bowl
                Fill(g, 1, 10, g.w - 2, 12);
                Fill(g, 1, 20, g.w - 2, 22);
                Fill(g, 1, 10, 1 + stem, 22);
                Fill(g, g.w - 2 - stem, 10, g.w - 2, 22);
                break;
            }
        }
    }
    return glyphs;
}

} // namespace

Page BlankPage(uint32_t width, uint32_t height) {
    Page page;
    page.width = width;
    page.height = height;
    page.stride = (width + 7) / 8;
    page.bits.assign(size_t(page.stride) * height, 0);
    return page;
}

Page TextPage(uint32_t width, uint32_t height, uint32_t seed) {
    Page page = BlankPage(width, height);
    Rng rng{seed * 2654435761u + 12345u};
    const std::vector<Glyph> glyphs = MakeGlyphs(rng);
    auto set = [&](uint32_t x, uint32_t y) {
        // x = 10 sets mask 0x20 in byte 1 of the row.
        page.bits[size_t(y) * page.stride + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    };
    const uint32_t left = width / 16;
    const uint32_t right = width - width / 16;
    for (uint32_t y = height / 14; y + 40 < height - height / 14; y += 40) {
        if (rng.Below(12) == 0)
            continue; // paragraph gap
        if (rng.Below(40) == 0) {
            for (uint32_t x = left; x < right; ++x)
                for (uint32_t t = 0; t < 3; ++t)
                    set(x, y + 10 + t);
            continue;
        }
        uint32_t x = left + (rng.Below(5) == 0 ? 60 : 0);
        // Ragged right edge: at width 1600, right is 1500 and end falls between 1001 and 1500.
        const uint32_t end = right - rng.Below(right / 3);
        // 20 covers the widest glyph, 18 pixels, and its one-pixel gap, so no glyph reaches end.
        while (x + 20 < end) {
            const uint32_t letters = 2 + rng.Below(8);
            for (uint32_t l = 0; l < letters && x + 20 < end; ++l) {
                const Glyph& g = glyphs[rng.Below(40)];
                for (uint32_t gy = 0; gy < g.h; ++gy)
                    for (uint32_t gx = 0; gx < g.w; ++gx)
                        if (g.px[gy * g.w + gx])
                            set(x + gx, y + gy);
                x += g.w + 1;
            }
            x += 12;
        }
    }
    return page;
}

} // namespace orvl::pagecodec::pagebench
