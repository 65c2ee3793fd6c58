// The bitmap information header, palette and row layout shared by the BMP
// file and the band bitmap.
#pragma once

#include <cstdint>
#include <span>

namespace orvl::scanfiles {

inline constexpr uint32_t kInfoHeaderSize = 40;

// Bytes of one stored row: ((width x bits + 31) / 32) x 4.
uint64_t DibStride(uint32_t width, uint32_t bits);
// Palette entries of a depth: 2 for 1 bit, 256 for 8 bits, none for 24.
uint32_t DibPaletteEntries(uint32_t bits);

// Writes the 40-byte header and the palette (black then white; greys) into
// `out`, which holds kInfoHeaderSize + 4 x entries bytes.
void StoreDibHeader(std::span<uint8_t> out, uint32_t width, uint32_t height, uint32_t bits,
                    uint32_t image_size, uint32_t x_ppm, uint32_t y_ppm);

// One stored row from one transfer row: the bytes of the width's pixels
// (as far as the row holds them), 24-bit pixels turned from R, G, B to
// B, G, R; bits and bytes past the width are zero.
void StoreDibRow(uint8_t* out, uint64_t stride, const uint8_t* row, uint32_t bytes_per_row,
                 uint32_t width, uint32_t bits);

} // namespace orvl::scanfiles
