// The packed bottom-up bitmap of a band of scanned rows.
#include <vector>

#include "osglue/boundary.h"
#include "scanfiles/dib_layout.h"
#include "scanfiles/scanfiles.h"

namespace orvl::scanfiles {

// Builds an in-memory bitmap from scan rows: the arguments are checked, the sizes worked out in 64
// bits, one buffer allocated, then header, palette and flipped rows stored. The offset and stride
// functions use the same formulas as the builder, so they locate the pixels in its result.
uint32_t BandBitmapPixelOffset(uint32_t bits_per_pixel) {
    return kInfoHeaderSize + 4 * DibPaletteEntries(bits_per_pixel);
}

uint32_t BandBitmapStride(uint32_t width, uint32_t bits_per_pixel) {
    return uint32_t(DibStride(width, bits_per_pixel));
}

std::vector<uint8_t> MakeBandBitmap(std::span<const uint8_t> rows, uint32_t bytes_per_row,
                                    uint32_t row_count, uint32_t width, uint32_t bits) {
    // Dividing the size avoids the 32-bit overflow of row_count x bytes_per_row; the zero test
    // must come before it.
    if ((bits != 1 && bits != 8 && bits != 24) || width == 0 || width > 0x7FFFFFFF ||
        row_count == 0 || row_count > 0x7FFFFFFF || bytes_per_row == 0 ||
        rows.size() / bytes_per_row < row_count)
        return {};
    const uint64_t stride = DibStride(width, bits);
    const uint64_t image = stride * row_count;
    const uint64_t offset = BandBitmapPixelOffset(bits);
    if (image > 0xFFFFFFFFu - offset)
        return {};
    std::vector<uint8_t> out;
    if (!osglue::guarded(
            [&] {
                out.resize(size_t(offset + image));
                return true;
            },
            [] { return false; }))
        return {};
    StoreDibHeader(out, width, row_count, bits, uint32_t(image), 0, 0);
    // Of three rows, row 0 lands two strides past the pixel offset and row 2 right at it.
    for (uint32_t i = 0; i < row_count; ++i)
        StoreDibRow(out.data() + offset + stride * (row_count - 1 - i), stride,
                    rows.data() + size_t(bytes_per_row) * i, bytes_per_row, width, bits);
    return out;
}

} // namespace orvl::scanfiles
