// One CUPS raster page copied into the fax page surface: centred on the
// surface's line and padded white; a landscape job's page, which the PDF
// stage turned onto the portrait sheet, turned back into the landscape
// surface.
#pragma once

#include "tcraster/tcraster.h"

#include <cstdint>
#include <vector>

namespace orvl::rastertoorvlfax {

// A raster page in memory: `height` rows of `bytes_per_line`, 1 = black.
struct RasterPage {
    uint32_t width = 0, height = 0, bytes_per_line = 0;
    uint32_t yres = 0;
    std::vector<uint8_t> rows;
    bool black(uint32_t x, uint32_t y) const {
        return rows[static_cast<size_t>(y) * bytes_per_line + x / 8] & (0x80 >> (x % 8));
    }
};

// Portrait: raster row y is surface row y. `reverse`: the page was turned
// clockwise (orientation 5), else counter-clockwise.
void PlacePortrait(const RasterPage& page, tcraster::FaxSurface* s);
void PlaceLandscape(const RasterPage& page, bool reverse, tcraster::FaxSurface* s);

} // namespace orvl::rastertoorvlfax
