// Tone curves and the adaptive grey range.
#include "rescaler/tone_curve.h"

#include <algorithm>
#include <cstdint>

namespace orvl::rescaler {

namespace {

std::uint8_t to_byte(float v) {
    // Adding 0.5 before truncation rounds to nearest, and clamping the int before the cast keeps
    // an out-of-range value from wrapping.
    int i = static_cast<int>(v + 0.5f);
    return static_cast<std::uint8_t>(std::clamp(i, 0, 255));
}

// With lo 100 and hi 151 the step is 5, so level 101 gives 5 and 150 gives 250. Equal ends leave a
// hard step from 0 to 255.
void linear_curve(int lo, int hi, std::uint8_t curve[256]) {
    for (int j = 0; j < lo; ++j)
        curve[j] = 0;
    if (hi > lo) {
        float step = 255.0f / static_cast<float>(hi - lo);
        float v = 0.0f;
        for (int j = lo; j < hi; ++j) {
            curve[j] = to_byte(v);
            v += step;
        }
    }
    for (int j = hi; j < 256; ++j)
        curve[j] = 255;
}

// Quadratic from 0 at lo to 128 at mid, and from 128 at mid up to 255 at hi.
// A segment of zero width (mid equal to lo or hi) would divide by zero: its
// single level takes the segment's end value.
void quadratic_curve(int lo, int mid, int hi, std::uint8_t curve[256]) {
    for (int j = 0; j < lo; ++j)
        curve[j] = 0;
    if (mid == lo) {
        curve[mid] = 128;
    } else {
        float d = static_cast<float>((mid - lo) * (mid - lo));
        for (int j = lo; j <= mid; ++j)
            curve[j] = to_byte(static_cast<float>((j - lo) * (j - lo)) / d * 128.0f);
    }
    // Stops above mid, which keeps its 128. For 100, 150, 200, level 125 gives 32 and 175 gives
    // 223.
    if (hi > mid) {
        float d = static_cast<float>((hi - mid) * (hi - mid));
        for (int j = hi; j > mid; --j)
            curve[j] = to_byte(255.0f - static_cast<float>((hi - j) * (hi - j)) / d * 127.0f);
    }
    for (int j = hi + 1; j < 256; ++j)
        curve[j] = 255;
}

} // namespace

void build_tone_curve(int mode, int lo, int hi, std::uint8_t curve[256]) {
    // The curve loops index by lo and hi, so both must lie in 0 to 255 and in order.
    lo = std::clamp(lo, 0, 255);
    hi = std::clamp(hi, 0, 255);
    if (lo > hi)
        std::swap(lo, hi);
    int mid = (lo + hi) / 2;
    switch (mode) {
    case 1:
        linear_curve(lo, hi, curve);
        break;
    case 2:
        quadratic_curve(lo, mid, hi, curve);
        break;
    case 3:
        // The midpoint stays that of the unwidened range: 100 to 200 becomes 80 to 211, still with
        // 128 at 150.
        quadratic_curve(static_cast<int>(0.8 * lo), mid, hi + static_cast<int>(0.2 * (255 - hi)),
                        curve);
        break;
    default:
        for (int j = 0; j < 256; ++j)
            curve[j] = static_cast<std::uint8_t>(j);
        break;
    }
}

ToneRange adaptive_range(const std::uint64_t histogram[256], std::uint32_t height,
                         std::uint32_t width) {
    auto n = static_cast<std::uint64_t>((static_cast<double>(height / 4) + 1.0) *
                                        static_cast<double>(width) * 0.05);
    ToneRange r;
    std::uint64_t sum = 0;
    // Each level counted is itself cut off, and the bound on hi ends the loop when the histogram
    // holds fewer than n samples.
    while (r.hi > 0 && sum < n)
        sum += histogram[r.hi--];
    sum = 0;
    while (r.lo < 255 && sum < n)
        sum += histogram[r.lo++];
    // A page of one tone, say 200, leaves hi at 199 and lo at 201, so crossed ends also land here.
    if (r.lo >= r.hi - 10) {
        r.lo = 0;
        r.hi = 255;
    }
    return r;
}

} // namespace orvl::rescaler
