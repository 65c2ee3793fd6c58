// Deterministic bilevel pages for the coder benchmark, as packed rows
// (1 = black, most significant bit first): text-like pages (lines of glyphs
// built from stems, bars and bowls) and halftone pages (a continuous-tone
// picture dithered by error diffusion, as a fax of a photograph is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvl::pagecodec::pagebench {

struct Page {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0; // bytes per row
    std::vector<uint8_t> bits;
    const uint8_t* Row(uint32_t y) const { return bits.data() + size_t(y) * stride; }
};

// An all-white page.
Page BlankPage(uint32_t width, uint32_t height);
Page TextPage(uint32_t width, uint32_t height, uint32_t seed);
Page HalftonePage(uint32_t width, uint32_t height, uint32_t seed);

} // namespace orvl::pagecodec::pagebench
