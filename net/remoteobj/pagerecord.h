// The 24-byte page record of attribute 1012 (OVAID_PAGE_RESOLUTION): six
// little-endian u32 fields, packed and unpacked in one place for every side
// that reads or writes it.
#pragma once

#include "corekit/byteorder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvl::remoteobj {

struct PageRecord {
    static constexpr size_t kSize = 24;

    uint32_t x_code = 0; // x resolution code
    uint32_t y_code = 0; // y resolution code
    uint32_t width = 0;  // pixels
    uint32_t height = 0; // lines
    uint32_t kind = 0;   // colour kind: 1 bilevel, 2 grey, 4 colour (scans also 8, 32)
    uint32_t bits = 0;   // bits per pixel

    std::array<uint8_t, kSize> pack() const {
        std::array<uint8_t, kSize> b{};
        const uint32_t f[6] = {x_code, y_code, width, height, kind, bits};
        for (size_t k = 0; k < 6; ++k)
            corekit::store_le32(b, 4 * k, f[k]);
        return b;
    }

    // `b` holds at least kSize bytes.
    static PageRecord unpack(std::span<const uint8_t> b) {
        PageRecord r;
        uint32_t* f[6] = {&r.x_code, &r.y_code, &r.width, &r.height, &r.kind, &r.bits};
        for (size_t k = 0; k < 6; ++k)
            *f[k] = corekit::load_le32(b, 4 * k);
        return r;
    }
};

} // namespace orvl::remoteobj
