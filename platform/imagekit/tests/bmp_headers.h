// Hand-made BMP headers for the kit's tests: the 14-byte file header and the
// 40-byte info header, field by field.
#pragma once

#include <cstdint>
#include <vector>

#include "kit_test_util.h"

namespace kittest {

struct BmpFields {
    int32_t width = 0;
    int32_t height = 0; // negative: top-down
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t colours = 0; // colours used
    uint32_t offset = 54; // of the pixels
    uint32_t file_size = 0;
    uint32_t image_size = 0;
    uint32_t dpm = 0; // both resolutions, pixels a metre
};

// The 54 header bytes of `f`.
inline std::vector<uint8_t> bmp_headers(const BmpFields& f) {
    std::vector<uint8_t> v{'B', 'M'};
    le32(v, f.file_size);
    le32(v, 0);
    le32(v, f.offset);
    le32(v, 40);
    le32(v, uint32_t(f.width));
    le32(v, uint32_t(f.height));
    le16(v, 1);
    le16(v, f.bits);
    le32(v, f.compression);
    le32(v, f.image_size);
    le32(v, f.dpm);
    le32(v, f.dpm);
    le32(v, f.colours);
    le32(v, 0);
    return v;
}

} // namespace kittest
