// Halftone page generator: smooth shapes (gradients, soft discs and waves)
// in mid tones inside page margins, dithered with Floyd-Steinberg error
// diffusion, which gives the short runs that make such pages costly to code.
#include "textpage.h"

#include <algorithm>
#include <cmath>

namespace orvl::pagecodec::pagebench {

Page HalftonePage(uint32_t width, uint32_t height, uint32_t seed) {
    Page page = BlankPage(width, height);
    const double phase = seed * 0.7;
    const double cx = width * (0.3 + 0.4 * std::fmod(seed * 0.37, 1.0));
    const double cy = height * (0.3 + 0.4 * std::fmod(seed * 0.61, 1.0));
    const double radius = width * 0.35;
    const uint32_t left = width / 20, right = width - width / 20;
    const uint32_t top = height / 20, bottom = height - height / 20;
    // Errors carried to this row and the next (two spare entries each side).
    std::vector<float> cur(width + 2, 0.0f), next(width + 2, 0.0f);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = page.bits.data() + size_t(y) * page.stride;
        for (uint32_t x = 0; x < width; ++x) {
            float tone = 255.0f; // white margin
            if (x >= left && x < right && y >= top && y < bottom) {
                const double dx = x - cx, dy = y - cy;
                const double d = std::sqrt(dx * dx + dy * dy) / radius;
                double v = 60.0 + 140.0 * double(y - top) / double(bottom - top);
                v += 50.0 * std::sin(x * 0.011 + phase) * std::cos(y * 0.007 - phase);
                if (d < 1.0)
                    v = v * d + 40.0 * (1.0 - d);
                tone = float(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            const float want = tone + cur[x + 1];
            const bool black = want < 128.0f;
            const float err = want - (black ? 0.0f : 255.0f);
            if (black)
                row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
            cur[x + 2] += err * (7.0f / 16.0f);
            next[x] += err * (3.0f / 16.0f);
            next[x + 1] += err * (5.0f / 16.0f);
            next[x + 2] += err * (1.0f / 16.0f);
        }
        cur.swap(next);
        std::fill(next.begin(), next.end(), 0.0f);
    }
    return page;
}

} // namespace orvl::pagecodec::pagebench
