// Transfer rows to natural lines.
#include "scanfiles/natural_rows.h"

#include <algorithm>
#include <cstring>

namespace orvl::scanfiles {

// Expands or copies one row, filling the whole output line even when the input is short.
void NaturalRow(uint8_t* out, const uint8_t* row, uint32_t bytes_per_row, uint32_t width,
                uint32_t bits, bool to_rgb) {
    const size_t size = size_t(width) * (to_rgb ? 3 : bits == 24 ? 3 : 1);
    // These pixels are R, G, B already, so `to_rgb` changes nothing here.
    if (bits == 24) {
        const size_t n = std::min<size_t>(bytes_per_row, size);
        std::memcpy(out, row, n);
        std::memset(out + n, 0, size - n);
        return;
    }
    const int step = to_rgb ? 3 : 1;
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t v = 0;
        if (bits == 1) {
            const uint32_t byte = x / 8;
            // Pixel 9 is in byte 1 under mask 0x40; the length test comes first, so no byte past
            // the row is read.
            v = byte < bytes_per_row && (row[byte] & (0x80 >> (x % 8))) ? 255 : 0;
        } else if (x < bytes_per_row) {
            v = row[x];
        }
        std::memset(out + size_t(x) * step, v, step);
    }
}

} // namespace orvl::scanfiles
