// A photograph-like grey (a gradient with a disc of its inverse) through an
// 8 x 8 ordered dither: the halftone page of the thumbnail tests.
#pragma once

#include <cstdint>

namespace vktest {

// Whether pixel (x, y) of a w x h halftone page is black.
inline bool halftone_black(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    double g = 0.5 * x / w + 0.5 * y / h;
    const double dx = double(x) - w / 2.0, dy = double(y) - h / 3.0;
    if (dx * dx + dy * dy < (w / 4.0) * (w / 4.0))
        g = 1.0 - g;
    int m = 0; // Bayer index, bit-interleaved
    for (int b = 2; b >= 0; --b) {
        const int bx = (x >> b) & 1, by = (y >> b) & 1;
        m = (m << 2) | ((bx ^ by) << 1) | by;
    }
    return g * 64 <= m;
}

} // namespace vktest
