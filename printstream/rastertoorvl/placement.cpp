// Placement of raster pages and rows on the device page.
#include "rastertoorvl/placement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvl::rastertoorvl {

Placement PlacePage(const cups_page_header2_t& h, uint32_t margin) {
    // The floating-point fields come first because they keep fractions: a left edge of 15.36 pt at
    // 600 dpi is 128 pixels, where the integer 15 would give 125. Zero counts as unset and falls
    // back to the integer field.
    const double width = h.cupsPageSize[0] > 0 ? h.cupsPageSize[0] : h.PageSize[0];
    const double length = h.cupsPageSize[1] > 0 ? h.cupsPageSize[1] : h.PageSize[1];
    const double left = h.cupsImagingBBox[0] > 0 ? h.cupsImagingBBox[0] : h.ImagingBoundingBox[0];
    double top = h.cupsImagingBBox[3] > 0 ? h.cupsImagingBBox[3] : h.ImagingBoundingBox[3];
    if (top <= 0 || top > length)
        top = length;
    const double xres = h.HWResolution[0], yres = h.HWResolution[1];
    Placement p;
    p.pageRows = static_cast<uint32_t>(std::lround(length * yres / 72));
    // The box measures from the bottom of the sheet, so the white rows come from length minus top:
    // (792 - 774) * 600 / 72 = 150.
    p.topRows = static_cast<uint32_t>(std::lround((length - top) * yres / 72));
    // A raster as long as the paper starts at its top whatever the box says.
    if (h.cupsHeight >= p.pageRows)
        p.topRows = 0;
    // Leaves room for at least one raster row, even when rounding puts the top of the box at the
    // bottom of the sheet.
    p.pageRows = std::max(p.pageRows, p.topRows + 1);
    const uint32_t paperPixels = static_cast<uint32_t>(std::lround(width * xres / 72));
    const int32_t leftPixels =
        h.cupsWidth >= paperPixels ? 0 : static_cast<int32_t>(std::lround(left * xres / 72));
    // With a margin of 120 pixels, a raster starting 128 pixels in moves right by 8, and a
    // full-width one moves left by 120.
    p.shift = leftPixels - static_cast<int32_t>(margin);
    p.rowPixels = paperPixels > margin ? paperPixels - margin : 8;
    return p;
}

void PlaceRow(const uint8_t* row, uint32_t pixels, int32_t shift, std::vector<uint8_t>& out) {
    std::fill(out.begin(), out.end(), 0);
    const int64_t outPixels = int64_t(out.size()) * 8;
    if (shift % 8 == 0) {
        // Whole bytes: copy the overlap.
        const int64_t from = std::max<int64_t>(0, -shift / 8);
        const int64_t to = std::max<int64_t>(0, shift / 8);
        const int64_t n =
            std::min<int64_t>(int64_t((pixels + 7) / 8) - from, int64_t(out.size()) - to);
        if (n > 0)
            std::memcpy(out.data() + to, row + from, size_t(n));
        // Bits past the raster's width stay white.
        const int64_t end = int64_t(pixels) + shift;
        // 5100 pixels shifted by -120 end at 4980, but the copied bytes reach 4984, so bits 4980
        // to 4983 are cleared.
        for (int64_t x = std::max<int64_t>(end, 0);
             x < std::min(outPixels, (to + std::max<int64_t>(n, 0)) * 8); ++x)
            out[size_t(x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
        return;
    }
    // Starting at max(0, shift) keeps sx from going negative. Bits are only set here, so the fill
    // above is what makes the rest white.
    for (int64_t x = std::max<int64_t>(0, shift); x < outPixels; ++x) {
        const int64_t sx = x - shift;
        if (sx >= int64_t(pixels))
            break;
        if (row[sx / 8] & (0x80 >> (sx % 8)))
            out[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
}

} // namespace orvl::rastertoorvl
