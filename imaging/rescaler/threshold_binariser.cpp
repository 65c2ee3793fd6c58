// Fixed-level thresholding into change lists.
#include "rescaler/binariser.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace orvl::rescaler {

ThresholdBinariser::ThresholdBinariser(std::uint32_t width, int level, const std::uint8_t* curve)
    : width_(width) {
    for (int v = 0; v < 256; ++v)
        white_[v] = (curve ? curve[v] : v) > level;
    // With a rising curve (every curve mode rises) white is "value >= cut".
    cut_ = 256;
    for (int v = 255; v >= 0 && white_[v]; --v)
        cut_ = v;
    for (int v = 0; v < 256; ++v)
        if (white_[v] != (v >= cut_))
            cut_ = -1;
}

std::size_t ThresholdBinariser::binarise(const std::uint8_t* row, std::uint32_t* out) {
    std::size_t n = 0;
    bool white = true;
    std::uint32_t x = 0;
#ifdef __SSE2__
    if (cut_ > 0 && cut_ < 256) {
        // Sixteen pixels at a time: a mask of white pixels, and a change
        // wherever a pixel's colour differs from the one before it.
        const __m128i cut = _mm_set1_epi8(static_cast<char>(cut_));
        for (; x + 16 <= width_; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const unsigned mask =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, cut), v)));
            unsigned changes = (mask ^ ((mask << 1) | (white ? 1u : 0u))) & 0xFFFFu;
            while (changes) {
                out[n++] = x + static_cast<std::uint32_t>(__builtin_ctz(changes));
                changes &= changes - 1;
            }
            white = (mask >> 15) & 1u;
        }
    }
#endif
    for (; x < width_; ++x) {
        if (white_[row[x]] != white) {
            out[n++] = x;
            white = !white;
        }
    }
    out[n++] = width_;
    return n;
}

} // namespace orvl::rescaler
