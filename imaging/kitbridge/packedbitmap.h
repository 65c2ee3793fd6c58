// The packed bitmap of an image (see CSImage::GetPackedBitmap), and the
// image it describes, for the HTML save.
#pragma once

#include <cstdint>
#include <vector>

#include "kitbridge/kitcommon.h"

namespace orvl::kitbridge {

inline constexpr uint32_t kPackedHeaderSize = 40;

// 3 for an empty image, 11 no memory.
IStat build_packed_bitmap(const ik::Image& img, uint32_t x_dpi, uint32_t y_dpi,
                          std::vector<uint8_t>* out);

// A bitmap of 1, 8 or 24 bits per pixel as a kit image (bilevel, grey or
// palette, RGB); 4 for one that is not well formed.
IStat image_from_packed_bitmap(const std::vector<uint8_t>& bmp, ik::Image* out);

} // namespace orvl::kitbridge
