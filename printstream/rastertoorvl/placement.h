// Where a CUPS raster page lies on the device page. A rasterizer may give the
// whole paper or only its imageable area (then the header's imaging box says
// where it starts); the device page is always the whole paper, its rows
// starting at the spooling library's left margin.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <vector>

namespace orvl::rastertoorvl {

struct Placement {
    uint32_t pageRows = 0;  // rows of the device page (the paper's length)
    uint32_t topRows = 0;   // white rows above the raster
    int32_t shift = 0;      // device-row pixel x shows raster pixel x - shift
    uint32_t rowPixels = 0; // pixels of the rows handed to the library
};

// `margin`: the library's left margin in pixels (0 for centred paper).
Placement PlacePage(const cups_page_header2_t& h, uint32_t margin);

// One raster row (1 = black) into a zeroed row of `out.size()` bytes, shifted.
void PlaceRow(const uint8_t* row, uint32_t pixels, int32_t shift, std::vector<uint8_t>& out);

} // namespace orvl::rastertoorvl
