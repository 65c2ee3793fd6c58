// Bitmap information header, palette and stored rows.
#include "scanfiles/dib_layout.h"

#include <algorithm>
#include <cstring>

#include "corekit/byteorder.h"

namespace orvl::scanfiles {

using corekit::store_le16;
using corekit::store_le32;

uint64_t DibStride(uint32_t width, uint32_t bits) {
    return (uint64_t(width) * bits + 31) / 32 * 4;
}

uint32_t DibPaletteEntries(uint32_t bits) {
    return bits == 1 ? 2 : bits == 8 ? 256 : 0;
}

void StoreDibHeader(std::span<uint8_t> out, uint32_t width, uint32_t height, uint32_t bits,
                    uint32_t image_size, uint32_t x_ppm, uint32_t y_ppm) {
    store_le32(out, 0, kInfoHeaderSize);
    store_le32(out, 4, width);
    store_le32(out, 8, height);
    store_le16(out, 12, 1);
    store_le16(out, 14, uint16_t(bits));
    store_le32(out, 16, 0);
    store_le32(out, 20, image_size);
    store_le32(out, 24, x_ppm);
    store_le32(out, 28, y_ppm);
    store_le32(out, 32, 0);
    store_le32(out, 36, 0);
    const uint32_t entries = DibPaletteEntries(bits);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t v = bits == 1 ? uint8_t(i ? 255 : 0) : uint8_t(i);
        const size_t at = kInfoHeaderSize + 4 * size_t(i);
        out[at] = v;
        out[at + 1] = v;
        out[at + 2] = v;
        out[at + 3] = 0;
    }
}

void StoreDibRow(uint8_t* out, uint64_t stride, const uint8_t* row, uint32_t bytes_per_row,
                 uint32_t width, uint32_t bits) {
    // Only the bytes of the width's pixels are taken: what a transfer row
    // holds past them (lost pixels, padding bits) is not part of the image,
    // and the file stays the same however the rows arrived.
    const uint64_t used = (uint64_t(width) * bits + 7) / 8;
    const size_t n = size_t(std::min<uint64_t>({bytes_per_row, used, stride}));
    std::memcpy(out, row, n);
    std::memset(out + n, 0, size_t(stride - n));
    if (bits == 1 && width % 8 != 0 && n == used)
        out[n - 1] &= uint8_t(0xFF00 >> (width % 8));
    if (bits == 24) {
        const size_t pixels = n / 3;
        for (size_t i = 0; i < pixels; ++i)
            std::swap(out[3 * i], out[3 * i + 2]);
    }
}

} // namespace orvl::scanfiles
