// Transfer rows turned into the imaging kit's natural lines.
#pragma once

#include <cstdint>

namespace orvl::scanfiles {

// One natural line from one transfer row of `bits` (1, 8 or 24) per pixel:
// 1 bit gives a byte per pixel, 255 for a set bit and 0 for a clear one;
// 8 and 24 bits are copied. With `to_rgb` every pixel becomes three bytes
// R, G, B. Bytes a short row lacks are 0.
void NaturalRow(uint8_t* out, const uint8_t* row, uint32_t bytes_per_row, uint32_t width,
                uint32_t bits, bool to_rgb);

} // namespace orvl::scanfiles
