// Bit reversal of coded bytes (bit 0 <-> bit 7, bit 1 <-> bit 6, ...) for the
// page facades' bit-order changes. Internal to pagecodec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvl::pagecodec {

inline constexpr std::array<uint8_t, 256> kFacadeReverse = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int i = 0; i < 8; ++i)
            if (v & (1 << i))
                r |= 0x80 >> i;
        t[v] = static_cast<uint8_t>(r);
    }
    return t;
}();

// The bits of each of the eight bytes of x reversed (bytes stay in place).
inline uint64_t ReverseBitsOfBytes(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// Writes the bit-reversed bytes of `from` into `to` (which may be `from`),
// sixteen bytes at a time where SSE2 is there (every x86-64), else eight.
inline void ReverseBytesInto(const uint8_t* from, uint8_t* to, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i m1 = _mm_set1_epi8(0x55);
    const __m128i m2 = _mm_set1_epi8(0x33);
    const __m128i m4 = _mm_set1_epi8(0x0F);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), m1),
                         _mm_slli_epi16(_mm_and_si128(v, m1), 1));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 2), m2),
                         _mm_slli_epi16(_mm_and_si128(v, m2), 2));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), m4),
                         _mm_slli_epi16(_mm_and_si128(v, m4), 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
    }
#endif
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, from + i, 8);
        v = ReverseBitsOfBytes(v);
        std::memcpy(to + i, &v, 8);
    }
    for (; i < n; ++i)
        to[i] = kFacadeReverse[from[i]];
}

// Reverses the bits of every byte of the buffer in place.
inline void ReverseBytesInPlace(uint8_t* data, size_t n) {
    ReverseBytesInto(data, data, n);
}

} // namespace orvl::pagecodec
