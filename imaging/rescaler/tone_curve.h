// Tone curves applied to scaled grey samples before binarisation, and the
// grey range [lo, hi] that the first pass of the adaptive level finds.
#pragma once

#include <cstdint>

namespace orvl::rescaler {

struct ToneRange {
    int lo = 0;
    int hi = 255;
};

// Fills curve[256] for mode 1 (linear stretch), 2 (quadratic), 3 (quadratic
// over a widened range) or any other positive mode (identity), over [lo, hi].
void build_tone_curve(int mode, int lo, int hi, std::uint8_t curve[256]);

// From the histogram of the sampled lines (every fourth) of a page of the
// given size: hi and lo each cut off 5 % of the samples at their end of the
// scale; a range narrower than 11 levels gives [0, 255].
ToneRange adaptive_range(const std::uint64_t histogram[256], std::uint32_t height,
                         std::uint32_t width);

} // namespace orvl::rescaler
