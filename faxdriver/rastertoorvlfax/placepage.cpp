// Copying raster pages into the fax surface.
#include "rastertoorvlfax/placepage.h"

#include <algorithm>

namespace orvl::rastertoorvlfax {

namespace {

void set_black(tcraster::FaxSurface* s, uint32_t x, uint32_t y) {
    s->bits[static_cast<size_t>(y) * s->stride + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
}

} // namespace

void PlacePortrait(const RasterPage& page, tcraster::FaxSurface* s) {
    // Centred: a narrower page gets white on both sides, a wider one is cut
    // evenly on both sides.
    const int64_t shift = (static_cast<int64_t>(s->width) - page.width) / 2;
    const uint32_t rows = std::min(page.height, s->height);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < s->width; ++x) {
            const int64_t px = static_cast<int64_t>(x) - shift;
            if (px >= 0 && px < page.width && page.black(static_cast<uint32_t>(px), y))
                set_black(s, x, y);
        }
}

void PlaceLandscape(const RasterPage& page, bool reverse, tcraster::FaxSurface* s) {
    // The surface is as wide as the paper is long (at 200 per inch) and 1728
    // high; surface row y is raster column y - shift; surface column x is
    // raster row (width - 1 - x) scaled to the raster's vertical resolution
    // (two columns a row at 100). Turned the other way for orientation 5.
    const int64_t shift = (static_cast<int64_t>(s->height) - page.width) / 2;
    const uint32_t yres = page.yres ? page.yres : 200;
    for (uint32_t y = 0; y < s->height; ++y) {
        const int64_t pxs = static_cast<int64_t>(y) - shift;
        if (pxs < 0 || pxs >= page.width)
            continue;
        const uint32_t px =
            reverse ? page.width - 1 - static_cast<uint32_t>(pxs) : static_cast<uint32_t>(pxs);
        for (uint32_t x = 0; x < s->width; ++x) {
            const uint32_t col = reverse ? x : s->width - 1 - x;
            const uint64_t py = static_cast<uint64_t>(col) * yres / 200;
            if (py < page.height && page.black(px, static_cast<uint32_t>(py)))
                set_black(s, x, y);
        }
    }
}

} // namespace orvl::rastertoorvlfax
